// The update banner, its progress and errors, and the feedback form: against a scripted core, against
// kelvor-headless with kelvor-service, and the form posted to kelvor-service.
import assert from 'node:assert/strict'
import { existsSync } from 'node:fs'
import { writeFile } from 'node:fs/promises'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { PUBLIC_DIR, serveStatic } from './fixtures/browser.mjs'
import { openContext } from './fixtures/contexts.mjs'
import { attachCore, attachFakeCore, headlessAvailable, startHeadless } from './fixtures/headless.mjs'
import { serviceAvailable, startService } from './fixtures/service.mjs'

const built = existsSync(join(PUBLIC_DIR, 'index.html'))
const SHOTS = process.env.KELVOR_SHOTS
const INFO = {
  current: '1.3.0', version: '1.4.0', notes: '## Nouveautés\n- Un agenda plus rapide\n* Des rappels plus clairs', date: '2026-12-01', kind: 'linux',
}
const TEXTS = {
  fr: { available: 'est disponible', opened: 'remplacez le dossier Kelvor par la nouvelle version', sizes: '5 / 20 Mo',
    refused: 'Signature de la mise à jour invalide : fichier refusé' },
  en: { available: 'is available', opened: 'replace the Kelvor folder with the new version', sizes: '5 / 20 MB',
    refused: 'Invalid update signature: file refused' },
  nl: { available: 'is beschikbaar', opened: 'vervang de map Kelvor door de nieuwe versie', sizes: '5 / 20 MB',
    refused: 'Ongeldige handtekening van de update: bestand geweigerd' },
}

function snapshot(lang) {
  return { deadlines: [], history: [], settings: { onboarded: '1', lang }, today: '2026-03-03', platform: 'linux' }
}

describe('update banner and feedback', { skip: built ? false : 'run `npm run build` first' }, () => {
  let server
  before(async () => {
    server = await serveStatic()
  })
  after(async () => {
    await server?.close()
  })

  for (const lang of ['fr', 'en', 'nl']) {
    it(`banner: notes, progress, error and the opened page (${lang})`, async () => {
      const session = await openContext({ viewport: { width: 1280, height: 820 }, reducedMotion: 'reduce' })
      try {
        const page = await session.context.newPage()
        const errors = []
        page.on('pageerror', (e) => errors.push(e.message))
        let installReply = null
        await attachFakeCore(page, async (cmd) => {
          switch (cmd) {
            case 'get_snapshot': return snapshot(lang)
            case 'app_info': return { version: '1.3.0', installKind: 'linux' }
            case 'pending_update': return INFO
            case 'install_update': return new Promise((ok, fail) => { installReply = { ok, fail } })
            default: return null
          }
        })
        await page.addInitScript((l) => localStorage.setItem('kelvor-lang', l), lang)
        await page.goto(server.url + '/?nosplash')
        const banner = page.locator('[data-testid="update-banner"]')
        await banner.waitFor()
        assert.match(await banner.innerText(), new RegExp(`Kelvor 1\\.4\\.0 ${TEXTS[lang].available}`))

        await banner.locator('.ub-toggle').click()
        assert.equal(await banner.locator('.ub-heading').innerText(), 'Nouveautés')
        assert.deepEqual(await banner.locator('.ub-item').allInnerTexts(), ['• Un agenda plus rapide', '• Des rappels plus clairs'])

        await banner.locator('.ub-install').click()
        await page.evaluate(() => window.__kelvorEmit('update-progress', [5242880, 20971520]))
        const line = banner.locator('.ub-progress .ub-small')
        await line.waitFor()
        assert.match(await line.innerText(), new RegExp(`25 % · ${TEXTS[lang].sizes}`))
        assert.equal(await banner.locator('.ub-fill').evaluate((el) => el.style.width), '25%')
        if (SHOTS) await page.screenshot({ path: `${SHOTS}/update-progress-${lang}.png` })

        installReply.fail('Signature de la mise à jour invalide : fichier refusé')
        await banner.locator('.ub-error').waitFor()
        // The core's French refusal reads in the page's language.
        assert.equal(await banner.locator('.ub-error').innerText(), TEXTS[lang].refused)
        assert.equal(await banner.locator('.ub-install').count(), 1)
        if (SHOTS) await page.screenshot({ path: `${SHOTS}/update-error-${lang}.png` })

        await banner.locator('.ub-install').click()
        installReply.ok('opened')
        await page.getByText(TEXTS[lang].opened).waitFor()
        assert.equal(await banner.locator('.ub-error').count(), 0)

        // Dismissed for this version only.
        await page.evaluate(() => window.__kelvorEmit('update-installing', '1.4.0'))
        await page.evaluate((info) => window.__kelvorEmit('update-available', info), INFO)
        assert.deepEqual(errors, [])
      } finally {
        await session.close()
      }
    })
  }

  it('dismissing a version keeps it hidden; the next version shows again', async () => {
    const session = await openContext({ reducedMotion: 'reduce' })
    try {
      const page = await session.context.newPage()
      await attachFakeCore(page, async (cmd) => (cmd === 'get_snapshot' ? snapshot('fr') : cmd === 'app_info' ? { version: '1.3.0', installKind: 'linux' } : cmd === 'pending_update' ? INFO : null))
      await page.goto(server.url + '/?nosplash')
      const banner = page.locator('[data-testid="update-banner"]')
      await banner.waitFor()
      await banner.locator('.ub-close').click()
      await banner.waitFor({ state: 'detached' })
      // The event is handled at once and the page drawn again by the next frame: no banner then.
      await page.evaluate(async (info) => {
        window.__kelvorEmit('update-available', info)
        for (let i = 0; i < 2; i++) await new Promise(requestAnimationFrame)
      }, INFO)
      assert.equal(await banner.count(), 0)
      await page.evaluate((info) => window.__kelvorEmit('update-available', { ...info, version: '1.4.1' }), INFO)
      await banner.waitFor()
      assert.match(await banner.innerText(), /Kelvor 1\.4\.1/)
    } finally {
      await session.close()
    }
  })

  it('the real core announces the release kelvor-service offers; a build tree opens the download page',
    { skip: headlessAvailable() && serviceAvailable() ? false : 'needs kelvor-headless and kelvor-service' }, async () => {
      const service = await startService()
      const files = join(service.releasesDir, 'kelvor', 'files')
      await writeFile(join(files, 'Kelvor_1.3.1_linux_x86_64.tar.gz'), 'image')
      await writeFile(join(files, 'Kelvor_1.3.1_linux_x86_64.tar.gz.minisig'), 'untrusted comment: x\n')
      await writeFile(join(service.releasesDir, 'kelvor', 'stable.json'), JSON.stringify({
        version: '1.3.1', notes: '- Plus rapide', platforms: { 'linux-x86_64': { file: 'Kelvor_1.3.1_linux_x86_64.tar.gz' } },
      }))
      const core = await startHeadless({
        args: ['--loops'],
        env: { KELVOR_TEST_SERVICE_URL: service.baseUrl, KELVOR_TEST_CA_FILE: service.caFile },
      })
      const session = await openContext({ reducedMotion: 'reduce' })
      try {
        await core.send('set_setting', { key: 'onboarded', value: '1' })
        const page = await session.context.newPage()
        await attachCore(page, core)
        await page.goto(server.url + '/?nosplash')
        const banner = page.locator('[data-testid="update-banner"]')
        await banner.waitFor()
        assert.match(await banner.innerText(), /Kelvor 1\.3\.1 est disponible/)
        await banner.locator('.ub-install').click()
        await page.getByText('remplacez le dossier Kelvor par la nouvelle version').waitFor()
      } finally {
        await session.close()
        await core.stop()
        await service.stop()
      }
    })

  it('feedback form reaches kelvor-service, which refuses a bad e-mail',
    { skip: serviceAvailable() ? false : 'needs kelvor-service' }, async () => {
      const service = await startService({ tls: false })
      const session = await openContext({ viewport: { width: 1280, height: 820 }, reducedMotion: 'reduce' })
      try {
        const page = await session.context.newPage()
        const sent = []
        // The interface posts to the built-in service address; the request is carried to the test service.
        await page.route('**/api/licence/reviews', async (route) => {
          const request = route.request()
          sent.push(request.postData())
          const response = await route.fetch({ url: `${service.baseUrl}/api/licence/reviews` })
          await route.fulfill({ response })
        })
        await page.goto(server.url + '/?demo&nosplash')
        await page.locator('aside.sidebar').waitFor()
        await page.getByRole('button', { name: 'Suggérer une idée' }).click()
        const dialog = page.locator('[data-testid="feedback-dialog"]')
        await dialog.waitFor()
        const send = dialog.locator('.fb-send')
        await dialog.locator('textarea').fill('ok')
        assert.equal(await send.isDisabled(), true)
        await dialog.locator('textarea').fill('Un rappel par SMS')
        await dialog.locator('input[type="email"]').fill('pas-un-email')
        await send.click()
        await dialog.locator('.fb-error').waitFor()
        assert.match(await dialog.locator('.fb-error').innerText(), /Envoi impossible pour le moment/)
        if (SHOTS) await page.screenshot({ path: `${SHOTS}/feedback-error-fr.png` })

        await dialog.locator('input[type="email"]').fill('anna@example.be')
        await send.click()
        await dialog.waitFor({ state: 'detached' })
        await page.getByText('Merci pour votre idée ✦').waitFor()
        assert.equal(sent.length, 2)
        const form = new URLSearchParams(sent[1])
        assert.deepEqual([...form.keys()], ['app', 'kind', 'rating', 'comment', 'publish', 'name', 'email', 'locale', 'platform', 'version', 'deviceId'])
        assert.equal(form.get('kind'), 'suggestion')
        assert.equal(form.get('rating'), '5')
        assert.equal(form.get('platform'), 'web')
        assert.equal(form.get('email'), 'anna@example.be')
      } finally {
        await session.close()
        await service.stop()
      }
    })
})
