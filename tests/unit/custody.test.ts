import { describe, expect, it } from 'vitest'
import { custodyAnchor, custodyGrid, custodySeries, defaultCustodyForm, inCustodyEntry, type CustodyForm } from '~/utils/custody'

const today = '2026-03-03' // a Tuesday
const form = (over: Partial<CustodyForm>): CustodyForm => ({ ...defaultCustodyForm(), ...over })
const rows = (f: Partial<CustodyForm>, answer: string) =>
  custodySeries(form(f), answer, today).map((e) => [e.title, e.start, e.end, e.weeks, e.own])

describe('custody anchors', () => {
  it.each([
    ['weekend', '2026-03-02', '2026-03-06'], // Monday → Friday of that week
    ['weekend', '2026-03-03', '2026-03-06'],
    ['weekend', '2026-03-06', '2026-03-06'],
    ['weekend', '2026-03-07', '2026-03-06'], // Saturday goes back one day
    ['weekend', '2026-03-08', '2026-03-06'], // Sunday goes back two days
    ['weekend-mercredi', '2026-03-08', '2026-03-06'],
    ['mercredi', '2026-03-04', '2026-03-04'],
    ['mercredi', '2026-03-05', '2026-03-11'],
    ['mercredi', '2026-03-29', '2026-04-01'], // across the change to summer time
    ['semaine', '2026-03-05', '2026-03-05'],
    ['perso', '2026-03-05', '2026-03-05'],
  ] as const)('%s answered %s starts %s', (rhythm, answer, anchor) => {
    expect(custodyAnchor(rhythm, answer)).toBe(anchor)
  })
})

describe('custody series', () => {
  it('week about, arriving: my week, then the other parent’s a week later', () => {
    expect(rows({}, '2026-03-09')).toEqual([
      ['Les enfants chez moi', '2026-03-09', '2026-03-15', 2, true],
      ['Les enfants chez l’autre parent', '2026-03-16', '2026-03-22', 2, false],
    ])
  })

  it('week about, leaving: the other parent first, names trimmed', () => {
    expect(rows({ arriving: false, kids: '  Léa et Hugo ', other: ' Julien ' }, '2026-03-09')).toEqual([
      ['Léa et Hugo chez moi', '2026-03-16', '2026-03-22', 2, true],
      ['Léa et Hugo chez Julien', '2026-03-09', '2026-03-15', 2, false],
    ])
  })

  it('week about without the other parent’s weeks', () => {
    expect(rows({ showOther: false }, '2026-03-09')).toEqual([['Les enfants chez moi', '2026-03-09', '2026-03-15', 2, true]])
  })

  it.each<[Partial<CustodyForm>, string, unknown]>([
    [{ rhythm: 'weekend' }, '2026-03-03', [['Les enfants chez moi (week-end)', '2026-03-06', '2026-03-08', 2, true]]],
    [{ rhythm: 'weekend-mercredi', kids: 'Zoé' }, '2026-03-14', [
      ['Zoé chez moi (week-end)', '2026-03-13', '2026-03-15', 2, true],
      ['Zoé chez moi (mercredi)', '2026-03-04', null, 1, true], // Wednesdays count from today
    ]],
    [{ rhythm: 'mercredi' }, '2026-03-05', [['Les enfants chez moi (mercredi)', '2026-03-11', null, 1, true]]],
    [{ rhythm: 'perso', everyWeeks: 1, lengthDays: 7 }, '2026-03-05', [['Les enfants chez moi', '2026-03-05', '2026-03-10', 1, true]]],
    [{ rhythm: 'perso', everyWeeks: 3, lengthDays: 10 }, '2026-03-05', [['Les enfants chez moi', '2026-03-05', '2026-03-14', 3, true]]],
    [{ rhythm: 'perso', everyWeeks: 2, lengthDays: 1 }, '2026-03-05', [['Les enfants chez moi', '2026-03-05', null, 2, true]]],
    [{ rhythm: 'perso', everyWeeks: 2, lengthDays: 0 }, '2026-03-05', [['Les enfants chez moi', '2026-03-05', null, 2, true]]],
  ])('%o answered %s', (f, answer, expected) => {
    expect(rows(f, answer)).toEqual(expected)
  })

  it('gives nothing without an answer', () => {
    expect(custodySeries(defaultCustodyForm(), '', today)).toEqual([])
  })
})

describe('custody grid', () => {
  const fortnight = { start: '2026-03-09', end: '2026-03-15', weeks: 2 }
  it.each([
    ['2026-03-08', false],
    ['2026-03-09', true],
    ['2026-03-15', true],
    ['2026-03-16', false],
    ['2026-03-22', false],
    ['2026-03-23', true],
    ['2026-03-29', true], // summer time starts that night
    ['2026-03-30', false],
    ['2026-12-14', true],
    ['2026-12-21', false],
  ])('a week every two weeks from 9 March covers %s: %s', (day, inside) => {
    expect(inCustodyEntry(fortnight, day)).toBe(inside)
  })

  it.each([
    ['2026-03-04', true],
    ['2026-03-05', false],
    ['2026-03-11', true],
    ['2026-02-25', false],
  ])('a single day every week from 4 March covers %s: %s', (day, inside) => {
    expect(inCustodyEntry({ start: '2026-03-04', end: null, weeks: 1 }, day)).toBe(inside)
  })

  it('draws 56 days from the Monday of the first entry, marking own, other-only and today', () => {
    const entries = custodySeries(form({}), '2026-03-04', today) // Wednesday exchanges
    const grid = custodyGrid(entries, today)
    expect(grid).toHaveLength(56)
    expect(grid[0]!.date).toBe('2026-03-02')
    expect(grid[55]!.date).toBe('2026-04-26')
    const mark = (date: string) => {
      const c = grid.find((g) => g.date === date)!
      return c.own ? 'own' : c.other ? 'other' : '-'
    }
    expect(['2026-03-03', '2026-03-04', '2026-03-10', '2026-03-11', '2026-03-17', '2026-03-18'].map(mark)).toEqual(
      ['-', 'own', 'own', 'other', 'other', 'own'],
    )
    expect(grid.filter((g) => g.today).map((g) => g.date)).toEqual([today])
  })

  it('starts on this week’s Monday without entries', () => {
    expect(custodyGrid([], '2026-03-08')[0]!.date).toBe('2026-03-02')
  })
})
