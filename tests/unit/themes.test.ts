import { describe, expect, it } from 'vitest'
import {
  THEME_PALETTE, cleanThemeName, mixToWhite, newThemeId, nextColor, parseHexColor, parseThemes, randomSuffix,
  serializeThemes, themeRgba, themeSlug, themeStyle,
} from '~/utils/themes'

describe('theme ids', () => {
  it.each([
    ['Activités des enfants', 'activites-des-enfants'],
    ['  École & Sport!! ', 'ecole-sport'],
    ['Garde des enfants (Léa / Hugo)', 'garde-des-enfants-lea-hu'], // cut to 24
    ['★ ✦ !!!', 'theme'],
    ['', 'theme'],
    ['Ñandú 2026', 'nandu-2026'],
    ['Ökö—ßüper', 'oko-uper'],
  ])('slug of %j is %s', (name, slug) => {
    expect(themeSlug(name)).toBe(slug)
  })

  it('adds "-" and four base-36 characters, always four', () => {
    for (const r of [0, 0.5, 0.999999, 1 - Number.EPSILON]) {
      const s = randomSuffix(() => r)
      expect(s).toMatch(/^[0-9a-z]{4}$/)
    }
    expect(randomSuffix(() => 0)).toBe('0000')
    expect(randomSuffix(() => 0.9999999)).toBe('zzzz')
    expect(newThemeId('Activités des enfants')).toMatch(/^activites-des-enfants-[0-9a-z]{4}$/)
    expect(newThemeId('%%%')).toMatch(/^theme-[0-9a-z]{4}$/)
  })

  it('cuts names to forty whole characters after trimming', () => {
    expect(cleanThemeName('  Sport  ')).toBe('Sport')
    expect(cleanThemeName('x'.repeat(50))).toHaveLength(40)
    // an emoji is one character, never half of one
    const name = cleanThemeName('🏊'.repeat(45))
    expect(Array.from(name)).toHaveLength(40)
    expect(name).toBe('🏊'.repeat(40))
  })
})

describe('next colour', () => {
  it('takes the first unused palette colour', () => {
    expect(nextColor([])).toBe('#7fc8a9')
    expect(nextColor([{ color: '#7fc8a9' }, { color: '#f0b37e' }])).toBe('#8aa9e6')
    expect(nextColor([{ color: '#7FC8A9' }])).toBe('#8aa9e6')
  })

  it('goes round the palette once every colour is used', () => {
    const ten = THEME_PALETTE.map((color) => ({ color }))
    expect(nextColor(ten)).toBe(THEME_PALETTE[0])
    const twelve = [...ten, { color: '#000000' }, { color: '#123456' }]
    expect(nextColor(twelve)).toBe(THEME_PALETTE[2])
  })
})

describe('colour parsing', () => {
  it.each([
    ['#7fc8a9', [127, 200, 169]],
    ['#ABC', [170, 187, 204]],
    ['#000', [0, 0, 0]],
    ['7fc8a9', null],
    ['#7fc8a', null],
    ['#7fc8a9ff', null],
    ['#ggg', null],
    ['red', null],
    ['#fff; background: url(x)', null],
    ['#fff\n', null],
    [' #fff', null],
    [42, null],
    [null, null],
  ])('parseHexColor(%j)', (input, want) => {
    expect(parseHexColor(input)).toEqual(want)
  })

  it('writes rgba and white mixes, with the gold fallback for unreadable colours', () => {
    expect(themeRgba('#7fc8a9', 0.15)).toBe('rgba(127, 200, 169, 0.15)')
    expect(themeRgba('#abc', 0.45)).toBe('rgba(170, 187, 204, 0.45)')
    expect(themeRgba('url(javascript:x)', 0.5)).toBe('rgba(226, 192, 122, 0.5)')
    expect(mixToWhite('#000000', 0.45)).toBe('rgb(115, 115, 115)')
    expect(mixToWhite('#7fc8a9', 0.45)).toBe('rgb(185, 225, 208)')
    expect(mixToWhite('nope', 0)).toBe('rgb(226, 192, 122)')
    expect(themeStyle('#7fc8a9', 1.4)).toEqual({
      background: 'rgba(127, 200, 169, 0.21)',
      borderColor: 'rgba(127, 200, 169, 0.45)',
      color: 'rgb(185, 225, 208)',
    })
  })
})

describe('stored themes', () => {
  it('keeps only objects whose id, name and colour are texts, in order', () => {
    const raw = JSON.stringify([
      { id: 'a', name: 'A', color: '#fff', icon: 'Users' },
      null,
      'text',
      [1, 2],
      { id: 3, name: 'B', color: '#fff' },
      { id: 'c', name: 'C' },
      { id: 'd', name: 'D', color: '#000' },
    ])
    expect(parseThemes(raw)).toEqual([
      { id: 'a', name: 'A', color: '#fff', icon: 'Users' },
      { id: 'd', name: 'D', color: '#000', icon: 'Star' },
    ])
  })

  it.each([[undefined], [''], ['{"id":"a"}'], ['not json'], ['42'], ['null']])('%j gives no themes', (raw) => {
    expect(parseThemes(raw as string | undefined)).toEqual([])
  })

  it('writes the whole list back as JSON', () => {
    const list = [{ id: 'sport-ab12', name: 'Sport', color: '#a8d27a', icon: 'Dumbbell' }]
    expect(parseThemes(serializeThemes(list))).toEqual(list)
  })
})
