// The interface with the keyboard alone in the browser preview: tasks done one after the other with
// the focus followed at each step, focus kept inside dialogs, and words and layout in the three
// languages.
import assert from 'node:assert/strict'
import { existsSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { PUBLIC_DIR, serveStatic } from './fixtures/browser.mjs'
import { openPreviewPage, sheetOf } from './fixtures/preview-page.mjs'

const built = existsSync(join(PUBLIC_DIR, 'index.html'))

describe('the interface with the keyboard alone', { skip: built ? false : 'run `npm run build` first' }, () => {
  let server
  before(async () => {
    server = await serveStatic()
  })
  after(async () => {
    await server?.close()
  })
  const open = (path, options) => openPreviewPage(server.url, path, options)

  // ——— Keyboard alone ———

  /** Presses Tab until the focused element matches `selector` (Shift+Tab when `back`). */
  async function tabTo(page, selector, { back = false, max = 120 } = {}) {
    for (let i = 0; i < max; i += 1) {
      if (await page.evaluate((sel) => !!document.activeElement?.matches(sel), selector)) return
      await page.keyboard.press(back ? 'Shift+Tab' : 'Tab')
    }
    assert.fail(`the keyboard never reached ${selector}`)
  }

  const focusInside = (page, selector) =>
    page.evaluate((sel) => !!document.querySelector(sel)?.contains(document.activeElement), selector)
  const liveText = (page) => page.locator('.toasts[aria-live="polite"]').innerText()

  it('adds a deadline through the wizard with the keyboard', async () => {
    const { page, errors, close } = await open('/ajouter?demo&nosplash')
    try {
      await tabTo(page, 'input[type="search"], .wz-search input, input[aria-label="Rechercher"]')
      await page.keyboard.type('contrôle')
      await tabTo(page, '.wz-kind')
      assert.match(await page.evaluate(() => document.activeElement.textContent), /Contrôle technique/)
      await page.keyboard.press('Enter')
      await page.locator('[data-test="side-card"]').waitFor()
      await tabTo(page, '[data-test="save"]')
      await page.keyboard.press('Enter')
      await page.getByText('Retour à l’accueil').waitFor()
      const saved = await page.evaluate(() => JSON.parse(localStorage.getItem('kelvor-preview')).deadlines)
      assert.equal(saved.filter((d) => d.kind === 'ct').length, 2)
      assert.deepEqual(errors, [])
    } finally {
      await close()
    }
  })

  it('opens, edits, settles and closes deadlines from the list with the keyboard', async () => {
    const { page, errors, close } = await open('/echeances?demo&nosplash')
    try {
      // The row's own button opens the sheet; the focus moves into it and stays there.
      await tabTo(page, '.deadline-row[data-id="9"] .dr-open')
      await page.keyboard.press('Enter')
      const dialog = page.getByRole('dialog', { name: 'Assurance auto' })
      await dialog.waitFor()
      await page.waitForFunction(() => document.querySelector('[data-test="deadline-sheet"]')?.contains(document.activeElement))
      for (let i = 0; i < 40; i += 1) {
        await page.keyboard.press(i % 7 === 6 ? 'Shift+Tab' : 'Tab')
        assert.ok(await focusInside(page, '[data-test="deadline-sheet"]'), `focus left the sheet after ${i + 1} presses`)
      }

      // Edit the name and save, all from the keyboard.
      await tabTo(page, '[data-test="deadline-sheet"] .sh-foot .btn-ghost')
      await page.keyboard.press('Enter')
      await page.locator('[data-test="edit-title"]').waitFor()
      await tabTo(page, '[data-test="edit-title"]', { back: true })
      await page.keyboard.press('End')
      await page.keyboard.type(' (famille)')
      await tabTo(page, '[data-test="deadline-sheet"] .sh-foot .btn-gold')
      await page.keyboard.press('Enter')
      await page.getByRole('dialog', { name: 'Assurance auto (famille)' }).waitFor()
      assert.match(await liveText(page), /Modifications enregistrées/)

      // Escape closes the sheet and gives the focus back to the row that opened it.
      await page.keyboard.press('Escape')
      await sheetOf(page).waitFor({ state: 'detached' })
      assert.ok(await page.evaluate(() => document.activeElement?.matches('.deadline-row[data-id="9"] .dr-open')))

      // Settle another one with its own "done" button, a sibling of the row's button.
      await tabTo(page, '.deadline-row[data-id="3"] .dr-check')
      await page.keyboard.press('Enter')
      await page.waitForFunction(() => /Bravo/.test(document.querySelector('.toasts')?.textContent ?? ''))
      assert.equal(await sheetOf(page).count(), 0)
      const garantie = await page.evaluate(() => JSON.parse(localStorage.getItem('kelvor-preview')).deadlines.find((d) => d.id === 3))
      assert.equal(garantie.status, 'done')
      assert.deepEqual(errors, [])
    } finally {
      await close()
    }
  })

  it('moves months, searches and manages themes in the agenda with the keyboard', async () => {
    const { page, errors, close } = await open('/agenda?demo&nosplash')
    try {
      const title = page.locator('[data-test="agenda-title"]')
      assert.match(await title.innerText(), /Mars 2026/)
      await tabTo(page, '[data-test="next-month"]')
      await page.keyboard.press('Enter')
      await page.waitForFunction(() => /Avril 2026/.test(document.querySelector('[data-test="agenda-title"]').textContent))

      // The month picker opens from its title and closes with Escape, the focus back on the title.
      await tabTo(page, 'button[data-test="agenda-title"]', { back: true })
      await page.keyboard.press('Enter')
      await page.locator('[data-test="month-picker"]').waitFor()
      await page.keyboard.press('Tab')
      await page.keyboard.press('Escape')
      await page.locator('[data-test="month-picker"]').waitFor({ state: 'detached' })
      assert.ok(await page.evaluate(() => document.activeElement?.matches('button[data-test="agenda-title"]')))

      // Search: type, move through the results with the arrows, Enter jumps to the day.
      await tabTo(page, '[data-test="agenda-search-input"]')
      await page.keyboard.type('knokke')
      await page.locator('[data-test="agenda-search-result"]').first().waitFor()
      await page.keyboard.press('ArrowDown')
      await page.keyboard.press('Enter')
      await page.waitForFunction(() => /Mars 2026/.test(document.querySelector('[data-test="agenda-title"]').textContent))

      // The theme manager: a dialog that holds the focus, closed by Escape, focus back on its chip.
      await tabTo(page, '[data-test="manage-themes"]')
      await page.keyboard.press('Enter')
      await page.getByRole('dialog', { name: 'Mes thèmes' }).waitFor()
      await page.waitForFunction(() => document.querySelector('[data-test="theme-manager"]')?.contains(document.activeElement))
      for (let i = 0; i < 30; i += 1) {
        await page.keyboard.press('Tab')
        assert.ok(await focusInside(page, '[data-test="theme-manager"]'), `focus left the theme manager after ${i + 1} presses`)
      }
      await page.keyboard.press('Escape')
      await page.locator('[data-test="theme-manager"]').waitFor({ state: 'detached' })
      assert.ok(await page.evaluate(() => document.activeElement?.matches('[data-test="manage-themes"]')))
      assert.deepEqual(errors, [])
    } finally {
      await close()
    }
  })

  // ——— Keyboard alone, one task after the other, the focus followed at each step ———

  const active = (page, selector) => page.evaluate((sel) => !!document.activeElement?.matches(sel), selector)
  const waitActive = (page, selector) =>
    page.waitForFunction((sel) => !!document.activeElement?.matches(sel), selector)
  const waitInside = (page, selector) =>
    page.waitForFunction((sel) => !!document.querySelector(sel)?.contains(document.activeElement), selector)

  /** Tab and Shift+Tab many times: the focus never leaves the dialog. */
  async function staysInside(page, selector, presses = 24) {
    for (let i = 0; i < presses; i += 1) {
      await page.keyboard.press(i % 5 === 4 ? 'Shift+Tab' : 'Tab')
      assert.ok(await focusInside(page, selector), `focus left ${selector} after ${i + 1} presses`)
    }
  }

  it('adds a deadline, uses the sheet, the dialogs, the agenda grid and a setting with the keyboard alone', { timeout: 900_000 }, async () => {
    const { page, errors, close } = await open('/ajouter?demo&nosplash')
    try {
      // The wizard: the search field has the focus on arrival, so typing straight away filters.
      await waitActive(page, '.wz-search input')
      await page.keyboard.type('contrôle')
      await tabTo(page, '.wz-kind[data-kind="ct"]')
      await page.keyboard.press('Enter')
      // choosing a kind leads to its heading, not to the page's top
      await waitActive(page, 'h1.wz-kind-title')

      // The camera dialog holds the focus, Escape closes it and the focus is back on its button.
      await tabTo(page, '[data-test="open-camera"]')
      await page.keyboard.press('Enter')
      await page.locator('[data-test="camera"]').waitFor()
      await waitInside(page, '[data-test="camera"]')
      await staysInside(page, '[data-test="camera"]', 12)
      await page.keyboard.press('Escape')
      await page.locator('[data-test="camera"]').waitFor({ state: 'detached' })
      await waitActive(page, '[data-test="open-camera"]')

      await tabTo(page, '[data-test="save"]')
      await page.keyboard.press('Enter')
      await waitActive(page, '.wz-done h1')

      // The list: the sheet opens from a row and gives the focus back when Escape closes it.
      await tabTo(page, 'aside a[href="/echeances"]', { back: true })
      await page.keyboard.press('Enter')
      await page.locator('.deadline-row').first().waitFor()
      // the completion button is named by its visible text and the deadline it settles
      await page.getByRole('button', { name: "C'est fait — Garage — pneus hiver", exact: true }).waitFor()
      await tabTo(page, '.deadline-row[data-id="9"] .dr-open')
      await page.keyboard.press('Enter')
      await sheetOf(page).waitFor()
      await waitInside(page, '[data-test="deadline-sheet"]')
      await page.keyboard.press('Escape')
      await sheetOf(page).waitFor({ state: 'detached' })
      await waitActive(page, '.deadline-row[data-id="9"] .dr-open')

      // The feedback dialog: focus inside, kept inside, Escape closes, focus back on the button.
      await tabTo(page, 'aside .bottom-btn')
      await page.keyboard.press('Enter')
      const feedback = '[data-testid="feedback-dialog"] [role="dialog"]'
      await page.locator(feedback).waitFor()
      await waitInside(page, feedback)
      await staysInside(page, feedback)
      await page.keyboard.press('Escape')
      await page.locator(feedback).waitFor({ state: 'detached' })
      await waitActive(page, 'aside .bottom-btn')

      // The agenda: the month grid is one Tab stop, on the selected day.
      await tabTo(page, 'aside a[href="/agenda"]', { back: true })
      await page.keyboard.press('Enter')
      await page.locator('[data-test="day-cell"]').first().waitFor()
      assert.equal(await page.locator('[data-test="day-cell"][tabindex="0"]').count(), 1)
      await tabTo(page, '[data-test="day-cell"]')
      assert.ok(await active(page, '[data-date="2026-03-03"]'))
      // the day's events are read as its description
      const described = await page.evaluate(() => {
        const cell = document.querySelector('[data-date="2026-03-05"]')
        return document.getElementById(cell.getAttribute('aria-describedby'))?.textContent
      })
      assert.match(described, /Garage — pneus hiver/)
      const title = page.locator('[data-test="agenda-title"]')
      for (const [key, date, month] of [
        ['ArrowRight', '2026-03-04', /Mars 2026/],
        ['ArrowDown', '2026-03-11', /Mars 2026/],
        ['Home', '2026-03-09', /Mars 2026/],
        ['End', '2026-03-15', /Mars 2026/],
        ['PageDown', '2026-04-15', /Avril 2026/],
        ['PageUp', '2026-03-15', /Mars 2026/],
        ['ArrowUp', '2026-03-08', /Mars 2026/],
        ['ArrowUp', '2026-03-01', /Mars 2026/],
        // the first row of March starts on 23 February: one more week up shows February
        ['ArrowUp', '2026-02-22', /Février 2026/],
      ]) {
        await page.keyboard.press(key)
        await waitActive(page, `[data-test="day-cell"][data-date="${date}"]`)
        assert.match(await title.innerText(), month, `${key} to ${date}`)
      }
      await page.keyboard.press('Enter')
      await page.waitForFunction(() => document.querySelector('[data-date="2026-02-22"]')?.getAttribute('aria-pressed') === 'true')
      // one Tab leaves the grid
      await page.keyboard.press('Tab')
      assert.equal(await active(page, '[data-test="day-cell"]'), false)

      // A setting: the hour of the reminders.
      await tabTo(page, 'aside a[href="/reglages"]', { back: true })
      await page.keyboard.press('Enter')
      await tabTo(page, '[data-hour="18"]')
      await page.keyboard.press('Enter')
      await page.locator('[data-hour="18"][aria-pressed="true"]').waitFor()
      assert.ok(await active(page, '[data-hour="18"]'))
      const hour = await page.evaluate(() => JSON.parse(localStorage.getItem('kelvor-preview')).settings.notify_hour)
      assert.equal(hour, '18')
      assert.deepEqual(errors, [])
    } finally {
      await close()
    }
  })

  it('moves the focus to the start of each onboarding step', async () => {
    const { page, errors, close } = await open('/?demo&nosplash&onboard', { ready: '.onboarding' })
    try {
      await tabTo(page, '.onboarding .btn-gold')
      await page.keyboard.press('Enter')
      await waitActive(page, '.onboarding input')
      await page.keyboard.type('Camille')
      await page.keyboard.press('Enter')
      // a step without a field starts at its heading
      await waitActive(page, '.onboarding h1')
      assert.match(await page.evaluate(() => document.activeElement.textContent), /Que doit surveiller Kelvor/)
      await tabTo(page, '.onboarding .actions .btn-gold')
      await page.keyboard.press('Enter')
      await waitActive(page, '.onboarding h1')
      assert.match(await page.evaluate(() => document.activeElement.textContent), /Kelvor vous prévient/)
      await tabTo(page, '.onboarding .actions .btn-gold')
      await page.keyboard.press('Enter')
      // the wizard opens on the first chosen kind, at its heading
      await page.waitForURL((u) => u.pathname.startsWith('/ajouter'))
      await waitActive(page, 'h1.wz-kind-title')
      assert.deepEqual(errors, [])
    } finally {
      await close()
    }
  })

  // ——— Words and layout in the three languages ———

  it('fits the list tabs at 390 px and speaks the language of the page', { timeout: 600_000 }, async () => {
    for (const [lang, quote, demoTitle] of [
      ['fr', '«\u00a0Ce qui compte n’attend pas.\u00a0»', 'Garage — pneus hiver'],
      ['en', '“What matters doesn’t wait.”', 'Garage — winter tyres'],
      ['nl', '“Wat telt, wacht niet.”', 'Garage — winterbanden'],
    ]) {
      const { page, close } = await open('/echeances?demo&nosplash', { width: 390, lang })
      try {
        await page.locator('.lp-tab').first().waitFor()
        // every tab's label stays inside its own button
        const overflowing = await page.evaluate(() =>
          [...document.querySelectorAll('.lp-tab')]
            .filter((b) => b.scrollWidth > b.clientWidth + 1)
            .map((b) => b.textContent.trim()))
        assert.deepEqual(overflowing, [], lang)
        const boxes = await page.locator('.lp-tab').evaluateAll((els) => els.map((e) => e.getBoundingClientRect().toJSON()))
        for (let i = 1; i < boxes.length; i += 1) assert.ok(boxes[i].left >= boxes[i - 1].right - 0.5, `${lang}: tabs ${i - 1} and ${i} overlap`)
        // the demonstration household is in the page's language
        await page.getByText(demoTitle).first().waitFor()
      } finally {
        await close()
      }
      const onboarding = await open('/?demo&nosplash&onboard', { lang, ready: '.onboarding' })
      try {
        assert.equal(await onboarding.page.locator('.onboarding-quote').innerText(), quote)
      } finally {
        await onboarding.close()
      }
    }
  })

  it('does not draw the share prompt over the wizard, and shows it again after', async () => {
    const { page, errors, close } = await open('/echeances?demo&nosplash')
    try {
      const prompt = page.getByTestId('share-prompt')
      await prompt.waitFor()
      await page.locator('aside a[href="/ajouter"]').click()
      await page.locator('[data-test="save"], .wz-search input').first().waitFor()
      await prompt.waitFor({ state: 'detached' })
      await page.locator('aside a[href="/echeances"]').click()
      await prompt.waitFor()
      assert.deepEqual(errors, [])
    } finally {
      await close()
    }
  })
})
