import { readFileSync, readdirSync, statSync } from 'node:fs'
import { join, relative } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'
import en from '~/locales/en'
import nl from '~/locales/nl'
import { CATEGORIES, KINDS } from '~/utils/kinds'
import { SHEET_ENTRIES, SIDEBAR_ENTRIES } from '~/utils/nav'

const APP = fileURLToPath(new URL('../../app', import.meta.url))

// Texts that read the same in the other language and are left out of its dictionary on purpose.
const SAME_IN = {
  en: new Set(['Minutes', 'Photo / document', 'Windows (portable)', 'STIB, TEC, De Lijn, SNCB…']),
  nl: new Set(['Garanties', 'Agenda']),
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

function tableTexts(): string[] {
  const texts: string[] = []
  for (const k of KINDS) {
    texts.push(k.label, k.short, k.question, k.hint, ...k.steps)
    for (const v of [k.help, k.askName, k.namePlaceholder]) if (v) texts.push(v)
  }
  for (const c of CATEGORIES) texts.push(c.label)
  for (const e of [...SIDEBAR_ENTRIES, ...SHEET_ENTRIES]) texts.push(e.label)
  return texts.filter((s) => s !== '')
}

const placeholders = (s: string) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort()

describe('dictionaries', () => {
  const used = literals()

  it('finds the texts of the interface', () => {
    expect(used.has('Plus jamais oublié')).toBe(true)
    expect(used.has('Comment vous appelez-vous\u00a0?')).toBe(true)
  })

  for (const [lang, dict] of [['en', en], ['nl', nl]] as const) {
    it(`${lang} translates every text the interface shows`, () => {
      const wanted = new Map<string, string>(used)
      for (const text of tableTexts()) if (!wanted.has(text)) wanted.set(text, 'utils/kinds.ts')
      const missing = [...wanted].filter(([text]) => !(text in dict) && !SAME_IN[lang].has(text))
      expect(missing.map(([text, file]) => `${file}: ${text}`)).toEqual([])
    })

    it(`${lang} keeps the placeholders and outer spaces of each key`, () => {
      const wrong = Object.entries(dict).filter(
        ([fr, tr]) =>
          placeholders(fr).join() !== placeholders(tr).join() ||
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

  it('both dictionaries hold the same French texts apart from those gaps', () => {
    const enKeys = new Set([...Object.keys(en), ...SAME_IN.en])
    const nlKeys = new Set([...Object.keys(nl), ...SAME_IN.nl])
    expect([...enKeys].filter((k) => !nlKeys.has(k))).toEqual([])
    expect([...nlKeys].filter((k) => !enKeys.has(k))).toEqual([])
  })
})
