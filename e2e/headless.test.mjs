// The real interface against the real core (kelvor-headless).
import assert from 'node:assert/strict'
import { existsSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { PUBLIC_DIR, serveStatic } from './fixtures/browser.mjs'
import { openContext } from './fixtures/contexts.mjs'
import { HEADLESS, attachCore, headlessAvailable, startHeadless } from './fixtures/headless.mjs'

const ready = existsSync(join(PUBLIC_DIR, 'index.html')) && headlessAvailable()

describe('interface against kelvor-headless', { skip: ready ? false : `needs the built interface and ${HEADLESS}` }, () => {
  let server
  before(async () => {
    server = await serveStatic()
  })
  after(async () => {
    await server?.close()
  })

  it('answers an unknown command with a text naming it', async () => {
    const core = await startHeadless()
    try {
      const r = await core.send('Get_snapshot', {})
      assert.equal(r.ok, false)
      assert.match(r.error, /Get_snapshot/)
    } finally {
      await core.stop()
    }
  })

  it('shows the real snapshot and keeps the preview out of local storage', async () => {
    const core = await startHeadless()
    const session = await openContext()
    try {
      const page = await session.context.newPage()
      await attachCore(page, core)
      await page.goto(server.url + '/?nosplash')
      await page.locator('.app-root:not(.platform-browser)').waitFor()
      await page.locator('.onboarding, aside.sidebar').first().waitFor()
      const keys = await page.evaluate(() => Object.keys(localStorage))
      assert.equal(keys.includes('kelvor-preview'), false)
      const settings = await core.send('get_snapshot', {})
      assert.equal(settings.ok, true)
      assert.equal(settings.value.settings.lang, 'fr')

      // an event of the core reaches the page's listeners
      await page.evaluate(() => {
        window.__heard = []
        window.__KELVOR__.listen('alerts-updated', (p) => window.__heard.push(p))
      })
      const counts = await page.evaluate(() => window.__KELVOR__.invoke('refresh_alerts', {}))
      assert.equal(counts.ok, true)
      await page.waitForFunction(() => window.__heard.length > 0)
      assert.deepEqual(await page.evaluate(() => window.__heard[0]), counts.value)
    } finally {
      await session.close()
      await core.stop()
    }
  })
})
