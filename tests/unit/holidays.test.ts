import { describe, expect, it } from 'vitest'
import { belgianHolidays, easterSunday, holidayOn } from '~/utils/holidays'

describe('Easter', () => {
  it.each([
    [1818, '1818-03-22'],
    [2000, '2000-04-23'],
    [2019, '2019-04-21'],
    [2024, '2024-03-31'],
    [2025, '2025-04-20'],
    [2026, '2026-04-05'],
    [2027, '2027-03-28'],
    [2038, '2038-04-25'],
    [2285, '2285-03-22'],
  ])('%i: %s', (year, date) => {
    expect(easterSunday(year)).toBe(date)
  })
})

describe('Belgian public holidays', () => {
  it.each([
    [2025, ['2025-01-01', '2025-04-21', '2025-05-01', '2025-05-29', '2025-06-09', '2025-07-21', '2025-08-15', '2025-11-01', '2025-11-11', '2025-12-25']],
    [2026, ['2026-01-01', '2026-04-06', '2026-05-01', '2026-05-14', '2026-05-25', '2026-07-21', '2026-08-15', '2026-11-01', '2026-11-11', '2026-12-25']],
    // Easter on 31 March: the movable days cross into April and May
    [2024, ['2024-01-01', '2024-04-01', '2024-05-01', '2024-05-09', '2024-05-20', '2024-07-21', '2024-08-15', '2024-11-01', '2024-11-11', '2024-12-25']],
    // Ascension and Labour Day fall together
    [2008, ['2008-01-01', '2008-03-24', '2008-05-01', '2008-05-01', '2008-05-12', '2008-07-21', '2008-08-15', '2008-11-01', '2008-11-11', '2008-12-25']],
  ])('%i', (year, dates) => {
    const table = belgianHolidays(year)
    for (const d of dates) expect(table.has(d), d).toBe(true)
    expect(table.size).toBe(new Set(dates).size)
  })

  it('names the day and nothing else', () => {
    expect(holidayOn('2025-04-21')).toBe('Lundi de Pâques')
    expect(holidayOn('2025-05-29')).toBe('Ascension')
    expect(holidayOn('2025-06-09')).toBe('Lundi de Pentecôte')
    expect(holidayOn('2026-07-21')).toBe('Fête nationale')
    expect(holidayOn('2026-12-25')).toBe('Noël')
    expect(holidayOn('2026-04-05')).toBeNull() // Easter Sunday is a Sunday, not listed
    expect(holidayOn('2026-12-26')).toBeNull()
    expect(holidayOn('garbage')).toBeNull()
  })

  it('computes a year once and keeps it', () => {
    expect(belgianHolidays(2031)).toBe(belgianHolidays(2031))
  })
})
