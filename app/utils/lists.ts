// The lists every page reads, derived from the last snapshot.

import { daysBetween, endDateOf, isAgendaItem } from './dates'
import type { Deadline } from './types'

export interface DerivedLists {
  agendaItems: Deadline[]
  active: Deadline[]
  tasks: Deadline[]
  done: Deadline[]
  overdue: Deadline[]
  urgent: Deadline[]
  within30: Deadline[]
  next: Deadline | null
}

export function deriveLists(deadlines: Deadline[], today: string): DerivedLists {
  const agendaItems = deadlines
    .filter((d) => d.status === 'active')
    .sort((a, b) => (a.dueDate < b.dueDate ? -1 : a.dueDate > b.dueDate ? 1 : 0))
  const active = agendaItems.filter((d) => !(isAgendaItem(d) && endDateOf(d) < today))
  const tasks = active.filter((d) => !isAgendaItem(d))
  const left = (d: Deadline) => daysBetween(today, d.dueDate)
  return {
    agendaItems,
    active,
    tasks,
    done: deadlines.filter((d) => d.status === 'done'),
    overdue: tasks.filter((d) => left(d) < 0),
    urgent: tasks.filter((d) => left(d) <= 7),
    within30: tasks.filter((d) => left(d) >= 0 && left(d) <= 30),
    next: tasks[0] ?? null,
  }
}

export function isMobilePlatform(platform: string): boolean {
  return platform === 'ios' || platform === 'android'
}
