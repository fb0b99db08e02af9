// Finding agenda entries by text: the nearest matches first.

import { daysBetween } from './dates'
import { cleanThemeName } from './themes'
import { passesFilter } from './agendaGrid'
import type { AgendaTheme, Deadline, HistoryEntry } from './types'

export const SEARCH_LIMIT = 6
export const SEARCH_DELAY_MS = 420

/** Accents dropped, lower case, trimmed. */
export function normalizeSearch(s: string): string {
  return String(s ?? '')
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase()
    .trim()
}

/** 0 when the text starts with the query, 1 when one of its words does, 2 when it holds it; else null. */
export function matchScore(text: string, query: string): number | null {
  if (!query) return null
  if (text.startsWith(query)) return 0
  if (text.split(/[\s'’-]+/).some((w) => w.startsWith(query))) return 1
  if (text.includes(query)) return 2
  return null
}

export interface SearchResult {
  key: string
  title: string
  date: string
  time: string | null
  kind: string
  done: boolean
  score: number
  deadline: Deadline | null
  themeId: string | null
}

export interface SearchContext {
  items: Deadline[]
  history: HistoryEntry[]
  themes: AgendaTheme[]
  /** The effective filter. */
  filter: string[]
  today: string
}

/** Every match, in the order shown: open before settled, nearest date first, future before past, best score. */
export function searchAgenda(ctx: SearchContext, query: string): SearchResult[] {
  const q = normalizeSearch(query)
  if (!q) return []
  const themes = new Map(ctx.themes.map((th) => [th.id, th]))
  const found: SearchResult[] = []
  for (const d of ctx.items) {
    if (!passesFilter(d.theme, ctx.filter, themes)) continue
    const theme = d.theme ? themes.get(d.theme) : undefined
    const text = normalizeSearch(theme ? `${d.title} ${cleanThemeName(theme.name)}` : d.title)
    const score = matchScore(text, q)
    if (score === null) continue
    found.push({
      key: String(d.id), title: d.title, date: d.dueDate, time: d.dueTime ?? null, kind: d.kind,
      done: false, score, deadline: d, themeId: theme?.id ?? null,
    })
  }
  if (passesFilter(null, ctx.filter, themes)) {
    for (const h of ctx.history) {
      const score = matchScore(normalizeSearch(h.title), q)
      if (score === null) continue
      found.push({
        key: `h${h.id}`, title: h.title, date: h.dueDate, time: null, kind: h.kind,
        done: true, score, deadline: null, themeId: null,
      })
    }
  }
  const rank = (r: SearchResult) => {
    const days = daysBetween(ctx.today, r.date)
    return [r.done ? 1 : 0, Math.abs(days), days < 0 ? 1 : 0, r.score]
  }
  const ranks = new Map(found.map((r) => [r, rank(r)]))
  return found.sort((a, b) => {
    const ra = ranks.get(a)!
    const rb = ranks.get(b)!
    for (let i = 0; i < ra.length; i++) if (ra[i] !== rb[i]) return ra[i]! - rb[i]!
    return 0
  })
}
