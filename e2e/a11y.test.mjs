// Accessibility in the browser preview: axe-core (WCAG 2.0/2.1 A and AA) on every page, dialog and
// sheet in the three languages, and flows done with the keyboard alone.
import assert from 'node:assert/strict'
import { existsSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { axeViolations } from './fixtures/axe.mjs'
import { PUBLIC_DIR, launchBrowser, openContext, serveStatic } from './fixtures/browser.mjs'

const built = existsSync(join(PUBLIC_DIR, 'index.html'))
const NOW = new Date('2026-03-03T10:30:00+01:00')
const LANGS = ['fr', 'en', 'nl']

// Each state: the address, an optional window width and what to do once the page is shown.
// Pages and dialogs that arrive later add a line here.
const STATES = [
  { name: 'home', path: '/?demo&nosplash' },
  { name: 'home, phone width', path: '/?demo&nosplash', width: 390 },
  { name: 'list', path: '/echeances?demo&nosplash' },
  { name: 'list, settled', path: '/echeances?demo&nosplash&f=reglees' },
  { name: 'sheet', path: '/echeances?demo&nosplash', prepare: openSheet },
  { name: 'sheet, editing', path: '/echeances?demo&nosplash', prepare: async (page) => {
    await openSheet(page)
    await sheetOf(page).getByRole('button', { name: /Modifier|Edit|Bewerken|Wijzigen/ }).click()
    await page.locator('[data-test="edit-title"]').waitFor()
  } },
  { name: 'sheet, asking to delete', path: '/echeances?demo&nosplash', prepare: async (page) => {
    await openSheet(page)
    await sheetOf(page).locator('.sh-foot .sh-icon-btn').click()
    await sheetOf(page).locator('.sh-confirm').waitFor()
  } },
  { name: 'sheet, document preview', path: '/echeances?nosplash', storage: { 'kelvor-preview': withDocument() }, prepare: async (page) => {
    await openSheet(page)
    await sheetOf(page).locator('.doc-open').first().click()
    await page.locator('.doc-preview .dp-text').waitFor()
  } },
  { name: 'sheet, phone width', path: '/echeances?demo&nosplash', width: 390, prepare: openSheet },
  { name: 'wizard, kinds', path: '/ajouter?demo&nosplash' },
  { name: 'wizard, question and options', path: '/ajouter?demo&nosplash&kind=ct', prepare: async (page) => {
    await page.locator('.wz-options-toggle').click()
  } },
  { name: 'wizard, custody', path: '/ajouter?demo&nosplash&kind=garde' },
  { name: 'wizard, done', path: '/ajouter?demo&nosplash&kind=ct', prepare: async (page) => {
    await page.locator('[data-test="save"]').click()
    await page.locator('.wz-done').waitFor()
  } },
  { name: 'wizard, agenda entry', path: '/ajouter?demo&nosplash&kind=vacances' },
  { name: 'agenda, month and day panel', path: '/agenda?demo&nosplash' },
  { name: 'agenda, month picker', path: '/agenda?demo&nosplash', prepare: async (page) => {
    await page.locator('[data-test="agenda-title"]').click()
    await page.locator('[data-test="month-picker"]').waitFor()
  } },
  { name: 'agenda, planning', path: '/agenda?demo&nosplash', prepare: async (page) => {
    await page.locator('[data-test="view-planning"]').click()
  } },
  { name: 'agenda, search', path: '/agenda?demo&nosplash', prepare: async (page) => {
    await page.locator('[data-test="agenda-search-input"]').fill('a')
    await page.locator('[data-test="agenda-search-results"]').waitFor()
  } },
  { name: 'agenda, theme manager', path: '/agenda?demo&nosplash', prepare: async (page) => {
    await page.locator('[data-test="manage-themes"]').click()
    await page.locator('[data-test="theme-manager"]').waitFor()
  } },
  { name: 'agenda, phone width', path: '/agenda?demo&nosplash', width: 390 },
  { name: 'onboarding', path: '/?demo&nosplash&onboard', ready: '.onboarding' },
  { name: 'navigation sheet', path: '/?demo&nosplash', width: 600, prepare: async (page) => {
    await page.locator('nav.bar button[aria-expanded]').click()
    await page.locator('.mobile-nav [role="dialog"]').waitFor()
  } },
  { name: 'list, phone width', path: '/echeances?demo&nosplash', width: 390 },
  { name: 'feedback dialog, review', path: '/?demo&nosplash', prepare: (page) => openFeedback(page, 0) },
  { name: 'feedback dialog, suggestion', path: '/?demo&nosplash', prepare: (page) => openFeedback(page, 1) },
  { name: 'camera dialog', path: '/ajouter?demo&nosplash&kind=ct', prepare: async (page) => {
    await page.locator('[data-test="open-camera"]').click()
    await page.locator('[data-test="camera"]').waitFor()
    // without a camera the dialog waits for one or says what went wrong
    await page.locator('[data-test="camera"] .cam-wait, [data-test="camera-error"]').first().waitFor()
  } },
  { name: 'settings', path: '/reglages?demo&nosplash' },
  { name: 'budget', path: '/budget?demo&nosplash' },
  { name: 'history', path: '/historique?demo&nosplash' },
]

// One deadline with one small text document, for the document preview.
function withDocument() {
  const d = {
    id: 1, kind: 'ct', title: 'Contrôle technique', category: 'vehicule', dueDate: '2026-03-20', dueTime: null,
    startDate: null, recurrenceMonths: 12, reminders: [7, 1, 0], hint: null, notes: null, amount: null, hasPhoto: false,
    uid: 'u1', checklist: [], attachments: 1, status: 'active', completedAt: null, createdAt: '2026-01-01T09:00:00',
    updatedAt: '2026-01-01T09:00:00', endDate: null, theme: null, repeatWeeks: null,
  }
  const file = {
    id: 2, deadlineId: 1, name: 'Rappel.txt', mime: 'text/plain', size: 12, createdAt: '2026-01-01T09:00:00',
    data: `data:text/plain;base64,${Buffer.from('Rendez-vous').toString('base64')}`,
  }
  return JSON.stringify({ deadlines: [d], history: [], settings: { onboarded: '1' }, seq: 3, files: [file] })
}

// The sidebar's two feedback buttons, in this order: a review, a suggestion.
async function openFeedback(page, which) {
  await page.locator('aside .bottom-btn').nth(which).click()
  await page.getByTestId('feedback-dialog').locator('[role="dialog"]').waitFor()
}

function sheetOf(page) {
  return page.locator('[data-test="deadline-sheet"]')
}

async function openSheet(page) {
  await page.locator('.deadline-row[data-id="1"] .dr-open').click()
  await sheetOf(page).waitFor()
}

describe('accessibility in the browser preview', { skip: built ? false : 'run `npm run build` first' }, () => {
  let server
  before(async () => {
    server = await serveStatic()
  })
  after(async () => {
    await server?.close()
  })

  // `browser`: one browser for many pages (the table is long); each page gets a fresh context of its own.
  async function open(path, { width = 1280, height = 860, lang = 'fr', ready = 'main', storage = {}, browser = null } = {}) {
    const options = { viewport: { width, height }, reducedMotion: 'reduce', timezoneId: 'Europe/Brussels', locale: 'fr-BE' }
    const session = browser
      ? await browser.newContext(options).then((context) => ({ context, close: () => context.close() }))
      : await openContext(options)
    const page = await session.context.newPage()
    const errors = []
    page.on('pageerror', (e) => errors.push(e.message))
    await page.clock.install({ time: NOW })
    await page.addInitScript(([l, items]) => {
      localStorage.setItem('kelvor-lang', l)
      if (sessionStorage.getItem('__seeded')) return
      sessionStorage.setItem('__seeded', '1')
      for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v)
    }, [lang, storage])
    await page.goto(server.url + path)
    // the first page of a fresh browser draws the clock scene in software: it may take a while on a busy machine
    await page.locator(ready).first().waitFor()
    return { page, errors, close: () => session.close() }
  }

  // The three languages run side by side, one browser each.
  describe('axe-core finds nothing', { concurrency: LANGS.length }, () => {
  for (const lang of LANGS) {
    describe(lang, () => {
      let shared = null
      before(async () => {
        shared = await launchBrowser()
      })
      after(async () => {
        await shared?.close()
      })
      for (const s of STATES) {
        it(s.name, async () => {
          const { page, errors, close } = await open(s.path, { width: s.width, lang, ready: s.ready, storage: s.storage, browser: shared })
          try {
            await s.prepare?.(page)
            // the fonts in place and the last transition ended (they are instant under reduced motion)
            await page.evaluate(() => document.fonts.ready)
            await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'
              || a.effect?.getTiming().iterations === Infinity))
            assert.deepEqual(await axeViolations(page), [])
            assert.deepEqual(errors, [])
          } finally {
            await close()
          }
        })
      }
    })
  }
  })

  // ——— Motion ———

  it('lets nothing move on its own when reduced motion is asked for', async () => {
    for (const path of ['/?demo&nosplash', '/echeances?demo&nosplash', '/ajouter?demo&nosplash&kind=ct', '/agenda?demo&nosplash']) {
      const { page, close } = await open(path)
      try {
        // what starts with the page has started by its second frame once the fonts are in
        await page.evaluate(async () => {
          await document.fonts.ready
          for (let i = 0; i < 2; i++) await new Promise(requestAnimationFrame)
        })
        const moving = await page.evaluate(() =>
          document.getAnimations()
            .filter((a) => a.playState === 'running')
            .map((a) => `${a.animationName ?? a.transitionProperty ?? 'animation'} on ${a.effect?.target?.className?.baseVal ?? a.effect?.target?.className}`))
        assert.deepEqual(moving, [], path)
        // The directives stay still too: nothing is left half-revealed or tilted by a script.
        const styled = await page.evaluate(() =>
          [...document.querySelectorAll('main *')]
            .filter((e) => !e.closest('[aria-hidden="true"]') && e.style.opacity !== '' && Number(e.style.opacity) < 1).length)
        assert.equal(styled, 0, path)
      } finally {
        await close()
      }
    }
  })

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
