// The add wizard's rules: what the address asks for, the answer form of a kind, the dates
// computed from it, and the records that are saved.

import { addDays, daysBetween, parseIsoDate, toIsoDate } from './dates'
import { t, parseAmount } from './i18n'
import { CATEGORIES, KINDS, buildTitle, defaultAnswerDate, dueDateFromAnswer, type Category, type DeadlineKind } from './kinds'
import type { CustodyEntry } from './custody'
import type { AgendaTheme, DeadlineInput } from './types'

/** A real calendar date written YYYY-MM-DD, else null. */
export function strictDate(v: unknown): string | null {
  if (typeof v !== 'string' || !/^\d{4}-\d{2}-\d{2}$/.test(v)) return null
  return toIsoDate(parseIsoDate(v)) === v ? v : null
}

const isKindId = (id: string) => KINDS.some((k) => k.id === id)
const first = (v: unknown): string => (Array.isArray(v) ? String(v[0] ?? '') : v == null ? '' : String(v))

export interface WizardQuery {
  kind: string | null
  queue: string[]
  date: string | null
}

/** Reads kind, queue and date from the address; unknown kinds and impossible dates are dropped. */
export function parseWizardQuery(query: Record<string, unknown>): WizardQuery {
  const kind = first(query.kind).trim()
  const queue = first(query.queue)
    .split(',')
    .map((s) => s.trim())
    .filter((s) => s && isKindId(s))
  return { kind: kind && isKindId(kind) ? kind : null, queue, date: strictDate(first(query.date)) }
}

export function hasWizardQuery(query: Record<string, unknown>): boolean {
  return ['kind', 'queue', 'date'].some((k) => query[k] !== undefined)
}

export interface WizardForm {
  name: string
  answer: string
  time: string
  months: number
  recurrence: number | null
  reminders: number[]
  notes: string
  amount: string
  photo: string | null
  end: string
  multi: boolean
  repeat: number | null
  theme: string | null
}

export const isCustody = (kind: DeadlineKind | null | undefined) => !!kind?.custody
export const isAgendaKind = (kind: DeadlineKind | null | undefined) => kind?.category === 'agenda'

/** The theme a kind starts with: one named like the kind, or for custody one about "garde". */
export function themeForKind(kind: DeadlineKind, themes: AgendaTheme[]): string | null {
  const label = t(kind.label).toLowerCase()
  const same = themes.find((th) => th.name.toLowerCase() === label)
  if (same) return same.id
  if (isCustody(kind)) return themes.find((th) => th.name.toLowerCase().includes('garde'))?.id ?? null
  return null
}

export function resetForm(kind: DeadlineKind, date: string | null, themes: AgendaTheme[]): WizardForm {
  const answer = date && kind.ask === 'due' ? date : defaultAnswerDate(kind)
  return {
    name: '',
    answer,
    time: isCustody(kind) ? '17:00' : '09:00',
    months: kind.months ?? 24,
    recurrence: kind.recurrence ?? null,
    reminders: [...kind.reminders],
    notes: '',
    amount: '',
    photo: null,
    end: kind.range ? addDays(answer, kind.rangeDays ?? 2) : '',
    multi: false,
    repeat: kind.weekly ? kind.weekly : null,
    theme: themeForKind(kind, themes),
  }
}

export function spansDays(kind: DeadlineKind, multi: boolean): boolean {
  return kind.range === true || (kind.range === 'option' && multi)
}

export function dayCount(kind: DeadlineKind, f: Pick<WizardForm, 'answer' | 'end' | 'multi'>): number {
  return spansDays(kind, f.multi) && f.end && f.answer ? daysBetween(f.answer, f.end) + 1 : 1
}

export function wizardDueDate(kind: DeadlineKind | null, f: Pick<WizardForm, 'answer' | 'months'>, custody: CustodyEntry[] = []): string | null {
  if (!kind || !f.answer) return null
  if (isCustody(kind)) return custody[0]?.start ?? f.answer
  return dueDateFromAnswer(kind, f.answer, f.months)
}

export function wizardEndDate(kind: DeadlineKind, f: Pick<WizardForm, 'end' | 'multi'>, due: string | null): string | null {
  return due && spansDays(kind, f.multi) && f.end && f.end > due ? f.end : null
}

/** One hour earlier, never before midnight. */
export function hourBefore(time: string): string {
  const [h = '9', m = '0'] = String(time ?? '').split(':')
  const minutes = Math.max(0, (Number.parseInt(h, 10) || 0) * 60 + (Number.parseInt(m, 10) || 0) - 60)
  return `${String(Math.floor(minutes / 60)).padStart(2, '0')}:${String(minutes % 60).padStart(2, '0')}`
}

/** The end that keeps a range's length when its first day moves. */
export function endAfterMove(kind: DeadlineKind, previous: string, answer: string, end: string): string {
  if (!answer || !end) return end
  const length = previous ? Math.max(0, daysBetween(previous, end)) : (kind.rangeDays ?? 2)
  return addDays(answer, length)
}

/** The end set when "several days" is turned on. */
export function endWhenMultiOn(kind: DeadlineKind, answer: string, end: string): string {
  return !end || end <= answer ? addDays(answer, kind.rangeDays ?? 2) : end
}

export function rangeEndsTooEarly(kind: DeadlineKind, f: Pick<WizardForm, 'answer' | 'end' | 'multi'>): boolean {
  return spansDays(kind, f.multi) && !!f.end && !!f.answer && f.end < f.answer
}

export function repeatTooShort(kind: DeadlineKind, f: Pick<WizardForm, 'answer' | 'end' | 'multi' | 'repeat'>): boolean {
  return !!f.repeat && spansDays(kind, f.multi) && dayCount(kind, f) > f.repeat * 7
}

export function canSave(kind: DeadlineKind | null, f: WizardForm, custody: CustodyEntry[], saving: boolean): boolean {
  if (!kind || saving) return false
  if (!wizardDueDate(kind, f, custody)) return false
  if (rangeEndsTooEarly(kind, f) || repeatTooShort(kind, f)) return false
  if (isCustody(kind) && custody.length === 0) return false
  return true
}

/** The choices of "how long" for kinds counted from a past date. */
export function monthChoices(kind: DeadlineKind): { months: number; label: string }[] {
  if ((kind.months ?? 12) < 12) {
    return [
      { months: 1, label: '1 mois' },
      { months: 3, label: '3 mois' },
      { months: 6, label: '6 mois' },
      { months: 12, label: '1 an' },
    ]
  }
  return [
    { months: 12, label: '1 an' },
    { months: 24, label: '2 ans' },
    { months: 36, label: '3 ans' },
    { months: 60, label: '5 ans' },
    { months: 120, label: '10 ans' },
  ]
}

/** The kind list, grouped by category, narrowed by a search text. */
export function searchKinds(q: string): { category: Category; kinds: DeadlineKind[] }[] {
  const needle = q.trim().toLowerCase()
  const keep = (k: DeadlineKind) =>
    !needle || `${t(k.label)} ${t(k.short)} ${k.label}`.toLowerCase().includes(needle)
  return CATEGORIES.map((category) => ({ category, kinds: KINDS.filter((k) => k.category === category.id && keep(k)) }))
    .filter((g) => g.kinds.length > 0)
}

/** The record saved for an ordinary kind. */
export function deadlineInput(kind: DeadlineKind, f: WizardForm, due: string, end: string | null): DeadlineInput {
  return {
    kind: kind.id,
    title: buildTitle(kind, f.name),
    category: kind.category,
    dueDate: due,
    dueTime: kind.askTime ? f.time : null,
    checklist: kind.steps.map((s) => ({ text: t(s), done: false })),
    startDate: kind.ask === 'since' ? f.answer : null,
    recurrenceMonths: isAgendaKind(kind) ? null : f.recurrence,
    endDate: end,
    repeatWeeks: f.repeat,
    theme: f.theme,
    reminders: [...f.reminders],
    hint: kind.hint || null,
    notes: f.notes.trim() ? f.notes : null,
    amount: parseAmount(f.amount) ?? null,
    photo: f.photo,
  }
}

/** The records saved for a custody rhythm, one per entry, in order. */
export function custodyInputs(entries: CustodyEntry[], f: WizardForm, theme: string | null): DeadlineInput[] {
  return entries.map((e) => ({
    kind: e.own ? 'garde' : 'garde-autre',
    title: e.title,
    category: 'agenda',
    dueDate: e.start,
    endDate: e.end,
    dueTime: f.time,
    repeatWeeks: e.weeks,
    theme,
    reminders: e.own ? [...f.reminders] : [],
    notes: f.notes.trim() ? f.notes : null,
  }))
}

/** The next kind of the queue once the current one is done or skipped. */
export function queueAfter(queue: string[], current: string | null): string[] {
  if (!current) return queue
  const i = queue.indexOf(current)
  return i < 0 ? queue : [...queue.slice(0, i), ...queue.slice(i + 1)]
}
