import { describe, expect, it } from 'vitest'
import { nextFocusIndex } from '~/utils/focus'

describe('nextFocusIndex', () => {
  it.each([
    // count, current, back, expected
    [0, -1, false, -1],
    [0, -1, true, -1],
    [3, -1, false, 0], // from the dialog itself (or outside it) Tab enters at the first control
    [3, -1, true, 2], // and Shift+Tab at the last
    [3, 0, false, 1],
    [3, 2, false, 0], // wraps forward
    [3, 0, true, 2], // wraps backward
    [3, 1, true, 0],
    [1, 0, false, 0],
    [1, 0, true, 0],
    [3, 7, false, 0], // a stale index counts as outside
  ])('%i controls, on %i, back %s → %i', (count, current, back, want) => {
    expect(nextFocusIndex(count, current, back)).toBe(want)
  })
})
