// The clock scene's reflection map, filtered ahead of time (scripts/bake-reflections.mjs) instead of at
// every visit to the home page. The file:
//   "KRM1", then the face size of the sharpest level and the number of levels (32-bit little-endian);
//   then, raw-deflated, each level from the sharpest, each of its six cube faces in GL order, each face's
//   rows from the first, each texel as RGBE (three mantissas and an exponent biased by 128, a byte each),
//   every byte stored as its difference (mod 256) from the gradient prediction left + up - up-left of
//   the same byte in the neighbouring texels (0 outside the face).
// Decoded, every face of every level is RGBA half floats, ready for a cube texture.

const MAGIC = 'KRM1'
const HEADER_BYTES = 12
// The file shipped is a few hundred KiB and decodes to about 2 MiB; anything beyond these is not ours.
const MAX_FILE_BYTES = 4 << 20
const MAX_SIZE = 1024

export interface ReflectionLevel {
  size: number
  // Six faces, each `size * size * 4` half floats (RGBA).
  faces: Uint16Array[]
}

/** The half-precision bits of `m / 256 * 2^exp`, for 0 <= m < 256. */
export function rgbeToHalf(m: number, exp: number): number {
  if (m === 0) return 0
  const lead = 31 - Math.clz32(m)
  const biased = exp - 8 + lead + 15
  if (biased >= 31) return 0x7bff // beyond the half range: the largest finite value
  if (biased <= 0) return Math.round(m * 2 ** (exp - 8 + 24)) // a subnormal, counted in 2^-24
  return (biased << 10) | ((m << (10 - lead)) & 0x3ff)
}

function levelSizes(size: number, count: number): number[] {
  const isPowerOfTwo = size > 0 && (size & (size - 1)) === 0
  if (!isPowerOfTwo || size > MAX_SIZE || count < 1 || size >> (count - 1) < 1) throw new Error('reflection map: bad header')
  return Array.from({ length: count }, (_, lod) => size >> lod)
}

// The inflated body's length: six faces of RGBE texels per level.
function bodyBytes(sizes: number[]): number {
  return sizes.reduce((n, s) => n + 6 * s * s * 4, 0)
}

/** Undoes the prediction and the RGBE packing of the inflated body. */
export function decodeReflectionBody(body: Uint8Array, size: number, count: number): ReflectionLevel[] {
  const sizes = levelSizes(size, count)
  if (body.length !== bodyBytes(sizes)) throw new Error('reflection map: wrong length')
  const bytes = new Uint8Array(body) // the prediction is undone in place, on a copy
  const ONE = 0x3c00
  let at = 0
  return sizes.map((s) => {
    const row = s * 4
    const faces: Uint16Array[] = []
    for (let face = 0; face < 6; face++) {
      const out = new Uint16Array(s * s * 4)
      for (let y = 0; y < s; y++) {
        for (let x = 0; x < s; x++) {
          const i = at + y * row + x * 4
          for (let c = 0; c < 4; c++) {
            const left = x ? bytes[i + c - 4]! : 0
            const up = y ? bytes[i + c - row]! : 0
            const upLeft = x && y ? bytes[i + c - row - 4]! : 0
            bytes[i + c] = (bytes[i + c]! + left + up - upLeft) & 255
          }
          const exp = bytes[i + 3]! - 128
          const o = (y * s + x) * 4
          out[o] = rgbeToHalf(bytes[i]!, exp)
          out[o + 1] = rgbeToHalf(bytes[i + 1]!, exp)
          out[o + 2] = rgbeToHalf(bytes[i + 2]!, exp)
          out[o + 3] = ONE
        }
      }
      faces.push(out)
      at += s * row
    }
    return { size: s, faces }
  })
}

async function inflateRaw(bytes: Uint8Array, limit: number): Promise<Uint8Array> {
  const stream = new Blob([bytes.slice()]).stream().pipeThrough(new DecompressionStream('deflate-raw'))
  const reader = stream.getReader()
  const parts: Uint8Array[] = []
  let total = 0
  for (;;) {
    const { done, value } = await reader.read()
    if (done) break
    total += value.length
    if (total > limit) {
      await reader.cancel()
      throw new Error('reflection map: too large')
    }
    parts.push(value)
  }
  const out = new Uint8Array(total)
  let at = 0
  for (const part of parts) {
    out.set(part, at)
    at += part.length
  }
  return out
}

/** Reads a reflection map file (see the top of this file). Throws on anything that is not one. */
export async function decodeReflections(file: Uint8Array): Promise<ReflectionLevel[]> {
  if (file.length < HEADER_BYTES || file.length > MAX_FILE_BYTES) throw new Error('reflection map: bad size')
  if (String.fromCharCode(...file.subarray(0, 4)) !== MAGIC) throw new Error('reflection map: not one')
  const view = new DataView(file.buffer, file.byteOffset, file.byteLength)
  const size = view.getUint32(4, true)
  const count = view.getUint32(8, true)
  const body = await inflateRaw(file.subarray(HEADER_BYTES), bodyBytes(levelSizes(size, count)))
  return decodeReflectionBody(body, size, count)
}

/** Fetches and reads the reflection map at `url`. */
export async function loadReflections(url: string): Promise<ReflectionLevel[]> {
  const response = await fetch(url)
  if (!response.ok) throw new Error(`reflection map: ${response.status}`)
  return decodeReflections(new Uint8Array(await response.arrayBuffer()))
}
