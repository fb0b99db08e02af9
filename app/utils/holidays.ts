// Belgian public holidays. Names are French texts, shown through the translation function.

import { addDays, toIsoDate } from './dates'

/** Easter Sunday of a year (Gregorian calendar, anonymous computation). */
export function easterSunday(year: number): string {
  const a = year % 19
  const b = Math.floor(year / 100)
  const c = year % 100
  const d = Math.floor(b / 4)
  const e = b % 4
  const f = Math.floor((b + 8) / 25)
  const g = Math.floor((b - f + 1) / 3)
  const h = (19 * a + b - d - g + 15) % 30
  const i = Math.floor(c / 4)
  const k = c % 4
  const l = (32 + 2 * e + 2 * i - h - k) % 7
  const m = Math.floor((a + 11 * h + 22 * l) / 451)
  const month = Math.floor((h + l - 7 * m + 114) / 31)
  const day = ((h + l - 7 * m + 114) % 31) + 1
  return toIsoDate(new Date(year, month - 1, day))
}

const cache = new Map<number, Map<string, string>>()

/** The ten public holidays of a year, date → French name; computed once per year. */
export function belgianHolidays(year: number): Map<string, string> {
  let table = cache.get(year)
  if (table) return table
  const pad = (n: number) => String(n).padStart(2, '0')
  const fixed = (m: number, d: number) => `${String(year).padStart(4, '0')}-${pad(m)}-${pad(d)}`
  const easter = easterSunday(year)
  table = new Map([
    [fixed(1, 1), 'Nouvel An'],
    [addDays(easter, 1), 'Lundi de Pâques'],
    [fixed(5, 1), 'Fête du Travail'],
    [addDays(easter, 39), 'Ascension'],
    [addDays(easter, 50), 'Lundi de Pentecôte'],
    [fixed(7, 21), 'Fête nationale'],
    [fixed(8, 15), 'Assomption'],
    [fixed(11, 1), 'Toussaint'],
    [fixed(11, 11), 'Armistice'],
    [fixed(12, 25), 'Noël'],
  ])
  cache.set(year, table)
  return table
}

/** The French name of the holiday on that date, or null. */
export function holidayOn(date: string): string | null {
  const year = Number.parseInt(String(date).slice(0, 4), 10)
  if (!Number.isFinite(year)) return null
  return belgianHolidays(year).get(date) ?? null
}
