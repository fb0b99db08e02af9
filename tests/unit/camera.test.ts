import { describe, expect, it } from 'vitest'
import {
  bestRotation, cameraFailure, cameraFailureText, countAlnum, distinctDates, isEmptyReading, mapPoint, otherRotations,
  parseRotation, rotatedFrame, rotationKey, turned, type Rotation,
} from '~/utils/camera'

// A synthetic frame of 4 × 3 pixels whose corners are marked A (top left), B (top right), C (bottom
// right) and D (bottom left), drawn through the frame transform by sampling each canvas pixel's centre.
const SOURCE = ['A..B', '....', 'D..C']

function render(rotation: Rotation, scale = 1): string[] {
  const sw = 4 * scale
  const sh = 3 * scale
  const frame = rotatedFrame(sw, sh, rotation, 10_000)
  const [a, b, c, d, e, f] = frame.matrix
  const det = a * d - b * c
  const rows: string[] = []
  for (let y = 0; y < frame.height; y++) {
    let row = ''
    for (let x = 0; x < frame.width; x++) {
      // inverse of the canvas transform
      const px = x + 0.5 - e
      const py = y + 0.5 - f
      const sx = (d * px - c * py) / det
      const sy = (-b * px + a * py) / det
      const inside = sx >= 0 && sy >= 0 && sx < sw && sy < sh
      row += inside ? SOURCE[Math.floor(sy / scale)]![Math.floor(sx / scale)]! : '#'
    }
    rows.push(row)
  }
  return rows
}

describe('rotated frames', () => {
  it.each([
    [0, ['A..B', '....', 'D..C']],
    [90, ['D.A', '...', '...', 'C.B']],
    [180, ['C..D', '....', 'B..A']],
    [270, ['B.C', '...', '...', 'A.D']],
  ] as const)('%i degrees turns about the centre, swaps the sides at a quarter turn and cuts nothing', (rotation, expected) => {
    expect(render(rotation)).toEqual(expected)
  })

  it.each([
    [1920, 1080, 0, 1280, 1280, 720],
    [1920, 1080, 90, 1280, 720, 1280],
    [1920, 1080, 270, 4000, 1080, 1920],
    [640, 480, 180, 1600, 640, 480],
    [3000, 4000, 90, 1600, 1600, 1200],
  ] as const)('%i × %i at %i degrees, longer side at most %i: %i × %i', (sw, sh, rotation, max, width, height) => {
    const frame = rotatedFrame(sw, sh, rotation, max)
    expect([frame.width, frame.height]).toEqual([width, height])
    // the four source corners land on the four canvas corners
    const corners = [[0, 0], [sw, 0], [sw, sh], [0, sh]].map(([x, y]) => mapPoint(frame.matrix, x!, y!).map((v) => Math.round(v)))
    expect(new Set(corners.map((p) => p.join(',')))).toEqual(new Set(['0,0', `${width},0`, `${width},${height}`, `0,${height}`]))
  })
})

describe('rotation per camera', () => {
  it.each([
    [null, 'kelvor-cam-rot-defaut'],
    ['', 'kelvor-cam-rot-defaut'],
    ['abc', 'kelvor-cam-rot-abc'],
  ])('%j → %s', (id, key) => {
    expect(rotationKey(id)).toBe(key)
  })
  it.each([
    ['90', 90], ['270', 270], ['180', 180], ['0', 0], [null, 0], ['45', 0], ['abc', 0], ['360', 0],
  ] as const)('stored %j reads %i', (stored, rotation) => {
    expect(parseRotation(stored)).toBe(rotation)
  })
  it('turns by quarters and tries the other rotations in order', () => {
    expect([turned(0), turned(90), turned(180), turned(270)]).toEqual([90, 180, 270, 0])
    expect(otherRotations(90)).toEqual([180, 0, 270])
  })
})

describe('camera failures', () => {
  it.each([
    ['NotAllowedError', 'denied'], ['SecurityError', 'denied'], ['NotFoundError', 'missing'],
    ['OverconstrainedError', 'missing'], ['NotReadableError', 'other'], [undefined, 'other'],
  ] as const)('%s is %s', (name, failure) => {
    expect(cameraFailure(name)).toBe(failure)
  })
  it('words the failure for a phone and for a computer', () => {
    expect(cameraFailureText('missing', true)).toBe('Aucun appareil photo disponible.')
    expect(cameraFailureText('missing', false)).toBe('Aucune caméra trouvée sur cet ordinateur.')
    expect(cameraFailureText('denied', false)).toContain('Confidentialité → Caméra')
    expect(cameraFailureText('other', false)).toBe('La caméra n’a pas pu démarrer : {error}')
  })
})

describe('scan readings', () => {
  it('counts letters and digits and sorts distinct dates', () => {
    expect(countAlnum('Été 2030 — ok!')).toBe(9)
    expect(distinctDates('12/03/2031 01.02.2029\n12/03/2031')).toEqual(['2029-02-01', '2031-03-12'])
    expect(isEmptyReading('ab 12')).toBe(true)
    expect(isEmptyReading('abcd 1234')).toBe(false)
    expect(isEmptyReading('1/2/30')).toBe(false)
  })
  it.each([
    ['none scores 12', [{ rotation: 90, text: 'abc' }, { rotation: 270, text: 'defghijk' }], null],
    ['letters at 12', [{ rotation: 90, text: 'abcdefghijkl' }, { rotation: 270, text: 'x' }], 90],
    ['a date wins', [{ rotation: 90, text: 'abcdefghijklmnopqrstuvwxyz' }, { rotation: 180, text: '1/2/30' }], 180],
    ['first on a tie', [{ rotation: 270, text: 'abcdefghijklm' }, { rotation: 180, text: 'nopqrstuvwxyz' }], 270],
  ] as const)('%s', (_name, readings, rotation) => {
    expect(bestRotation(readings as unknown as { rotation: Rotation; text: string }[])?.rotation ?? null).toBe(rotation)
  })
})
