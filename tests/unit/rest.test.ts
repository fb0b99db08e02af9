import { describe, expect, it } from 'vitest'
import { createRestWatch, releaseAtRest, RELEASE_AFTER_MS, REST_AFTER_MS, REST_UNFOCUSED_MS, type RestInput } from '~/utils/rest'

// A hand-driven clock: timers fire when time is moved past them.
function manualClock() {
  let now = 0
  let next = 1
  const timers = new Map<number, { at: number; fn: () => void }>()
  return {
    now: () => now,
    set(fn: () => void, ms: number) {
      const id = next++
      timers.set(id, { at: now + ms, fn })
      return id
    },
    clear(h: unknown) {
      timers.delete(h as number)
    },
    advance(ms: number) {
      const end = now + ms
      for (;;) {
        const due = [...timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0]
        if (!due) break
        timers.delete(due[0])
        now = due[1].at
        due[1].fn()
      }
      now = end
    },
    pending: () => timers.size,
  }
}

type Step = [number, RestInput | null, boolean]

describe('rest watch', () => {
  // Each case: steps of [ms to wait, input then given (or none), awake expected after it].
  const cases: Array<{ name: string; steps: Step[] }> = [
    { name: 'rests after the quiet time', steps: [[REST_AFTER_MS - 1, null, true], [1, null, false]] },
    {
      name: 'input postpones the rest and wakes it again',
      steps: [[REST_AFTER_MS - 100, 'activity', true], [REST_AFTER_MS - 1, null, true], [1, null, false], [5000, 'activity', true], [REST_AFTER_MS, null, false]],
    },
    { name: 'hidden rests at once; shown again wakes', steps: [[10, 'document-hidden', false], [60_000, 'activity', false], [0, 'document-visible', true]] },
    {
      name: 'the shell hiding the window to the tray rests it whatever the page thinks',
      steps: [[10, 'shell-hidden', false], [0, 'document-visible', false], [0, 'shell-visible', true], [REST_AFTER_MS, null, false]],
    },
    {
      name: 'without the focus it rests sooner; the focus back wakes it',
      steps: [[1000, 'blur', true], [REST_UNFOCUSED_MS - 1001, null, true], [1, null, false], [3000, 'focus', true], [REST_AFTER_MS - 1, null, true], [1, null, false]],
    },
    { name: 'losing the focus long after the last input rests at once', steps: [[REST_UNFOCUSED_MS + 10, 'blur', false]] },
  ]

  for (const c of cases) {
    it(c.name, () => {
      const clock = manualClock()
      const changes: boolean[] = []
      const watch = createRestWatch(clock, (awake) => changes.push(awake))
      expect(watch.awake).toBe(true)
      c.steps.forEach(([ms, input, awake], i) => {
        clock.advance(ms)
        if (input) watch.input(input)
        expect(watch.awake, `step ${i}`).toBe(awake)
      })
      // Told only of real changes, alternating.
      changes.forEach((v, i) => expect(v).toBe(i % 2 === 1))
    })
  }

  it('keeps no timer while at rest, and one at most while awake', () => {
    const clock = manualClock()
    const watch = createRestWatch(clock, () => {})
    for (let i = 0; i < 50; i++) watch.input('activity')
    expect(clock.pending()).toBe(1)
    clock.advance(REST_AFTER_MS)
    expect(watch.awake).toBe(false)
    expect(clock.pending()).toBe(0)
    watch.input('document-hidden')
    expect(clock.pending()).toBe(0)
  })
})

describe('memory released at rest', () => {
  // Each case: steps after a wait (the interface wakes, rests, or draws a frame); how many releases
  // follow once everything settles.
  type Event = boolean | 'drew'
  const cases: Array<{ name: string; steps: Array<[number, Event]>; releases: number }> = [
    { name: 'one release some time into a rest', steps: [[0, false]], releases: 1 },
    { name: 'none when the interface wakes before', steps: [[0, false], [RELEASE_AFTER_MS - 1, true]], releases: 0 },
    { name: 'one per rest', steps: [[0, false], [RELEASE_AFTER_MS, true], [10, false], [RELEASE_AFTER_MS + 5, true]], releases: 2 },
    { name: 'a wake cancels only its own rest', steps: [[0, false], [100, true], [100, false]], releases: 1 },
    { name: 'a frame drawn at rest is followed by one more', steps: [[0, false], [60_000, 'drew'], [60_000, 'drew']], releases: 3 },
    { name: 'a frame drawn before the release moves it later', steps: [[0, false], [RELEASE_AFTER_MS - 1, 'drew'], [RELEASE_AFTER_MS - 1, true]], releases: 0 },
    { name: 'frames drawn while awake release nothing', steps: [[0, 'drew'], [10, 'drew']], releases: 0 },
  ]

  for (const c of cases) {
    it(c.name, () => {
      const clock = manualClock()
      let releases = 0
      const release = releaseAtRest(clock, () => releases++)
      for (const [ms, event] of c.steps) {
        clock.advance(ms)
        if (event === 'drew') release.drew()
        else release.change(event)
      }
      clock.advance(60_000)
      expect(releases).toBe(c.releases)
      expect(clock.pending()).toBe(0)
    })
  }
})
