import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  __setLangForTests, eur, fill, formatDayMonth, formatLong, formatMonthYear, formatRange, formatShort, formatWeekday, formatWeekdayInSentence,
  amountTooLarge, greeting, heureFr, loadDictionary, locale, offsetLabel, parseAmount, pickInitialLang, relativeLabel, t, translateCoreText, weekdaysShort,
} from '~/utils/i18n'

beforeAll(() => Promise.all([loadDictionary('en'), loadDictionary('nl')]))

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(new Date(2026, 2, 3, 10, 30))
  __setLangForTests('fr')
})
afterEach(() => vi.useRealTimers())

describe('initial language', () => {
  it.each([
    ['en', 'fr-BE', 'en'],
    ['nl', 'en-GB', 'nl'],
    ['de', 'nl-BE', 'nl'],
    ['de', 'de-DE', 'fr'],
    [null, 'EN-us', 'en'],
    [null, '', 'fr'],
    ['', 'fr-BE', 'fr'],
  ])('stored %s with browser %s gives %s', (stored, browser, want) => {
    expect(pickInitialLang(stored, browser)).toBe(want)
  })
})

describe('translateCoreText', () => {
  it.each([
    ['en', "Ce fichier n'est pas une sauvegarde Kelvor", 'This file is not a Kelvor backup'],
    ['nl', "Ce fichier n'est pas une sauvegarde Kelvor", 'Dit bestand is geen back-up van Kelvor'],
    // a variable part keeps its place; a known reason inside it is translated as well
    ['en', 'Heure invalide : 25:99', 'Invalid time: 25:99'],
    ['nl', 'Lecture impossible : Image trop lourde', 'Lezen mislukt: Afbeelding te groot'],
    ['en', 'Argument « id » invalide pour la commande « get_deadline » : objet attendu', 'Invalid argument “id” for the command “get_deadline”: objet attendu'],
    // a text followed by the system's reason
    ['en', 'Écriture impossible dans le dossier du foyer : Permission non accordée', 'Could not write in the household folder: Permission non accordée'],
    // the longest known text wins over a shorter one it starts with
    ['en', "Pas de connexion à Internet : réessayez pour effacer l'agenda en ligne", 'No Internet connection: try again to delete the online calendar'],
    ['en', 'Un texte que personne ne connaît', 'Un texte que personne ne connaît'],
    ['fr', 'Heure invalide : 25:99', 'Heure invalide : 25:99'],
  ] as const)('%s: %s', (l, fr, shown) => {
    __setLangForTests(l)
    expect(translateCoreText(fr)).toBe(shown)
  })
})

describe('t', () => {
  it('translates by the French text and falls back to it', () => {
    __setLangForTests('en')
    expect(t('Mes échéances')).toBe('My deadlines')
    expect(t('Texte qui n’existe nulle part')).toBe('Texte qui n’existe nulle part')
    __setLangForTests('nl')
    expect(t('Dans {n} jours', { n: 3 })).toBe('Over 3 dagen')
  })

  it('reads French until the page’s own dictionary has been fetched', async () => {
    vi.resetModules()
    const fresh = await import('~/utils/i18n')
    fresh.__setLangForTests('nl')
    expect(fresh.t('Mes échéances')).toBe('Mes échéances')
    await fresh.loadDictionary()
    expect(fresh.t('Mes échéances')).toBe('Mijn vervaldagen')
    await fresh.loadDictionary('fr')
    expect(fresh.t('Mes échéances')).toBe('Mijn vervaldagen')
  })

  it('fills placeholders in one pass and leaves unknown ones', () => {
    expect(t('Dans {n} jours', { n: 4 })).toBe('Dans 4 jours')
    expect(t('Dans {n} jours', { m: 4 })).toBe('Dans {n} jours')
    expect(t('Dans {n} jours')).toBe('Dans {n} jours')
    // a value that itself holds a placeholder is never rewritten by a later parameter
    expect(fill('{title} le {date}', { title: 'Réunion {date}', date: '3 mars' })).toBe('Réunion {date} le 3 mars')
    expect(fill('{n} et {n}', { n: 1.5 })).toBe('1.5 et 1.5')
  })
})

describe('relative and offset labels', () => {
  it.each([
    [-5, 'En retard de 5 jours'],
    [-1, 'En retard depuis hier'],
    [0, "Aujourd'hui"],
    [1, 'Demain'],
    [29, 'Dans 29 jours'],
    [30, 'Dans un mois'],
    [59, 'Dans un mois'],
    [60, 'Dans 2 mois'],
    [364, 'Dans 12 mois'],
    [365, 'Dans 1 an'],
    [400, 'Dans 1 an et 1 mois'],
    [720, 'Dans 2 ans'], // eleven and a half months round up into a whole year
    [729, 'Dans 2 ans'],
    [800, 'Dans 2 ans et 2 mois'],
    [1200, 'Dans 3 ans'],
  ])('relativeLabel(%i) = %s', (n, want) => {
    expect(relativeLabel(n)).toBe(want)
  })

  it('relativeLabel in English and Dutch', () => {
    __setLangForTests('en')
    expect(relativeLabel(3)).toBe('In 3 days')
    expect(relativeLabel(-4)).toBe('4 days overdue')
    expect(relativeLabel(400)).toBe('In 1 year and 1 months')
    __setLangForTests('nl')
    expect(relativeLabel(400)).toBe('Over 1 jaar en 1 maanden')
  })

  it.each([
    [0, 'le jour même'], [1, 'la veille'], [7, '1 semaine avant'], [14, '2 semaines avant'], [30, '1 mois avant'],
    [45, '45 jours avant'], [60, '2 mois avant'], [90, '3 mois avant'], [100, '100 jours avant'], [3, '3 jours avant'],
  ])('offsetLabel(%i) = %s', (n, want) => {
    expect(offsetLabel(n)).toBe(want)
  })
})

describe('date formats', () => {
  it.each([
    ['fr', '2026-12-21', 'lundi 21 décembre'],
    ['nl', '2026-12-21', 'maandag 21 december'],
    ['en', '2026-12-21', 'Monday 21 December'],
    ['fr', '2026-03-01', 'dimanche 1er mars'],
  ] as const)('inside a sentence, %s writes %s as %s', (l, d, want) => {
    __setLangForTests(l)
    expect(formatWeekdayInSentence(d)).toBe(want)
  })

  it.each([
    ['fr', '2026-03-01', '1er mars 2026', '1 mars 2026', 'Dimanche 1er mars', 'Mars 2026', '1 mars'],
    ['en', '2026-03-01', '1 March 2026', '1 Mar 2026', 'Sunday 1 March', 'March 2026', '1 Mar'],
    ['nl', '2026-03-01', '1 maart 2026', '1 mrt. 2026', 'Zondag 1 maart', 'Maart 2026', '1 mrt.'],
    ['fr', '2026-01-15', '15 janvier 2026', '15 janv. 2026', 'Jeudi 15 janvier', 'Janvier 2026', '15 janv.'],
  ] as const)('%s %s', (l, d, long, short, weekday, monthYear, dayMonth) => {
    __setLangForTests(l)
    expect(formatLong(d)).toBe(long)
    expect(formatShort(d)).toBe(short)
    expect(formatWeekday(d)).toBe(weekday)
    expect(formatMonthYear(d)).toBe(monthYear)
    expect(formatDayMonth(d)).toBe(dayMonth)
  })

  it.each([
    ['2026-03-03', '2026-03-09', '3 → 9 mars'],
    ['2027-02-28', '2027-03-02', '28 févr. → 2 mars 2027'],
    ['2026-12-28', '2027-01-03', '28 déc. → 3 janv. 2027'],
    ['2025-12-29', '2026-01-02', '29 déc. → 2 janv.'],
  ])('formatRange(%s, %s) = %s', (a, b, want) => {
    expect(formatRange(a, b)).toBe(want)
  })

  it('short weekdays start on Monday', () => {
    expect(weekdaysShort()).toEqual(['Lun', 'Mar', 'Mer', 'Jeu', 'Ven', 'Sam', 'Dim'])
    __setLangForTests('nl')
    expect(weekdaysShort()[6]).toBe('Zo')
  })

  it.each([
    ['fr', '09:30', '9h30'], ['fr', '09:00', '9h'], ['fr', '14:05', '14h05'], ['en', '09:30', '9:30'],
    ['nl', '09:00', '9:00'], ['fr', '', ''], ['en', null, ''],
  ] as const)('heureFr in %s of %s = %s', (l, time, want) => {
    __setLangForTests(l)
    expect(heureFr(time)).toBe(want)
  })

  it.each([
    [3, 'Bonne nuit'], [4, 'Bonne nuit'], [5, 'Bonjour'], [11, 'Bonjour'], [12, 'Bon après-midi'], [18, 'Bonsoir'],
  ])('greeting at %ih = %s', (h, want) => {
    expect(greeting(new Date(2026, 2, 3, h, 0))).toBe(want)
  })
})

describe('amounts', () => {
  it.each([
    ['12,50', 12.5], ['1 234,5', 1234.5], ['1\u00a0234,5', 1234.5], [' 7 ', 7], [42, 42], ['0', undefined],
    ['-5', undefined], ['abc', undefined], ['', undefined], [null, undefined], [0, undefined], ['1,2,3', undefined],
  ])('parseAmount(%j) = %j', (v, want) => {
    expect(parseAmount(v as string | number | null)).toBe(want)
  })

  it.each([
    ['99999999999999999999', true], ['9'.repeat(400), true], ['1000000000', true], ['999 999 999,99', false],
    ['1 234,5', false], ['', false], [null, false], ['abc', false],
  ])('amountTooLarge(%j) = %j', (v, want) => {
    expect(amountTooLarge(v)).toBe(want)
  })

  it('formats euro amounts for the interface language', () => {
    const norm = (s: string) => s.replace(/[\u00a0\u202f]/g, ' ')
    expect(norm(eur(1234.5))).toBe('1 234,50 €')
    expect(norm(eur(1234.5, 0))).toBe('1 235 €')
    __setLangForTests('en')
    expect(locale()).toBe('en-GB')
    expect(eur(1234.5)).toBe('€1,234.50')
    __setLangForTests('nl')
    expect(locale()).toBe('nl-BE')
    expect(norm(eur(13.99))).toBe('€ 13,99')
  })
})
