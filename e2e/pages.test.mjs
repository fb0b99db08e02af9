// The settings, budget and history pages: against the real core (kelvor-headless) where the core is
// involved, and in the browser preview for what only the interface does.
import assert from 'node:assert/strict'
import { existsSync, mkdtempSync } from 'node:fs'
import { readFile, rm, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { PUBLIC_DIR, serveStatic } from './fixtures/browser.mjs'
import { openContext } from './fixtures/contexts.mjs'
import { HEADLESS, attachCore, headlessAvailable, startHeadless } from './fixtures/headless.mjs'

// The files this test hands to the page's file chooser.
const scratch = mkdtempSync(join(tmpdir(), 'kelvor-pages-'))
after(() => rm(scratch, { recursive: true, force: true }))

const built = existsSync(join(PUBLIC_DIR, 'index.html'))
const NOW = '2026-03-03T10:30:00'

function deadline(over = {}) {
  return { kind: 'streaming', title: 'Streaming', category: 'abonnements', dueDate: '2026-03-20', reminders: [7], ...over }
}

describe('pages against kelvor-headless', { skip: built && headlessAvailable() ? false : `needs the built interface and ${HEADLESS}` }, () => {
  let server
  before(async () => {
    server = await serveStatic()
  })
  after(async () => {
    await server?.close()
  })

  async function open(path, { lang = 'fr', prepare } = {}) {
    const core = await startHeadless({ now: NOW })
    assert.equal((await core.send('set_setting', { key: 'onboarded', value: '1' })).ok, true)
    assert.equal((await core.send('set_setting', { key: 'lang', value: lang })).ok, true)
    if (prepare) await prepare(core)
    const session = await openContext({ reducedMotion: 'reduce' })
    const page = await session.context.newPage()
    await page.clock.install({ time: new Date(`${NOW}+01:00`) })
    await page.addInitScript((l) => {
      if (!localStorage.getItem('kelvor-lang')) localStorage.setItem('kelvor-lang', l)
    }, lang)
    await attachCore(page, core)
    await page.goto(server.url + path)
    await page.locator('main .page').waitFor()
    return {
      page,
      core,
      session,
      async close() {
        await session.close()
        await core.stop()
      },
    }
  }

  async function settings(core) {
    const r = await core.send('get_snapshot', {})
    assert.equal(r.ok, true, r.error)
    return r.value.settings
  }

  it('sends the hour, the alerts switch and the language to the core, and names Linux', async () => {
    const { page, core, close } = await open('/reglages?nosplash')
    try {
      await page.locator('[data-hour="9"][aria-pressed="true"]').waitFor()
      await page.locator('[data-hour="18"]').click()
      await page.locator('[data-hour="18"][aria-pressed="true"]').waitFor()
      assert.equal((await settings(core)).notify_hour, '18')

      const alerts = page.getByRole('switch', { name: 'Alertes à l’écran' })
      assert.equal(await alerts.getAttribute('aria-checked'), 'true')
      await alerts.click()
      await page.getByRole('switch', { name: 'Alertes à l’écran', checked: false }).waitFor()
      assert.equal((await settings(core)).notifications, '0')

      assert.match(await page.locator('[data-test="version-line"]').innerText(), /^Kelvor 1\.3\.0 · Linux$/)
      assert.equal(await page.locator('[data-test="blocked-band"]').count(), 0)

      await page.locator('[data-lang="en"]').click()
      await page.getByRole('heading', { name: 'Settings', level: 1 }).waitFor()
      assert.equal((await settings(core)).lang, 'en')
    } finally {
      await close()
    }
  })

  it('creates a backup, restores it, and reports a file that is not one', async () => {
    const { page, core, close } = await open('/reglages?nosplash', {
      prepare: async (c) => assert.equal((await c.send('save_deadline', { input: deadline({ amount: 13.99, recurrenceMonths: 1 }) })).ok, true),
    })
    try {
      await page.locator('[data-test="backup-create"]').click()
      const created = page.locator('.toast.tone-jade', { hasText: 'Sauvegarde créée' })
      await created.waitFor()
      const path = await created.locator('.toast-text').innerText()
      assert.match(path, /Kelvor-sauvegarde-2026-03-03\.json$/)
      const text = await readFile(path, 'utf8')

      await page.locator('[data-test="backup-file"]').setInputFiles({ name: 'sauvegarde.json', mimeType: 'application/json', buffer: Buffer.from(text) })
      await page.locator('.toast.tone-jade', { hasText: '1 échéance récupérée.' }).waitFor()
      const snap = (await core.send('get_snapshot', {})).value
      assert.deepEqual(snap.deadlines.map((d) => [d.title, d.amount, d.recurrenceMonths]), [['Streaming', 13.99, 1], ['Streaming', 13.99, 1]])

      // The same chooser takes the same file again (it was cleared), and a foreign file is refused.
      const bad = join(scratch, 'not-a-backup.json')
      await writeFile(bad, '{"app":"other","version":1,"exportedAt":"","deadlines":[]}')
      await page.locator('[data-test="backup-file"]').setInputFiles(bad)
      const refused = page.locator('.toast.tone-ruby', { hasText: 'Restauration impossible' })
      await refused.waitFor()
      assert.equal(await refused.locator('.toast-text').innerText(), 'Ce fichier n\'est pas une sauvegarde Kelvor')
      assert.equal((await core.send('get_snapshot', {})).value.deadlines.length, 2)
    } finally {
      await close()
    }
  })

  it('shows the core’s refusal of a foreign file in Dutch', async () => {
    const { page, close } = await open('/reglages?nosplash', { lang: 'nl' })
    try {
      const bad = join(scratch, 'geen-back-up.json')
      await writeFile(bad, '{"app":"other","version":1,"exportedAt":"","deadlines":[]}')
      await page.locator('[data-test="backup-file"]').setInputFiles(bad)
      const refused = page.locator('.toast.tone-ruby')
      await refused.waitFor()
      assert.equal(await refused.locator('.toast-text').innerText(), 'Dit bestand is geen back-up van Kelvor')
    } finally {
      await close()
    }
  })

  it('projects the core’s monthly 13.99 € as 168 € and lists the settled deadline', async () => {
    const { page, core, close } = await open('/budget?nosplash', {
      prepare: async (c) => {
        assert.equal((await c.send('save_deadline', { input: deadline({ amount: 13.99, recurrenceMonths: 1 }) })).ok, true)
        const other = await c.send('save_deadline', { input: deadline({ kind: 'autre', title: 'Sans montant', category: 'autre', dueDate: '2026-03-10' }) })
        assert.equal((await c.send('complete_deadline', { id: other.value.id })).ok, true)
      },
    })
    try {
      assert.match(await page.locator('[data-test="budget-total"]').innerText(), /^168\s€$/)
      assert.match(await page.locator('[data-test="budget-average"]').innerText(), /^14\s€$/)
      await page.locator('[data-test="budget-detail"]', { hasText: 'Streaming' }).waitFor()
      assert.equal(await page.locator('[data-test="budget-chart"] button[aria-pressed="true"]').count(), 1)

      await page.goto(server.url + '/historique?nosplash')
      await page.locator('[data-test="history-list"]', { hasText: 'Sans montant' }).waitFor()
      await page.locator('[data-test="history-count"]', { hasText: 'échéance réglée cette année' }).waitFor()
      assert.match(await page.locator('[data-test="history-list"]').innerText(), /Réglé le 3 mars 2026/)
    } finally {
      await close()
    }
  })
})

describe('pages in the browser preview', { skip: built ? false : 'needs the built interface' }, () => {
  let server
  before(async () => {
    server = await serveStatic()
  })
  after(async () => {
    await server?.close()
  })

  async function preview(path, store, options = {}) {
    const session = await openContext({ reducedMotion: 'reduce', ...options })
    const page = await session.context.newPage()
    await page.addInitScript((s) => {
      if (!localStorage.getItem('kelvor-preview')) localStorage.setItem('kelvor-preview', s)
    }, JSON.stringify(store))
    await page.goto(server.url + path)
    await page.locator('main .page').waitFor()
    return { page, session }
  }

  const EMPTY = { deadlines: [], history: [], settings: { onboarded: '1', notifications: '1', notify_hour: '9' }, seq: 1 }

  it('shows the empty budget and history, and names the preview in the footer', async () => {
    const { page, session } = await preview('/budget?nosplash', EMPTY)
    try {
      await page.locator('[data-test="budget-empty"]', { hasText: 'Aucun montant pour l’instant' }).waitFor()
      await page.goto(server.url + '/historique?nosplash')
      await page.locator('[data-test="history-empty"]', { hasText: 'Votre historique est encore vierge.' }).waitFor()
      assert.match(await page.locator('[data-test="history-empty"]').innerText(), /«\u00a0C’est fait\u00a0»/)
      await page.goto(server.url + '/reglages?nosplash')
      assert.match(await page.locator('[data-test="version-line"]').innerText(), /· Aperçu$/)
    } finally {
      await session.close()
    }
  })

  it('copies the feed link, or shows it to select when the clipboard refuses', async () => {
    const store = { ...EMPTY, settings: { ...EMPTY.settings, cal_demo: '1' } }
    for (const allowed of [true, false]) {
      const { page, session } = await preview('/reglages?nosplash#agenda', store)
      try {
        await page.locator('[data-test="qr"]').waitFor()
        await page.evaluate((ok) => {
          Object.defineProperty(navigator, 'clipboard', {
            configurable: true,
            value: { writeText: (s) => (ok ? ((window.__copied = s), Promise.resolve()) : Promise.reject(new Error('NotAllowedError'))) },
          })
        }, allowed)
        await page.locator('[data-test="copy-link"]').click()
        if (allowed) {
          await page.locator('.toast.tone-jade', { hasText: 'Lien copié' }).waitFor()
          assert.match(await page.evaluate(() => window.__copied), /\/calendar\/[0-9a-f]{32}\.ics$/)
          assert.equal(await page.locator('[data-test="manual-link"]').count(), 0)
        } else {
          await page.locator('.toast.tone-ruby', { hasText: 'Copie impossible' }).waitFor()
          assert.equal(await page.locator('.toast', { hasText: 'Lien copié' }).count(), 0)
          assert.match(await page.locator('[data-test="manual-link"] input').inputValue(), /\/calendar\/[0-9a-f]{32}\.ics$/)
        }
      } finally {
        await session.close()
      }
    }
  })

  it('enables the feed only after consent and unticks it again after disabling', async () => {
    const { page, session } = await preview('/reglages?nosplash', EMPTY)
    try {
      const enable = page.locator('[data-test="enable"]')
      assert.equal(await enable.isDisabled(), true)
      await page.locator('[data-test="consent"]').check()
      await enable.click()
      await page.locator('[data-test="qr"]').waitFor()
      await page.locator('[data-test="disable"]').click()
      await page.locator('[data-test="disable-confirm"]').click()
      await page.locator('.toast.tone-jade', { hasText: 'Abonnement désactivé' }).waitFor()
      assert.equal(await page.locator('[data-test="consent"]').isChecked(), false)
    } finally {
      await session.close()
    }
  })

  it('resets everything from the dialog, with the wording for no current deadline', async () => {
    const { page, session } = await preview('/reglages?nosplash', EMPTY)
    try {
      await page.locator('[data-test="reset-open"]').click()
      const dialog = page.getByRole('alertdialog', { name: 'Tout remettre à zéro ?' })
      await dialog.waitFor()
      const text = await dialog.innerText()
      assert.match(text, /aucune échéance en cours/)
      assert.doesNotMatch(text, /vos 0 échéances/)
      assert.equal(await dialog.locator('[data-test="reset-confirm"]').isDisabled(), true)
      await dialog.locator('[data-test="reset-tick"]').check()
      await dialog.locator('[data-test="reset-confirm"]').click()
      await page.locator('.toast.tone-jade', { hasText: 'Kelvor a été remis à zéro' }).waitFor()
      assert.equal(new URL(page.url()).pathname, '/')
      assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('kelvor-preview'))).settings.onboarded, undefined)
    } finally {
      await session.close()
    }
  })
})
