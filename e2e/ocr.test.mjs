// Reading a date from a photographed document in the add wizard: through the real core's
// recogniser (kelvor-headless), and through the in-page recogniser in the browser preview, which
// loads everything from the app's own origin.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync } from 'node:fs'
import { mkdtemp, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { PUBLIC_DIR, ROOT, launchBrowser, serveStatic } from './fixtures/browser.mjs'
import { openContext } from './fixtures/contexts.mjs'
import { HEADLESS, attachCore, headlessAvailable, startHeadless } from './fixtures/headless.mjs'

const built = existsSync(join(PUBLIC_DIR, 'index.html'))
const NOW = '2026-03-03T10:30:00'

let pictures
async function makePictures() {
  pictures = await mkdtemp(join(tmpdir(), 'kelvor-ocr-'))
  execFileSync('bash', [join(ROOT, 'core/tests/support/make-ocr-pictures.sh'), pictures])
}

async function readPhoto(page, file) {
  await page.locator('[data-test="photo-file"]').setInputFiles(join(pictures, file))
}

describe('reading a date from a photo', { skip: built ? false : 'needs the built interface' }, () => {
  let server
  before(async () => {
    server = await serveStatic()
    await makePictures()
  })
  after(async () => {
    await server?.close()
    if (pictures) await rm(pictures, { recursive: true, force: true })
  })

  it('the wizard reads the date of each document through the core and picks the one the question asks for',
    { skip: headlessAvailable() ? false : `needs ${HEADLESS}`, timeout: 1_200_000 }, async () => {
      const core = await startHeadless({ now: NOW })
      const session = await openContext({ reducedMotion: 'reduce' })
      try {
        assert.equal((await core.send('set_setting', { key: 'onboarded', value: '1' })).ok, true)
        const page = await session.context.newPage()
        await attachCore(page, core)
        const cases = [
          // identity card: the end of validity, not the issue date on the next line
          ['eid', 'valable.jpg', ['2031-03-12', '2021-03-12']],
          ['permis', 'geldig.jpg', ['2029-02-01']],
          ['passeport', 'expiry.jpg', ['2030-06-05']],
          // warranty: the purchase date of the invoice
          ['garantie', 'facture.jpg', ['2025-11-14']],
        ]
        for (const [kind, file, dates] of cases) {
          await page.goto(`${server.url}/ajouter?kind=${kind}&nosplash`)
          await page.locator('[data-test="photo-reading"]').waitFor()
          await readPhoto(page, file)
          const chips = page.locator('[data-test="found-dates"] [data-date]')
          await chips.first().or(page.getByText('Aucune date trouvée')).first().waitFor({ timeout: 300_000 })
          assert.deepEqual(await chips.evaluateAll((els) => els.map((e) => e.dataset.date)), dates, `${kind} ${file}`)
          assert.equal(await chips.first().getAttribute('class').then((c) => c.includes('chip-on')), true)
          await page.getByText('Date lue sur la photo ✦').first().waitFor()
          assert.equal(await page.locator('[data-test="photo-file"]').inputValue(), '')
          if (dates.length > 1) {
            // touching another chip makes it the answer
            await chips.nth(1).click()
            await page.locator(`[data-test="found-dates"] .chip-on[data-date="${dates[1]}"]`).waitFor()
            assert.equal(await page.locator('[data-test="found-dates"] .chip-on').count(), 1)
          }
        }
      } finally {
        await session.close()
        await core.stop()
      }
    })

  it('a picture the core reads no text from falls to the in-page recogniser, served from the app itself',
    { skip: headlessAvailable() ? false : `needs ${HEADLESS}`, timeout: 600_000 }, async () => {
      const core = await startHeadless({ now: NOW })
      const session = await openContext({ reducedMotion: 'reduce' })
      try {
        assert.equal((await core.send('set_setting', { key: 'onboarded', value: '1' })).ok, true)
        const page = await session.context.newPage()
        const elsewhere = []
        session.context.on('request', (r) => {
          if (!r.url().startsWith(server.url) && !r.url().startsWith('data:') && !r.url().startsWith('blob:')) elsewhere.push(r.url())
        })
        await attachCore(page, core)
        await page.goto(`${server.url}/ajouter?kind=eid&nosplash`)
        await page.locator('[data-test="photo-reading"]').waitFor()
        await readPhoto(page, 'blank.png')
        await page.getByText('Aucune date trouvée').waitFor({ timeout: 300_000 })
        assert.deepEqual(elsewhere, [])
        const fetched = await page.evaluate(() => performance.getEntriesByType('resource').map((e) => new URL(e.name).pathname))
        assert.ok(fetched.includes('/ocr/worker.min.js'), fetched.join(' '))
      } finally {
        await session.close()
        await core.stop()
      }
    })

  it('in the browser preview the in-page recogniser reads the photo', { timeout: 600_000 }, async () => {
    const session = await openContext({ reducedMotion: 'reduce' })
    try {
      const page = await session.context.newPage()
      const elsewhere = []
      session.context.on('request', (r) => {
        if (!r.url().startsWith(server.url) && !r.url().startsWith('data:') && !r.url().startsWith('blob:')) elsewhere.push(r.url())
      })
      await page.goto(`${server.url}/ajouter?kind=eid&nosplash&demo`)
      await page.locator('[data-test="photo-reading"]').waitFor()
      await readPhoto(page, 'valable.jpg')
      const first = page.locator('[data-test="found-dates"] [data-date]').first()
      await first.waitFor({ timeout: 300_000 })
      assert.equal(await first.getAttribute('data-date'), '2031-03-12')
      assert.deepEqual(elsewhere, [])
    } finally {
      await session.close()
    }
  })

  // Chromium's fake camera stands for a computer with a camera; without it the computer has none.
  for (const [name, flags, permissions, message] of [
    ['a refused camera says how to allow it', ['--use-fake-device-for-media-stream'], [],
      /^Kelvor n’a pas accès à la caméra\. Autorisez-la dans les réglages de votre ordinateur \(Confidentialité → Caméra\), puis réessayez\./],
    ['a computer without a camera says so', [], ['camera'], /^Aucune caméra trouvée sur cet ordinateur\./],
  ]) {
    it(`${name}, and “Réessayer” asks again`, { timeout: 600_000 }, async () => {
      const browser = await launchBrowser({ args: flags })
      try {
        const context = await browser.newContext({ locale: 'fr-BE', timezoneId: 'Europe/Brussels', permissions })
        const page = await context.newPage()
        await page.goto(`${server.url}/ajouter?kind=eid&nosplash&demo`)
        await page.locator('[data-test="open-camera"]').click()
        const error = page.locator('[data-test="camera-error"]')
        await error.waitFor()
        assert.match(await error.innerText(), message)
        await page.locator('[data-test="camera-retry"]').click()
        await error.waitFor()
        assert.equal(await page.locator('[data-test="camera-shoot"]').isDisabled(), true)
        await page.locator('[data-test="camera-close"]').click()
        await page.locator('[data-test="camera"]').waitFor({ state: 'detached' })
      } finally {
        await browser.close()
      }
    })
  }

  it('in the browser preview the camera never scans; the photo is taken by hand, turned as asked', { timeout: 600_000 }, async () => {
    const browser = await launchBrowser({ args: ['--use-fake-device-for-media-stream'] })
    try {
      const context = await browser.newContext({ locale: 'fr-BE', timezoneId: 'Europe/Brussels', permissions: ['camera'] })
      const page = await context.newPage()
      await page.goto(`${server.url}/ajouter?kind=eid&nosplash&demo`)
      await page.locator('[data-test="open-camera"]').click()
      const preview = page.locator('[data-test="camera-preview"]')
      await preview.waitFor()
      const size = () => preview.evaluate((c) => [c.width, c.height])
      const [w, h] = await size()
      assert.ok(w > h)
      await page.locator('[data-test="camera-rotate"]').click()
      await page.waitForFunction(([c, W, H]) => c.width === W && c.height === H, [await preview.elementHandle(), h, w])
      assert.equal(await page.evaluate(() => Object.entries(localStorage).find(([k]) => k.startsWith('kelvor-cam-rot-'))?.[1]), '90')
      assert.equal(await page.locator('[data-test="camera-badge"]').count(), 0)
      await page.locator('[data-test="camera-shoot"]').click()
      await page.locator('[data-test="camera"]').waitFor({ state: 'detached' })
      await page.locator('[data-test="ocr-progress"]').or(page.getByText('Aucune date trouvée')).first().waitFor()
    } finally {
      await browser.close()
    }
  })
})
