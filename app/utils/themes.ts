// Agenda themes: how they are read from the "themes" setting, their ids, palette,
// icons and suggestions, and the colour helpers that style themed items.

import type { AgendaTheme } from './types'

export const THEME_PALETTE = [
  '#7fc8a9', '#8aa9e6', '#f0b37e', '#d79be3', '#e7c46f',
  '#ef8f8f', '#6fd0d6', '#b9a7f0', '#a8d27a', '#e9a3c0',
] as const

export const THEME_ICONS = [
  'Users', 'House', 'Baby', 'TreePalm', 'Plane', 'Sun', 'Tent', 'Bike', 'Volleyball', 'Dumbbell',
  'Footprints', 'Music', 'GraduationCap', 'School', 'Backpack', 'BookOpen', 'Briefcase', 'HeartPulse',
  'Heart', 'PartyPopper', 'Cake', 'Utensils', 'Gamepad2', 'Trophy', 'Star', 'PawPrint', 'CarFront',
  'CalendarHeart',
] as const

/** Ready-made themes; the names are French source texts, translated where they are shown. */
export const THEME_SUGGESTIONS: { name: string; icon: string }[] = [
  { name: 'Garde des enfants', icon: 'Users' },
  { name: 'Vacances', icon: 'TreePalm' },
  { name: 'Activités des enfants', icon: 'Bike' },
  { name: 'École', icon: 'School' },
  { name: 'Sport', icon: 'Dumbbell' },
  { name: 'Travail', icon: 'Briefcase' },
  { name: 'Santé', icon: 'HeartPulse' },
  { name: 'Sorties', icon: 'PartyPopper' },
]

export const THEME_NAME_MAX = 40
export const DEFAULT_THEME_ICON = 'Star'
/** The colour used when a stored colour cannot be read. */
const FALLBACK_RGB: [number, number, number] = [226, 192, 122]

/** Trimmed and cut to the longest name a theme may have (whole characters, not UTF-16 halves). */
export function cleanThemeName(name: unknown): string {
  return Array.from(String(name ?? '').trim()).slice(0, THEME_NAME_MAX).join('')
}

/**
 * Reads "#rgb" or "#rrggbb" strictly; anything else (including CSS that could smuggle
 * other declarations into a style) gives null.
 */
export function parseHexColor(color: unknown): [number, number, number] | null {
  if (typeof color !== 'string') return null
  const m = /^#([0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/.exec(color)
  if (!m) return null
  let hex = m[1]!
  if (hex.length === 3) hex = hex.split('').map((c) => c + c).join('')
  return [parseInt(hex.slice(0, 2), 16), parseInt(hex.slice(2, 4), 16), parseInt(hex.slice(4, 6), 16)]
}

/** The valid themes of a stored "themes" setting, in stored order. */
export function parseThemes(raw: string | null | undefined): AgendaTheme[] {
  if (typeof raw !== 'string' || raw === '') return []
  let list: unknown
  try {
    list = JSON.parse(raw)
  } catch {
    return []
  }
  if (!Array.isArray(list)) return []
  const out: AgendaTheme[] = []
  for (const el of list) {
    if (!el || typeof el !== 'object' || Array.isArray(el)) continue
    const { id, name, color, icon } = el as Record<string, unknown>
    if (typeof id !== 'string' || typeof name !== 'string' || typeof color !== 'string') continue
    out.push({ id, name, color, icon: typeof icon === 'string' ? icon : DEFAULT_THEME_ICON })
  }
  return out
}

/** The stored form: the whole list as JSON text. */
export function serializeThemes(themes: AgendaTheme[]): string {
  return JSON.stringify(themes.map((th) => ({ id: th.id, name: th.name, color: th.color, icon: th.icon })))
}

/** The readable part of an id: accents dropped, lower case, other characters turned into "-". */
export function themeSlug(name: string): string {
  const slug = String(name ?? '')
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, 24)
  return slug || 'theme'
}

/** Four base-36 characters, always four. */
export function randomSuffix(random: () => number = Math.random): string {
  const ALPHABET = '0123456789abcdefghijklmnopqrstuvwxyz'
  let s = ''
  for (let i = 0; i < 4; i++) {
    const r = Math.floor(random() * 36)
    s += ALPHABET[Math.min(35, Math.max(0, r))]
  }
  return s
}

export function newThemeId(name: string, random: () => number = Math.random): string {
  return `${themeSlug(name)}-${randomSuffix(random)}`
}

/** The first palette colour no theme uses, else the palette taken round again. */
export function nextColor(themes: { color: string }[]): string {
  const used = new Set(themes.map((th) => String(th.color).toLowerCase()))
  const free = THEME_PALETTE.find((c) => !used.has(c))
  return free ?? THEME_PALETTE[themes.length % THEME_PALETTE.length]!
}

export function themeRgba(color: unknown, alpha: number): string {
  const [r, g, b] = parseHexColor(color) ?? FALLBACK_RGB
  const a = Math.round(Math.min(1, Math.max(0, alpha)) * 1000) / 1000
  return `rgba(${r}, ${g}, ${b}, ${a})`
}

export function mixToWhite(color: unknown, f: number): string {
  const [r, g, b] = (parseHexColor(color) ?? FALLBACK_RGB).map((c) => Math.round(c + (255 - c) * f))
  return `rgb(${r}, ${g}, ${b})`
}

export type ThemeStyle = {
  background: string
  borderColor: string
  color: string
}

export function themeStyle(color: unknown, k = 1): ThemeStyle {
  return {
    background: themeRgba(color, 0.15 * k),
    borderColor: themeRgba(color, 0.45),
    color: mixToWhite(color, 0.45),
  }
}

/** A theme's colour when it is safe to put in a style, else null. */
export function safeThemeColor(color: unknown): string | null {
  return parseHexColor(color) ? (color as string) : null
}

/** What can be shown of a stored name: text only, at most forty characters. */
export function displayName(theme: { name: string }): string {
  return cleanThemeName(theme.name)
}
