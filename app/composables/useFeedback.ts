// Reviews and suggestions sent to the vendor service, and the review prompt at a well-chosen moment.
import { deviceInfo } from '~/utils/bridge'
import {
  feedbackForm, laterValue, reviewPromptDue,
  type FeedbackInput, type FeedbackKind,
} from '~/utils/updates'

export type FeedbackMode = FeedbackKind

const FIRST_START_KEY = 'kelvor-first-start'
const SEND_TIMEOUT_MS = 15_000

function nowSeconds(): number {
  return Math.floor(Date.now() / 1000)
}

/** The first start of the interface on this computer, written once; null when storage is refused. */
function firstStartSeconds(): number | null {
  try {
    const stored = window.localStorage.getItem(FIRST_START_KEY)
    const value = stored === null ? NaN : Number(stored)
    if (Number.isFinite(value)) return value
    window.localStorage.setItem(FIRST_START_KEY, String(nowSeconds()))
  } catch {
    // storage refused: the current time stands in
  }
  return null
}

export function useFeedback() {
  const open = useState<FeedbackMode | null>('feedback-open', () => null)
  const prompted = useState<boolean>('feedback-prompted', () => false)
  const config = useRuntimeConfig()
  const { settings, setSetting, active } = useKelvor()

  async function send(kind: FeedbackKind, input: FeedbackInput): Promise<void> {
    const device = await deviceInfo()
    const form = feedbackForm(kind, input, device, String(config.public.appVersion || ''))
    const base = String(config.public.serviceUrl || '').replace(/\/+$/, '')
    const controller = new AbortController()
    const timer = setTimeout(() => controller.abort(), SEND_TIMEOUT_MS)
    try {
      const response = await fetch(`${base}/api/licence/reviews`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
        body: form.toString(),
        signal: controller.signal,
      })
      if (!response.ok) throw new Error(`HTTP ${response.status}`)
    } finally {
      clearTimeout(timer)
    }
    if (kind === 'review') await setSetting('review_prompt', 'done').catch(() => {})
  }

  async function later(): Promise<void> {
    await setSetting('review_prompt', laterValue(nowSeconds()))
  }

  async function never(): Promise<void> {
    await setSetting('review_prompt', 'never')
  }

  function maybePrompt(): void {
    const due = reviewPromptDue({
      prompted: prompted.value,
      dialogOpen: open.value !== null,
      reviewPrompt: settings.value['review_prompt'],
      nowSeconds: nowSeconds(),
      firstStartSeconds: firstStartSeconds(),
      activeCount: active.value.length,
    })
    if (!due) return
    prompted.value = true
    open.value = 'review'
  }

  // The first start is noted as early as possible, so the five-day wait counts from it.
  if (typeof window !== 'undefined') firstStartSeconds()

  return { open, prompted, send, maybePrompt, later, never }
}
