// The deadline list: tabs, filters, search and grouping by month.

import { daysLeft, isAgendaItem } from './dates'
import { CATEGORIES, type Category } from './kinds'
import type { AgendaTheme, Deadline } from './types'

export type ListTab = 'tout' | 'retard' | '30' | 'reglees'

export const LIST_TABS: { id: ListTab; label: string }[] = [
  { id: 'tout', label: 'À venir' },
  { id: 'retard', label: 'En retard' },
  { id: '30', label: 'Ce mois-ci' },
  { id: 'reglees', label: 'Réglées' },
]

/** The tab named by the address: "tout" without one, none for a value that names no tab. */
export function tabFromQuery(f: unknown): ListTab | null {
  const v = Array.isArray(f) ? f[0] : f
  if (v === undefined || v === null || v === '') return 'tout'
  return LIST_TABS.some((tab) => tab.id === v) ? (v as ListTab) : null
}

export interface ListFilter {
  tab: ListTab | null
  category: string
  theme: string
  search: string
}

export interface ListGroup {
  /** "retard" for the overdue group, else the month as YYYY-MM. */
  key: string
  overdue: boolean
  items: Deadline[]
}

export const OVERDUE_GROUP = 'retard'

/** The items the filters keep, in the store's order. */
export function filterItems(active: Deadline[], done: Deadline[], today: string, f: ListFilter): Deadline[] {
  let items = f.tab === 'reglees' ? done : active
  if (f.tab === 'retard') items = items.filter((d) => !isAgendaItem(d) && daysLeft(d.dueDate, today) < 0)
  else if (f.tab === '30') items = items.filter((d) => daysLeft(d.dueDate, today) <= 30)
  if (f.category) items = items.filter((d) => d.category === f.category)
  if (f.theme) items = items.filter((d) => d.theme === f.theme)
  const q = f.search.trim().toLowerCase()
  if (q) items = items.filter((d) => `${d.title} ${d.notes ?? ''}`.toLowerCase().includes(q))
  return items
}

function groupKey(d: Deadline, today: string, settled: boolean): string {
  if (settled) return d.dueDate.slice(0, 7)
  if (isAgendaItem(d)) return (d.dueDate < today ? today : d.dueDate).slice(0, 7)
  if (d.status === 'active' && daysLeft(d.dueDate, today) < 0) return OVERDUE_GROUP
  return d.dueDate.slice(0, 7)
}

/**
 * Groups in the order their first item appears; the overdue group always comes first,
 * and a settled deadline is never put in it.
 */
export function groupItems(items: Deadline[], today: string, tab: ListTab | null): ListGroup[] {
  const groups = new Map<string, ListGroup>()
  for (const d of items) {
    const key = groupKey(d, today, tab === 'reglees' || d.status !== 'active')
    let g = groups.get(key)
    if (!g) {
      g = { key, overdue: key === OVERDUE_GROUP, items: [] }
      groups.set(key, g)
    }
    g.items.push(d)
  }
  const list = [...groups.values()]
  return [...list.filter((g) => g.overdue), ...list.filter((g) => !g.overdue)]
}

export function filterAndGroup(active: Deadline[], done: Deadline[], today: string, f: ListFilter): ListGroup[] {
  return groupItems(filterItems(active, done, today, f), today, f.tab)
}

/** The categories the household's items use, in catalogue order; empty when only one is used. */
export function usedCategories(items: Deadline[]): Category[] {
  const used = new Set(items.map((d) => d.category))
  const list = CATEGORIES.filter((c) => used.has(c.id))
  return list.length > 1 ? list : []
}

export function usedThemes(themes: AgendaTheme[], items: Deadline[]): AgendaTheme[] {
  const used = new Set(items.map((d) => d.theme).filter(Boolean))
  return themes.filter((th) => used.has(th.id))
}
