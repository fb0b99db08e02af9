import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { __setLangForTests, loadDictionary } from '~/utils/i18n'
import * as lucide from 'lucide-vue-next'
import { CATEGORIES, ICON_NAMES, KINDS, buildTitle, categoryOf, defaultAnswerDate, dueDateFromAnswer, kindOf, nextAnniversary } from '~/utils/kinds'

function at(y: number, m: number, d: number) {
  vi.setSystemTime(new Date(y, m - 1, d, 10, 0))
}

beforeAll(() => loadDictionary('en'))

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] })
  at(2026, 3, 3) // a Tuesday
  __setLangForTests('fr')
})
afterEach(() => vi.useRealTimers())

describe('tables', () => {
  it('every kind points at a known category and has its own id', () => {
    const ids = new Set(CATEGORIES.map((c) => c.id))
    for (const k of KINDS) expect(ids.has(k.category), k.id).toBe(true)
    expect(new Set(KINDS.map((k) => k.id)).size).toBe(KINDS.length)
  })

  it('since kinds carry a period, except the yearly birthday and the warranty without renewal', () => {
    for (const k of KINDS.filter((x) => x.ask === 'since' && !x.yearly)) expect(k.months, k.id).toBeGreaterThan(0)
    expect(kindOf('garantie').recurrence).toBeUndefined()
  })

  it('draws every kind and category icon from the line-icon set', () => {
    const known = new Set<string>(ICON_NAMES)
    expect(known.size).toBe(52)
    for (const name of ICON_NAMES) expect(lucide, name).toHaveProperty(name)
    for (const x of [...KINDS, ...CATEGORIES]) expect(known.has(x.icon), x.id).toBe(true)
  })

  it.each([
    ['garde-autre', 'garde'], ['ct', 'ct'], ['inconnu', 'autre'], [null, 'autre'],
  ])('kindOf(%s) is %s', (id, want) => {
    expect(kindOf(id).id).toBe(want)
  })

  it.each([['papiers', 'papiers'], ['nope', 'autre'], [undefined, 'autre']])('categoryOf(%s) is %s', (id, want) => {
    expect(categoryOf(id).id).toBe(want)
  })
})

describe('due dates from answers', () => {
  it.each([
    ['garantie', '2025-03-10', undefined, '2027-03-10'],
    ['garantie', '2024-02-29', undefined, '2026-02-28'],
    ['vermifuge', '2025-11-30', undefined, '2026-02-28'],
    ['chaudiere-gaz', '2025-01-31', 36, '2028-01-31'],
    ['ct', '2026-08-14', undefined, '2026-08-14'],
    ['anniversaire', '1990-06-05', undefined, '2026-06-05'],
    ['anniversaire', '1990-03-03', undefined, '2026-03-03'], // today counts
    ['anniversaire', '1990-03-02', undefined, '2027-03-02'],
    ['anniversaire', '2000-02-29', undefined, '2027-02-28'],
  ])('%s answered %s (months %s) is due %s', (kind, answer, months, want) => {
    expect(dueDateFromAnswer(kindOf(kind), answer, months)).toBe(want)
  })

  it('a leap-day birthday falls on the 29th in a leap year', () => {
    expect(nextAnniversary('2000-02-29', '2028-01-10')).toBe('2028-02-29')
  })
})

describe('default answer dates', () => {
  it.each([
    ['rendez-vous', '2026-03-10'],
    ['vacances', '2026-04-02'],
    ['activite', '2026-03-04'],
    ['garde', '2026-03-06'],
    ['ct', '2026-04-03'],
    ['garantie', '2026-03-03'],
    ['impots', '2026-07-15'],
    ['pneus', '2026-04-01'],
    ['anniversaire', '1996-03-03'],
  ])('%s on Tuesday 3 March 2026 is %s', (kind, want) => {
    expect(defaultAnswerDate(kindOf(kind))).toBe(want)
  })

  it('on a Friday the custody default is the next Friday, never today', () => {
    at(2026, 3, 6)
    expect(defaultAnswerDate(kindOf('garde'))).toBe('2026-03-13')
  })

  it('tyres from April to September default to 15 October', () => {
    at(2026, 9, 30)
    expect(defaultAnswerDate(kindOf('pneus'))).toBe('2026-10-15')
    at(2026, 10, 20)
    expect(defaultAnswerDate(kindOf('pneus'))).toBe('2027-04-01')
    at(2026, 7, 15)
    expect(defaultAnswerDate(kindOf('impots'))).toBe('2027-07-15')
  })
})

describe('titles', () => {
  it.each([
    ['eid', '  ', "Carte d'identité (eID)"],
    ['eid', ' Léa ', "Carte d'identité (eID) — Léa"],
    ['garantie', 'Lave-linge', 'Garantie — Lave-linge'],
    ['vaccin-animal', 'Rex', 'Vaccin — Rex'],
    ['transport', 'STIB', 'Abonnement — STIB'],
    ['vacances', 'Knokke', 'Vacances — Knokke'],
    ['abonnement', 'Salle de sport', 'Salle de sport'],
    ['autre', '', 'Autre échéance'],
  ])('buildTitle(%s, %j) = %s', (kind, name, want) => {
    expect(buildTitle(kindOf(kind), name)).toBe(want)
  })

  it('builds the title in the interface language', () => {
    __setLangForTests('en')
    expect(buildTitle(kindOf('garantie'), 'Fridge')).toBe('Warranty — Fridge')
  })
})
