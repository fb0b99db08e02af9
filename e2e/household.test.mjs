// Household sharing seen from the interface: what another computer wrote into the shared folder shows
// up in the open page once the core's sync announces it with "data-changed".
import assert from 'node:assert/strict'
import { existsSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { PUBLIC_DIR, serveStatic } from './fixtures/browser.mjs'
import { openContext } from './fixtures/contexts.mjs'
import { HEADLESS, attachCore, headlessAvailable, startHeadless } from './fixtures/headless.mjs'

const ready = existsSync(join(PUBLIC_DIR, 'index.html')) && headlessAvailable()
const NOW = '2026-03-03T10:30:00'

function memberFile(title) {
  return JSON.stringify(
    {
      app: 'kelvor-foyer',
      version: 1,
      device: 'b0b0b0b0b0b0',
      deviceName: 'cuisine',
      exportedAt: '2026-03-03T09:00:00',
      deadlines: [
        {
          uid: '0123456789abcdef0123456789abcdef',
          kind: 'car_inspection',
          title,
          category: 'vehicle',
          dueDate: '2026-04-20',
          dueTime: null,
          startDate: null,
          recurrenceMonths: 12,
          reminders: [30, 7],
          hint: null,
          notes: null,
          amount: 45.5,
          status: 'active',
          completedAt: null,
          checklist: [],
          updatedAt: '2026-03-03T09:00:00',
          endDate: null,
          theme: null,
          repeatWeeks: null,
        },
      ],
      tombstones: [],
    },
    null,
    2,
  )
}

describe('household against kelvor-headless', { skip: ready ? false : `needs the built interface and ${HEADLESS}` }, () => {
  let server
  before(async () => {
    server = await serveStatic()
  })
  after(async () => {
    await server?.close()
  })

  it('a deadline from another computer appears in the open list', async () => {
    const folder = mkdtempSync(join(tmpdir(), 'kelvor-household-'))
    const core = await startHeadless({ now: NOW, env: { KELVOR_FOLDER_ANSWER: folder, KELVOR_MACHINE_ID: 'e2e-machine' } })
    const session = await openContext({ reducedMotion: 'reduce' })
    try {
      assert.equal((await core.send('set_setting', { key: 'onboarded', value: '1' })).ok, true)
      const page = await session.context.newPage()
      await page.clock.install({ time: new Date(`${NOW}+01:00`) })
      await attachCore(page, core)
      await page.goto(server.url + '/echeances')
      await page.locator('main .page').waitFor()

      // This computer joins the household (the dialog answers with the folder): its file appears.
      const chosen = await page.evaluate(() => window.__KELVOR__.invoke('household_choose', {}))
      assert.equal(chosen.ok, true, chosen.error)
      assert.equal(chosen.value.folder, folder)
      assert.match(readdirSync(folder).join(','), /^kelvor-[0-9a-f]{12}\.json$/)

      // Another computer writes its file; the next sync brings its deadline into the open page. Every
      // sync that adds something announces it: the explicit one below, or, on a busy machine, the
      // household tick of the refresh that followed joining, when it runs after the file arrived.
      let announced = 0
      const off = core.onEvent((event, payload) => {
        if (event === 'data-changed') announced += payload.added
      })
      writeFileSync(join(folder, 'kelvor-b0b0b0b0b0b0.json'), memberFile('Contrôle technique de la Clio'))
      const synced = await core.send('household_sync_now', {})
      assert.equal(synced.ok, true, synced.error)
      assert.deepEqual({ ...synced.value, added: 0 }, { added: 0, updated: 0, deleted: 0, members: ['cuisine'] })
      assert.ok(synced.value.added <= 1, JSON.stringify(synced.value))
      await page.getByText('Contrôle technique de la Clio').first().waitFor()
      // Whichever sync came first added the deadline, once.
      assert.equal(await core.send('get_snapshot', {}).then((r) => r.value.deadlines.length), 1)
      off()
      assert.equal(announced, 1)
    } finally {
      await session.close()
      await core.stop()
      rmSync(folder, { recursive: true, force: true })
    }
  })
})
