// Pure pieces of the settings page: hours, the calendar feed's agenda page, the shortened household
// folder, the notices after a sync, the platform's name and the reset dialog's lines.

export const NOTIFY_HOURS = [7, 8, 9, 10, 12, 14, 18, 20] as const
export const NAME_MAX = 40

/** The stored reminder hour; 9 when absent or unreadable. */
export function storedHour(value: string | undefined | null): number {
  const n = Number.parseInt(String(value ?? ''), 10)
  return Number.isFinite(n) ? n : 9
}

/** Alerts are on unless the setting is exactly "0". */
export function alertsOn(value: string | undefined | null): boolean {
  return value !== '0'
}

/** The feed token of a calendar address: the 32 hexadecimal characters after "calendar/". */
export function feedToken(url: string | null | undefined): string | null {
  const m = /calendar\/([0-9a-f]{32})(?![0-9a-f])/.exec(url ?? '')
  return m ? m[1]! : null
}

/** The vendor's agenda page for the feed, or null without a token. */
export function agendaPageUrl(url: string | null | undefined, base: string, lang: string): string | null {
  const token = feedToken(url)
  if (!token) return null
  return `${base.replace(/\/+$/, '')}/agenda/${token}?lang=${lang}`
}

/** The household folder as shown: iCloud Drive named, and at most its last three parts. */
export function shortFolder(path: string): string {
  const named = path.replace(/^.*Mobile Documents[\\/]com~apple~CloudDocs/, 'iCloud Drive')
  const parts = named.split(/[\\/]+/).filter((p) => p !== '')
  return parts.length > 3 ? `…/${parts.slice(-3).join('/')}` : parts.join('/')
}

/** The host name of a base URL ("kelvor.quorvane.be"). */
export function hostOf(base: string): string {
  try {
    return new URL(base).host
  } catch {
    return base
  }
}

/** Date and time parts of a local timestamp "YYYY-MM-DDTHH:MM:SS". */
export function stampParts(stamp: string | null | undefined): { date: string; time: string } | null {
  const m = /^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2})/.exec(stamp ?? '')
  return m ? { date: m[1]!, time: m[2]! } : null
}

export interface SyncCounts {
  added?: number
  updated?: number
  deleted?: number
}

/** How many changes a household sync brought. */
export function syncChanges(result: SyncCounts | null | undefined): number {
  if (!result) return 0
  const n = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0)
  return n(result.added) + n(result.updated) + n(result.deleted)
}

/** The platform as the footer names it (the French text, translated by the caller). */
export function platformName(platform: string, installKind?: string | null): string {
  switch (platform) {
    case 'linux':
      return 'Linux'
    case 'macos':
      return 'macOS'
    case 'windows':
      return installKind === 'portable' ? 'Windows (portable)' : 'Windows'
    case 'ios':
      return 'iPhone'
    case 'android':
      return 'Android'
    default:
      return 'Aperçu'
  }
}

/** The operating system asks for no notification permission on these platforms. */
export function permissionAlwaysGranted(platform: string): boolean {
  return platform === 'linux'
}

export interface ResetLine {
  text: string
  params?: Record<string, number>
}

/** The first two lines of what a reset erases, as French texts with their numbers. */
export function resetLines(activeCount: number, historyCount: number): ResetLine[] {
  const items: ResetLine =
    activeCount > 1
      ? { text: 'vos {n} échéances en cours et leurs photos', params: { n: activeCount } }
      : activeCount === 1
        ? { text: 'votre échéance en cours et sa photo' }
        : { text: 'aucune échéance en cours' }
  const past: ResetLine =
    historyCount > 1
      ? { text: 'votre historique ({n} éléments)', params: { n: historyCount } }
      : { text: 'votre historique ({n} élément)', params: { n: historyCount } }
  return [items, past]
}

/** The file chooser's text is refused above this size before it is read (the core refuses it too). */
export const BACKUP_MAX_BYTES = 60 * 1024 * 1024

/** The Google Calendar web address named by the Android guide. */
export const GOOGLE_CALENDAR_URL = 'https://calendar.google.com'
