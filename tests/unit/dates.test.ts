import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  addDays, addMonths, daysBetween, daysLeft, endDateOf, nextYearlyDate, parseIsoDate, reminderDates, toIsoDate, urgencyOf,
} from '~/utils/dates'

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(new Date(2026, 2, 3, 10, 30)) // Tuesday 3 March 2026, Brussels
})
afterEach(() => vi.useRealTimers())

describe('calendar arithmetic', () => {
  it.each([
    ['2026-03-28', 1, '2026-03-29'], // spring forward on the 29th
    ['2026-03-28', 2, '2026-03-30'],
    ['2026-03-29', 1, '2026-03-30'],
    ['2026-10-24', 1, '2026-10-25'], // fall back on the 25th
    ['2026-10-25', 1, '2026-10-26'],
    ['2026-10-26', -2, '2026-10-24'],
    ['2026-12-31', 1, '2027-01-01'],
    ['2024-02-28', 1, '2024-02-29'],
    ['2026-03-01', -1, '2026-02-28'],
  ])('addDays(%s, %i) = %s', (d, n, want) => {
    expect(addDays(d, n)).toBe(want)
  })

  it.each([
    ['2026-01-31', 1, '2026-02-28'],
    ['2024-01-31', 1, '2024-02-29'],
    ['2026-03-31', -1, '2026-02-28'],
    ['2026-11-30', 3, '2027-02-28'],
    ['2025-03-10', 24, '2027-03-10'],
    ['2024-02-29', 24, '2026-02-28'],
    ['2026-01-15', -13, '2024-12-15'],
    ['2026-10-25', 1, '2026-11-25'],
  ])('addMonths(%s, %i) = %s', (d, n, want) => {
    expect(addMonths(d, n)).toBe(want)
  })

  it.each([
    ['2026-03-28', '2026-03-30', 2],
    ['2026-03-29', '2026-03-30', 1],
    ['2026-10-24', '2026-10-26', 2],
    ['2026-10-26', '2026-10-24', -2],
    ['2026-01-01', '2027-01-01', 365],
  ])('daysBetween(%s, %s) = %i across daylight-saving changes', (a, b, want) => {
    expect(daysBetween(a, b)).toBe(want)
  })

  it('counts days left from the local today', () => {
    expect(daysLeft('2026-03-03')).toBe(0)
    expect(daysLeft('2026-04-02')).toBe(30) // crosses the spring change
    expect(daysLeft('2026-03-02')).toBe(-1)
  })

  it('reads partial dates with month and day defaulting to 1', () => {
    expect(toIsoDate(parseIsoDate('2026'))).toBe('2026-01-01')
    expect(toIsoDate(parseIsoDate('2026-05'))).toBe('2026-05-01')
  })
})

describe('yearly dates and reminders', () => {
  it.each([
    [3, 3, '2027-03-03'], // today itself goes to next year
    [3, 4, '2026-03-04'],
    [1, 15, '2027-01-15'],
    [7, 15, '2026-07-15'],
  ])('nextYearlyDate(%i, %i) = %s', (m, d, want) => {
    expect(nextYearlyDate(m, d)).toBe(want)
  })

  it('keeps the reminder dates still ahead, largest offset first', () => {
    expect(reminderDates('2026-03-13', [1, 30, 7])).toEqual([
      { date: '2026-03-06', offset: 7 },
      { date: '2026-03-12', offset: 1 },
    ])
    expect(reminderDates('2026-03-03', [0])).toEqual([{ date: '2026-03-03', offset: 0 }])
  })

  it('takes the last day of a multi-day entry', () => {
    expect(endDateOf({ dueDate: '2026-03-03', endDate: '2026-03-09' })).toBe('2026-03-09')
    expect(endDateOf({ dueDate: '2026-03-03', endDate: null })).toBe('2026-03-03')
  })

  it.each([
    [-1, 'overdue'], [0, 'urgent'], [7, 'urgent'], [8, 'soon'], [30, 'soon'], [31, 'calm'],
  ])('urgencyOf(%i) = %s', (n, want) => {
    expect(urgencyOf(n)).toBe(want)
  })
})
