// Accessibility in the browser preview: axe-core (WCAG 2.0/2.1 A and AA) on every page, dialog and
// sheet in the three languages, and nothing moving under reduced motion. The flows done with the
// keyboard alone are in keyboard.test.mjs, so that the two run side by side.
import assert from 'node:assert/strict'
import { existsSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { axeViolations } from './fixtures/axe.mjs'
import { PUBLIC_DIR, serveStatic } from './fixtures/browser.mjs'
import { openPreviewPage, openPreviewTab, sheetOf } from './fixtures/preview-page.mjs'

const built = existsSync(join(PUBLIC_DIR, 'index.html'))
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
  const open = (path, options) => openPreviewPage(server.url, path, options)

  // The three languages run side by side, each in a tab of its own; where several flows run at once (a
  // larger machine), each language's table is read in two halves side by side.
  const parts = Number(process.env.KELVOR_E2E_JOBS || 4) >= 4 ? 2 : 1
  describe('axe-core finds nothing', { concurrency: LANGS.length * parts }, () => {
  for (const lang of LANGS) for (let part = 0; part < parts; part++) {
    // one state after another in the tab (a suite's concurrency would pass on to its tests otherwise)
    describe(parts > 1 ? `${lang}, part ${part + 1} of ${parts}` : lang, { concurrency: 1 }, () => {
      let tab = null
      before(async () => {
        tab = await openPreviewTab(server.url)
      })
      after(async () => {
        await tab?.close()
      })
      for (const s of STATES.filter((_, i) => i % parts === part)) {
        it(s.name, async () => {
          const { page, errors } = await tab.visit(s.path, { width: s.width, lang, ready: s.ready, storage: s.storage })
          await s.prepare?.(page)
          // the fonts in place and the last transition ended (they are instant under reduced motion)
          await page.evaluate(() => document.fonts.ready)
          await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'
            || a.effect?.getTiming().iterations === Infinity))
          assert.deepEqual(await axeViolations(page), [])
          assert.deepEqual(errors, [])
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
})
