import { describe, expect, it } from 'vitest'
import {
  FILTER_NONE, assignLanes, cellDescription, countOccurrencesInMonth, effectiveFilter, eventStyle, eventsInRange, hasUnthemed, layoutMonth,
  gridKeyTarget, monthGrid, parseFilter, planningGroups, themeCounts, toggleFilter, type EventContext,
} from '~/utils/agendaGrid'
import type { AgendaTheme, Deadline, HistoryEntry } from '~/utils/types'

let nextId = 1
function item(over: Partial<Deadline>): Deadline {
  const id = over.id ?? nextId++
  return {
    id, kind: 'evenement', title: `Item ${id}`, category: 'agenda', dueDate: '2026-03-10', dueTime: null, startDate: null,
    recurrenceMonths: null, reminders: [], hint: null, notes: null, amount: null, hasPhoto: false, uid: `u${id}`,
    checklist: [], attachments: 0, status: 'active', completedAt: null, createdAt: '2026-01-01T10:00:00',
    updatedAt: '2026-01-01T10:00:00', endDate: null, theme: null, repeatWeeks: null, ...over,
  }
}

const THEMES: AgendaTheme[] = [
  { id: 'garde', name: 'Garde des enfants', color: '#7fc8a9', icon: 'Users' },
  { id: 'sport', name: 'Sport', color: 'red; background:url(x)', icon: 'Dumbbell' },
]

const ctx = (over: Partial<EventContext>): EventContext => ({
  items: [], history: [], themes: THEMES, filter: [], today: '2026-03-03', ...over,
})

describe('month grid', () => {
  it('March 2026 starts on Monday 23 February and ends on 5 April', () => {
    const cells = monthGrid('2026-03-01')
    expect(cells).toHaveLength(42)
    expect(cells[0]).toMatchObject({ date: '2026-02-23', day: 23, col: 0, inMonth: false, weekend: false })
    expect(cells[6]).toMatchObject({ date: '2026-03-01', col: 6, inMonth: true, weekend: true })
    expect(cells[41]).toMatchObject({ date: '2026-04-05', inMonth: false })
    expect(cells.find((c) => c.date === '2026-03-29')).toMatchObject({ col: 6, weekend: true })
    expect(cells.find((c) => c.date === '2026-03-30')).toMatchObject({ col: 0, weekend: false })
  })

  it('October 2026 lists 25 October once and every date once, in order', () => {
    const cells = monthGrid('2026-10-15')
    expect(cells[0]!.date).toBe('2026-09-28')
    expect(cells[41]!.date).toBe('2026-11-08')
    expect(cells.filter((c) => c.date === '2026-10-25')).toHaveLength(1)
    expect(new Set(cells.map((c) => c.date)).size).toBe(42)
    expect(cells.filter((c) => c.inMonth)).toHaveLength(31)
    expect(cells.find((c) => c.date === '2026-11-01')?.holiday).toBe('Toussaint')
    for (let i = 1; i < 42; i++) expect(cells[i]!.date > cells[i - 1]!.date).toBe(true)
  })

  it('a month starting on a Monday starts the grid on its 1st', () => {
    expect(monthGrid('2026-06-01')[0]!.date).toBe('2026-06-01')
  })
})

describe('eventsInRange', () => {
  it('counts the days of an occurrence inclusively', () => {
    const single = item({ dueDate: '2026-03-10' })
    const stay = item({ dueDate: '2026-03-14', endDate: '2026-03-20', dueTime: '09:00', kind: 'vacances' })
    const evs = eventsInRange(ctx({ items: [single, stay] }), '2026-03-01', '2026-03-31')
    expect(evs.filter((e) => e.sourceId === single.id)).toHaveLength(1)
    const days = evs.filter((e) => e.sourceId === stay.id)
    expect(days.map((e) => e.date)).toEqual([
      '2026-03-14', '2026-03-20', '2026-03-15', '2026-03-16', '2026-03-17', '2026-03-18', '2026-03-19',
    ])
    // the time shows on the first and last day only, so those sort first
    expect(days.map((e) => e.time)).toEqual(['09:00', '09:00', null, null, null, null, null])
    const first = days[0]!
    expect(first.key).toBe(`${stay.id}-0-0`)
    expect(first.occ).toBe(`${stay.id}-0`)
    expect(first.span).toEqual({ first: true, last: false, index: 0, length: 7, start: '2026-03-14', end: '2026-03-20' })
    expect(first.note).toBe('Jour 1 sur 7 · 14 → 20 mars')
    expect(days[1]!.span?.last).toBe(true)
  })

  it('keeps only the days inside the range', () => {
    const stay = item({ dueDate: '2026-03-29', endDate: '2026-04-04' })
    const evs = eventsInRange(ctx({ items: [stay] }), '2026-03-01', '2026-03-31')
    expect(evs.map((e) => e.date)).toEqual(['2026-03-29', '2026-03-30', '2026-03-31'])
    expect(evs.map((e) => e.span?.index)).toEqual([0, 1, 2])
  })

  it('gives deadlines their tone and later occurrences the "prevision" kind', () => {
    const monthly = item({ kind: 'abonnement', category: 'abonnements', dueDate: '2026-03-06', recurrenceMonths: 1 })
    const overdue = item({ kind: 'ct', category: 'vehicule', dueDate: '2026-03-01' })
    const soon = item({ kind: 'ct', category: 'vehicule', dueDate: '2026-03-20' })
    const far = item({ kind: 'ct', category: 'vehicule', dueDate: '2026-04-20' })
    const weekly = item({ dueDate: '2026-03-04', repeatWeeks: 1, kind: 'activite', title: 'Piscine' })
    const evs = eventsInRange(ctx({ items: [monthly, overdue, soon, far, weekly] }), '2026-03-01', '2026-04-30')
    const of = (d: Deadline) => evs.filter((e) => e.sourceId === d.id).map((e) => [e.date, e.kind, e.tone])
    expect(of(monthly)).toEqual([['2026-03-06', 'echeance', 'amber'], ['2026-04-06', 'prevision', 'calm']])
    expect(of(overdue)).toEqual([['2026-03-01', 'echeance', 'ruby']])
    expect(of(soon)).toEqual([['2026-03-20', 'echeance', 'gold']])
    expect(of(far)).toEqual([['2026-04-20', 'echeance', 'calm']])
    expect(of(weekly).every(([, kind, tone]) => kind === 'echeance' && tone === 'calm')).toBe(true)
    expect(evs.find((e) => e.sourceId === weekly.id)?.note).toBe('Chaque semaine')
    expect(evs.find((e) => e.sourceId === overdue.id)?.icon).toBe('CarFront')
  })

  it('takes the theme when it exists, and only a readable colour', () => {
    const a = item({ theme: 'garde', kind: 'garde-autre', dueDate: '2026-03-05' })
    const b = item({ theme: 'sport', dueDate: '2026-03-05' })
    const c = item({ theme: 'deleted-1234', dueDate: '2026-03-05' })
    const evs = eventsInRange(ctx({ items: [a, b, c] }), '2026-03-05', '2026-03-05')
    const by = (d: Deadline) => evs.find((e) => e.sourceId === d.id)!
    expect(by(a)).toMatchObject({ themeId: 'garde', color: '#7fc8a9', themeName: 'Garde des enfants', icon: 'Users', other: true })
    expect(by(b)).toMatchObject({ themeId: 'sport', color: null, icon: 'Dumbbell' })
    expect(by(c)).toMatchObject({ themeId: null, color: null, themeName: null })
    expect(eventStyle(by(b))).toEqual({ background: 'rgba(255, 255, 255, 0.05)', color: '#b9b1a4', borderColor: 'rgba(255, 255, 255, 0.1)' })
    expect(eventStyle(by(a), 1.5).background).toBe('repeating-linear-gradient(135deg, rgba(127, 200, 169, 0.24) 0 4px, transparent 4px 9px)')
  })

  it('adds settled entries while unthemed items pass, and sorts by time then title', () => {
    const history: HistoryEntry[] = [
      { id: 40, deadlineId: 1, kind: 'ct', title: 'Contrôle technique', category: 'vehicule', dueDate: '2026-03-05', doneAt: '2026-03-04T10:00:00' },
      { id: 41, deadlineId: 1, kind: 'ct', title: 'Hors période', category: 'vehicule', dueDate: '2026-02-05', doneAt: '2026-02-04T10:00:00' },
    ]
    const items = [
      item({ title: 'Zumba', dueDate: '2026-03-05', dueTime: '18:00' }),
      item({ title: 'Anniversaire', dueDate: '2026-03-05' }),
      item({ title: 'Dentiste', dueDate: '2026-03-05', dueTime: '08:30', theme: 'garde' }),
    ]
    const all = eventsInRange(ctx({ items, history }), '2026-03-01', '2026-03-31')
    expect(all.map((e) => e.title)).toEqual(['Dentiste', 'Zumba', 'Anniversaire', 'Contrôle technique'])
    expect(all[3]).toMatchObject({ key: 'h40', kind: 'regle', tone: 'jade', sourceId: null })
    expect(eventsInRange(ctx({ items, history }), '2026-03-01', '2026-03-31', false)).toHaveLength(3)
    const garde = eventsInRange(ctx({ items, history, filter: ['garde'] }), '2026-03-01', '2026-03-31')
    expect(garde.map((e) => e.title)).toEqual(['Dentiste'])
    const none = eventsInRange(ctx({ items, history, filter: [FILTER_NONE] }), '2026-03-01', '2026-03-31')
    expect(none.map((e) => e.title)).toEqual(['Zumba', 'Anniversaire', 'Contrôle technique'])
  })
})

describe('theme filter', () => {
  it.each([
    ['["garde","__none"]', ['garde', '__none']],
    ['["garde",3,null]', ['garde']],
    ['{"garde":true}', []],
    ['garbage', []],
    ['', []],
  ])('parseFilter(%j)', (raw, want) => expect(parseFilter(raw)).toEqual(want))

  it('keeps only "__none" and existing themes; a deleted theme alone means no filter', () => {
    expect(effectiveFilter(['gone-0000'], THEMES)).toEqual([])
    expect(effectiveFilter(['gone-0000', 'garde', '__none', 'garde'], THEMES)).toEqual(['garde', '__none'])
    const items = [item({ theme: 'garde', dueDate: '2026-03-05' }), item({ dueDate: '2026-03-05' })]
    expect(eventsInRange(ctx({ items, filter: effectiveFilter(['gone-0000'], THEMES) }), '2026-03-05', '2026-03-05')).toHaveLength(2)
  })

  it('toggles entries in and out', () => {
    expect(toggleFilter([], 'garde')).toEqual(['garde'])
    expect(toggleFilter(['garde', '__none'], 'garde')).toEqual(['__none'])
  })

  it('moves a deleted theme\'s counts to "Sans thème"', () => {
    const items = [
      item({ theme: 'garde', dueDate: '2026-03-06', endDate: '2026-03-12', repeatWeeks: 2 }),
      item({ theme: 'sport', dueDate: '2026-03-04', repeatWeeks: 1 }),
      item({ kind: 'ct', category: 'vehicule', dueDate: '2026-04-02' }),
    ]
    const before = themeCounts(items, THEMES, '2026-03-01')
    expect(Object.fromEntries(before)).toEqual({ garde: 2, sport: 4 })
    const after = themeCounts(items, THEMES.filter((t) => t.id !== 'sport'), '2026-03-01')
    expect(Object.fromEntries(after)).toEqual({ garde: 2, [FILTER_NONE]: 4 })
    expect(hasUnthemed(items, THEMES)).toBe(true)
    expect(hasUnthemed(items.slice(0, 2), THEMES)).toBe(false)
    expect(hasUnthemed(items.slice(0, 2), THEMES.slice(0, 1))).toBe(true)
  })
})

describe('lanes, bands and chips', () => {
  const span = (start: string, end: string, over: Partial<Deadline> = {}) => item({ dueDate: start, endDate: end, ...over })

  it('gives each occurrence the first lane free before its start', () => {
    const a = span('2026-03-02', '2026-03-04')
    const b = span('2026-03-03', '2026-03-08')
    const c = span('2026-03-05', '2026-03-06')
    const d = span('2026-03-04', '2026-03-05') // same start as none, starts before c
    const e = span('2026-03-02', '2026-03-09') // same start as a, later end goes first
    const evs = eventsInRange(ctx({ items: [a, b, c, d, e] }), '2026-03-01', '2026-03-31')
    const lanes = assignLanes(evs)
    expect(lanes.get(`${e.id}-0`)).toBe(0)
    expect(lanes.get(`${a.id}-0`)).toBe(1)
    expect(lanes.get(`${b.id}-0`)).toBe(2)
    expect(lanes.get(`${d.id}-0`)).toBe(3)
    expect(lanes.get(`${c.id}-0`)).toBe(1) // a ended on the 4th, strictly before the 5th
  })

  it('draws three bands, hides the fourth and counts "+N" only beyond three', () => {
    const bands = [1, 2, 3, 4].map((i) => span('2026-03-09', '2026-03-11', { title: `Band ${i}` }))
    const cells = monthGrid('2026-03-01')
    let layout = layoutMonth(cells, eventsInRange(ctx({ items: bands }), cells[0]!.date, cells[41]!.date))
    let day = layout.find((c) => c.cell.date === '2026-03-10')!
    expect(day.bands.filter(Boolean)).toHaveLength(3)
    expect(day.hidden).toBe(1)
    expect(day.more).toBe(0)
    expect(day.events).toHaveLength(4)

    const singles = [1, 2, 3].map((i) => item({ dueDate: '2026-03-10', title: `Single ${i}` }))
    layout = layoutMonth(cells, eventsInRange(ctx({ items: [...bands, ...singles] }), cells[0]!.date, cells[41]!.date))
    day = layout.find((c) => c.cell.date === '2026-03-10')!
    expect(day.items).toHaveLength(3)
    expect(day.more).toBe(1)

    const five = [1, 2, 3, 4, 5].map((i) => item({ dueDate: '2026-03-20', title: `S ${i}` }))
    layout = layoutMonth(cells, eventsInRange(ctx({ items: five }), cells[0]!.date, cells[41]!.date))
    expect(layout.find((c) => c.cell.date === '2026-03-20')!.more).toBe(2)
  })

  it('pads band slots across a week row so the bars line up', () => {
    const long = span('2026-03-09', '2026-03-10')
    const low = span('2026-03-10', '2026-03-12')
    const cells = monthGrid('2026-03-01')
    const layout = layoutMonth(cells, eventsInRange(ctx({ items: [long, low] }), cells[0]!.date, cells[41]!.date))
    const week = layout.filter((c) => c.cell.date >= '2026-03-09' && c.cell.date <= '2026-03-15')
    expect(week.map((c) => c.bands.length)).toEqual([2, 2, 2, 2, 2, 2, 2])
    const thu = week.find((c) => c.cell.date === '2026-03-12')!
    expect(thu.bands[0]).toBeNull()
    expect(thu.bands[1]?.sourceId).toBe(low.id)
    const other = layout.filter((c) => c.cell.date >= '2026-03-16' && c.cell.date <= '2026-03-22')
    expect(other.every((c) => c.bands.length === 0)).toBe(true)
  })

  it('counts distinct occurrences of the month, settled entries left out', () => {
    const stay = span('2026-02-27', '2026-03-03')
    const weekly = item({ dueDate: '2026-03-04', repeatWeeks: 1, createdAt: '2026-03-01T00:00:00' })
    const history: HistoryEntry[] = [{ id: 50, deadlineId: 9, kind: 'ct', title: 'CT', category: 'vehicule', dueDate: '2026-03-05', doneAt: '' }]
    const cells = monthGrid('2026-03-01')
    const evs = eventsInRange(ctx({ items: [stay, weekly], history }), cells[0]!.date, cells[41]!.date)
    expect(countOccurrencesInMonth(evs, '2026-03-01')).toBe(1 + 4)
    expect(countOccurrencesInMonth(evs, '2026-02-01')).toBe(1)
  })
})

describe('planning', () => {
  it('lists each occurrence once, under its first day met', () => {
    const today = '2026-03-03'
    const running = item({ title: 'Séjour', dueDate: '2026-02-28', endDate: '2026-03-06' })
    const timed = item({ title: 'Garde', dueDate: '2026-02-27', endDate: '2026-03-05', dueTime: '17:00' })
    const later = item({ title: 'Stage', dueDate: '2026-03-10', endDate: '2026-03-12', dueTime: '09:00' })
    const single = item({ title: 'Dentiste', dueDate: '2026-03-03', dueTime: '10:00' })
    const evs = eventsInRange(ctx({ items: [running, timed, later, single], today }), today, '2026-04-27', false)
    const groups = planningGroups(evs)
    expect(groups.map((g) => [g.date, g.events.map((e) => e.title)])).toEqual([
      ['2026-03-03', ['Dentiste', 'Séjour']],
      ['2026-03-05', ['Garde']],
      ['2026-03-10', ['Stage']],
    ])
  })
})

describe('gridKeyTarget', () => {
  // 2026-03-04 is a Wednesday; 2026-01-31 is a Saturday.
  it.each([
    ['ArrowLeft', '2026-03-01', '2026-02-28'],
    ['ArrowRight', '2026-02-28', '2026-03-01'],
    ['ArrowUp', '2026-03-04', '2026-02-25'],
    ['ArrowDown', '2026-03-30', '2026-04-06'],
    ['Home', '2026-03-04', '2026-03-02'],
    ['End', '2026-03-04', '2026-03-08'],
    ['Home', '2026-03-02', '2026-03-02'],
    ['End', '2026-03-08', '2026-03-08'],
    ['PageUp', '2026-03-31', '2026-02-28'],
    ['PageDown', '2026-01-31', '2026-02-28'],
    ['PageDown', '2026-12-15', '2027-01-15'],
    ['Enter', '2026-03-04', null],
    ['a', '2026-03-04', null],
  ])('%s from %s goes to %s', (key, from, to) => {
    expect(gridKeyTarget(key, from)).toBe(to)
  })
})

describe('cellDescription', () => {
  it('lists the day’s events with their times', () => {
    const time = (t: string) => t.replace(':', 'h')
    expect(cellDescription([{ title: 'Garage', time: '14:30' }, { title: 'Vacances', time: null }], time)).toBe('14h30 Garage, Vacances')
    expect(cellDescription([], time)).toBe('')
  })
})
