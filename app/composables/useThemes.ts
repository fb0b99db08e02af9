// The household's agenda themes, read from and written to the "themes" setting.

import { computed } from 'vue'
import { useKelvor } from './useKelvor'
import { cleanThemeName, DEFAULT_THEME_ICON, newThemeId, nextColor as pickNextColor, parseThemes, serializeThemes } from '~/utils/themes'
import type { AgendaTheme } from '~/utils/types'

export function useThemes() {
  const { settings, setSetting } = useKelvor()

  const themes = computed<AgendaTheme[]>(() => parseThemes(settings.value['themes']))
  const byId = computed(() => new Map(themes.value.map((th) => [th.id, th])))

  function themeOf(id: string | null | undefined): AgendaTheme | null {
    if (!id) return null
    return byId.value.get(id) ?? null
  }

  const nextColor = computed(() => pickNextColor(themes.value))

  async function write(list: AgendaTheme[]): Promise<void> {
    await setSetting('themes', serializeThemes(list))
  }

  async function add(input: { name: string; color: string; icon: string }): Promise<AgendaTheme> {
    const theme: AgendaTheme = {
      id: newThemeId(input.name),
      name: cleanThemeName(input.name),
      color: input.color,
      icon: input.icon || DEFAULT_THEME_ICON,
    }
    await write([...themes.value, theme])
    return theme
  }

  async function update(theme: AgendaTheme): Promise<void> {
    const next = themes.value.map((th) =>
      th.id === theme.id ? { ...theme, name: cleanThemeName(theme.name) } : th,
    )
    await write(next)
  }

  async function remove(id: string): Promise<void> {
    await write(themes.value.filter((th) => th.id !== id))
  }

  return { themes, themeOf, nextColor, add, update, remove }
}
