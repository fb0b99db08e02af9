import { describe, expect, it } from 'vitest'
import { findDates, findTimes, fixOcrDigits, pickTime, rankDates } from '~/utils/ocrDates'

const ID_CARD = "Valable jusqu'au 12/03/2031\nDélivrée le 12.03.2021"
const TODAY = '2026-03-05'

describe('fixOcrDigits', () => {
  it.each([
    ['1O/O3/2O3l', '10/03/2031'],
    ['I|l', '111'],
    ['Ss B', '55 8'],
    ['b 7 é', 'b 7 é'],
  ])('%s → %s', (text, fixed) => {
    expect(fixOcrDigits(text)).toBe(fixed)
  })
})

describe('findDates', () => {
  it.each([
    ['12/03/2031', ['2031-03-12']],
    ['1O/O3/2O3l', ['2031-03-10']],
    ['31/04/2030', []],
    ['29/02/2027', []],
    ['29.02.2028', ['2028-02-29']],
    ['12-03-26', ['2026-03-12']],
    ['le 5 / 6 / 2030', ['2030-06-05']],
    ['5  /6/2030', []],
    ['112/03/2031', []],
    ['12/03/20311', []],
    ['2031-03-12 et 2030.1.5', ['2031-03-12', '2030-01-05']],
    ['12/03/1899', []],
    ['01/01/2101', []],
    ['1er janvier 2030', ['2030-01-01']],
    ['le 3rd. MARCH 2029', ['2029-03-03']],
    ['Expiry 5 June 2030', ['2030-06-05']],
    ['14 févr. 2027', ['2027-02-14']],
    ['2 mrt 2028', ['2028-03-02']],
    ['Sept 3, 2030', ['2030-09-03']],
    ['December 25 2030', ['2030-12-25']],
    ['31 april 2030', []],
    ['geen datum hier', []],
  ])('%s', (text, dates) => {
    expect(findDates(text).map((d) => d.date)).toEqual(dates)
  })

  it('keeps the line, cut to 90 characters, and reads the hint from the line before and the line', () => {
    const long = `Facture du 14/11/2025 ${'x'.repeat(120)}`
    const found = findDates(`${ID_CARD}\n\n  ${long}  \nRien 01/01/2030\nAutre 02/02/2030`)
    expect(found).toEqual([
      { date: '2031-03-12', context: "Valable jusqu'au 12/03/2031", hint: 'due' },
      { date: '2021-03-12', context: 'Délivrée le 12.03.2021', hint: 'due' },
      { date: '2025-11-14', context: long.slice(0, 90), hint: 'past' },
      { date: '2030-01-01', context: 'Rien 01/01/2030', hint: 'past' },
      { date: '2030-02-02', context: 'Autre 02/02/2030' },
    ])
  })
})

describe('rankDates', () => {
  it.each([
    ['due', ID_CARD, '2031-03-12'],
    ['since', ID_CARD, '2021-03-12'],
    ['due', 'Facture du 14/11/2025\nGarantie jusqu’au 14/11/2027', '2027-11-14'],
    ['since', 'Facture du 14/11/2025\nÉchéance 14/12/2025', '2025-11-14'],
    ['since', 'Date du contrôle : 03/04/2025\nValable jusqu’au 02/04/2026', '2025-04-03'],
    ['due', 'Date du contrôle : 03/04/2025\nValable jusqu’au 02/04/2026', '2026-04-02'],
    ['birth', 'Né le 12/05/1984\nÉmis le 01/02/2025', '1984-05-12'],
    ['birth', 'Geboren 01.02.2029', '2029-02-01'],
  ] as const)('%s mode of %j puts %s first', (mode, text, first) => {
    expect(rankDates(text, mode, TODAY)[0]?.date).toBe(first)
  })

  it('scores with the hint and the distance; one entry per date', () => {
    const ranked = rankDates("Valable jusqu'au 12/03/2031\nDélivrée le 12.03.2021\n12/03/2031", 'due', TODAY)
    expect(ranked.map((r) => r.date)).toEqual(['2031-03-12', '2021-03-12'])
    // 1,833 days ahead: 50 + 40 − 1833 / 400
    expect(ranked[0]!.score).toBeCloseTo(90 - 1833 / 400, 6)
    expect(ranked[0]!.context).toBe("Valable jusqu'au 12/03/2031")
    // 1,819 days back: 40 (hint due from the line before) − 1819 / 400
    expect(ranked[1]!.score).toBeCloseTo(40 - 1819 / 400, 6)
  })

  it('caps the distance and keeps the first found on equal scores', () => {
    expect(rankDates('01/01/1950', 'due', TODAY)[0]!.score).toBe(-15)
    expect(rankDates('01/01/1950', 'since', TODAY)[0]!.score).toBe(20)
    expect(rankDates('02/03/2031 03/03/2031', 'birth', TODAY).map((r) => r.date)).toEqual(['2031-03-02', '2031-03-03'])
    expect(rankDates(TODAY.split('-').reverse().join('/'), 'due', TODAY)[0]!.score).toBe(50)
  })

  it('a later, better occurrence brings its context', () => {
    const ranked = rankDates('Du 12/03/2031\n\nValable jusqu’au 12/03/2031', 'due', TODAY)
    expect(ranked).toHaveLength(1)
    expect(ranked[0]!.context).toBe('Valable jusqu’au 12/03/2031')
  })
})

describe('findTimes', () => {
  it.each([
    ['RDV à 14h30', ['14:30']],
    ['9h', ['09:00']],
    ['9.5 €', []],
    ['9.50 €', []],
    ['3 min', []],
    ['3h de route', []],
    ['2 h d’attente', []],
    ['2:30 pm', ['14:30']],
    ['2:30 PM', ['14:30']],
    ['12:00 am', ['00:00']],
    ['12 am', []],
    ['13:00 pm', ['13:00']],
    ['14u30', ['14:30']],
    ['14.30 uur', ['14:30']],
    ['om 9 u. 15', ['09:15']],
    ['10:', []],
    ['24h00', []],
    ['12/03/2031 à 8h', ['08:00']],
    ['2031-03-12 10:15 et 18h', ['10:15', '18:00']],
    ['Total : 149,00 €', []],
    ['1,5h', []],
  ])('%s', (text, times) => {
    expect(findTimes(text).map((t) => t.time)).toEqual(times)
  })

  it('keeps each time with its whole line', () => {
    expect(findTimes('  Contrôle le 12.03.2026 à 14h30 \n')).toEqual([{ time: '14:30', line: 'Contrôle le 12.03.2026 à 14h30' }])
  })
})

describe('pickTime', () => {
  const text = 'Ouvert de 8h à 18h\nRendez-vous le 12/03/2026 à 10h15'
  it.each([
    ['no time at all', 'Le 12/03/2026', { context: 'Le 12/03/2026' }, null],
    ['the time on the best date’s line', text, { context: 'Rendez-vous le 12/03/2026 à 10h15' }, '10:15'],
    ['the first time when the line holds none', text, { context: 'Autre chose' }, '08:00'],
    ['the first time without a best date', text, null, '08:00'],
  ])('%s', (_name, t, best, time) => {
    expect(pickTime(t, best)).toBe(time)
  })
})
