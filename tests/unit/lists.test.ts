import { describe, expect, it } from 'vitest'
import { deriveLists } from '~/utils/lists'
import { isActiveRoute } from '~/utils/nav'
import type { Deadline } from '~/utils/types'

let seq = 0
function d(dueDate: string, over: Partial<Deadline> = {}): Deadline {
  seq += 1
  return {
    id: seq, kind: 'autre', title: `#${seq}`, category: 'autre', dueDate, dueTime: null, startDate: null,
    recurrenceMonths: null, reminders: [], hint: null, notes: null, amount: null, hasPhoto: false, uid: '', checklist: [],
    attachments: 0, status: 'active', completedAt: null, createdAt: '', updatedAt: '', endDate: null, theme: null,
    repeatWeeks: null, ...over,
  }
}

describe('derived lists', () => {
  const today = '2026-03-03'
  const late = d('2026-02-20')
  const soon = d('2026-03-10')
  const edge = d('2026-03-11')
  const far = d('2026-04-02')
  const farther = d('2026-04-03')
  const settled = d('2026-01-01', { status: 'done' })
  const pastTrip = d('2026-02-19', { category: 'agenda', endDate: '2026-03-02' })
  const currentTrip = d('2026-02-27', { category: 'agenda', endDate: '2026-03-03' })
  const lists = deriveLists([farther, settled, far, currentTrip, edge, soon, pastTrip, late], today)
  const ids = (xs: Deadline[]) => xs.map((x) => x.title)

  it('sorts active items by date and drops agenda entries that ended', () => {
    expect(ids(lists.agendaItems)).toEqual(ids([pastTrip, late, currentTrip, soon, edge, far, farther]))
    expect(ids(lists.active)).toEqual(ids([late, currentTrip, soon, edge, far, farther]))
    expect(ids(lists.tasks)).toEqual(ids([late, soon, edge, far, farther]))
    expect(ids(lists.done)).toEqual(ids([settled]))
  })

  it('counts overdue inside urgent and bounds the 30-day window', () => {
    expect(ids(lists.overdue)).toEqual(ids([late]))
    expect(ids(lists.urgent)).toEqual(ids([late, soon]))
    expect(ids(lists.within30)).toEqual(ids([soon, edge, far]))
    expect(lists.next?.title).toBe(late.title)
    expect(deriveLists([], today).next).toBeNull()
  })
})

describe('active navigation entry', () => {
  it.each([
    ['/', '/', true], ['/', '/echeances', false], ['/echeances', '/echeances', true],
    ['/echeances', '/echeances/', true], ['/echeances', '/echeances/12', true], ['/agenda', '/', false],
  ])('%s on %s: %s', (route, path, want) => {
    expect(isActiveRoute(route, path)).toBe(want)
  })
})
