// Calendar-date helpers. Dates travel as local "YYYY-MM-DD" texts; all arithmetic
// goes through local Date values built from year, month and day, never by adding
// milliseconds, so daylight-saving changes never shift a date.

const pad = (n: number, w = 2) => String(n).padStart(w, '0')

export function toIsoDate(d: Date): string {
  return `${pad(d.getFullYear(), 4)}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`
}

/** Local midnight of a "YYYY-MM-DD" text; a missing month or day counts as 1. */
export function parseIsoDate(s: string): Date {
  const [y, m, d] = String(s ?? '').split('-')
  const year = Number.parseInt(y ?? '', 10)
  const month = Number.parseInt(m ?? '', 10)
  const day = Number.parseInt(d ?? '', 10)
  return new Date(year, (Number.isFinite(month) ? month : 1) - 1, Number.isFinite(day) ? day : 1)
}

export function todayIso(): string {
  return toIsoDate(new Date())
}

export function addDays(date: string, n: number): string {
  const d = parseIsoDate(date)
  return toIsoDate(new Date(d.getFullYear(), d.getMonth(), d.getDate() + n))
}

export function daysInMonth(year: number, monthIndex: number): number {
  return new Date(year, monthIndex + 1, 0).getDate()
}

/** Moves by whole months; the day is clamped to the length of the target month. */
export function addMonths(date: string, n: number): string {
  const d = parseIsoDate(date)
  const day = d.getDate()
  const first = new Date(d.getFullYear(), d.getMonth() + n, 1)
  const last = daysInMonth(first.getFullYear(), first.getMonth())
  return toIsoDate(new Date(first.getFullYear(), first.getMonth(), Math.min(day, last)))
}

export function daysBetween(from: string, to: string): number {
  return Math.round((parseIsoDate(to).getTime() - parseIsoDate(from).getTime()) / 86_400_000)
}

export function daysLeft(date: string, from: string = todayIso()): number {
  return daysBetween(from, date)
}

/** That month and day this year when still ahead, else next year (today itself goes to next year). */
export function nextYearlyDate(month: number, day: number): string {
  const today = todayIso()
  const year = parseIsoDate(today).getFullYear()
  const thisYear = toIsoDate(new Date(year, month - 1, day))
  return thisYear > today ? thisYear : toIsoDate(new Date(year + 1, month - 1, day))
}

export function reminderDates(dueDate: string, offsets: number[]): { date: string; offset: number }[] {
  const today = todayIso()
  return [...offsets]
    .sort((a, b) => b - a)
    .map((offset) => ({ date: addDays(dueDate, -offset), offset }))
    .filter((r) => r.date >= today)
}

export function isAgendaItem(d: { category?: string | null }): boolean {
  return d?.category === 'agenda'
}

export function endDateOf(d: { dueDate: string; endDate?: string | null }): string {
  return d.endDate || d.dueDate
}

export type Urgency = 'overdue' | 'urgent' | 'soon' | 'calm'

export function urgencyOf(days: number): Urgency {
  if (days < 0) return 'overdue'
  if (days <= 7) return 'urgent'
  if (days <= 30) return 'soon'
  return 'calm'
}

/** Current time as "YYYY-MM-DDTHH:MM:SS" in UTC. */
export function nowUtcStamp(now: Date = new Date()): string {
  return now.toISOString().slice(0, 19)
}
