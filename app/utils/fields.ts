// Rules of the field editors shared by the wizard and the deadline sheet: amounts,
// reminder chips, date and time selects, repeat choices and document sizes and previews.

import { daysInMonth, toIsoDate } from './dates'
import { locale, t } from './i18n'

/**
 * What the amount field keeps of a typed text: digits and one decimal comma followed by at
 * most two digits. The first "." counts as the comma; any other "." or "," is dropped.
 */
export function filterAmount(text: string): string {
  const kept = String(text ?? '').replace(/[^0-9.,]/g, '').replace('.', ',')
  const comma = kept.indexOf(',')
  if (comma < 0) return kept
  const decimals = kept.slice(comma + 1).replace(/[.,]/g, '').slice(0, 2)
  return `${kept.slice(0, comma)},${decimals}`
}

/** The amount as shown in the field: its first "." turned into ",". */
export function shownAmount(value: string | number | null | undefined): string {
  return value === null || value === undefined ? '' : String(value).replace('.', ',')
}

export const REMINDER_OFFSETS = [180, 90, 60, 30, 14, 7, 3, 1, 0]

/** The chips offered: the usual offsets and any other of the value, largest first. */
export function reminderChipOffsets(value: number[]): number[] {
  return [...new Set([...REMINDER_OFFSETS, ...value])].sort((a, b) => b - a)
}

export function toggleReminder(value: number[], offset: number): number[] {
  if (value.includes(offset)) return value.filter((v) => v !== offset)
  return [...value, offset].sort((a, b) => b - a)
}

export const RECURRENCE_CHOICES: { months: number | null; label: string }[] = [
  { months: null, label: 'Une seule fois' },
  { months: 1, label: 'Chaque mois' },
  { months: 3, label: 'Tous les 3 mois' },
  { months: 6, label: 'Tous les 6 mois' },
  { months: 12, label: 'Chaque année' },
  { months: 24, label: 'Tous les 2 ans' },
  { months: 36, label: 'Tous les 3 ans' },
  { months: 60, label: 'Tous les 5 ans' },
  { months: 84, label: 'Tous les 7 ans' },
  { months: 120, label: 'Tous les 10 ans' },
]

export interface DateParts {
  year: number
  month: number
  day: number
}

/** Year, month (1 to 12) and day of a date text; a missing part is this year, January or the 1st. */
export function dateParts(value: string | null | undefined, currentYear: number): DateParts {
  const [y, m, d] = String(value ?? '').split('-').map((p) => Number.parseInt(p, 10))
  return {
    year: Number.isFinite(y) && y! > 0 ? y! : currentYear,
    month: Number.isFinite(m) && m! >= 1 && m! <= 12 ? m! : 1,
    day: Number.isFinite(d) && d! >= 1 && d! <= 31 ? d! : 1,
  }
}

export function dayCountOf(year: number, month: number): number {
  return daysInMonth(year, month - 1)
}

export function yearOptions(currentYear: number, back: number, forward: number, own: number): number[] {
  const years: number[] = []
  for (let y = currentYear - back; y <= currentYear + forward; y++) years.push(y)
  if (!years.includes(own)) years.push(own)
  return years.sort((a, b) => a - b)
}

/** The date text of chosen parts, the day cut to the month's last day. */
export function writeDate(p: DateParts): string {
  const day = Math.min(p.day, dayCountOf(p.year, p.month))
  return toIsoDate(new Date(p.year, p.month - 1, day))
}

export function timeParts(value: string | null | undefined): { hour: number; minute: number } {
  const [h, m] = String(value ?? '').split(':').map((p) => Number.parseInt(p, 10))
  return {
    hour: Number.isFinite(h) && h! >= 0 && h! <= 23 ? h! : 9,
    minute: Number.isFinite(m) && m! >= 0 && m! <= 59 ? m! : 0,
  }
}

export function minuteOptions(own: number): number[] {
  const list = [0, 15, 30, 45]
  if (!list.includes(own)) list.push(own)
  return list.sort((a, b) => a - b)
}

const two = (n: number) => String(n).padStart(2, '0')

export function writeTime(hour: number, minute: number): string {
  return `${two(hour)}:${two(minute)}`
}

export const DOCUMENT_MAX_BYTES = 20_971_520
export const DOCUMENTS_PER_DEADLINE = 20

export function sizeLabel(size: number): string {
  if (size < 1_048_576) return `${Math.max(1, Math.round(size / 1024))} ${t('Ko')}`
  const mb = new Intl.NumberFormat(locale(), { maximumFractionDigits: 1 }).format(size / 1_048_576)
  return `${mb} ${t('Mo')}`
}

export type PreviewKind = 'image' | 'pdf' | 'text' | 'none'

const IMAGE_EXT = new Set(['jpg', 'jpeg', 'png', 'gif', 'webp', 'heic', 'heif', 'bmp', 'svg'])
const TEXT_EXT = new Set(['txt', 'csv', 'md', 'json', 'log', 'xml', 'ics', 'tsv'])

export function extensionOf(name: string): string {
  const dot = String(name ?? '').lastIndexOf('.')
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase()
}

export function previewKindOf(name: string, mime: string | null | undefined): PreviewKind {
  const type = String(mime ?? '').toLowerCase()
  const ext = extensionOf(name)
  if (type.startsWith('image/') || IMAGE_EXT.has(ext)) return 'image'
  if (type === 'application/pdf' || ext === 'pdf') return 'pdf'
  if (type.startsWith('text/') || TEXT_EXT.has(ext)) return 'text'
  return 'none'
}

/** The icon drawn for a document without thumbnail. */
export function documentIcon(name: string, mime: string | null | undefined): 'pdf' | 'image' | 'other' {
  const kind = previewKindOf(name, mime)
  return kind === 'pdf' ? 'pdf' : kind === 'image' ? 'image' : 'other'
}

/** Files kept when adding to a list of pending documents: too heavy ones refused, at most 20 in all. */
export function acceptDocuments<F extends { size: number }>(current: F[], added: F[]): { kept: F[]; refused: F[] } {
  const refused = added.filter((f) => f.size > DOCUMENT_MAX_BYTES)
  const fitting = added.filter((f) => f.size <= DOCUMENT_MAX_BYTES)
  return { kept: [...current, ...fitting].slice(0, DOCUMENTS_PER_DEADLINE), refused }
}
