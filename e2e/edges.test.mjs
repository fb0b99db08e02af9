// The interface at its edges: a title of any length in the sheet, amounts out of bounds.
import assert from 'node:assert/strict'
import { existsSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { PUBLIC_DIR, serveStatic } from './fixtures/browser.mjs'
import { openContext } from './fixtures/contexts.mjs'

const built = existsSync(join(PUBLIC_DIR, 'index.html'))
const NOW = new Date('2026-03-03T10:30:00+01:00')

function deadline(over) {
  return {
    id: 1, kind: 'autre', title: 'Item', category: 'autre', dueDate: '2026-03-20', dueTime: null, startDate: null,
    recurrenceMonths: null, reminders: [7, 1, 0], hint: null, notes: null, amount: null, hasPhoto: false, uid: 'u1',
    checklist: [], attachments: 0, status: 'active', completedAt: null, createdAt: '2026-01-01T09:00:00',
    updatedAt: '2026-01-01T09:00:00', endDate: null, theme: null, repeatWeeks: null, ...over,
  }
}

describe('interface edges in the browser preview', { skip: built ? false : 'run `npm run build` first' }, () => {
  let server
  before(async () => {
    server = await serveStatic()
  })
  after(async () => {
    await server?.close()
  })

  async function open(path, { width = 1280, height = 860, deadlines = [] } = {}) {
    const session = await openContext({ viewport: { width, height }, reducedMotion: 'reduce' })
    const page = await session.context.newPage()
    const errors = []
    page.on('pageerror', (e) => errors.push(e.message))
    await page.clock.install({ time: NOW })
    const store = JSON.stringify({ deadlines, history: [], settings: { onboarded: '1', lang: 'fr' }, seq: 10, files: [] })
    await page.addInitScript((s) => {
      if (sessionStorage.getItem('__seeded')) return
      sessionStorage.setItem('__seeded', '1')
      localStorage.setItem('kelvor-lang', 'fr')
      localStorage.setItem('kelvor-preview', s)
    }, store)
    await page.goto(server.url + path)
    await page.locator('main').waitFor()
    return { page, errors, close: () => session.close() }
  }

  const inWindow = (page, selector) =>
    page.locator(selector).evaluate((el) => {
      const r = el.getBoundingClientRect()
      return r.top >= 0 && r.bottom <= window.innerHeight && r.left >= 0 && r.right <= window.innerWidth
    })

  for (const [length, width, height] of [[10_000, 1240, 820], [300, 390, 844], [10_000, 390, 844]]) {
    it(`keeps the sheet usable with a ${length}-character title at ${width} px`, async () => {
      const title = 'Assurance habitation du chalet '.repeat(Math.ceil(length / 31)).slice(0, length)
      const { page, errors, close } = await open('/echeances?nosplash', { width, height, deadlines: [deadline({ title })] })
      try {
        await page.locator('.deadline-row .dr-open').click()
        const sheet = page.locator('[data-test="deadline-sheet"]')
        await sheet.waitFor()
        // The footer's buttons stay in the window, and the title can still be scrolled through.
        for (const label of ['Modifier', "C'est fait"]) {
          assert.ok(await inWindow(page, `[data-test="deadline-sheet"] .sh-foot button:has-text("${label}")`), label)
        }
        assert.equal(await page.locator('[data-test="sheet-title"]').getAttribute('tabindex'), '0')
        // Editing: the name is cut to the wizard's limit and the save button is reachable.
        await sheet.getByRole('button', { name: 'Modifier' }).click()
        const name = page.locator('[data-test="edit-title"]')
        assert.equal(await name.getAttribute('maxlength'), '120')
        await name.fill('x'.repeat(500))
        assert.equal((await name.inputValue()).length, 120)
        assert.ok(await inWindow(page, '[data-test="deadline-sheet"] .sh-foot .btn-gold'))
        await page.locator('[data-test="deadline-sheet"] .sh-foot .btn-gold').click()
        await page.locator('.toast', { hasText: 'Modifications enregistrées' }).waitFor()
        const saved = await page.evaluate(() => JSON.parse(localStorage.getItem('kelvor-preview')).deadlines[0].title)
        assert.equal(saved, 'x'.repeat(120))
        assert.deepEqual(errors, [])
      } finally {
        await close()
      }
    })
  }

  it('refuses an amount beyond what a household pays, in the wizard and in the sheet', async () => {
    const { page, errors, close } = await open('/ajouter?nosplash&kind=autre', { deadlines: [deadline({ title: 'Loyer' })] })
    try {
      await page.locator('.wz-options-toggle').click()
      await page.locator('#wizard-amount').fill('99999999999999999999')
      await page.locator('[data-test="save"]').click()
      await page.locator('.toast', { hasText: 'Montant trop élevé' }).waitFor()
      let stored = await page.evaluate(() => JSON.parse(localStorage.getItem('kelvor-preview')).deadlines)
      assert.equal(stored.length, 1)

      await page.goto(page.url().replace(/\/ajouter.*/, '/echeances?nosplash'))
      await page.locator('.deadline-row .dr-open').click()
      await page.locator('[data-test="deadline-sheet"]').getByRole('button', { name: 'Modifier' }).click()
      await page.locator('#sheet-amount').fill('1000000000')
      await page.locator('[data-test="deadline-sheet"] .sh-foot .btn-gold').click()
      await page.locator('.toast', { hasText: 'Montant trop élevé' }).waitFor()
      stored = await page.evaluate(() => JSON.parse(localStorage.getItem('kelvor-preview')).deadlines)
      assert.equal(stored[0].amount, null)
      // a real amount still goes through
      await page.locator('#sheet-amount').fill('999999999,99')
      await page.locator('[data-test="deadline-sheet"] .sh-foot .btn-gold').click()
      await page.locator('.toast', { hasText: 'Modifications enregistrées' }).waitFor()
      stored = await page.evaluate(() => JSON.parse(localStorage.getItem('kelvor-preview')).deadlines)
      assert.equal(stored[0].amount, 999999999.99)
      assert.deepEqual(errors, [])
    } finally {
      await close()
    }
  })
})
