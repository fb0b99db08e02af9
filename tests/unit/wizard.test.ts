import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest'
import { custodySeries, defaultCustodyForm } from '~/utils/custody'
import { kindOf } from '~/utils/kinds'
import {
  canSave, custodyInputs, dayCount, deadlineInput, endAfterMove, endWhenMultiOn, hourBefore, monthChoices,
  parseWizardQuery, queueAfter, rangeEndsTooEarly, repeatTooShort, resetForm, searchKinds, strictDate, themeForKind,
  wizardDueDate, wizardEndDate, type WizardForm,
} from '~/utils/wizard'

beforeAll(() => {
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(new Date(2026, 2, 3, 10, 30)) // Tuesday 3 March 2026
})
afterAll(() => {
  vi.useRealTimers()
})

const THEMES = [
  { id: 'vac', name: 'VACANCES OU SÉJOUR', color: '#f0b37e', icon: 'TreePalm' },
  { id: 'kids', name: 'Garde alternée', color: '#7fc8a9', icon: 'Users' },
]

function formFor(id: string, over: Partial<WizardForm> = {}, date: string | null = null): WizardForm {
  return { ...resetForm(kindOf(id), date, []), ...over }
}

describe('wizard address', () => {
  it.each([
    [{ kind: 'ct', date: '2026-05-04' }, { kind: 'ct', queue: [], date: '2026-05-04' }],
    [{ kind: 'bogus', date: '2026-02-30' }, { kind: null, queue: [], date: null }],
    [{ date: '2026-5-4' }, { kind: null, queue: [], date: null }],
    [{ date: '2026-05-04T00:00' }, { kind: null, queue: [], date: null }],
    [{ date: '2028-02-29' }, { kind: null, queue: [], date: '2028-02-29' }],
    [{ queue: 'ct,nope,eid,,impots' }, { kind: null, queue: ['ct', 'eid', 'impots'], date: null }],
    [{ queue: ['garde,vacances', 'ct'] }, { kind: null, queue: ['garde', 'vacances'], date: null }],
  ])('%o', (query, expected) => {
    expect(parseWizardQuery(query)).toEqual(expected)
  })

  it('reads only real dates', () => {
    expect(['2026-02-28', '2026-02-29', '2026-13-01', 'abcd-ef-gh', 20260101].map(strictDate)).toEqual(
      ['2026-02-28', null, null, null, null],
    )
  })

  it('takes the address date for "due" kinds only', () => {
    expect(resetForm(kindOf('ct'), '2026-05-04', []).answer).toBe('2026-05-04')
    expect(resetForm(kindOf('garantie'), '2026-05-04', []).answer).toBe('2026-03-03')
    expect(resetForm(kindOf('ct'), null, []).answer).toBe('2026-04-03')
  })

  it('walks the queue', () => {
    expect(queueAfter(['ct', 'eid', 'impots'], 'ct')).toEqual(['eid', 'impots'])
    expect(queueAfter(['ct'], 'ct')).toEqual([])
    expect(queueAfter(['eid'], 'ct')).toEqual(['eid'])
  })
})

describe('answer form', () => {
  it('starts from the kind', () => {
    const f = resetForm(kindOf('vacances'), null, THEMES)
    expect(f).toMatchObject({ answer: '2026-04-02', end: '2026-04-08', time: '09:00', repeat: null, theme: 'vac', reminders: [7, 1] })
    expect(resetForm(kindOf('garde'), null, THEMES)).toMatchObject({ time: '17:00', theme: 'kids', answer: '2026-03-06' })
    expect(resetForm(kindOf('activite'), null, THEMES)).toMatchObject({ repeat: 1, theme: null })
    expect(resetForm(kindOf('garantie'), null, [])).toMatchObject({ months: 24, recurrence: null })
    expect(resetForm(kindOf('evenement'), null, [])).toMatchObject({ repeat: null, end: '2026-03-12' })
  })

  it('prefers a theme named like the kind, else one about custody', () => {
    expect(themeForKind(kindOf('garde'), [...THEMES, { id: 'g2', name: 'Garde des enfants', color: '#7fc8a9', icon: 'Users' }])).toBe('g2')
    expect(themeForKind(kindOf('ct'), THEMES)).toBeNull()
  })
})

describe('derived dates', () => {
  it.each<[string, Partial<WizardForm>, string | null]>([
    ['ct', { answer: '2026-05-04' }, '2026-05-04'],
    ['garantie', { answer: '2025-06-10', months: 24 }, '2027-06-10'],
    ['garantie', { answer: '2024-01-31', months: 1 }, '2024-02-29'],
    ['chaudiere-gaz', { answer: '2025-01-15', months: 36 }, '2028-01-15'],
    ['anniversaire', { answer: '1980-03-02' }, '2027-03-02'],
    ['anniversaire', { answer: '1980-03-03' }, '2026-03-03'],
    ['anniversaire', { answer: '1992-02-29' }, '2027-02-28'],
    ['ct', { answer: '' }, null],
  ])('%s with %o is due %s', (id, over, due) => {
    expect(wizardDueDate(kindOf(id), formFor(id, over))).toBe(due)
  })

  it('uses the first custody entry as due date', () => {
    const f = formFor('garde', { answer: '2026-03-09' })
    const entries = custodySeries({ ...defaultCustodyForm(), arriving: false }, f.answer, '2026-03-03')
    expect(wizardDueDate(kindOf('garde'), f, entries)).toBe('2026-03-16')
  })

  it.each<[string, Partial<WizardForm>, number, string | null]>([
    ['vacances', { answer: '2026-07-01', end: '2026-07-07' }, 7, '2026-07-07'],
    ['vacances', { answer: '2026-07-01', end: '2026-07-01' }, 1, null],
    ['evenement', { answer: '2026-07-01', end: '2026-07-03', multi: false }, 1, null],
    ['evenement', { answer: '2026-07-01', end: '2026-07-03', multi: true }, 3, '2026-07-03'],
    ['ct', { answer: '2026-07-01', end: '2026-07-09', multi: true }, 1, null],
  ])('%s %o spans %i days, ends %s', (id, over, days, end) => {
    const kind = kindOf(id)
    const f = formFor(id, over)
    expect(dayCount(kind, f)).toBe(days)
    expect(wizardEndDate(kind, f, wizardDueDate(kind, f))).toBe(end)
  })

  it('keeps the length of a range when its first day moves', () => {
    const kind = kindOf('vacances')
    expect(endAfterMove(kind, '2026-07-01', '2026-07-10', '2026-07-07')).toBe('2026-07-16')
    expect(endAfterMove(kind, '2026-07-10', '2026-07-01', '2026-07-05')).toBe('2026-07-01')
    expect(endAfterMove(kind, '', '2026-07-10', '2026-07-07')).toBe('2026-07-16')
    expect(endAfterMove(kindOf('evenement'), '', '2026-07-10', '2026-07-07')).toBe('2026-07-12')
    expect(endWhenMultiOn(kindOf('evenement'), '2026-07-10', '')).toBe('2026-07-12')
    expect(endWhenMultiOn(kindOf('evenement'), '2026-07-10', '2026-07-10')).toBe('2026-07-12')
    expect(endWhenMultiOn(kindOf('evenement'), '2026-07-10', '2026-07-15')).toBe('2026-07-15')
  })

  it('refuses to save a range that ends too early or outlasts its repeat', () => {
    const ev = kindOf('evenement')
    const nine = formFor('evenement', { answer: '2026-07-01', end: '2026-07-09', multi: true, repeat: 1 })
    expect(repeatTooShort(ev, nine)).toBe(true)
    expect(canSave(ev, nine, [], false)).toBe(false)
    const seven = { ...nine, end: '2026-07-07' }
    expect(repeatTooShort(ev, seven)).toBe(false)
    expect(canSave(ev, seven, [], false)).toBe(true)
    expect(canSave(ev, seven, [], true)).toBe(false)
    const backwards = { ...seven, end: '2026-06-20', repeat: null }
    expect(rangeEndsTooEarly(ev, backwards)).toBe(true)
    expect(canSave(ev, backwards, [], false)).toBe(false)
    expect(canSave(kindOf('garde'), formFor('garde'), [], false)).toBe(false)
    expect(canSave(null, formFor('ct'), [], false)).toBe(false)
  })

  it.each([
    ['09:00', '08:00'],
    ['17:15', '16:15'],
    ['00:30', '00:00'],
    ['00:00', '00:00'],
  ])('one hour before %s is %s', (time, before) => {
    expect(hourBefore(time)).toBe(before)
  })

  it('offers months or years depending on the kind', () => {
    expect(monthChoices(kindOf('vermifuge')).map((c) => c.months)).toEqual([1, 3, 6, 12])
    expect(monthChoices(kindOf('garantie')).map((c) => c.months)).toEqual([12, 24, 36, 60, 120])
  })
})

describe('saved records', () => {
  it('builds the record of an ordinary kind', () => {
    const kind = kindOf('garantie')
    const f = formFor('garantie', { name: ' Lave-linge ', answer: '2025-06-10', amount: '499,9', notes: '   ' })
    const input = deadlineInput(kind, f, '2027-06-10', null)
    expect(input).toMatchObject({
      kind: 'garantie', title: 'Garantie — Lave-linge', category: 'garanties', dueDate: '2027-06-10', dueTime: null,
      startDate: '2025-06-10', recurrenceMonths: null, amount: 499.9, notes: null, photo: null, endDate: null,
      hint: 'En cas de panne, faites jouer la garantie avant cette date (gardez la facture).', checklist: [],
    })
  })

  it('sends the time, steps and no monthly recurrence for agenda kinds', () => {
    const kind = kindOf('vacances')
    const f = formFor('vacances', { answer: '2026-07-01', end: '2026-07-07', recurrence: 12, notes: 'Hôtel\nChambre 4' })
    const input = deadlineInput(kind, f, '2026-07-01', '2026-07-07')
    expect(input.recurrenceMonths).toBeNull()
    expect(input.dueTime).toBeNull()
    expect(input.notes).toBe('Hôtel\nChambre 4')
    expect(input.checklist?.map((s) => s.done)).toEqual([false, false, false])
    expect(deadlineInput(kindOf('rendez-vous'), formFor('rendez-vous', { time: '14:30' }), '2026-03-10', null).dueTime).toBe('14:30')
  })

  it('saves custody entries with the other parent’s without reminders', () => {
    const f = formFor('garde', { reminders: [1], notes: '' })
    const entries = custodySeries(defaultCustodyForm(), '2026-03-09', '2026-03-03')
    expect(custodyInputs(entries, f, 'kids').map((i) => [i.kind, i.dueDate, i.endDate, i.repeatWeeks, i.reminders, i.theme, i.dueTime])).toEqual([
      ['garde', '2026-03-09', '2026-03-15', 2, [1], 'kids', '17:00'],
      ['garde-autre', '2026-03-16', '2026-03-22', 2, [], 'kids', '17:00'],
    ])
  })
})

describe('kind search', () => {
  it.each([
    ['', 11],
    ['  PASSEPORT ', 1],
    ['chaudière', 1],
    ['zzz', 0],
  ])('"%s" leaves %i groups', (q, groups) => {
    expect(searchKinds(q)).toHaveLength(groups)
  })

  it('keeps the catalogue order inside a group', () => {
    const papiers = searchKinds('').find((g) => g.category.id === 'papiers')!
    expect(papiers.kinds.map((k) => k.id)).toEqual(['eid', 'passeport', 'permis'])
  })
})
