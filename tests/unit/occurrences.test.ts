import { describe, expect, it } from 'vitest'
import { occurrencesInRange, phaseOf, repeatLabel, spanDays, type DatedItem } from '~/utils/occurrences'

const starts = (item: DatedItem, from: string, to: string) =>
  occurrencesInRange(item, from, to).map((o) => [o.start, o.end, o.index])

describe('occurrencesInRange', () => {
  it('weekly single-day item: back to its creation, none before', () => {
    const item = { dueDate: '2026-03-29', repeatWeeks: 1, createdAt: '2026-03-01T08:00:00' }
    expect(starts(item, '2026-02-01', '2026-03-31')).toEqual([
      ['2026-03-01', '2026-03-01', -4],
      ['2026-03-08', '2026-03-08', -3],
      ['2026-03-15', '2026-03-15', -2],
      ['2026-03-22', '2026-03-22', -1],
      ['2026-03-29', '2026-03-29', 0],
    ])
  })

  it('custody-like fortnight across the spring change keeps whole calendar days', () => {
    const item = {
      dueDate: '2026-03-20', endDate: '2026-03-26', repeatWeeks: 2, createdAt: '2026-01-10T12:00:00',
    }
    expect(starts(item, '2026-03-01', '2026-04-30')).toEqual([
      ['2026-03-06', '2026-03-12', -1],
      ['2026-03-20', '2026-03-26', 0],
      ['2026-04-03', '2026-04-09', 1],
      ['2026-04-17', '2026-04-23', 2],
    ])
  })

  it('an occurrence counts when any of its days overlaps the range', () => {
    const item = { dueDate: '2026-10-23', endDate: '2026-10-29', repeatWeeks: 1, createdAt: '2026-01-01' }
    expect(starts(item, '2026-10-25', '2026-10-25')).toEqual([
      ['2026-10-23', '2026-10-29', 0],
    ])
    expect(starts(item, '2026-10-29', '2026-11-01')).toEqual([
      ['2026-10-23', '2026-10-29', 0],
      ['2026-10-30', '2026-11-05', 1],
    ])
    expect(starts(item, '2026-10-18', '2026-10-22')).toEqual([['2026-10-16', '2026-10-22', -1]])
  })

  it('an earlier week still running on the creation day stays', () => {
    // created on a Wednesday, in the middle of the week that began on Friday
    const item = { dueDate: '2026-03-27', endDate: '2026-04-02', repeatWeeks: 1, createdAt: '2026-03-25T09:00:00' }
    expect(starts(item, '2026-03-01', '2026-03-31')).toEqual([
      ['2026-03-20', '2026-03-26', -1],
      ['2026-03-27', '2026-04-02', 0],
    ])
  })

  it('without createdAt, nothing before the stored date', () => {
    expect(starts({ dueDate: '2026-03-18', repeatWeeks: 1 }, '2026-03-01', '2026-03-31')).toEqual([
      ['2026-03-18', '2026-03-18', 0],
      ['2026-03-25', '2026-03-25', 1],
    ])
  })

  it('monthly deadline due on the 31st lands on the last day of shorter months', () => {
    const item = { dueDate: '2026-01-31', recurrenceMonths: 1 }
    expect(starts(item, '2026-01-01', '2026-05-31')).toEqual([
      ['2026-01-31', '2026-01-31', 0],
      ['2026-02-28', '2026-02-28', 1],
      ['2026-03-31', '2026-03-31', 2],
      ['2026-04-30', '2026-04-30', 3],
      ['2026-05-31', '2026-05-31', 4],
    ])
    expect(starts({ dueDate: '2026-01-15', recurrenceMonths: 12 }, '2030-01-01', '2030-12-31')).toEqual([
      ['2030-01-15', '2030-01-15', 4],
    ])
  })

  it('the expansion is bounded', () => {
    const weekly = occurrencesInRange({ dueDate: '2000-01-03', repeatWeeks: 1, createdAt: '1990-01-01' }, '1990-01-01', '2030-12-31')
    expect(weekly.length).toBe(259 + 260)
    const monthly = occurrencesInRange({ dueDate: '2000-01-03', recurrenceMonths: 1 }, '2000-01-01', '2200-12-31')
    expect(monthly.length).toBe(600)
  })

  it.each([
    [{ dueDate: '2026-05-10' }, [['2026-05-10', '2026-05-10', 0]]],
    [{ dueDate: '2026-05-10', endDate: '2026-05-17' }, [['2026-05-10', '2026-05-17', 0]]],
    [{ dueDate: '2026-04-28', endDate: '2026-05-02' }, [['2026-04-28', '2026-05-02', 0]]],
    [{ dueDate: '2026-04-20', endDate: '2026-04-30' }, []],
    [{ dueDate: '2026-06-01' }, []],
    [{ dueDate: '2026-05-10', repeatWeeks: 0, recurrenceMonths: null }, [['2026-05-10', '2026-05-10', 0]]],
  ])('single occurrence %j in May', (item, want) => {
    expect(starts(item, '2026-05-01', '2026-05-31')).toEqual(want)
  })
})

describe('phaseOf', () => {
  const item = { dueDate: '2026-06-10', endDate: '2026-06-12' }
  it.each([
    ['2026-06-09', 'later', 'Demain'],
    ['2026-06-01', 'later', 'Dans 9 jours'],
    ['2026-06-10', 'now', 'En cours · jusqu’au 12 juin'],
    ['2026-06-11', 'now', 'En cours · jusqu’au 12 juin'],
    ['2026-06-12', 'now', 'Se termine aujourd’hui'],
    ['2026-06-13', 'past', 'Terminé'],
  ])('on %s: %s, %s', (day, phase, label) => {
    expect(phaseOf(item, day)).toEqual({ phase, label })
  })

  it('a single-day item is "now" on its day only', () => {
    expect(phaseOf({ dueDate: '2026-06-10' }, '2026-06-10')).toEqual({ phase: 'now', label: "Aujourd'hui" })
    expect(phaseOf({ dueDate: '2026-06-10' }, '2026-06-11').phase).toBe('past')
  })
})

describe('labels and spans', () => {
  it.each([[1, 'Chaque semaine'], [2, 'Une semaine sur deux'], [3, 'Toutes les 3 semaines'], [4, 'Toutes les 4 semaines']])(
    'repeatLabel(%i)', (n, label) => expect(repeatLabel(n)).toBe(label),
  )

  it.each([
    [{ dueDate: '2026-03-10' }, 1],
    [{ dueDate: '2026-03-27', endDate: '2026-04-02' }, 7], // over the spring change
    [{ dueDate: '2026-10-23', endDate: '2026-10-29' }, 7], // over the autumn change
  ])('spanDays(%j) = %i', (item, n) => expect(spanDays(item)).toBe(n))
})
