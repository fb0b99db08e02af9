import { describe, expect, it } from 'vitest'
import { filterAndGroup, tabFromQuery, usedCategories, usedThemes, type ListFilter } from '~/utils/deadlineList'
import type { Deadline } from '~/utils/types'

let seq = 0
function d(title: string, dueDate: string, over: Partial<Deadline> = {}): Deadline {
  seq += 1
  return {
    id: seq, kind: 'autre', title, category: 'autre', dueDate, dueTime: null, startDate: null,
    recurrenceMonths: null, reminders: [], hint: null, notes: null, amount: null, hasPhoto: false, uid: '', checklist: [],
    attachments: 0, status: 'active', completedAt: null, createdAt: '', updatedAt: '', endDate: null, theme: null,
    repeatWeeks: null, ...over,
  }
}

const today = '2026-03-03'
const late = d('Chaudière', '2026-02-26', { category: 'maison' })
const trip = d('Stage', '2026-02-25', { category: 'agenda', endDate: '2026-03-08', theme: 'vac' })
const soon = d('Contrôle', '2026-03-10', { category: 'vehicule', notes: 'Garage du Centre' })
const april = d('Assurance', '2026-04-02', { category: 'vehicule' })
const lateAgain = d('Impôts', '2026-03-01', { category: 'finances' })
const may = d('Pneus', '2026-05-01', { category: 'vehicule' })
const active = [trip, late, lateAgain, soon, april, may]
const settled = d('Passeport', '2026-01-15', { status: 'done', category: 'papiers' })
const settledLate = d('Eid', '2025-12-02', { status: 'done', category: 'papiers' })
const done = [settled, settledLate]

const base: ListFilter = { tab: 'tout', category: '', theme: '', search: '' }
const view = (f: Partial<ListFilter>) =>
  filterAndGroup(active, done, today, { ...base, ...f }).map((g) => [g.key, g.items.map((x) => x.title)])

describe('deadline list', () => {
  it('groups by month with the overdue group first, an agenda item that runs now under this month', () => {
    expect(view({})).toEqual([
      ['retard', ['Chaudière', 'Impôts']],
      ['2026-03', ['Stage', 'Contrôle']],
      ['2026-04', ['Assurance']],
      ['2026-05', ['Pneus']],
    ])
  })

  it.each<[Partial<ListFilter>, unknown]>([
    [{ tab: 'retard' }, [['retard', ['Chaudière', 'Impôts']]]],
    [{ tab: '30' }, [['retard', ['Chaudière', 'Impôts']], ['2026-03', ['Stage', 'Contrôle']], ['2026-04', ['Assurance']]]],
    [{ tab: 'reglees' }, [['2026-01', ['Passeport']], ['2025-12', ['Eid']]]],
    [{ tab: null }, [['retard', ['Chaudière', 'Impôts']], ['2026-03', ['Stage', 'Contrôle']], ['2026-04', ['Assurance']], ['2026-05', ['Pneus']]]],
    [{ category: 'vehicule' }, [['2026-03', ['Contrôle']], ['2026-04', ['Assurance']], ['2026-05', ['Pneus']]]],
    [{ theme: 'vac' }, [['2026-03', ['Stage']]]],
    [{ search: '  GARAGE ' }, [['2026-03', ['Contrôle']]]],
    [{ tab: 'retard', search: 'impôts' }, [['retard', ['Impôts']]]],
    [{ search: 'nothing like it' }, []],
  ])('filter %o', (f, expected) => {
    expect(view(f)).toEqual(expected)
  })

  it('never puts a settled deadline in the overdue group', () => {
    const groups = filterAndGroup([], [settledLate], today, { ...base, tab: null })
    expect(groups).toEqual([])
    const mixed = filterAndGroup([late, { ...settledLate, status: 'done' }], [], today, base)
    expect(mixed.map((g) => g.key)).toEqual(['retard', '2025-12'])
    expect(mixed[0]!.items).toEqual([late])
  })

  it('puts the overdue group first even when the items come in another order', () => {
    const groups = filterAndGroup([soon, late], [], today, base)
    expect(groups.map((g) => [g.key, g.overdue])).toEqual([['retard', true], ['2026-03', false]])
  })
})

describe('list address and chips', () => {
  it.each([
    [undefined, 'tout'],
    ['', 'tout'],
    ['retard', 'retard'],
    ['30', '30'],
    ['reglees', 'reglees'],
    [['30', 'retard'], '30'],
    ['bogus', null],
  ])('f=%o gives %o', (f, tab) => {
    expect(tabFromQuery(f)).toBe(tab)
  })

  it('shows category chips only when more than one category is used, in catalogue order', () => {
    expect(usedCategories([soon, april]).map((c) => c.id)).toEqual([])
    expect(usedCategories([...active, ...done]).map((c) => c.id)).toEqual(['agenda', 'vehicule', 'maison', 'papiers', 'finances'])
  })

  it('shows the used themes in the themes order', () => {
    const themes = [
      { id: 'garde', name: 'Garde', color: '#7fc8a9', icon: 'Users' },
      { id: 'vac', name: 'Vacances', color: '#f0b37e', icon: 'TreePalm' },
    ]
    expect(usedThemes(themes, [...active, ...done]).map((th) => th.id)).toEqual(['vac'])
    expect(usedThemes(themes, [soon])).toEqual([])
  })
})
