// Interface language, translation and the date, time and amount formatters.
// French is the source language: every text is looked up by its French form.

import { ref, readonly } from 'vue'
import { parseIsoDate, todayIso } from './dates'

export type Lang = 'fr' | 'nl' | 'en'

export const LANGS: { id: Lang; label: string }[] = [
  { id: 'fr', label: 'Français' },
  { id: 'nl', label: 'Nederlands' },
  { id: 'en', label: 'English' },
]

export const LANG_KEY = 'kelvor-lang'

type Dictionary = Record<string, string>

// A page only ever speaks one language: the other dictionaries stay out of its script until asked for.
const DICTIONARY_LOADERS: Record<Exclude<Lang, 'fr'>, () => Promise<{ default: Dictionary }>> = {
  en: () => import('../locales/en'),
  nl: () => import('../locales/nl'),
}
const dictionaries: Partial<Record<Exclude<Lang, 'fr'>, Dictionary>> = {}

export function isLang(v: unknown): v is Lang {
  return v === 'fr' || v === 'en' || v === 'nl'
}

/** The language a fresh page starts in: the stored choice, else the browser's language. */
export function pickInitialLang(stored: string | null | undefined, browserLang: string | null | undefined): Lang {
  if (isLang(stored)) return stored
  const b = String(browserLang ?? '').toLowerCase()
  if (b.startsWith('nl')) return 'nl'
  if (b.startsWith('en')) return 'en'
  return 'fr'
}

function readStoredLang(): string | null {
  try {
    return window.localStorage.getItem(LANG_KEY)
  } catch {
    return null
  }
}

function detectLang(): Lang {
  if (typeof window === 'undefined') return 'fr'
  return pickInitialLang(readStoredLang(), typeof navigator !== 'undefined' ? navigator.language : '')
}

const current = ref<Lang>(detectLang())

/** The interface language, fixed for the life of the page. */
export const lang = readonly(current)

/** Fetches the dictionary of a language (the page's own by default); French needs none. Until it is in
 * place, texts read in French. */
export async function loadDictionary(l: Lang = current.value): Promise<void> {
  if (l === 'fr' || dictionaries[l]) return
  dictionaries[l] = (await DICTIONARY_LOADERS[l]()).default
}

/** Only for tests and tools that render in several languages in one process (their dictionaries loaded). */
export function __setLangForTests(l: Lang) {
  current.value = l
}

/** Fills {name} placeholders in one pass; unknown placeholders stay as written. */
export function fill(text: string, params?: Record<string, unknown>): string {
  if (!params) return text
  return text.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : whole,
  )
}

export function t(fr: string, params?: Record<string, unknown>): string {
  const l = current.value
  const text = l === 'fr' ? fr : (dictionaries[l]?.[fr] ?? fr)
  return fill(text, params)
}

// The core writes its failures in French. Their dictionary keys are the core's own texts: "{}" stands
// for a variable part (a name, a number, a reason) and a key ending in " : " is followed by one.
interface CoreTemplate {
  fr: string
  re: RegExp
}
const coreTemplates: Partial<Record<Exclude<Lang, 'fr'>, CoreTemplate[]>> = {}

function templatesOf(l: Exclude<Lang, 'fr'>, dict: Dictionary): CoreTemplate[] {
  let list = coreTemplates[l]
  if (list) return list
  const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
  list = Object.keys(dict)
    .filter((fr) => fr.includes('{}') || fr.endsWith(' : '))
    .map((fr) => {
      const body = fr.split('{}').map(escape).join('([\\s\\S]+?)')
      return { fr, re: new RegExp(`^${body}${fr.endsWith(' : ') ? '([\\s\\S]+)' : ''}$`) }
    })
    // the longest first: "Pas de connexion à Internet : …" before a shorter text it starts with
    .sort((a, b) => b.fr.length - a.fr.length)
  coreTemplates[l] = list
  return list
}

/**
 * A failure's text, written by the core in French, in the interface's language: a known text as a
 * whole, or a known text around its variable parts (each part translated in turn when it is a known
 * text itself). Anything unknown stays as it was written.
 */
export function translateCoreText(text: string, depth = 0): string {
  const l = current.value
  const dict = l === 'fr' ? undefined : dictionaries[l]
  if (!dict || l === 'fr') return text
  if (Object.prototype.hasOwnProperty.call(dict, text)) return dict[text]!
  if (depth > 2) return text
  for (const { fr, re } of templatesOf(l, dict)) {
    const m = re.exec(text)
    if (!m) continue
    const parts = m.slice(1).map((part) => translateCoreText(part, depth + 1))
    const translated = dict[fr]!
    let i = 0
    const filled = translated.replace(/\{\}/g, () => parts[i++] ?? '')
    return fr.includes('{}') ? filled : filled + (parts[0] ?? '')
  }
  return text
}

/**
 * Stores the language, lets the caller record it elsewhere, then reloads when it changes.
 * Returns whether a reload was started: when the choice could not be stored, a reload would
 * come back in the same language, so none happens.
 */
export async function setLang(id: Lang, after?: (id: Lang) => Promise<unknown> | unknown): Promise<boolean> {
  let stored = false
  try {
    window.localStorage.setItem(LANG_KEY, id)
    stored = window.localStorage.getItem(LANG_KEY) === id
  } catch {
    stored = false
  }
  if (after) await after(id)
  if (id !== current.value && stored) {
    window.location.reload()
    return true
  }
  return false
}

export function locale(): string {
  return current.value === 'en' ? 'en-GB' : current.value === 'nl' ? 'nl-BE' : 'fr-BE'
}

const WORDS = {
  fr: {
    months: ['janvier', 'février', 'mars', 'avril', 'mai', 'juin', 'juillet', 'août', 'septembre', 'octobre', 'novembre', 'décembre'],
    short: ['janv.', 'févr.', 'mars', 'avr.', 'mai', 'juin', 'juil.', 'août', 'sept.', 'oct.', 'nov.', 'déc.'],
    days: ['dimanche', 'lundi', 'mardi', 'mercredi', 'jeudi', 'vendredi', 'samedi'],
    weekdays: ['Lun', 'Mar', 'Mer', 'Jeu', 'Ven', 'Sam', 'Dim'],
  },
  en: {
    months: ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December'],
    short: ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'],
    days: ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'],
    weekdays: ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'],
  },
  nl: {
    months: ['januari', 'februari', 'maart', 'april', 'mei', 'juni', 'juli', 'augustus', 'september', 'oktober', 'november', 'december'],
    short: ['jan.', 'feb.', 'mrt.', 'apr.', 'mei', 'jun.', 'jul.', 'aug.', 'sep.', 'okt.', 'nov.', 'dec.'],
    days: ['zondag', 'maandag', 'dinsdag', 'woensdag', 'donderdag', 'vrijdag', 'zaterdag'],
    weekdays: ['Ma', 'Di', 'Wo', 'Do', 'Vr', 'Za', 'Zo'],
  },
} as const

const words = () => WORDS[current.value]
const capitalise = (s: string) => (s ? s.charAt(0).toUpperCase() + s.slice(1) : s)
const dayNumber = (day: number) => (current.value === 'fr' && day === 1 ? '1er' : String(day))

export function monthName(i: number): string {
  return words().months[i] ?? ''
}

export function monthShortName(i: number): string {
  return words().short[i] ?? ''
}

export function weekdaysShort(): string[] {
  return [...words().weekdays]
}

export function formatLong(date: string): string {
  const d = parseIsoDate(date)
  return `${dayNumber(d.getDate())} ${monthName(d.getMonth())} ${d.getFullYear()}`
}

export function formatShort(date: string): string {
  const d = parseIsoDate(date)
  return `${d.getDate()} ${monthShortName(d.getMonth())} ${d.getFullYear()}`
}

export function formatWeekday(date: string): string {
  const d = parseIsoDate(date)
  return capitalise(`${words().days[d.getDay()]} ${dayNumber(d.getDate())} ${monthName(d.getMonth())}`)
}

/**
 * `formatWeekday` for use inside a sentence ("Pour le lundi 3 mars"): French and Dutch write day
 * and month names in lower case there, English keeps its capitals ("until Monday 3 March").
 */
export function formatWeekdayInSentence(date: string): string {
  const text = formatWeekday(date)
  return current.value === 'en' ? text : text.toLowerCase()
}

export function formatMonthYear(date: string): string {
  const d = parseIsoDate(date)
  return `${capitalise(monthName(d.getMonth()))} ${d.getFullYear()}`
}

export function formatDayMonth(date: string): string {
  const d = parseIsoDate(date)
  return `${d.getDate()} ${monthShortName(d.getMonth())}`
}

export function formatRange(start: string, end: string): string {
  const s = parseIsoDate(start)
  const e = parseIsoDate(end)
  const text =
    s.getFullYear() === e.getFullYear() && s.getMonth() === e.getMonth()
      ? `${s.getDate()} → ${e.getDate()} ${monthShortName(e.getMonth())}`
      : `${formatDayMonth(start)} → ${formatDayMonth(end)}`
  const thisYear = parseIsoDate(todayIso()).getFullYear()
  return e.getFullYear() !== thisYear ? `${text} ${e.getFullYear()}` : text
}

export function relativeLabel(n: number): string {
  if (n < -1) return t('En retard de {n} jours', { n: -n })
  if (n === -1) return t('En retard depuis hier')
  if (n === 0) return t("Aujourd'hui")
  if (n === 1) return t('Demain')
  if (n < 30) return t('Dans {n} jours', { n })
  if (n < 60) return t('Dans un mois')
  if (n < 365) return t('Dans {n} mois', { n: Math.round(n / 30.4) })
  let y = Math.floor(n / 365)
  let m = Math.round((n - 365 * y) / 30.4)
  if (m >= 12) {
    y += 1
    m = 0
  }
  if (m > 0 && y < 3) {
    return y === 1 ? t('Dans 1 an et {m} mois', { m }) : t('Dans {n} ans et {m} mois', { n: y, m })
  }
  return y === 1 ? t('Dans 1 an') : t('Dans {n} ans', { n: y })
}

export function offsetLabel(n: number): string {
  if (n === 0) return t('le jour même')
  if (n === 1) return t('la veille')
  if (n === 7) return t('1 semaine avant')
  if (n === 14) return t('2 semaines avant')
  if (n === 30) return t('1 mois avant')
  if (n >= 60 && n % 30 === 0) return t('{n} mois avant', { n: n / 30 })
  return t('{n} jours avant', { n })
}

export function greeting(now: Date = new Date()): string {
  const h = now.getHours()
  if (h < 5) return t('Bonne nuit')
  if (h < 12) return t('Bonjour')
  if (h < 18) return t('Bon après-midi')
  return t('Bonsoir')
}

export function heureFr(time: string | null | undefined): string {
  if (!time) return ''
  const [hh = '', mm = '00'] = time.split(':')
  const h = String(Number.parseInt(hh, 10))
  if (current.value === 'fr') return mm === '00' ? `${h}h` : `${h}h${mm}`
  return `${h}:${mm}`
}

export function eur(amount: number, digits = 2): string {
  return new Intl.NumberFormat(locale(), {
    style: 'currency',
    currency: 'EUR',
    minimumFractionDigits: digits,
    maximumFractionDigits: digits,
  }).format(amount)
}

/** Amounts are bounded to what a household pays: below one billion euros. */
export const AMOUNT_MAX = 1_000_000_000

/** Whether an amount as typed is beyond `AMOUNT_MAX` (a run of digits too long for a number counts too). */
export function amountTooLarge(v: string | number | null | undefined): boolean {
  if (v === null || v === undefined || v === '') return false
  const n = Number(String(v).replace(/\s+/g, '').replace(',', '.'))
  return n === Number.POSITIVE_INFINITY || (Number.isFinite(n) && n >= AMOUNT_MAX)
}

export function parseAmount(v: string | number | null | undefined): number | undefined {
  if (v === null || v === undefined || v === '') return undefined
  const n = Number(String(v).replace(/\s+/g, '').replace(',', '.'))
  return Number.isFinite(n) && n > 0 ? n : undefined
}
