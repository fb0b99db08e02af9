// Pure rules of the update banner, the review prompt, the share prompt and the feedback form.

export interface UpdateInfo {
  current: string
  version: string
  notes: string
  date: string | null
  kind: string
}

export type UpdatePhase = 'idle' | 'checking' | 'downloading' | 'installing' | 'opened' | 'error'

export interface NoteLine {
  heading: boolean
  text: string
}

/** Release notes as lines: "## title" is a heading, any other line an item without its "-" or "*". */
export function parseNotes(notes: string | null | undefined): NoteLine[] {
  const out: NoteLine[] = []
  for (const raw of (notes ?? '').split(/\r?\n/)) {
    const line = raw.trim()
    if (!line) continue
    if (line.startsWith('## ')) out.push({ heading: true, text: line.slice(3) })
    else out.push({ heading: false, text: line.replace(/^[-*]\s*/, '') })
  }
  return out
}

/** Whole percentage of a download; 0 while the total is unknown. */
export function progressPercent(got: number, total: number): number {
  if (!total) return 0
  return Math.round((got / total) * 100)
}

/** Bytes in megabytes (1,048,576), at most one decimal, in the interface's locale. */
export function megabytes(bytes: number, locale: string): string {
  return new Intl.NumberFormat(locale, { maximumFractionDigits: 1 }).format(bytes / 1_048_576)
}

/** The sizes part of the progress line: "5 / 20" (the unit is added by the caller), or '' without a total. */
export function progressSizes(got: number, total: number, locale: string): string {
  if (!total) return ''
  return `${megabytes(got, locale)} / ${megabytes(total, locale)}`
}

/** The French text shown once the download page was opened, by install kind. */
export function openedText(kind: string): string {
  if (kind === 'linux') return 'Page de téléchargement ouverte : remplacez le dossier Kelvor par la nouvelle version.'
  return 'Page de téléchargement ouverte : remplacez Kelvor dans Applications.'
}

const FIVE_DAYS = 432_000
export const LATER_SECONDS = 604_800

export interface ReviewPromptState {
  prompted: boolean
  dialogOpen: boolean
  reviewPrompt: string | undefined
  nowSeconds: number
  firstStartSeconds: number | null
  activeCount: number
}

/** Whether the review prompt should open now. */
export function reviewPromptDue(s: ReviewPromptState): boolean {
  if (s.prompted || s.dialogOpen) return false
  const stored = s.reviewPrompt ?? ''
  if (stored === 'done' || stored === 'never') return false
  if (stored.startsWith('later:')) {
    const until = Number(stored.slice(6))
    if (Number.isFinite(until) && until > s.nowSeconds) return false
  }
  const first = s.firstStartSeconds ?? s.nowSeconds
  if (s.nowSeconds - first < FIVE_DAYS) return false
  return s.activeCount >= 3
}

export function laterValue(nowSeconds: number): string {
  return `later:${Math.floor(nowSeconds) + LATER_SECONDS}`
}

export interface SharePromptState {
  loaded: boolean
  onboarded: boolean
  activeCount: number
  route: string
  calToken: string | undefined
  householdDir: string | undefined
  next: string | undefined
  today: string
}

/** Something is shared already (the calendar feed or a household folder). */
export function somethingShared(s: Pick<SharePromptState, 'calToken' | 'householdDir'>): boolean {
  return !!s.calToken || !!s.householdDir
}

export function sharePromptEligible(s: SharePromptState): boolean {
  if (!s.loaded || !s.onboarded || s.activeCount < 1) return false
  if (s.route.startsWith('/ajouter')) return false
  if (somethingShared(s)) return false
  return !s.next || s.next <= s.today
}

export type FeedbackKind = 'review' | 'suggestion'

export interface FeedbackInput {
  rating: number
  comment: string
  publish: boolean
  name: string
  email: string
}

export function canSendFeedback(kind: FeedbackKind, rating: number, comment: string, sending: boolean): boolean {
  if (sending) return false
  if (kind === 'review') return rating > 0
  return comment.trim().length >= 3
}

/** The publication box is offered for a review of 4 or 5 stars. */
export function publishOffered(kind: FeedbackKind, rating: number): boolean {
  return kind === 'review' && rating >= 4
}

/** The form record sent to the vendor service, fields in their order. */
export function feedbackForm(
  kind: FeedbackKind,
  input: FeedbackInput,
  device: { id: string; platform: string },
  version: string | undefined,
): URLSearchParams {
  const form = new URLSearchParams()
  form.append('app', 'kelvor')
  form.append('kind', kind)
  const rating = kind === 'suggestion' ? 5 : Math.min(5, Math.max(1, Math.round(input.rating)))
  form.append('rating', String(rating))
  form.append('comment', input.comment.trim().slice(0, 1000))
  form.append('publish', String(kind === 'review' && publishOffered(kind, input.rating) && input.publish))
  form.append('name', input.name.trim().slice(0, 80))
  form.append('email', input.email.trim().slice(0, 255))
  form.append('locale', 'fr')
  form.append('platform', device.platform || 'web')
  form.append('version', version || '1.0.0')
  form.append('deviceId', device.id)
  return form
}

export const RATING_WORDS = ['Décevant', 'Peut mieux faire', 'Correct', 'Très bien', 'Excellent']
/** "Correct" and "Excellent" read the same in every language. */
export function ratingWordIsUniversal(n: number): boolean {
  return n === 3 || n === 5
}

/** The platform name in the settings footer. */
export function platformLabel(platform: string, installKind: string): { text: string; translate: boolean } {
  switch (platform) {
    case 'macos': return { text: 'macOS', translate: false }
    case 'windows':
      return installKind === 'portable' ? { text: 'Windows (portable)', translate: true } : { text: 'Windows', translate: false }
    case 'linux': return { text: 'Linux', translate: false }
    case 'ios': return { text: 'iPhone', translate: false }
    case 'android': return { text: 'Android', translate: false }
    default: return { text: 'Aperçu', translate: true }
  }
}
