// The wizard, the list and the sheet against the real core (kelvor-headless).
import assert from 'node:assert/strict'
import { existsSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { PUBLIC_DIR, serveStatic } from './fixtures/browser.mjs'
import { openContext } from './fixtures/contexts.mjs'
import { HEADLESS, attachCore, headlessAvailable, startHeadless } from './fixtures/headless.mjs'

const ready = existsSync(join(PUBLIC_DIR, 'index.html')) && headlessAvailable()
const NOW = '2026-03-03T10:30:00'

describe('deadlines against kelvor-headless', { skip: ready ? false : `needs the built interface and ${HEADLESS}` }, () => {
  let server
  before(async () => {
    server = await serveStatic()
  })
  after(async () => {
    await server?.close()
  })

  async function open(path) {
    const core = await startHeadless({ now: NOW })
    const onboarded = await core.send('set_setting', { key: 'onboarded', value: '1' })
    assert.equal(onboarded.ok, true)
    const session = await openContext({ reducedMotion: 'reduce' })
    const page = await session.context.newPage()
    await page.clock.install({ time: new Date(`${NOW}+01:00`) })
    await attachCore(page, core)
    await page.goto(server.url + path)
    await page.locator('main .page').waitFor()
    return {
      page,
      core,
      async close() {
        await session.close()
        await core.stop()
      },
    }
  }

  async function snapshot(core) {
    const r = await core.send('get_snapshot', {})
    assert.equal(r.ok, true, r.error)
    return r.value
  }

  it('adds a deadline through the wizard and lists it with the core’s data', async () => {
    const { page, core, close } = await open('/ajouter?kind=ct&date=2026-05-04&nosplash')
    try {
      await page.locator('[data-test="side-due"]', { hasText: 'Lundi 4 mai' }).waitFor()
      await page.getByRole('button', { name: /Plus d’options/ }).click()
      await page.locator('#wizard-amount').pressSequentially('46.5')
      await page.locator('[data-test="save"]').click()
      await page.getByRole('heading', { name: 'C’est noté.' }).waitFor()

      const [d] = (await snapshot(core)).deadlines
      assert.equal(d.kind, 'ct')
      assert.equal(d.title, 'Contrôle technique')
      assert.equal(d.category, 'vehicule')
      assert.equal(d.dueDate, '2026-05-04')
      assert.equal(d.recurrenceMonths, 12)
      assert.equal(d.amount, 46.5)
      assert.deepEqual(d.reminders, [45, 14, 3, 0])
      assert.equal(d.checklist.length, 3)
      assert.match(d.uid, /^[0-9a-f]{32}$/)

      await page.locator('aside.sidebar a.nav-link', { hasText: 'Mes échéances' }).click()
      const row = page.locator('.deadline-row', { hasText: 'Contrôle technique' })
      await row.waitFor()
      assert.match(await row.innerText(), /Lundi 4 mai 2026/)
      assert.match(await row.locator('.dr-badge-wide').innerText(), /Dans 2 mois/)
      await row.click()
      const sheet = page.locator('[data-test="deadline-sheet"]')
      await sheet.getByText('Prenez rendez-vous dans une station de contrôle technique.').waitFor()
      await sheet.getByRole('button', { name: 'Cocher : Prendre rendez-vous dans une station' }).click()
      await sheet.locator('.cl-count', { hasText: '1 / 3' }).waitFor()
      const after = (await snapshot(core)).deadlines[0]
      assert.equal(after.checklist[0].done, true)
    } finally {
      await close()
    }
  })

  it('saves a custody series as repeating agenda entries with a new theme', async () => {
    const { page, core, close } = await open('/ajouter?kind=garde&date=2026-03-09&nosplash')
    try {
      await page.getByPlaceholder(/Ex\. : Léa et Hugo/).fill('Zoé')
      await page.locator('[data-test="save"]').click()
      await page.getByRole('heading', { name: 'C’est noté.' }).waitFor()
      const snap = await snapshot(core)
      const theme = JSON.parse(snap.settings.themes).find((th) => th.name === 'Garde des enfants')
      assert.ok(theme)
      const rows = snap.deadlines.map((d) => [d.kind, d.category, d.dueDate, d.endDate, d.repeatWeeks, d.dueTime, d.theme])
      assert.deepEqual(rows, [
        ['garde', 'agenda', '2026-03-09', '2026-03-15', 2, '17:00', theme.id],
        ['garde-autre', 'agenda', '2026-03-16', '2026-03-22', 2, '17:00', theme.id],
      ])
    } finally {
      await close()
    }
  })

  it('shows a validation text of the core unchanged in a ruby notice', async () => {
    const { page, core, close } = await open('/echeances?nosplash')
    try {
      const saved = await core.send('save_deadline', {
        input: { kind: 'autre', title: 'Vignette vélo', category: 'autre', dueDate: '2026-04-01', reminders: [7] },
      })
      assert.equal(saved.ok, true, saved.error)
      await page.evaluate(() => window.dispatchEvent(new Event('focus')))
      await page.locator('.deadline-row', { hasText: 'Vignette vélo' }).click()
      const sheet = page.locator('[data-test="deadline-sheet"]')
      await sheet.getByRole('button', { name: 'Modifier' }).click()
      await sheet.locator('[data-test="edit-title"]').fill('   ')
      await sheet.getByRole('button', { name: 'Enregistrer' }).click()

      const expected = await core.send('save_deadline', {
        input: { id: saved.value.id, kind: 'autre', title: '   ', category: 'autre', dueDate: '2026-04-01', reminders: [7] },
      })
      assert.equal(expected.ok, false)
      const toast = page.locator('.toast.tone-ruby', { hasText: 'Impossible d’enregistrer' })
      await toast.waitFor()
      assert.equal(await toast.locator('.toast-text').innerText(), expected.error)
      assert.equal(await sheet.locator('[data-test="edit-title"]').isVisible(), true)
      assert.equal((await snapshot(core)).deadlines[0].title, 'Vignette vélo')
    } finally {
      await close()
    }
  })
})
