// The history page's one figure: how many deadlines were settled this calendar year.

import type { HistoryEntry } from './types'

export function settledThisYear(history: Pick<HistoryEntry, 'doneAt'>[], today: string): number {
  const year = today.slice(0, 4)
  return history.filter((h) => typeof h.doneAt === 'string' && h.doneAt.startsWith(year)).length
}
