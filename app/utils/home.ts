// What the home page shows, derived from the store's lists.

import { daysLeft, urgencyOf, type Urgency } from './dates'
import type { Deadline } from './types'

/** A French text and its placeholders, translated where it is shown. */
export interface Phrase {
  text: string
  params?: Record<string, unknown>
}

export function homeSentence(activeCount: number, overdueCount: number, within30Count: number): Phrase {
  if (activeCount === 0) return { text: 'Ajoutez votre première date : Kelvor s’occupe du reste.' }
  if (overdueCount === 1) return { text: 'Une échéance est dépassée : jetons-y un œil ensemble.' }
  if (overdueCount > 1) return { text: '{n} échéances sont dépassées : jetons-y un œil ensemble.', params: { n: overdueCount } }
  if (within30Count === 1) return { text: 'Une échéance arrive dans les 30 prochains jours.' }
  if (within30Count > 1) return { text: '{n} échéances arrivent dans les 30 prochains jours.', params: { n: within30Count } }
  return { text: 'Tout est en ordre. Profitez, Kelvor veille.' }
}

export type Mood = 'calm' | 'alert'

export function sceneMood(overdueCount: number): Mood {
  return overdueCount > 0 ? 'alert' : 'calm'
}

/** The items listed under the hero: the first six active ones, the hero's own deadline left out. */
export function followingItems(active: Deadline[], next: Deadline | null): Deadline[] {
  return active.filter((d) => !next || d.id !== next.id).slice(0, 6)
}

export function daysToNext(next: Deadline | null, today: string): number {
  return next ? daysLeft(next.dueDate, today) : 0
}

/** The word under the countdown number. */
export function countCaption(days: number): string {
  if (days < 0) return 'de retard'
  return Math.abs(days) <= 1 ? 'jour' : 'jours'
}

/** How much of the countdown ring is filled: full on the day, a sliver far away. */
export function ringFraction(days: number, horizon = 60): number {
  if (days <= 0) return 1
  const h = horizon > 0 ? horizon : 60
  return Math.max(0.04, 1 - Math.min(days, h) / h)
}

export const RING_COLORS: Record<Urgency, string> = {
  overdue: '#e57a7e',
  urgent: '#eab65a',
  soon: '#e2c07a',
  calm: '#b88a3e',
}

export function ringColor(days: number): string {
  return RING_COLORS[urgencyOf(days)]
}

/** Random base-36 characters for ids that must differ between instances on one page. */
export function instanceSuffix(length: number, random: () => number = Math.random): string {
  let s = ''
  for (let i = 0; i < length; i++) s += Math.floor(random() * 36).toString(36)
  return s
}
