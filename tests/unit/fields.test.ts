import { describe, expect, it } from 'vitest'
import { parseAmount } from '~/utils/i18n'
import {
  acceptDocuments, dateParts, dayCountOf, filterAmount, minuteOptions, previewKindOf, reminderChipOffsets, shownAmount,
  sizeLabel, timeParts, toggleReminder, writeDate, writeTime, yearOptions,
} from '~/utils/fields'

describe('amount field', () => {
  it.each([
    ['12.345', '12,34', 12.34],
    ['1a2b,5', '12,5', 12.5],
    ['1.2.3', '1,23', 1.23],
    ['1,2,3', '1,23', 1.23],
    ['12,5.', '12,5', 12.5],
    ['7,.5', '7,5', 7.5],
    ['1 250', '1250', 1250],
    ['€ 9', '9', 9],
    [',5', ',5', 0.5],
    ['', '', undefined],
  ])('typing %s keeps %s', (typed, kept, amount) => {
    expect(filterAmount(typed)).toBe(kept)
    expect(parseAmount(kept)).toBe(amount)
  })

  it('shows a stored amount with a comma', () => {
    expect(shownAmount('12.5')).toBe('12,5')
    expect(shownAmount(null)).toBe('')
  })
})

describe('reminder chips', () => {
  it('adds the value’s own offsets among the usual ones', () => {
    expect(reminderChipOffsets([45, 7])).toEqual([180, 90, 60, 45, 30, 14, 7, 3, 1, 0])
    expect(reminderChipOffsets([])).toEqual([180, 90, 60, 30, 14, 7, 3, 1, 0])
  })

  it.each([
    [[30, 7], 7, [30]],
    [[30, 7], 14, [30, 14, 7]],
    [[], 0, [0]],
    [[1], 180, [180, 1]],
  ])('%o toggled with %i gives %o', (value, offset, expected) => {
    expect(toggleReminder(value, offset)).toEqual(expected)
  })
})

describe('date field', () => {
  it.each([
    [2028, 2, 29],
    [2027, 2, 28],
    [2026, 4, 30],
    [2026, 12, 31],
  ])('%i-%i has %i days', (y, m, n) => {
    expect(dayCountOf(y, m)).toBe(n)
  })

  it('lists the value’s own year when it lies outside the range', () => {
    expect(yearOptions(2026, 12, 12, 1950)).toEqual([1950, ...Array.from({ length: 25 }, (_, i) => 2014 + i)])
    expect(yearOptions(2026, 0, 1, 2026)).toEqual([2026, 2027])
  })

  it('fills missing parts and cuts the day to the month', () => {
    expect(dateParts('', 2026)).toEqual({ year: 2026, month: 1, day: 1 })
    expect(dateParts('2025-07', 2026)).toEqual({ year: 2025, month: 7, day: 1 })
    expect(writeDate({ year: 2026, month: 2, day: 31 })).toBe('2026-02-28')
    expect(writeDate({ year: 2028, month: 2, day: 31 })).toBe('2028-02-29')
    expect(writeDate({ year: 2026, month: 3, day: 29 })).toBe('2026-03-29')
  })
})

describe('time field', () => {
  it('offers the value’s own minute', () => {
    expect(minuteOptions(5)).toEqual([0, 5, 15, 30, 45])
    expect(minuteOptions(30)).toEqual([0, 15, 30, 45])
  })

  it.each([
    ['09:05', 9, 5],
    ['23:45', 23, 45],
    ['bad', 9, 0],
    ['25:70', 9, 0],
  ])('%s reads as %i:%i', (v, h, m) => {
    expect(timeParts(v)).toEqual({ hour: h, minute: m })
  })

  it('writes two digits', () => {
    expect(writeTime(7, 5)).toBe('07:05')
  })
})

describe('documents', () => {
  it.each([
    [100, '1 Ko'],
    [184_320, '180 Ko'],
    [1_048_575, '1024 Ko'],
    [1_048_576, '1 Mo'],
    [1_572_864, '1,5 Mo'],
    [20_971_520, '20 Mo'],
  ])('%i bytes read %s', (size, text) => {
    expect(sizeLabel(size)).toBe(text)
  })

  it.each([
    ['scan.PDF', '', 'pdf'],
    ['facture', 'application/pdf', 'pdf'],
    ['photo.heic', 'application/octet-stream', 'image'],
    ['x', 'image/png', 'image'],
    ['notes.md', '', 'text'],
    ['data', 'text/csv', 'text'],
    ['archive.zip', 'application/zip', 'none'],
    ['noext', '', 'none'],
  ])('%s (%s) previews as %s', (name, mime, kind) => {
    expect(previewKindOf(name, mime)).toBe(kind)
  })

  it('refuses too heavy files and keeps at most twenty', () => {
    const f = (size: number, name = 'f') => ({ size, name })
    const heavy = f(25_000_000, 'big')
    const { kept, refused } = acceptDocuments(Array.from({ length: 19 }, () => f(10)), [heavy, f(1, 'a'), f(2, 'b')])
    expect(refused).toEqual([heavy])
    expect(kept).toHaveLength(20)
    expect(kept[19]!.name).toBe('a')
    expect(acceptDocuments([], [f(20_971_520)]).refused).toEqual([])
  })
})
