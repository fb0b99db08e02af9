import { describe, expect, it } from 'vitest'
import {
  agendaPageUrl, alertsOn, platformName, resetLines, shortFolder, stampParts, storedHour, syncChanges,
} from '~/utils/settings'

const TOKEN = '3f9c2a7e5b1d4c8e9a6f0b2d7c4e1a58'

describe('settings', () => {
  it.each([
    ['9', 9],
    [undefined, 9],
    ['', 9],
    ['18', 18],
  ])('stored hour %s reads %s', (v, h) => expect(storedHour(v)).toBe(h))

  it.each([
    ['0', false],
    ['1', true],
    [undefined, true],
    ['yes', true],
  ])('alerts setting %s is on: %s', (v, on) => expect(alertsOn(v)).toBe(on))

  it.each([
    [`https://x.be/api/apps/kelvor/calendar/${TOKEN}.ics`, 'fr', `https://k.be/agenda/${TOKEN}?lang=fr`],
    [`webcal://x.be/calendar/${TOKEN}.ics`, 'nl', `https://k.be/agenda/${TOKEN}?lang=nl`],
    ['https://x.be/api/apps/kelvor/calendar/ABC.ics', 'fr', null],
    [`https://x.be/calendar/${TOKEN.toUpperCase()}.ics`, 'fr', null],
    [`https://x.be/calendar/${TOKEN}ff.ics`, 'fr', null],
    [null, 'fr', null],
  ])('agenda page of %s in %s', (url, lang, page) => {
    expect(agendaPageUrl(url, 'https://k.be/', lang)).toBe(page)
  })

  it.each([
    ['/Users/camille/Library/Mobile Documents/com~apple~CloudDocs/Kelvor', 'iCloud Drive/Kelvor'],
    ['/Users/camille/Library/Mobile Documents/com~apple~CloudDocs/Famille/Partage/Kelvor', '…/Famille/Partage/Kelvor'],
    ['/home/ana/Dropbox/Kelvor', '…/ana/Dropbox/Kelvor'],
    ['C:\\Users\\Ana\\OneDrive\\Kelvor', '…/Ana/OneDrive/Kelvor'],
    ['/srv/Kelvor/', 'srv/Kelvor'],
  ])('folder %s is shown as %s', (path, shown) => expect(shortFolder(path)).toBe(shown))

  it.each([
    [{ added: 2, updated: 1, deleted: 0 }, 3],
    [{ added: 0, updated: 0, deleted: 0 }, 0],
    [null, 0],
  ])('sync %j brings %s changes', (r, n) => expect(syncChanges(r)).toBe(n))

  it.each([
    ['linux', null, 'Linux'],
    ['macos', null, 'macOS'],
    ['windows', 'portable', 'Windows (portable)'],
    ['windows', 'msi', 'Windows'],
    ['ios', null, 'iPhone'],
    ['browser', null, 'Aperçu'],
  ])('platform %s (%s) is named %s', (p, k, name) => expect(platformName(p, k)).toBe(name))

  it('splits a timestamp into date and time', () => {
    expect(stampParts('2026-03-05T14:07:09')).toEqual({ date: '2026-03-05', time: '14:07' })
    expect(stampParts(null)).toBeNull()
  })

  it.each([
    [0, 0, 'aucune échéance en cours', 'votre historique ({n} élément)'],
    [1, 1, 'votre échéance en cours et sa photo', 'votre historique ({n} élément)'],
    [4, 7, 'vos {n} échéances en cours et leurs photos', 'votre historique ({n} éléments)'],
  ])('reset lines for %s items and %s entries', (active, past, first, second) => {
    const [a, b] = resetLines(active, past)
    expect(a!.text).toBe(first)
    expect(b!.text).toBe(second)
    expect(a!.text).not.toContain('0')
  })
})
