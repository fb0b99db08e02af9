// Reduced motion is read from the system setting at the moment an effect starts.
export function prefersReducedMotion(): boolean {
  return typeof window !== 'undefined' && !!window.matchMedia?.('(prefers-reduced-motion: reduce)').matches
}

// The intro splash hides the whole window until it starts to open. What mounts beneath it meanwhile (the
// page that arrives with the snapshot) would play its entrance unseen, and its fading, blurred layers
// would keep the painter and the compositor busy while the splash's own animation needs them.
let splashCovers = false

export function setSplashCovers(covers: boolean) {
  splashCovers = covers
}

/** Whether an entrance starting now can be seen: motion is welcome and no splash hides the window. */
export function entranceShows(): boolean {
  return !splashCovers && !prefersReducedMotion()
}
