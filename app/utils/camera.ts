// The camera dialog's rules that need no camera: turning a picture a quarter turn at a time,
// the rotation kept per camera, the error texts, and the scoring of automatic scans.

import { findDates } from './ocrDates'

export type Rotation = 0 | 90 | 180 | 270

export const ROTATION_KEY_PREFIX = 'kelvor-cam-rot-'

/** The local storage key of a camera's rotation; "defaut" while no camera is chosen. */
export function rotationKey(deviceId: string | null | undefined): string {
  return ROTATION_KEY_PREFIX + (deviceId || 'defaut')
}

/** A stored rotation; anything else than 0, 90, 180 or 270 reads as 0. */
export function parseRotation(value: string | null | undefined): Rotation {
  const n = Number(value)
  return n === 90 || n === 180 || n === 270 ? n : 0
}

export function turned(rotation: number, quarter = 90): Rotation {
  return parseRotation(String((((rotation + quarter) % 360) + 360) % 360))
}

/** The other three rotations tried when scans read nothing, in the order tried. */
export function otherRotations(rotation: Rotation): Rotation[] {
  return [turned(rotation, 90), turned(rotation, 270), turned(rotation, 180)]
}

/**
 * Where a source picture of sw × sh lands when turned by `rotation` about its centre and scaled so that
 * the longer side is at most `maxSide` (never enlarged): the canvas size (width and height swapped at 90
 * and 270 degrees, so nothing is cut) and the canvas transform [a, b, c, d, e, f] under which the source
 * is drawn at (0, 0, sw, sh).
 */
export function rotatedFrame(sw: number, sh: number, rotation: Rotation, maxSide: number) {
  const longer = Math.max(sw, sh)
  const k = longer > maxSide && longer > 0 ? maxSide / longer : 1
  const w = Math.max(1, Math.round(sw * k))
  const h = Math.max(1, Math.round(sh * k))
  const quarter = rotation === 90 || rotation === 270
  const width = quarter ? h : w
  const height = quarter ? w : h
  const rad = (rotation * Math.PI) / 180
  // exact quarter turns, without floating noise
  const cos = Math.round(Math.cos(rad))
  const sin = Math.round(Math.sin(rad))
  const sx = w / sw
  const sy = h / sh
  // translate(width / 2, height / 2) · rotate · translate(−w / 2, −h / 2) · scale(sx, sy)
  const a = cos * sx
  const b = sin * sx
  const c = -sin * sy
  const d = cos * sy
  const e = width / 2 - (cos * w) / 2 + (sin * h) / 2
  const f = height / 2 - (sin * w) / 2 - (cos * h) / 2
  return { width, height, matrix: [a, b, c, d, e, f] as [number, number, number, number, number, number] }
}

/** Where the source point (x, y) lands under a frame's transform. */
export function mapPoint(matrix: readonly number[], x: number, y: number): [number, number] {
  const [a, b, c, d, e, f] = matrix as [number, number, number, number, number, number]
  return [a * x + c * y + e, b * x + d * y + f]
}

/** Draws a video frame or image into `canvas`, turned and scaled as `rotatedFrame` says. */
export function drawRotated(
  canvas: HTMLCanvasElement,
  source: CanvasImageSource,
  sw: number,
  sh: number,
  rotation: Rotation,
  maxSide: number,
): boolean {
  if (!sw || !sh) return false
  const frame = rotatedFrame(sw, sh, rotation, maxSide)
  if (canvas.width !== frame.width) canvas.width = frame.width
  if (canvas.height !== frame.height) canvas.height = frame.height
  const ctx = canvas.getContext('2d')
  if (!ctx) return false
  ctx.setTransform(1, 0, 0, 1, 0, 0)
  ctx.clearRect(0, 0, frame.width, frame.height)
  ctx.setTransform(...frame.matrix)
  ctx.drawImage(source, 0, 0, sw, sh)
  ctx.setTransform(1, 0, 0, 1, 0, 0)
  return true
}

export type CameraFailure = 'denied' | 'missing' | 'other'

export function cameraFailure(name: string | undefined): CameraFailure {
  if (name === 'NotAllowedError' || name === 'SecurityError') return 'denied'
  if (name === 'NotFoundError' || name === 'OverconstrainedError') return 'missing'
  return 'other'
}

/** The French text shown when the camera cannot start; `{error}` is filled by the caller's translator. */
export function cameraFailureText(failure: CameraFailure, phone: boolean): string {
  if (failure === 'denied') {
    return phone
      ? 'Kelvor n’a pas accès à l’appareil photo. Autorisez-le dans les Réglages du téléphone (Kelvor → Appareil photo), puis réessayez.'
      : 'Kelvor n’a pas accès à la caméra. Autorisez-la dans les réglages de votre ordinateur (Confidentialité → Caméra), puis réessayez.'
  }
  if (failure === 'missing') return phone ? 'Aucun appareil photo disponible.' : 'Aucune caméra trouvée sur cet ordinateur.'
  return 'La caméra n’a pas pu démarrer : {error}'
}

/** Letters and digits read. */
export function countAlnum(text: string): number {
  return (String(text ?? '').match(/[\p{L}\p{N}]/gu) ?? []).length
}

/** The distinct dates of a reading, sorted. */
export function distinctDates(text: string): string[] {
  return Array.from(new Set(findDates(text).map((d) => d.date))).sort()
}

/** A reading scored for choosing a rotation: dates weigh far more than letters. */
export function readingScore(text: string): number {
  return 100 * distinctDates(text).length + countAlnum(text)
}

/** A reading counts as empty when it finds no date and fewer than 8 letters and digits. */
export function isEmptyReading(text: string): boolean {
  return distinctDates(text).length === 0 && countAlnum(text) < 8
}

/** The best of the readings at other rotations (first one on a tie) when its score reaches 12. */
export function bestRotation<T extends { rotation: Rotation; text: string }>(readings: T[]): T | null {
  let best: T | null = null
  let bestScore = -1
  for (const r of readings) {
    const score = readingScore(r.text)
    if (score > bestScore) {
      best = r
      bestScore = score
    }
  }
  return best && bestScore >= 12 ? best : null
}
