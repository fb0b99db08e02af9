import { describe, expect, it } from 'vitest'
import { countCaption, followingItems, homeSentence, ringColor, ringFraction, sceneMood } from '~/utils/home'
import { deriveLists } from '~/utils/lists'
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

describe('home sentence', () => {
  it.each([
    [0, 0, 0, 'Ajoutez votre première date : Kelvor s’occupe du reste.', undefined],
    [5, 1, 3, 'Une échéance est dépassée : jetons-y un œil ensemble.', undefined],
    [5, 2, 3, '{n} échéances sont dépassées : jetons-y un œil ensemble.', 2],
    [5, 0, 1, 'Une échéance arrive dans les 30 prochains jours.', undefined],
    [5, 0, 4, '{n} échéances arrivent dans les 30 prochains jours.', 4],
    [5, 0, 0, 'Tout est en ordre. Profitez, Kelvor veille.', undefined],
  ])('active %i, overdue %i, within 30 days %i', (active, overdue, within, text, n) => {
    const s = homeSentence(active, overdue, within)
    expect(s.text).toBe(text)
    expect(s.params?.n).toBe(n)
  })
})

describe('home derivation from the store', () => {
  const today = '2026-03-03'

  it('lists six following items without the hero deadline, even when an agenda item comes first', () => {
    const trip = d('2026-03-01', { category: 'agenda', endDate: '2026-03-05' })
    const tasks = Array.from({ length: 8 }, (_, i) => d(`2026-03-${String(10 + i).padStart(2, '0')}`))
    const lists = deriveLists([...tasks, trip], today)
    expect(lists.next?.id).toBe(tasks[0]!.id)
    const following = followingItems(lists.active, lists.next)
    expect(following.map((x) => x.id)).toEqual([trip, ...tasks.slice(1, 6)].map((x) => x.id))
  })

  it('with only agenda items there is no hero deadline and they all follow', () => {
    const a = d('2026-03-04', { category: 'agenda' })
    const lists = deriveLists([a], today)
    expect(lists.next).toBeNull()
    expect(followingItems(lists.active, lists.next)).toEqual([a])
    expect(lists.within30).toEqual([])
  })

  it('one overdue task among several soon ones speaks of the overdue one and alerts the scene', () => {
    const lists = deriveLists([d('2026-03-01'), d('2026-03-05'), d('2026-03-20')], today)
    expect(homeSentence(lists.active.length, lists.overdue.length, lists.within30.length).text).toBe(
      'Une échéance est dépassée : jetons-y un œil ensemble.',
    )
    expect(sceneMood(lists.overdue.length)).toBe('alert')
    expect(sceneMood(0)).toBe('calm')
  })
})

describe('countdown ring', () => {
  it.each([
    [-3, 1, '#e57a7e', 'de retard'],
    [0, 1, '#eab65a', 'jour'],
    [1, 1 - 1 / 60, '#eab65a', 'jour'],
    [15, 0.75, '#e2c07a', 'jours'],
    [50, 1 - 50 / 60, '#b88a3e', 'jours'],
    [59, 0.04, '#b88a3e', 'jours'],
    [60, 0.04, '#b88a3e', 'jours'],
    [90, 0.04, '#b88a3e', 'jours'],
  ])('%i days', (days, fraction, color, caption) => {
    expect(ringFraction(days)).toBeCloseTo(fraction, 10)
    expect(ringColor(days)).toBe(color)
    expect(countCaption(days)).toBe(caption)
  })

  it('follows another horizon', () => {
    expect(ringFraction(5, 10)).toBeCloseTo(0.5)
  })
})
