// Reduced motion is read from the system setting at the moment an effect starts.
import { readonly, shallowRef } from 'vue'

export function prefersReducedMotion(): boolean {
  return typeof window !== 'undefined' && !!window.matchMedia?.('(prefers-reduced-motion: reduce)').matches
}

// The intro splash hides the whole window until it starts to open. What mounts beneath it meanwhile (the
// page that arrives with the snapshot) would animate unseen: its fading, blurred layers and the clock's
// frames would keep the painter, the compositor and the processor busy while the splash's own animation
// needs them.
const covers = shallowRef(false)

/** Whether the intro splash hides the whole window now. */
export const splashCovers = readonly(covers)

export function setSplashCovers(value: boolean) {
  covers.value = value
}

/** Whether an entrance starting now can be seen: motion is welcome and no splash hides the window. */
export function entranceShows(): boolean {
  return !covers.value && !prefersReducedMotion()
}
