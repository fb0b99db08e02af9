// The interface's language is known before anything renders: its dictionary is in place before the app
// mounts (the plugins after this one start meanwhile). Should it fail to arrive, the texts read in French.
import { loadDictionary } from '~/utils/i18n'

export default defineNuxtPlugin({
  name: 'kelvor-dictionary',
  parallel: true,
  async setup() {
    await loadDictionary().catch(() => {})
  },
})
