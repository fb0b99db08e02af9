// Finding dates and times of day in the text read from a photographed document, and choosing
// the one the user most likely wants for the question asked.

import { daysBetween } from './dates'

/** Month words in French, Dutch and English, by month number. */
export const OCR_MONTHS: Record<number, string[]> = {
  1: ['janvier', 'janv', 'januari', 'january', 'jan'],
  2: ['février', 'fevrier', 'févr', 'fevr', 'fév', 'fev', 'februari', 'february', 'feb'],
  3: ['mars', 'maart', 'march', 'mar', 'mrt'],
  4: ['avril', 'avr', 'april', 'apr'],
  5: ['mai', 'mei', 'may'],
  6: ['juin', 'juni', 'june', 'jun'],
  7: ['juillet', 'juil', 'juli', 'july', 'jul'],
  8: ['août', 'aout', 'augustus', 'august', 'aug'],
  9: ['septembre', 'sept', 'september', 'sep'],
  10: ['octobre', 'oct', 'oktober', 'october', 'okt'],
  11: ['novembre', 'nov', 'november'],
  12: ['décembre', 'decembre', 'déc', 'dec', 'december'],
}

/** Words that announce an end of validity or a limit. */
export const DUE_WORDS = [
  'valable', 'validit', 'expir', 'jusqu', 'échéance', 'echeance', 'geldig', 'vervald', 'valid until', 'expiry',
  'prochain', 'volgende', 'avant le', 'uiterlijk',
]

/** Words that announce a date in the past: issue, purchase, inspection. */
export const PAST_WORDS = [
  'délivr', 'delivr', 'achat', 'facture', 'factuur', 'aankoop', 'date du contr', 'datum van', 'controle du',
  'contrôle du', 'émis', 'emis', 'uitgereikt', 'purchase', 'invoice', 'issued',
]

export type DateHint = 'due' | 'past'
export type RankMode = 'due' | 'since' | 'birth'

export interface FoundDate {
  date: string
  context: string
  hint?: DateHint
}

export interface RankedDate {
  date: string
  context: string
  score: number
}

export interface FoundTime {
  time: string
  line: string
}

/** The usual misreadings of digits put right: O and o are 0, I, l and | are 1, S and s are 5, B is 8. */
export function fixOcrDigits(text: string): string {
  return text.replace(/[Oo]/g, '0').replace(/[Il|]/g, '1').replace(/[Ss]/g, '5').replace(/B/g, '8')
}

// A digit as the recogniser may misread it.
const D = '[0-9OoIl|SB]'

// A word matched in any letter case, without making the digit classes case-insensitive.
function anyCase(word: string): string {
  return Array.from(word)
    .map((ch) => {
      const lower = ch.toLowerCase()
      const upper = ch.toUpperCase()
      if (lower === upper) return ch.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
      return `[${lower}${upper}]`
    })
    .join('')
}

const MONTH_WORDS: { word: string; month: number }[] = Object.entries(OCR_MONTHS)
  .flatMap(([m, words]) => words.map((word) => ({ word, month: Number(m) })))
  .sort((a, b) => b.word.length - a.word.length)

const MONTH = `(${MONTH_WORDS.map((w) => anyCase(w.word)).join('|')})`
const SUFFIX = `(?:${['er', 'e', 'st', 'nd', 'rd', 'th'].map(anyCase).join('|')})`

function monthOf(word: string): number {
  const lower = word.toLowerCase()
  return MONTH_WORDS.find((w) => w.word === lower)?.month ?? 0
}

type Reader = { re: RegExp; read: (m: RegExpMatchArray) => [string, string | number, string] }

function numericPatterns(digit: string): { dmy: RegExp; ymd: RegExp } {
  const sep = '\\s?[./-]\\s?'
  return {
    dmy: new RegExp(`(?<![0-9])(${digit}{1,2})${sep}(${digit}{1,2})${sep}(${digit}{4}|${digit}{2})(?![0-9])`, 'g'),
    ymd: new RegExp(`(?<![0-9])(${digit}{4})[./-](${digit}{1,2})[./-](${digit}{1,2})(?![0-9])`, 'g'),
  }
}

const OCR_NUMERIC = numericPatterns(D)
const REAL_NUMERIC = numericPatterns('[0-9]')

const READERS: Reader[] = [
  { re: OCR_NUMERIC.dmy, read: (m) => [m[1]!, m[2]!, m[3]!] },
  { re: OCR_NUMERIC.ymd, read: (m) => [m[3]!, m[2]!, m[1]!] },
  {
    re: new RegExp(`(${D}{1,2})${SUFFIX}?\\.?\\s+${MONTH}\\.?\\s+(${D}{4})`, 'g'),
    read: (m) => [m[1]!, monthOf(m[2]!), m[3]!],
  },
  {
    re: new RegExp(`${MONTH}\\.?\\s+(${D}{1,2}),?\\s+(${D}{4})`, 'g'),
    read: (m) => [m[2]!, monthOf(m[1]!), m[3]!],
  },
]

const pad = (n: number, w = 2) => String(n).padStart(w, '0')

/** The date as YYYY-MM-DD when the day exists, else null; a two-digit year is in this century. */
function validDate(dayText: string, month: string | number, yearText: string): string | null {
  const day = Number.parseInt(fixOcrDigits(dayText), 10)
  const mon = typeof month === 'number' ? month : Number.parseInt(fixOcrDigits(month), 10)
  let year = Number.parseInt(fixOcrDigits(yearText), 10)
  if (!Number.isFinite(day) || !Number.isFinite(mon) || !Number.isFinite(year)) return null
  if (year < 100) year += 2000
  if (year < 1900 || year > 2100 || mon < 1 || mon > 12 || day < 1 || day > 31) return null
  if (new Date(year, mon, 0).getDate() < day) return null
  return `${pad(year, 4)}-${pad(mon)}-${pad(day)}`
}

function linesOf(text: string): string[] {
  return String(text ?? '')
    .split(/\r?\n|\r/)
    .map((l) => l.trim())
    .filter((l) => l.length > 0)
}

function hintOf(context: string): DateHint | undefined {
  const lower = context.toLowerCase()
  if (DUE_WORDS.some((w) => lower.includes(w))) return 'due'
  if (PAST_WORDS.some((w) => lower.includes(w))) return 'past'
  return undefined
}

/** Every date written in the text, line by line, with the line it was found on and a hint from its words. */
export function findDates(text: string): FoundDate[] {
  const found: FoundDate[] = []
  const lines = linesOf(text)
  lines.forEach((line, i) => {
    const hint = hintOf(`${lines[i - 1] ?? ''} ${line}`)
    const context = line.slice(0, 90)
    for (const { re, read } of READERS) {
      for (const m of line.matchAll(re)) {
        const date = validDate(...read(m))
        if (!date) continue
        found.push(hint ? { date, context, hint } : { date, context })
      }
    }
  })
  return found
}

function scoreOf(d: FoundDate, mode: RankMode, today: string): number {
  const future = d.date >= today
  const distance = Math.abs(daysBetween(today, d.date))
  switch (mode) {
    case 'due':
      return (future ? 50 : 0) + (d.hint === 'due' ? 40 : d.hint === 'past' ? -20 : 0) - Math.min(distance / 400, 15)
    case 'since':
      return (future ? -30 : 40) + (d.hint === 'past' ? 40 : d.hint === 'due' ? -20 : 0) - Math.min(distance / 200, 20)
    case 'birth':
      return (d.date < today ? 40 : -50) + (distance > 1095 ? 20 : 0)
  }
}

/** The dates of the text, most likely first for the question asked; one entry per date. */
export function rankDates(text: string, mode: RankMode, today: string): RankedDate[] {
  const best = new Map<string, RankedDate>()
  for (const d of findDates(text)) {
    const score = scoreOf(d, mode, today)
    const known = best.get(d.date)
    // a Map keeps the order of first insertion, also when an entry is replaced
    if (!known || score > known.score) best.set(d.date, { date: d.date, context: d.context, score })
  }
  return Array.from(best.values())
    .map((r, order) => ({ r, order }))
    .sort((a, b) => b.r.score - a.r.score || a.order - b.order)
    .map(({ r }) => r)
}

const TIME = /(?<![0-9.,:])(\d{1,2}) ?(h|H|:|u\.|u|\.) ?(?:([0-5][0-9])(?![0-9]))?(\s*(?:[aApP][mM]|uur|u))?/g

/** Every time of day written in the text, with its line. Dates written with digits are not times. */
export function findTimes(text: string): FoundTime[] {
  const times: FoundTime[] = []
  for (const line of linesOf(text)) {
    const blank = (s: string) => ' '.repeat(s.length)
    const scan = line.replace(REAL_NUMERIC.dmy, blank).replace(REAL_NUMERIC.ymd, blank)
    for (const m of scan.matchAll(TIME)) {
      let hour = Number.parseInt(m[1]!, 10)
      const sep = m[2]!
      const minutes = m[3]
      const suffix = (m[4] ?? '').trim().toLowerCase()
      if (hour > 23) continue
      if ((sep === '.' || sep === ':') && !minutes) continue
      const after = scan.slice((m.index ?? 0) + m[0].length).trimStart()
      if (after.startsWith('€')) continue
      if (!minutes && /^(de|d’|d'|min)/i.test(after)) continue
      if (suffix === 'pm' && hour < 12) hour += 12
      if (suffix === 'am' && hour === 12) hour = 0
      times.push({ time: `${pad(hour)}:${minutes ?? '00'}`, line })
    }
  }
  return times
}

/** The time of day that goes with the best date: the first on that date's line, else the first found. */
export function pickTime(text: string, best?: { context: string } | null): string | null {
  const times = findTimes(text)
  if (!times.length) return null
  if (best) {
    const head = best.context.slice(0, 20)
    const same = times.find((t) => t.line.includes(head))
    if (same) return same.time
  }
  return times[0]!.time
}
