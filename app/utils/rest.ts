// When the interface may rest. Motion that only decorates (the vault's sway and dust, the ambient
// light and orbs, shimmering text) runs while the user is around and stops once nothing has happened
// for a while, at once when the window is hidden (document hidden, minimised or sent to the tray), and
// sooner when the window has lost the focus. Any input, the focus or the window coming back wakes it.

export const REST_AFTER_MS = 8000
export const REST_UNFOCUSED_MS = 2500

export type RestInput = 'activity' | 'focus' | 'blur' | 'document-visible' | 'document-hidden' | 'shell-visible' | 'shell-hidden'

export interface RestClock {
  now(): number
  set(fn: () => void, ms: number): unknown
  clear(handle: unknown): void
}

export interface RestWatch {
  readonly awake: boolean
  readonly visible: boolean
  input(kind: RestInput): void
}

export function createRestWatch(clock: RestClock, onChange: (awake: boolean) => void): RestWatch {
  let awake = true
  let documentVisible = true
  let shellVisible = true
  let focused = true
  let lastActivity = clock.now()
  let timer: unknown = null

  const visible = () => documentVisible && shellVisible
  const quiet = () => (focused ? REST_AFTER_MS : REST_UNFOCUSED_MS)

  function set(next: boolean) {
    if (next === awake) return
    awake = next
    onChange(next)
  }

  function disarm() {
    if (timer !== null) clock.clear(timer)
    timer = null
  }

  // One timer at a time; activity only moves the time stamp, and the timer looks at it when it fires.
  function arm(ms: number) {
    disarm()
    timer = clock.set(check, Math.max(0, ms))
  }

  function check() {
    disarm()
    if (!visible()) return set(false)
    const left = lastActivity + quiet() - clock.now()
    if (left > 0) arm(left)
    else set(false)
  }

  function wake() {
    lastActivity = clock.now()
    if (!visible()) return
    set(true)
    if (timer === null) arm(quiet())
  }

  arm(quiet())

  return {
    get awake() {
      return awake
    },
    get visible() {
      return visible()
    },
    input(kind: RestInput) {
      switch (kind) {
        case 'activity':
          return wake()
        case 'focus':
          focused = true
          return wake()
        case 'blur':
          focused = false
          if (awake) check()
          return
        case 'document-visible':
          documentVisible = true
          return wake()
        case 'shell-visible':
          shellVisible = true
          return wake()
        case 'document-hidden':
          documentVisible = false
          disarm()
          return set(false)
        case 'shell-hidden':
          shellVisible = false
          disarm()
          return set(false)
      }
    },
  }
}

// Some time into a rest, the window's memory that is no longer used can be handed back to the system:
// once per rest, and once more after each frame drawn at rest (the clock's hands, once a minute), never
// when the interface wakes before. The wait lets what was let go be freed first: the layers of the
// animations the rest stopped, and the textures of the last frame, which the window's compositor keeps
// for a few seconds in case they are drawn again.
export const RELEASE_AFTER_MS = 6000

export interface RestRelease {
  change(awake: boolean): void
  drew(): void
}

export function releaseAtRest(clock: RestClock, release: () => void): RestRelease {
  let resting = false
  let timer: unknown = null
  const arm = () => {
    if (timer !== null) clock.clear(timer)
    timer = resting
      ? clock.set(() => {
          timer = null
          release()
        }, RELEASE_AFTER_MS)
      : null
  }
  return {
    change(awake) {
      resting = !awake
      arm()
    },
    drew() {
      if (resting) arm()
    },
  }
}
