// Child custody: one rhythm turned into repeating agenda entries, and the eight-week grid
// that shows which days the children spend where.

import { addDays, daysBetween, parseIsoDate } from './dates'
import { t } from './i18n'

export type CustodyRhythm = 'semaine' | 'weekend' | 'weekend-mercredi' | 'mercredi' | 'perso'

export const CUSTODY_RHYTHMS: { id: CustodyRhythm; label: string; help: string }[] = [
  { id: 'semaine', label: 'Une semaine sur deux', help: 'Les enfants changent de maison chaque semaine.' },
  { id: 'weekend', label: 'Un week-end sur deux', help: 'Du vendredi au dimanche, toutes les deux semaines.' },
  { id: 'weekend-mercredi', label: 'Un week-end sur deux + le mercredi', help: 'Le week-end en alternance, et chaque mercredi après-midi.' },
  { id: 'mercredi', label: 'Chaque mercredi', help: 'Un jour par semaine, toujours le même.' },
  { id: 'perso', label: 'Autre rythme', help: 'Choisissez l’écart et la durée.' },
]

export interface CustodyForm {
  rhythm: CustodyRhythm
  arriving: boolean
  kids: string
  other: string
  showOther: boolean
  everyWeeks: number
  lengthDays: number
}

export function defaultCustodyForm(): CustodyForm {
  return { rhythm: 'semaine', arriving: true, kids: '', other: '', showOther: true, everyWeeks: 2, lengthDays: 7 }
}

export interface CustodyEntry {
  title: string
  start: string
  end: string | null
  weeks: number
  own: boolean
}

const weekday = (date: string) => parseIsoDate(date).getDay()

/** The first Wednesday on or after a date. */
export function wednesdayFrom(date: string): string {
  return addDays(date, (3 - weekday(date) + 7) % 7)
}

/** The Friday that opens the week-end of a date: Saturday and Sunday go back, weekdays go forward. */
export function weekendFriday(date: string): string {
  const wd = weekday(date)
  if (wd === 6) return addDays(date, -1)
  if (wd === 0) return addDays(date, -2)
  return addDays(date, 5 - wd)
}

export function custodyAnchor(rhythm: CustodyRhythm, answer: string): string {
  if (rhythm === 'weekend' || rhythm === 'weekend-mercredi') return weekendFriday(answer)
  if (rhythm === 'mercredi') return wednesdayFrom(answer)
  return answer
}

/** The longest stay of a custom rhythm: at least one day, never a whole period. */
export function persoLength(lengthDays: number, everyWeeks: number): number {
  return Math.min(Math.max(1, Math.floor(lengthDays) || 1), everyWeeks * 7 - 1)
}

/** How the other parent's home is named: "chez Julien", else "chez l’autre parent". */
export function custodyOtherLabel(form: Pick<CustodyForm, 'other'>): string {
  const name = form.other.trim()
  return name ? t('chez {name}', { name }) : t('chez l’autre parent')
}

export function custodySeries(form: CustodyForm, answer: string, today: string): CustodyEntry[] {
  if (!answer) return []
  const anchor = custodyAnchor(form.rhythm, answer)
  const kids = form.kids.trim() || t('Les enfants')
  const other = custodyOtherLabel(form)
  const mine = t('{kids} chez moi', { kids })
  const weekend: CustodyEntry = { title: t('{kids} chez moi (week-end)', { kids }), start: anchor, end: addDays(anchor, 2), weeks: 2, own: true }
  switch (form.rhythm) {
    case 'semaine': {
      const s = form.arriving ? anchor : addDays(anchor, 7)
      const list: CustodyEntry[] = [{ title: mine, start: s, end: addDays(s, 6), weeks: 2, own: true }]
      if (form.showOther) {
        const o = form.arriving ? addDays(anchor, 7) : anchor
        list.push({ title: `${kids} ${other}`, start: o, end: addDays(o, 6), weeks: 2, own: false })
      }
      return list
    }
    case 'weekend':
      return [weekend]
    case 'weekend-mercredi':
      return [weekend, { title: t('{kids} chez moi (mercredi)', { kids }), start: wednesdayFrom(today), end: null, weeks: 1, own: true }]
    case 'mercredi':
      return [{ title: t('{kids} chez moi (mercredi)', { kids }), start: anchor, end: null, weeks: 1, own: true }]
    case 'perso': {
      const weeks = Math.max(1, Math.floor(form.everyWeeks) || 1)
      const r = persoLength(form.lengthDays, weeks)
      return [{ title: mine, start: anchor, end: r > 1 ? addDays(anchor, r - 1) : null, weeks, own: true }]
    }
  }
}

/** Whether a day falls in one of an entry's repeats (never before the entry starts). */
export function inCustodyEntry(entry: Pick<CustodyEntry, 'start' | 'end' | 'weeks'>, day: string): boolean {
  if (day < entry.start) return false
  const period = Math.max(1, entry.weeks) * 7
  const length = daysBetween(entry.start, entry.end ?? entry.start)
  const o = addDays(entry.start, Math.floor(daysBetween(entry.start, day) / period) * period)
  return o <= day && day <= addDays(o, length)
}

export interface CustodyDay {
  date: string
  day: number
  own: boolean
  /** Only the other parent's entries cover the day. */
  other: boolean
  today: boolean
}

/** Monday of the week of a date. */
export function mondayOf(date: string): string {
  return addDays(date, -((weekday(date) + 6) % 7))
}

/** Eight weeks from the Monday of the first entry's week (of today's without entries). */
export function custodyGrid(entries: CustodyEntry[], today: string): CustodyDay[] {
  const first = mondayOf(entries[0]?.start ?? today)
  const days: CustodyDay[] = []
  for (let i = 0; i < 56; i++) {
    const date = addDays(first, i)
    const own = entries.some((e) => e.own && inCustodyEntry(e, date))
    const other = !own && entries.some((e) => !e.own && inCustodyEntry(e, date))
    days.push({ date, day: parseIsoDate(date).getDate(), own, other, today: date === today })
  }
  return days
}
