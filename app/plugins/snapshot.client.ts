// The desktop window asks the core for its snapshot before the interface mounts (see useKelvor).
import { askFirstSnapshot } from '~/composables/useKelvor'
import { isDesktop } from '~/utils/bridge'

export default defineNuxtPlugin(() => {
  if (isDesktop) askFirstSnapshot()
})
