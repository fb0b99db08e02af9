import { readFileSync, readdirSync, statSync } from 'node:fs'
import { join, relative } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'
import en from '~/locales/en'
import nl from '~/locales/nl'
import { CUSTODY_RHYTHMS } from '~/utils/custody'
import { LIST_TABS } from '~/utils/deadlineList'
import { RECURRENCE_CHOICES } from '~/utils/fields'
import { belgianHolidays } from '~/utils/holidays'
import { CATEGORIES, KINDS, PREFIX } from '~/utils/kinds'
import { SHEET_ENTRIES, SIDEBAR_ENTRIES } from '~/utils/nav'
import { demoStore } from '~/utils/preview'
import { THEME_SUGGESTIONS } from '~/utils/themes'

const APP = fileURLToPath(new URL('../../app', import.meta.url))
const CORE = fileURLToPath(new URL('../../core/src', import.meta.url))

// Texts of the core that never reach a person in the interface: database statements, the core's own
// log lines and the household file reader's messages for developers (in English by design).
const CORE_INTERNAL = /^(SELECT|PRAGMA|DELETE|INSERT|UPDATE|BEGIN|Invalid column type|Not found$)|\\n$/

// Texts that read the same in the other language and are left out of its dictionary on purpose.
const SAME_IN = {
  en: new Set(['Minutes', 'Photo / document', 'Windows (portable)', 'STIB, TEC, De Lijn, SNCB…', 'Streaming']),
  nl: new Set(['Garanties', 'Agenda', 'Streaming']),
}

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name)
    if (statSync(path).isDirectory()) return name === 'locales' ? [] : sources(path)
    return /\.(vue|ts)$/.test(name) ? [path] : []
  })
}

function unescape(body: string, quote: string): string {
  return body.replace(/\\(u\{[0-9a-fA-F]+\}|u[0-9a-fA-F]{4}|x[0-9a-fA-F]{2}|.)/g, (_, e: string) => {
    if (e.startsWith('u{')) return String.fromCodePoint(parseInt(e.slice(2, -1), 16))
    if (e[0] === 'u' && e.length === 5) return String.fromCharCode(parseInt(e.slice(1), 16))
    if (e[0] === 'x' && e.length === 3) return String.fromCharCode(parseInt(e.slice(1), 16))
    return ({ n: '\n', t: '\t' } as Record<string, string>)[e] ?? (e === quote ? quote : e)
  })
}

/** Every literal text handed to t(…) in the interface's sources, with where it was found. */
function literals(): Map<string, string> {
  const found = new Map<string, string>()
  const re = /(?<![\w$.])t\(\s*(['"`])((?:\\.|(?!\1)[^\\])*)\1\s*[,)]/g
  for (const file of sources(APP)) {
    const text = readFileSync(file, 'utf8')
    for (const m of text.matchAll(re)) {
      if (m[1] === '`' && m[2]!.includes('${')) continue
      found.set(unescape(m[2]!, m[1]!), relative(APP, file))
    }
  }
  return found
}

/**
 * Texts handed to t(…) through a table rather than as a literal (t(k.label), t(s.name),
 * t(holiday), t(deadline.hint)…), each with the table it comes from.
 */
function tableTexts(): [string, string][] {
  const texts: [string, string][] = []
  const add = (from: string, ...values: (string | null | undefined)[]) => {
    for (const v of values) if (v) texts.push([v, from])
  }
  for (const k of KINDS) add('kinds', k.label, k.short, k.question, k.hint, k.help, k.askName, k.namePlaceholder, ...k.steps)
  add('kind title prefixes', ...Object.values(PREFIX))
  for (const c of CATEGORIES) add('categories', c.label)
  for (const e of [...SIDEBAR_ENTRIES, ...SHEET_ENTRIES]) add('navigation', e.label)
  for (const s of THEME_SUGGESTIONS) add('theme suggestions', s.name)
  for (const r of CUSTODY_RHYTHMS) add('custody rhythms', r.label, r.help)
  for (const tb of LIST_TABS) add('list tabs', tb.label)
  for (const r of RECURRENCE_CHOICES) add('recurrence choices', r.label)
  // Every holiday of a few years (the moving feasts land on other dates, never on other names).
  for (const year of [2025, 2026, 2027]) add('holidays', ...belgianHolidays(year).values())
  // The demonstration data's hints are shown through t like any stored hint.
  for (const d of demoStore('2026-03-03', 'http://x/?demo', '2026-03-03T10:00:00').deadlines) add('demo data', d.hint)
  return texts
}

/**
 * The failure texts the core writes in French, as its sources spell them ("{}" for a variable part):
 * every sentence-like literal handed to an error (unexpected, Fail, failed, …Error, format) or kept
 * as a named text constant. The texts the core translates itself (its own table) are left out.
 */
function coreTexts(): Map<string, string> {
  const own = readFileSync(join(CORE, 'i18n', 'texts.cpp'), 'utf8')
  const found = new Map<string, string>()
  const files = (dir: string): string[] =>
    readdirSync(dir).flatMap((name) => {
      const path = join(dir, name)
      return statSync(path).isDirectory() ? files(path) : /\.(cpp|h)$/.test(name) ? [path] : []
    })
  for (const file of files(CORE)) {
    const text = readFileSync(file, 'utf8').replace(/\/\/[^\n]*/g, '')
    const spans: string[] = []
    for (const m of text.matchAll(/(?:unexpected|Fail|failed|Error|format)\s*\(/g)) spans.push(text.slice(m.index, text.indexOf(';', m.index)))
    for (const m of text.matchAll(/=\s*"(?:[^"\\\n]|\\.)*"\s*[;,)]/g)) spans.push(m[0])
    for (const span of spans) {
      for (const lit of span.matchAll(/"((?:[^"\\\n]|\\.)*)"/g)) {
        const s = lit[1]!
        if (!/^[A-ZÀ-Ý0-9].*[a-zà-ÿ]/.test(s) || !s.includes(' ') || CORE_INTERNAL.test(s) || own.includes(`"${s}"`)) continue
        found.set(s, `core/${relative(CORE, file)}`)
      }
    }
  }
  return found
}

const placeholders = (s: string) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort()

describe('dictionaries', () => {
  const used = literals()

  it('finds the texts of the interface', () => {
    expect(used.has('Plus jamais oublié')).toBe(true)
    expect(used.has('Comment vous appelez-vous\u00a0?')).toBe(true)
    const tables = new Map(tableTexts())
    expect(tables.get('Activités des enfants')).toBe('theme suggestions')
    expect(tables.get('Lundi de Pâques')).toBe('holidays')
    const core = coreTexts()
    expect(core.get("Ce fichier n'est pas une sauvegarde Kelvor")).toBe('core/db/backup.h')
    expect(core.has('Lecture impossible : {}')).toBe(true)
    expect(core.has('20 documents maximum par échéance')).toBe(true)
  })

  for (const [lang, dict] of [['en', en], ['nl', nl]] as const) {
    it(`${lang} translates every text the interface shows`, () => {
      const wanted = new Map<string, string>(used)
      for (const [text, from] of [...tableTexts(), ...coreTexts()]) if (!wanted.has(text)) wanted.set(text, from)
      const missing = [...wanted].filter(([text]) => !(text in dict) && !SAME_IN[lang].has(text))
      expect(missing.map(([text, file]) => `${file}: ${text}`)).toEqual([])
    })

    it(`${lang} keeps the placeholders and outer spaces of each key`, () => {
      const wrong = Object.entries(dict).filter(
        ([fr, tr]) =>
          placeholders(fr).join() !== placeholders(tr).join() ||
          fr.split('{}').length !== tr.split('{}').length ||
          fr.endsWith(' : ') !== /:\s$/.test(tr) ||
          /^\s/.test(fr) !== /^\s/.test(tr) ||
          /\s$/.test(fr) !== /\s$/.test(tr) ||
          tr.trim() === '',
      )
      expect(wrong).toEqual([])
    })

    it(`${lang} leaves out only the texts that read the same`, () => {
      for (const text of SAME_IN[lang]) expect(dict).not.toHaveProperty([text])
    })
  }

  it('writes "de Kelvor" (the name starts with a consonant) and English quotation marks in English', () => {
    const texts = [...literals().keys(), ...Object.keys(en), ...Object.values(en), ...Object.values(nl)]
    expect(texts.filter((s) => /[dl][’']Kelvor/.test(s))).toEqual([])
    expect(Object.values(en).filter((s) => /[«»]/.test(s))).toEqual([])
  })

  it('both dictionaries hold the same French texts apart from those gaps', () => {
    const enKeys = new Set([...Object.keys(en), ...SAME_IN.en])
    const nlKeys = new Set([...Object.keys(nl), ...SAME_IN.nl])
    expect([...enKeys].filter((k) => !nlKeys.has(k))).toEqual([])
    expect([...nlKeys].filter((k) => !enKeys.has(k))).toEqual([])
  })
})
