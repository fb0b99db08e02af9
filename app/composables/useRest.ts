// The interface's one rest watch (see utils/rest): the shared state `awake`, the class "at-rest" on the
// document root that pauses every CSS animation, and `wake` for components whose content changed. Some
// time into each rest, and after each frame drawn at rest, the window's unused memory goes back to the
// system.
import { readonly, ref } from 'vue'
import { isDesktop, listen, releaseMemory } from '~/utils/bridge'
import { createRestWatch, releaseAtRest, type RestClock, type RestRelease, type RestWatch } from '~/utils/rest'

const awake = ref(true)
let watch: RestWatch | null = null
let release: RestRelease | null = null

function install(): RestWatch {
  const clock: RestClock = { now: () => performance.now(), set: (fn, ms) => window.setTimeout(fn, ms), clear: (h) => window.clearTimeout(h as number) }
  release = releaseAtRest(clock, releaseMemory)
  const made = createRestWatch(clock, (value) => {
    awake.value = value
    document.documentElement.classList.toggle('at-rest', !value)
    release?.change(value)
  })
  const activity = () => made.input('activity')
  const options = { passive: true, capture: true }
  for (const name of ['pointermove', 'pointerdown', 'keydown', 'wheel', 'touchstart']) {
    window.addEventListener(name, activity, options)
  }
  window.addEventListener('focus', () => made.input('focus'))
  window.addEventListener('blur', () => made.input('blur'))
  document.addEventListener('visibilitychange', () =>
    made.input(document.visibilityState === 'hidden' ? 'document-hidden' : 'document-visible'),
  )
  if (document.visibilityState === 'hidden') made.input('document-hidden')
  if (!document.hasFocus()) made.input('blur')
  // The desktop shell says when its window is hidden to the tray or minimised, which the page cannot
  // always tell on its own.
  if (isDesktop) {
    listen('window-visibility', (payload) => {
      const shown = !!(payload && typeof payload === 'object' && (payload as { visible?: unknown }).visible)
      made.input(shown ? 'shell-visible' : 'shell-hidden')
    })
  }
  return made
}

export function useRest() {
  if (!watch && typeof window !== 'undefined') watch = install()
  return {
    awake: readonly(awake),
    // Something on screen changed: animate again for a while.
    wake: () => watch?.input('activity'),
    visible: () => watch?.visible ?? true,
    // A frame was drawn at rest: the memory it used goes back to the system a little later.
    drewAtRest: () => release?.drew(),
  }
}
