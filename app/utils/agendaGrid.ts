// What the agenda page draws: the events of a range, the month grid with its lanes and
// chips, the planning list, the theme filter and the counts shown beside the themes.

import { addDays, addMonths, daysBetween, isAgendaItem, parseIsoDate, urgencyOf } from './dates'
import { formatRange, t } from './i18n'
import { kindOf } from './kinds'
import { holidayOn } from './holidays'
import { occurrenceLength, occurrencesInRange, repeatLabel } from './occurrences'
import { cleanThemeName, mixToWhite, safeThemeColor, themeRgba, themeStyle } from './themes'
import type { AgendaTheme, Deadline, HistoryEntry } from './types'

export type AgendaTone = 'ruby' | 'amber' | 'gold' | 'calm' | 'jade'
export type AgendaEventKind = 'echeance' | 'prevision' | 'regle'

export interface AgendaSpan {
  first: boolean
  last: boolean
  /** Day within the occurrence, from 0. */
  index: number
  /** Days the occurrence covers. */
  length: number
  start: string
  end: string
}

export interface AgendaEvent {
  key: string
  occ: string
  date: string
  time: string | null
  title: string
  icon: string
  kind: AgendaEventKind
  tone: AgendaTone
  category: string
  deadline: Deadline | null
  sourceId: number | null
  themeId: string | null
  color: string | null
  themeName: string | null
  note: string | null
  span: AgendaSpan | null
  other: boolean
}

/** Where the day preview is anchored: the hovered cell's rectangle in the window. */
export interface PeekAnchor { left: number; top: number; width: number; height: number }

export const FILTER_NONE = '__none'

/** The stored filter: a JSON list of texts; anything else reads as empty. */
export function parseFilter(raw: string | null | undefined): string[] {
  if (typeof raw !== 'string' || raw === '') return []
  try {
    const v = JSON.parse(raw)
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []
  } catch {
    return []
  }
}

/** The filter as it applies: only "__none" and ids of themes that still exist. */
export function effectiveFilter(filter: string[], themes: AgendaTheme[]): string[] {
  const ids = new Set(themes.map((th) => th.id))
  return filter.filter((f, i) => (f === FILTER_NONE || ids.has(f)) && filter.indexOf(f) === i)
}

/** The theme an item shows: its own when that theme exists, else none. */
function themeKey(theme: string | null | undefined, themes: Map<string, AgendaTheme>): string | null {
  return theme && themes.has(theme) ? theme : null
}

export function passesFilter(
  theme: string | null | undefined,
  filter: string[],
  themes: Map<string, AgendaTheme>,
): boolean {
  if (filter.length === 0) return true
  const key = themeKey(theme, themes)
  return key ? filter.includes(key) : filter.includes(FILTER_NONE)
}

export function toneOfDays(days: number): AgendaTone {
  const u = urgencyOf(days)
  return u === 'overdue' ? 'ruby' : u === 'urgent' ? 'amber' : u === 'soon' ? 'gold' : 'calm'
}

export interface EventContext {
  items: Deadline[]
  history: HistoryEntry[]
  themes: AgendaTheme[]
  /** The effective filter. */
  filter: string[]
  today: string
}

const byTimeThenTitle = (a: AgendaEvent, b: AgendaEvent) =>
  (a.time ?? '99').localeCompare(b.time ?? '99') || a.title.localeCompare(b.title)

/** Every event dated in [from, to], sorted by time (untimed last) then title. */
export function eventsInRange(ctx: EventContext, from: string, to: string, withHistory = true): AgendaEvent[] {
  const themes = new Map(ctx.themes.map((th) => [th.id, th]))
  const out: AgendaEvent[] = []
  for (const item of ctx.items) {
    if (!passesFilter(item.theme, ctx.filter, themes)) continue
    const theme = item.theme ? themes.get(item.theme) ?? null : null
    const color = theme ? safeThemeColor(theme.color) : null
    const agenda = isAgendaItem(item)
    const length = occurrenceLength(item)
    const icon = theme?.icon || kindOf(item.kind).icon
    for (const o of occurrencesInRange(item, from, to)) {
      for (let c = 0; c <= length; c++) {
        const date = c === 0 ? o.start : addDays(o.start, c)
        if (date < from || date > to) continue
        const several = length > 0
        const kind: AgendaEventKind = agenda || o.index === 0 ? 'echeance' : 'prevision'
        const tone: AgendaTone = agenda || o.index !== 0 ? 'calm' : toneOfDays(daysBetween(ctx.today, date))
        let note: string | null = null
        if (several) note = `${t('Jour {i} sur {n}', { i: c + 1, n: length + 1 })} · ${formatRange(o.start, o.end)}`
        else if (item.repeatWeeks && item.repeatWeeks > 0) note = repeatLabel(item.repeatWeeks)
        out.push({
          key: `${item.id}-${o.index}-${c}`,
          occ: `${item.id}-${o.index}`,
          date,
          time: item.dueTime && (!several || c === 0 || c === length) ? item.dueTime : null,
          title: item.title,
          icon,
          kind,
          tone,
          category: item.category,
          deadline: item,
          sourceId: item.id,
          themeId: theme?.id ?? null,
          color,
          themeName: theme ? cleanThemeName(theme.name) : null,
          note,
          span: several ? { first: c === 0, last: c === length, index: c, length: length + 1, start: o.start, end: o.end } : null,
          other: item.kind === 'garde-autre',
        })
      }
    }
  }
  if (withHistory && passesFilter(null, ctx.filter, themes)) {
    for (const h of ctx.history) {
      if (h.dueDate < from || h.dueDate > to) continue
      out.push({
        key: `h${h.id}`,
        occ: `h${h.id}`,
        date: h.dueDate,
        time: null,
        title: h.title,
        icon: kindOf(h.kind).icon,
        kind: 'regle',
        tone: 'jade',
        category: h.category,
        deadline: null,
        sourceId: null,
        themeId: null,
        color: null,
        themeName: null,
        note: null,
        span: null,
        other: false,
      })
    }
  }
  return out.sort(byTimeThenTitle)
}

/** Colours of the five tones: background, text, border. */
export const TONE_STYLES: Record<AgendaTone, { background: string; color: string; borderColor: string }> = {
  ruby: { background: 'rgba(201, 71, 79, 0.2)', color: '#f0a1a3', borderColor: 'rgba(229, 122, 126, 0.3)' },
  amber: { background: 'rgba(234, 182, 90, 0.15)', color: '#f5d08a', borderColor: 'rgba(234, 182, 90, 0.3)' },
  gold: { background: 'rgba(226, 192, 122, 0.15)', color: '#f8ecc9', borderColor: 'rgba(226, 192, 122, 0.3)' },
  calm: { background: 'rgba(255, 255, 255, 0.05)', color: '#b9b1a4', borderColor: 'rgba(255, 255, 255, 0.1)' },
  jade: { background: 'rgba(127, 191, 152, 0.1)', color: '#a8d5b8', borderColor: 'rgba(127, 191, 152, 0.2)' },
}

export type EventStyle = {
  background: string
  color: string
  borderColor: string
}

/** How an event is coloured: by its theme colour when it has one, else by its tone. */
export function eventStyle(ev: Pick<AgendaEvent, 'color' | 'other' | 'tone'>, strength = 1): EventStyle {
  if (!ev.color) return { ...TONE_STYLES[ev.tone] }
  if (ev.other) {
    return {
      borderColor: themeRgba(ev.color, 0.4),
      color: mixToWhite(ev.color, 0.55),
      background: `repeating-linear-gradient(135deg, ${themeRgba(ev.color, 0.16 * strength)} 0 4px, transparent 4px 9px)`,
    }
  }
  return themeStyle(ev.color, strength)
}

// ---------------------------------------------------------------------------------------------
// Month grid

export interface GridCell {
  date: string
  day: number
  /** 0 Monday … 6 Sunday. */
  col: number
  inMonth: boolean
  weekend: boolean
  holiday: string | null
}

/** The first day of the month that holds a date. */
export function monthStart(date: string): string {
  return `${date.slice(0, 7)}-01`
}

/** 42 days (six weeks) from the Monday on or before the 1st of the month. */
export function monthGrid(month: string): GridCell[] {
  const first = monthStart(month)
  const back = (parseIsoDate(first).getDay() + 6) % 7
  const start = addDays(first, -back)
  const cells: GridCell[] = []
  for (let i = 0; i < 42; i++) {
    const date = addDays(start, i)
    const col = i % 7
    cells.push({
      date,
      day: parseIsoDate(date).getDate(),
      col,
      inMonth: date.slice(0, 7) === first.slice(0, 7),
      weekend: col >= 5,
      holiday: holidayOn(date),
    })
  }
  return cells
}

export const MAX_LANES = 3
export const MAX_CHIPS = 3

/**
 * Lanes for the occurrences that cover several days: by start, the later end first on equal
 * starts; each takes the first lane whose last end is strictly before its start.
 */
export function assignLanes(events: AgendaEvent[]): Map<string, number> {
  const occs = new Map<string, { start: string; end: string }>()
  for (const ev of events) if (ev.span && !occs.has(ev.occ)) occs.set(ev.occ, { start: ev.span.start, end: ev.span.end })
  const sorted = [...occs.entries()].sort(([, a], [, b]) =>
    a.start < b.start ? -1 : a.start > b.start ? 1 : a.end > b.end ? -1 : a.end < b.end ? 1 : 0,
  )
  const laneEnds: string[] = []
  const lanes = new Map<string, number>()
  for (const [occ, o] of sorted) {
    let lane = laneEnds.findIndex((end) => end < o.start)
    if (lane === -1) {
      lane = laneEnds.length
      laneEnds.push(o.end)
    } else {
      laneEnds[lane] = o.end
    }
    lanes.set(occ, lane)
  }
  return lanes
}

export interface CellLayout {
  cell: GridCell
  events: AgendaEvent[]
  /** Single-day events, all of them (the first three are drawn). */
  items: AgendaEvent[]
  /** Band slots by lane, padded across the week row; null is an empty slot. */
  bands: (AgendaEvent | null)[]
  hidden: number
  /** The "+N" number, 0 when nothing is left out. */
  more: number
}

export function layoutMonth(cells: GridCell[], events: AgendaEvent[]): CellLayout[] {
  const lanes = assignLanes(events)
  const byDate = new Map<string, AgendaEvent[]>()
  for (const ev of events) {
    const list = byDate.get(ev.date)
    if (list) list.push(ev)
    else byDate.set(ev.date, [ev])
  }
  const out: CellLayout[] = cells.map((cell) => {
    const evs = byDate.get(cell.date) ?? []
    const items: AgendaEvent[] = []
    const bands: (AgendaEvent | null)[] = []
    let hidden = 0
    for (const ev of evs) {
      if (!ev.span) {
        items.push(ev)
        continue
      }
      const lane = lanes.get(ev.occ) ?? 0
      if (lane < MAX_LANES) {
        while (bands.length <= lane) bands.push(null)
        bands[lane] = ev
      } else {
        hidden++
      }
    }
    const more = items.length + hidden > MAX_CHIPS ? items.length + hidden - Math.min(MAX_CHIPS, items.length) : 0
    return { cell, events: evs, items, bands, hidden, more }
  })
  for (let row = 0; row < out.length; row += 7) {
    const week = out.slice(row, row + 7)
    const slots = Math.max(0, ...week.map((c) => c.bands.length))
    for (const c of week) while (c.bands.length < slots) c.bands.push(null)
  }
  return out
}

/** Distinct occurrences (settled entries left out) with a day in the given month. */
export function countOccurrencesInMonth(events: AgendaEvent[], month: string): number {
  const ym = month.slice(0, 7)
  const occs = new Set<string>()
  for (const ev of events) if (ev.kind !== 'regle' && ev.date.slice(0, 7) === ym) occs.add(ev.occ)
  return occs.size
}

export function monthSubtitle(n: number): string {
  if (n === 0) return t('Rien de prévu ce mois-ci.')
  if (n === 1) return t('1 événement ce mois-ci.')
  return t('{n} événements ce mois-ci.', { n })
}

/** Per theme id (and FILTER_NONE), the occurrences of the active items in the month; no filter applied. */
export function themeCounts(items: Deadline[], themes: AgendaTheme[], month: string): Map<string, number> {
  const ids = new Map(themes.map((th) => [th.id, th]))
  const first = monthStart(month)
  const p = parseIsoDate(first)
  const last = addDays(first, new Date(p.getFullYear(), p.getMonth() + 1, 0).getDate() - 1)
  const counts = new Map<string, number>()
  for (const item of items) {
    const key = themeKey(item.theme, ids) ?? FILTER_NONE
    const n = occurrencesInRange(item, first, last).length
    if (n) counts.set(key, (counts.get(key) ?? 0) + n)
  }
  return counts
}

/** Whether some active item has no theme, or one that no longer exists. */
export function hasUnthemed(items: Deadline[], themes: AgendaTheme[]): boolean {
  const ids = new Set(themes.map((th) => th.id))
  return items.some((d) => !d.theme || !ids.has(d.theme))
}

/** Adds an entry to the filter, or takes it out when it is there. */
export function toggleFilter(filter: string[], id: string): string[] {
  return filter.includes(id) ? filter.filter((f) => f !== id) : [...filter, id]
}

// ---------------------------------------------------------------------------------------------
// Planning

export const PLANNING_DAYS = 56

export interface PlanningDay {
  date: string
  events: AgendaEvent[]
}

/**
 * The next eight weeks as a list of dates, each with its events; an occurrence that covers
 * several days is listed once, under the first of its days met in the sorted events.
 */
export function planningGroups(events: AgendaEvent[]): PlanningDay[] {
  const seen = new Set<string>()
  const groups = new Map<string, AgendaEvent[]>()
  for (const ev of events) {
    if (seen.has(ev.occ)) continue
    seen.add(ev.occ)
    const list = groups.get(ev.date)
    if (list) list.push(ev)
    else groups.set(ev.date, [ev])
  }
  return [...groups.entries()]
    .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
    .map(([date, evs]) => ({ date, events: evs }))
}

export function planningSubtitle(n: number): string {
  if (n === 0) return t('Rien de prévu dans les 8 prochaines semaines.')
  if (n === 1) return t('1 événement dans les 8 prochaines semaines.')
  return t('{n} événements dans les 8 prochaines semaines.', { n })
}

/**
 * Where a key moves the keyboard's day in the month grid, from `date`: the arrows by a day or a
 * week, Home and End to the Monday and the Sunday of its week, Page Up and Page Down to the same
 * day a month before or after (the last day of a shorter month). Null for any other key.
 */
export function gridKeyTarget(key: string, date: string): string | null {
  const mondayOffset = (parseIsoDate(date).getDay() + 6) % 7
  switch (key) {
    case 'ArrowLeft': return addDays(date, -1)
    case 'ArrowRight': return addDays(date, 1)
    case 'ArrowUp': return addDays(date, -7)
    case 'ArrowDown': return addDays(date, 7)
    case 'Home': return addDays(date, -mondayOffset)
    case 'End': return addDays(date, 6 - mondayOffset)
    case 'PageUp': return addMonths(date, -1)
    case 'PageDown': return addMonths(date, 1)
    default: return null
  }
}

/** What a day cell's description reads: its events, each with its time when it has one. */
export function cellDescription(events: Pick<AgendaEvent, 'title' | 'time'>[], time: (t: string) => string): string {
  return events.map((ev) => (ev.time ? `${time(ev.time)} ${ev.title}` : ev.title)).join(', ')
}
