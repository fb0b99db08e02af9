// Expanding a dated item into the occurrences that fall in a range, and describing
// where a given day stands in an item.

import { addDays, addMonths, daysBetween, endDateOf } from './dates'
import { formatDayMonth, relativeLabel, t } from './i18n'

export interface Occurrence {
  start: string
  end: string
  /** 0 for the stored date; negative for earlier weekly repeats, positive for later ones. */
  index: number
}

export interface DatedItem {
  dueDate: string
  endDate?: string | null
  repeatWeeks?: number | null
  recurrenceMonths?: number | null
  createdAt?: string | null
}

const MAX_WEEKLY_BACK = 259
const MAX_WEEKLY_FORWARD = 259
const MAX_MONTHLY = 599

const positive = (n: number | null | undefined): n is number => typeof n === 'number' && Number.isFinite(n) && n > 0

/** Days from the first to the last day of one occurrence (0 for a single day). */
export function occurrenceLength(item: DatedItem): number {
  return Math.max(0, daysBetween(item.dueDate, endDateOf(item)))
}

/** The occurrences of an item that overlap [from, to], in date order. */
export function occurrencesInRange(item: DatedItem, from: string, to: string): Occurrence[] {
  const length = occurrenceLength(item)
  const overlaps = (start: string, end: string) => end >= from && start <= to
  const out: Occurrence[] = []

  if (positive(item.repeatWeeks)) {
    const period = Math.round(item.repeatWeeks) * 7
    const created = (item.createdAt || item.dueDate).slice(0, 10)
    const earlier: Occurrence[] = []
    for (let n = -1; n >= -MAX_WEEKLY_BACK; n--) {
      const start = addDays(item.dueDate, n * period)
      const end = addDays(start, length)
      if (end < from || end < created) break
      if (overlaps(start, end)) earlier.push({ start, end, index: n })
    }
    out.push(...earlier.reverse())
    for (let n = 0; n <= MAX_WEEKLY_FORWARD; n++) {
      const start = addDays(item.dueDate, n * period)
      if (start > to) break
      const end = addDays(start, length)
      if (overlaps(start, end)) out.push({ start, end, index: n })
    }
    return out
  }

  if (positive(item.recurrenceMonths)) {
    const step = Math.round(item.recurrenceMonths)
    for (let n = 0; n <= MAX_MONTHLY; n++) {
      const start = n === 0 ? item.dueDate : addMonths(item.dueDate, n * step)
      if (start > to) break
      const end = addDays(start, length)
      if (overlaps(start, end)) out.push({ start, end, index: n })
    }
    return out
  }

  const end = addDays(item.dueDate, length)
  if (overlaps(item.dueDate, end)) out.push({ start: item.dueDate, end, index: 0 })
  return out
}

export function repeatLabel(weeks: number): string {
  if (weeks === 1) return t('Chaque semaine')
  if (weeks === 2) return t('Une semaine sur deux')
  return t('Toutes les {n} semaines', { n: weeks })
}

export type Phase = 'later' | 'now' | 'past'

export function phaseOf(item: DatedItem, day: string): { phase: Phase; label: string } {
  const end = endDateOf(item)
  if (day < item.dueDate) return { phase: 'later', label: relativeLabel(daysBetween(day, item.dueDate)) }
  if (day <= end) {
    if (!item.endDate) return { phase: 'now', label: t("Aujourd'hui") }
    if (day === end) return { phase: 'now', label: t('Se termine aujourd’hui') }
    return { phase: 'now', label: t('En cours · jusqu’au {date}', { date: formatDayMonth(end) }) }
  }
  return { phase: 'past', label: t('Terminé') }
}

/** How many calendar days an item covers, its first and last day included. */
export function spanDays(item: DatedItem): number {
  return occurrenceLength(item) + 1
}
