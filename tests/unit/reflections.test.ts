import { readFileSync } from 'node:fs'
import { deflateRawSync } from 'node:zlib'
import { describe, expect, it } from 'vitest'
import { decodeReflectionBody, decodeReflections, rgbeToHalf } from '~/utils/reflections'

const ONE = 0x3c00

function file(size: number, levels: number, body: Uint8Array, magic = 'KRM1'): Uint8Array {
  const header = Buffer.alloc(12)
  header.write(magic, 0, 'ascii')
  header.writeUInt32LE(size, 4)
  header.writeUInt32LE(levels, 8)
  return new Uint8Array(Buffer.concat([header, deflateRawSync(body)]))
}

// A 2 px map of two levels (2 px, 1 px): the first face of the sharp level holds, row by row, red at
// 1.0, 0.5, 1.25 and 1.75 (mantissas 128, 64, 160, 224 under exponent 1), stored as differences from
// the gradient prediction; every other face is black.
function twoPixelBody(): Uint8Array {
  const body = new Uint8Array(6 * 2 * 2 * 4 + 6 * 4)
  body.set([128, 0, 0, 129, /* 64 - 128 */ 192, 0, 0, 0, /* 160 - 128 */ 32, 0, 0, 0, /* 224 - (160 + 64 - 128) */ 128, 0, 0, 0])
  return body
}

describe('reflection map', () => {
  it.each([
    ['zero', 0, 5, 0],
    ['one', 128, 1, 0x3c00],
    ['one and a half', 192, 1, 0x3e00],
    ['a large value', 172, 6, 0x5160], // 43
    ['the smallest normal', 128, -13, 0x0400],
    ['a subnormal', 128, -19, 16], // 2^-20
    ['beyond the half range', 255, 20, 0x7bff],
  ])('turns RGBE into half floats: %s', (_, m, exp, half) => {
    expect(rgbeToHalf(m, exp)).toBe(half)
  })

  it('undoes the prediction across a face and reads every level', async () => {
    const levels = await decodeReflections(file(2, 2, twoPixelBody()))
    expect(levels.map((l) => l.size)).toEqual([2, 1])
    expect(levels.map((l) => l.faces.length)).toEqual([6, 6])
    expect([...levels[0]!.faces[0]!]).toEqual([0x3c00, 0, 0, ONE, 0x3800, 0, 0, ONE, 0x3d00, 0, 0, ONE, 0x3f00, 0, 0, ONE])
    expect([...levels[0]!.faces[5]!]).toEqual([0, 0, 0, ONE, 0, 0, 0, ONE, 0, 0, 0, ONE, 0, 0, 0, ONE])
    expect([...levels[1]!.faces[3]!]).toEqual([0, 0, 0, ONE])
  })

  it.each([
    ['another magic', () => file(2, 2, twoPixelBody(), 'PNG!')],
    ['a size that is not a power of two', () => file(3, 1, new Uint8Array(6 * 9 * 4))],
    ['more levels than the size allows', () => file(2, 3, twoPixelBody())],
    ['a short body', () => file(2, 2, twoPixelBody().subarray(8))],
    ['a body longer than the levels', () => file(2, 2, new Uint8Array(twoPixelBody().length + 1))],
    ['a stream cut short', () => file(2, 2, twoPixelBody()).subarray(0, 20)],
    ['a header alone', () => file(2, 2, twoPixelBody()).subarray(0, 8)],
  ])('refuses %s', async (_, make) => {
    await expect(decodeReflections(make())).rejects.toThrow()
  })

  it('stops inflating once the body outgrows its levels', async () => {
    await expect(decodeReflections(file(2, 2, new Uint8Array(1 << 20)))).rejects.toThrow('too large')
  })

  it('refuses a body that does not match its levels', () => {
    expect(() => decodeReflectionBody(new Uint8Array(10), 2, 2)).toThrow('wrong length')
  })

  it('ships a map of six levels from 256 px, lit everywhere and brightest at its lights', async () => {
    const levels = await decodeReflections(new Uint8Array(readFileSync('app/assets/reflections/room.bin')))
    expect(levels.map((l) => l.size)).toEqual([256, 128, 64, 32, 16, 8])
    // The roughest level averages the whole room: no texel of it is black or beyond the brightest light.
    const rough = levels[5]!.faces.flatMap((f) => [...f].filter((_, i) => i % 4 !== 3))
    expect(Math.min(...rough)).toBeGreaterThan(0)
    // The sharpest level sees the room's lights themselves, brighter than 1.
    const sharpest = Math.max(...levels[0]!.faces.map((f) => f.reduce((m, v, i) => (i % 4 === 3 ? m : Math.max(m, v)), 0)))
    expect(sharpest).toBeGreaterThan(ONE)
    expect(sharpest).toBeLessThan(0x7bff)
  })
})
