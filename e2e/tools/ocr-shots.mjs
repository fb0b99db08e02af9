// Screenshots of the wizard's photo reading and of the camera dialog (live, with Chromium's fake camera,
// and refused) in the three languages, in the browser preview.
// usage: node e2e/tools/ocr-shots.mjs [output folder]
import { execFileSync } from 'node:child_process'
import { mkdir, mkdtemp, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { chromium } from 'playwright-core'
import { CHROMIUM, CHROMIUM_FLAGS, ROOT, serveStatic, settle } from '../fixtures/browser.mjs'

const out = resolve(process.argv[2] || 'test-results/ocr-shots')
const pictures = await mkdtemp(join(tmpdir(), 'kelvor-ocr-shots-'))
execFileSync('bash', [join(ROOT, 'core/tests/support/make-ocr-pictures.sh'), pictures])
await mkdir(out, { recursive: true })
const server = await serveStatic()

const shots = [
  { name: 'wizard-photo-read', width: 1280, height: 1000, camera: false, async prepare(page) {
    await page.locator('[data-test="photo-file"]').setInputFiles(join(pictures, 'valable.jpg'))
    await page.locator('[data-test="found-dates"]').waitFor({ timeout: 120_000 })
    await page.locator('[data-test="found-dates"]').scrollIntoViewIfNeeded()
  } },
  { name: 'camera-live', width: 1280, height: 900, camera: true, async prepare(page) {
    await page.locator('[data-test="open-camera"]').click()
    await page.locator('[data-test="camera-preview"]').waitFor()
    await page.locator('[data-test="camera-rotate"]').click()
  } },
  { name: 'camera-refused', width: 430, height: 900, camera: false, async prepare(page) {
    await page.locator('[data-test="open-camera"]').click()
    await page.locator('[data-test="camera-error"]').waitFor()
  } },
]

try {
  for (const lang of ['fr', 'en', 'nl']) {
    for (const s of shots) {
      const browser = await chromium.launch({
        executablePath: CHROMIUM, headless: true, args: [...CHROMIUM_FLAGS, '--use-fake-device-for-media-stream'],
      })
      try {
        const context = await browser.newContext({
          locale: 'fr-BE', timezoneId: 'Europe/Brussels', viewport: { width: s.width, height: s.height },
          reducedMotion: 'reduce', permissions: s.camera ? ['camera'] : [],
        })
        const page = await context.newPage()
        await page.addInitScript((l) => localStorage.setItem('kelvor-lang', l), lang)
        await page.goto(`${server.url}/ajouter?kind=eid&demo&nosplash`)
        await page.locator('[data-test="photo-reading"]').waitFor()
        await page.evaluate(() => document.fonts.ready)
        await s.prepare(page)
        await settle(page)
        await page.screenshot({ path: `${out}/${s.name}-${lang}.png` })
      } finally {
        await browser.close()
      }
    }
  }
} finally {
  await server.close()
  await rm(pictures, { recursive: true, force: true })
}
console.log(out)
