import { describe, expect, it } from 'vitest'
import { barHeight, formatCents, projectBudget, toCents, type BudgetItem } from '~/utils/budget'
import { settledThisYear } from '~/utils/history'

const TODAY = '2026-03-17'
let seq = 0
function item(dueDate: string, amount: number | null, recurrenceMonths: number | null = null, over: Partial<BudgetItem> = {}): BudgetItem {
  seq += 1
  return { id: seq, title: `#${seq}`, kind: 'autre', category: 'abonnements', dueDate, amount, recurrenceMonths, ...over }
}

describe('budget projection', () => {
  it('puts a yearly amount in its one month', () => {
    const b = projectBudget([item('2026-08-10', 684, 12, { category: 'vehicule' })], TODAY)
    expect(b.payments.map((p) => p.date)).toEqual(['2026-08-10'])
    expect(b.totalCents).toBe(68_400)
    expect(formatCents(b.averageCents, 'fr-BE', 0)).toBe(formatCents(5_700, 'fr-BE', 0))
    expect(b.busiest?.month).toBe('2026-08')
    expect(b.categories).toEqual([{ id: 'vehicule', label: 'Voiture', icon: 'CarFront', cents: 68_400 }])
  })

  it('sums a monthly 13.99 € exactly in cents', () => {
    const b = projectBudget([item('2026-03-20', 13.99, 1)], TODAY)
    expect(b.payments).toHaveLength(12)
    expect(b.months.every((m) => m.items.length === 1)).toBe(true)
    expect(b.payments[0]!.date).toBe('2026-03-20')
    expect(b.totalCents).toBe(16_788)
    expect(formatCents(b.totalCents, 'fr-BE', 0)).toMatch(/^168\s€$/)
    expect(formatCents(b.totalCents, 'en-GB', 0)).toBe('€168')
    expect(formatCents(1_399, 'nl-BE')).toMatch(/^€\s13,99$/)
  })

  it('pays an overdue monthly item today and drops the dates before this month', () => {
    const b = projectBudget([item('2025-12-10', 20, 1)], TODAY)
    expect(b.payments.find((p) => p.late)).toMatchObject({ date: TODAY, key: expect.stringMatching(/-0$/) })
    expect(b.payments.filter((p) => p.date < '2026-03-01')).toEqual([])
    expect(b.payments.slice(0, 3).map((p) => p.date)).toEqual(['2026-03-10', TODAY, '2026-04-10'])
    expect(b.payments.filter((p) => p.late)).toHaveLength(1)
    expect(b.months.reduce((s, m) => s + m.cents, 0)).toBe(b.totalCents)
    expect(b.payments.at(-1)!.date).toBe('2027-02-10')
  })

  it('shows an item due today as due, not late; the day before is late', () => {
    const b = projectBudget([item(TODAY, 30), item(TODAY, 9.5, 1), item('2026-03-16', 12)], TODAY)
    expect(b.payments.filter((p) => p.date <= TODAY).map((p) => [p.date, p.cents, p.late])).toEqual([
      ['2026-03-16', 1_200, true],
      [TODAY, 3_000, false],
      [TODAY, 950, false],
    ])
    expect(b.payments.filter((p) => p.late)).toHaveLength(1)
  })

  it('keeps the stored day of month, clamped to shorter months', () => {
    const b = projectBudget([item('2026-01-31', 10, 1)], '2026-01-05')
    expect(b.payments.slice(0, 4).map((p) => p.date)).toEqual(['2026-01-31', '2026-02-28', '2026-03-31', '2026-04-30'])
    const leap = projectBudget([item('2028-01-31', 10, 1)], '2028-01-05')
    expect(leap.payments[1]!.date).toBe('2028-02-29')
  })

  it.each([
    ['amount 0', 0],
    ['no amount', null],
    ['negative', -5],
  ])('lists an item with %s among the missing and projects nothing', (_, amount) => {
    const b = projectBudget([item('2026-04-01', amount as number | null)], TODAY)
    expect(b.payments).toEqual([])
    expect(b.missing).toHaveLength(1)
    expect(b.busiest?.cents).toBe(0)
  })

  it('covers the window from the first of this month to the month twelve months on', () => {
    const b = projectBudget([item('2026-03-01', 1), item('2027-02-28', 2), item('2027-03-01', 3)], '2026-03-31')
    expect(b.months.map((m) => m.month)).toEqual([
      '2026-03', '2026-04', '2026-05', '2026-06', '2026-07', '2026-08', '2026-09', '2026-10', '2026-11', '2026-12', '2027-01', '2027-02',
    ])
    expect(b.payments.map((p) => p.date)).toEqual(['2026-03-01', '2027-02-28'])
    expect(b.payments[0]!.late).toBe(true)
  })

  it('takes the earlier month on a tie for the busiest', () => {
    const b = projectBudget([item('2026-06-01', 50), item('2026-05-01', 50)], TODAY)
    expect(b.busiest?.month).toBe('2026-05')
  })

  it('counts the dates in local Brussels time across the daylight-saving change', () => {
    const b = projectBudget([item('2026-03-29', 5, 1)], '2026-03-28')
    expect(b.payments.slice(0, 2).map((p) => p.date)).toEqual(['2026-03-29', '2026-04-29'])
  })
})

describe('money', () => {
  it.each([
    [13.99, 1399],
    [0.1 + 0.2, 30],
    [684, 68_400],
    [Number.NaN, 0],
  ])('%s € is %s cents', (euros, cents) => {
    expect(toCents(euros)).toBe(cents)
  })

  it.each([
    [0, 1000, 0],
    [1, 1_000_000, 1.5],
    [500, 1000, 50],
    [50, 0, 50],
  ])('bar of %s cents against %s is %s %%', (cents, highest, height) => {
    expect(barHeight(cents, highest)).toBe(height)
  })
})

describe('history', () => {
  it('counts only entries settled in the current calendar year', () => {
    const history = [{ doneAt: '2026-01-01T00:00:01' }, { doneAt: '2025-12-31T23:59:59' }, { doneAt: '2026-03-17T09:00:00' }]
    expect(settledThisYear(history, TODAY)).toBe(2)
    expect(settledThisYear([], TODAY)).toBe(0)
  })
})
