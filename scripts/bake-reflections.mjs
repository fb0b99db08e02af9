// Bakes the clock scene's reflection map once, so that the home page does not filter it at every visit
// (on software rendering the filtering held the page still for about two seconds).
//   node scripts/bake-reflections.mjs   (after npm ci; Debian's chromium)
// In a headless chromium it filters three's studio room with PMREMGenerator, reads every face of every
// level back and writes app/assets/reflections/room.bin (the format is described in
// app/utils/reflections.ts). Then it lights gold spheres once with the map just filtered and once with
// the file read back through the app's own decoder, and fails unless the two pictures match.
import { readFile, writeFile, mkdir } from 'node:fs/promises'
import { dirname, join } from 'node:path'
import { deflateRawSync } from 'node:zlib'
import { transform } from 'esbuild'
import { launchBrowser, serveStatic, ROOT } from '../e2e/fixtures/browser.mjs'

const OUT = join(ROOT, 'app', 'assets', 'reflections', 'room.bin')
// The blur, in radians, applied to the room before the filtering.
const SIGMA = 0.035
// How close the two pictures must be, in steps of 255 per channel: on average, and in all but a few
// values. RGBE keeps 8 bits of mantissa where the live map has 10, and the filtering samples the
// mirrored room along a pattern that is not mirrored itself, which shows on the sharp edges of the
// mirror-like sphere. A map read the wrong way round is off by about 4 on average, with a tenth of the
// values more than 6 apart.
const MEAN_DIFFERENCE = 0.5
const CLOSE = 6
const FEW = 0.005

const PAGE = `<!doctype html><meta charset="utf-8">
<script type="importmap">{ "imports": {
  "three": "/build/three.module.js",
  "three/addons/": "/examples/jsm/"
} }</script>
<script type="module">
import * as THREE from 'three'
import { RoomEnvironment } from 'three/addons/environments/RoomEnvironment.js'
import { decodeReflections } from '/reflections.js'
Object.assign(window, { THREE, RoomEnvironment, decodeReflections, ready: true })
</script>`

/** Packs linear RGB as RGBE: three mantissas and a shared exponent biased by 128, a byte each. */
function packRgbe(r, g, b, out, at) {
  const m = Math.max(r, g, b)
  if (!(m > 2 ** -100)) {
    out.fill(0, at, at + 4)
    return
  }
  const e = Math.ceil(Math.log2(m * (256 / 255.5)))
  const scale = 2 ** (8 - e)
  out[at] = Math.min(255, Math.round(r * scale))
  out[at + 1] = Math.min(255, Math.round(g * scale))
  out[at + 2] = Math.min(255, Math.round(b * scale))
  out[at + 3] = e + 128
}

/** Replaces each byte of a face by its difference from the gradient prediction (see the decoder). */
function predict(face, size) {
  const row = size * 4
  const out = new Uint8Array(face.length)
  for (let i = 0; i < face.length; i++) {
    const x = (i % row) >> 2
    const y = Math.floor(i / row)
    const left = x ? face[i - 4] : 0
    const up = y ? face[i - row] : 0
    const upLeft = x && y ? face[i - row - 4] : 0
    out[i] = (face[i] - (left + up - upLeft)) & 255
  }
  return out
}

function encode(levels) {
  const parts = []
  for (const { size, faces } of levels) {
    for (const face of faces) {
      const packed = new Uint8Array(size * size * 4)
      for (let i = 0; i < face.length; i += 4) packRgbe(face[i], face[i + 1], face[i + 2], packed, i)
      parts.push(predict(packed, size))
    }
  }
  const header = Buffer.alloc(12)
  header.write('KRM1', 0, 'ascii')
  header.writeUInt32LE(levels[0].size, 4)
  header.writeUInt32LE(levels.length, 8)
  return Buffer.concat([header, deflateRawSync(Buffer.concat(parts), { level: 9 })])
}

const decoder = await transform(await readFile(join(ROOT, 'app', 'utils', 'reflections.ts'), 'utf8'), { loader: 'ts' })
const server = await serveStatic(join(ROOT, 'node_modules', 'three'))
const browser = await launchBrowser({ webgl: true })
try {
  const page = await browser.newPage({ viewport: { width: 480, height: 480 } })
  page.on('pageerror', (e) => console.error(e))
  await page.route('**/bake.html', (route) => route.fulfill({ body: PAGE, contentType: 'text/html' }))
  await page.route('**/reflections.js', (route) => route.fulfill({ body: decoder.code, contentType: 'text/javascript' }))
  await page.goto(`${server.url}/bake.html`)
  await page.waitForFunction(() => window.ready === true)

  const levels = await page.evaluate((sigma) => {
    const { THREE } = window
    const renderer = new THREE.WebGLRenderer({ preserveDrawingBuffer: true })
    window.renderer = renderer
    const pmrem = new THREE.PMREMGenerator(renderer)
    // three looks a cube texture given as pictures up mirrored along x, unlike the render target the
    // generator fills: the room is filtered mirrored, so that the file reads the right way round.
    const room = new window.RoomEnvironment()
    room.scale.x = -1
    const mirrored = pmrem.fromScene(room, sigma)
    room.scale.x = 1
    window.live = pmrem.fromScene(room, sigma).texture
    const gl = renderer.getContext()
    const out = []
    for (let lod = 0; lod < mirrored.texture.mipmaps.length; lod++) {
      const size = mirrored.width >> lod
      const faces = []
      for (let face = 0; face < 6; face++) {
        renderer.setRenderTarget(mirrored, face, lod)
        const pixels = new Float32Array(size * size * 4)
        gl.readPixels(0, 0, size, size, gl.RGBA, gl.FLOAT, pixels)
        faces.push(Array.from(pixels))
      }
      out.push({ size, faces })
    }
    renderer.setRenderTarget(null)
    return out
  }, SIGMA)

  const file = encode(levels)
  const [largest, mean, apart] = await page.evaluate(async ([bytes, CLOSE]) => {
    const { THREE, renderer, live } = window
    const decoded = await window.decodeReflections(new Uint8Array(bytes))
    const images = [0, 1, 2, 3, 4, 5].map((f) => ({
      width: decoded[0].size,
      height: decoded[0].size,
      mipmaps: decoded.map((l) => ({ data: l.faces[f], width: l.size, height: l.size })),
    }))
    const baked = new THREE.CompressedCubeTexture(images, THREE.RGBAFormat, THREE.HalfFloatType)
    baked.isPMREMTexture = true
    baked.colorSpace = THREE.LinearSRGBColorSpace
    baked.needsUpdate = true

    renderer.setSize(240, 240, false)
    renderer.outputColorSpace = THREE.SRGBColorSpace
    renderer.toneMapping = THREE.ACESFilmicToneMapping
    const scene = new THREE.Scene()
    const camera = new THREE.PerspectiveCamera(40, 1, 0.1, 20)
    camera.position.set(0.4, 0.3, 6)
    camera.lookAt(0, 0, 0)
    const spheres = [
      { roughness: 0, clearcoat: 0 },
      { roughness: 0.2, clearcoat: 1, clearcoatRoughness: 0.12 },
      { roughness: 0.55, clearcoat: 0 },
    ]
    spheres.forEach((options, i) => {
      const mesh = new THREE.Mesh(
        new THREE.SphereGeometry(0.8, 64, 32),
        new THREE.MeshPhysicalMaterial({ color: 0xd9b064, metalness: 1, ...options }),
      )
      mesh.position.set((i - 1) * 1.8, (i % 2) * 0.6 - 0.3, 0)
      scene.add(mesh)
    })
    const gl = renderer.getContext()
    const shoot = (texture) => {
      scene.environment = texture
      renderer.render(scene, camera)
      const pixels = new Uint8Array(240 * 240 * 4)
      gl.readPixels(0, 0, 240, 240, gl.RGBA, gl.UNSIGNED_BYTE, pixels)
      return pixels
    }
    const a = shoot(live)
    const b = shoot(baked)
    let worst = 0
    let sum = 0
    let over = 0
    for (let i = 0; i < a.length; i++) {
      if (i % 4 === 3) continue
      const d = Math.abs(a[i] - b[i])
      worst = Math.max(worst, d)
      sum += d
      if (d > CLOSE) over++
    }
    return [worst, sum / (a.length * 0.75), over / (a.length * 0.75)]
  }, [[...file], CLOSE])

  console.log(`baked against live, of 255: mean difference ${mean.toFixed(3)}, ${(apart * 100).toFixed(2)} % of values more than ${CLOSE} apart, largest ${largest}`)
  if (mean > MEAN_DIFFERENCE || apart > FEW) {
    console.error('the baked map does not light the gold as the live one does; nothing written')
    process.exitCode = 1
  } else {
    await mkdir(dirname(OUT), { recursive: true })
    await writeFile(OUT, file)
    console.log(`${OUT}: ${levels.length} levels from ${levels[0].size} px, ${(file.length / 1024).toFixed(0)} KiB`)
  }
} finally {
  await browser.close()
  await server.close()
}
