// The twelve-month budget: every amount entered on the active items, projected over the coming
// calendar months with their monthly recurrences. Sums are kept in whole cents so that 13.99 × 12 is
// exactly 167.88; euros appear only when a sum is shown.

import { addMonths } from './dates'
import { CATEGORIES, kindOf } from './kinds'

export interface BudgetItem {
  id: number
  title: string
  kind: string
  category: string
  dueDate: string
  amount?: number | null
  recurrenceMonths?: number | null
}

export interface BudgetPayment {
  key: string
  id: number
  title: string
  date: string
  /** Whole cents. */
  cents: number
  category: string
  icon: string
  late: boolean
}

export interface MonthBucket {
  month: string
  cents: number
  items: BudgetPayment[]
}

export interface CategoryTotal {
  id: string
  label: string
  icon: string
  cents: number
}

export interface Budget {
  months: MonthBucket[]
  payments: BudgetPayment[]
  totalCents: number
  /** Exact average per month in cents (may hold a fraction of a cent). */
  averageCents: number
  busiest: MonthBucket | null
  categories: CategoryTotal[]
  /** Active items without an amount (none or 0). */
  missing: BudgetItem[]
}

const MAX_OCCURRENCES = 400

/** An amount in euros as whole cents; anything that is not a positive finite number is 0. */
export function toCents(amount: number | null | undefined): number {
  if (typeof amount !== 'number' || !Number.isFinite(amount) || amount <= 0) return 0
  return Math.round(amount * 100)
}

export function monthKey(date: string): string {
  return date.slice(0, 7)
}

export function projectBudget(items: BudgetItem[], today: string): Budget {
  const start = `${today.slice(0, 7)}-01`
  const end = addMonths(start, 12)
  const months: MonthBucket[] = Array.from({ length: 12 }, (_, i) => ({
    month: monthKey(addMonths(start, i)),
    cents: 0,
    items: [],
  }))

  const payments: BudgetPayment[] = []
  const missing: BudgetItem[] = []
  for (const item of items) {
    const cents = toCents(item.amount)
    if (cents === 0) {
      missing.push(item)
      continue
    }
    const icon = kindOf(item.kind).icon
    const every = item.recurrenceMonths && item.recurrenceMonths > 0 ? item.recurrenceMonths : 0
    let date = item.dueDate < start ? today : item.dueDate
    for (let n = 0; date < end && n < MAX_OCCURRENCES; ) {
      if (date >= start) {
        payments.push({
          key: `${item.id}-${n}`,
          id: item.id,
          title: item.title,
          date,
          cents,
          category: item.category,
          icon,
          late: n === 0 && item.dueDate < today,
        })
      }
      if (!every) break
      n += 1
      // Always counted from the stored due date, so the day of month stays the stored one.
      date = addMonths(item.dueDate, n * every)
    }
  }
  payments.sort((a, b) => (a.date < b.date ? -1 : a.date > b.date ? 1 : 0))

  const byMonth = new Map(months.map((m) => [m.month, m]))
  for (const p of payments) {
    const bucket = byMonth.get(monthKey(p.date))
    if (!bucket) continue
    bucket.items.push(p)
    bucket.cents += p.cents
  }

  const totalCents = months.reduce((sum, m) => sum + m.cents, 0)
  let busiest: MonthBucket | null = null
  for (const m of months) if (!busiest || m.cents > busiest.cents) busiest = m

  const categories = CATEGORIES.map((c) => ({
    id: c.id,
    label: c.label,
    icon: c.icon,
    cents: payments.filter((p) => p.category === c.id).reduce((sum, p) => sum + p.cents, 0),
  }))
    .filter((c) => c.cents > 0)
    .sort((a, b) => b.cents - a.cents)

  return { months, payments, totalCents, averageCents: totalCents / 12, busiest, categories, missing }
}

/** Height of a month's bar in percent of the chart. */
export function barHeight(cents: number, highestCents: number): number {
  if (cents <= 0) return 0
  return Math.max(1.5, (cents / Math.max(highestCents, 100)) * 100)
}

/** A sum of cents as euros in the given locale. */
export function formatCents(cents: number, loc: string, digits = 2): string {
  return new Intl.NumberFormat(loc, {
    style: 'currency',
    currency: 'EUR',
    minimumFractionDigits: digits,
    maximumFractionDigits: digits,
  }).format(cents / 100)
}
