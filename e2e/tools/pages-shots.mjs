// Screenshots of the budget, history and settings pages in the three languages (browser preview).
// usage: node e2e/tools/pages-shots.mjs [output folder]
import { resolve } from 'node:path'
import { settle, shootInLanguages, withoutSharePrompt } from '../fixtures/browser.mjs'

const out = resolve(process.argv[2] || 'test-results/shots/pages')

// Two settled entries so that the timeline is not empty.
const HISTORY = [
  { id: 901, deadlineId: 1, kind: 'assurance-auto', title: 'Assurance auto', category: 'vehicule', dueDate: '2026-01-15', doneAt: '2026-01-12T10:00:00' },
  { id: 902, deadlineId: 2, kind: 'entretien-chaudiere', title: 'Entretien chaudière', category: 'maison', dueDate: '2025-11-02', doneAt: '2025-10-30T09:00:00' },
]

const shots = [
  { name: 'budget', path: '/budget?demo&nosplash', width: 1440, height: 1400 },
  { name: 'budget-narrow', path: '/budget?demo&nosplash', width: 430, height: 2600 },
  { name: 'budget-empty', path: '/budget?nosplash', width: 1280, height: 820 },
  { name: 'history', path: '/historique?demo&nosplash', width: 1280, height: 900, history: true },
  { name: 'history-narrow', path: '/historique?demo&nosplash', width: 430, height: 930, history: true },
  { name: 'history-empty', path: '/historique?demo&nosplash', width: 1280, height: 820 },
  { name: 'settings', path: '/reglages?demo&nosplash', width: 1280, height: 3000 },
  { name: 'settings-feed', path: '/reglages?demo&nosplash&foyer', width: 1280, height: 2400, feed: true },
  { name: 'settings-narrow', path: '/reglages?demo&nosplash', width: 430, height: 4200 },
  { name: 'settings-reset', path: '/reglages?demo&nosplash', width: 1280, height: 900, reset: true },
  { name: 'settings-reset-narrow', path: '/reglages?demo&nosplash', width: 430, height: 930, reset: true },
]

await shootInLanguages(out, shots.filter((s) => !process.env.SHOT || s.name === process.env.SHOT), async (page, s, baseUrl) => {
  page.on('crash', () => console.error('crash', s.name))
  if (s.history) {
    await page.goto(baseUrl + '/?demo&nosplash')
    await page.locator('main').waitFor()
    await page.evaluate((h) => {
      const store = JSON.parse(localStorage.getItem('kelvor-preview') ?? 'null')
      if (store) {
        store.history = h
        localStorage.setItem('kelvor-preview', JSON.stringify(store))
      }
    }, HISTORY)
    // The store is written on the first command that changes it: make sure it exists.
    await page.evaluate((h) => {
      if (!localStorage.getItem('kelvor-preview')) localStorage.setItem('kelvor-preview', JSON.stringify({ deadlines: [], history: h, settings: { notifications: '1', notify_hour: '9', onboarded: '1' }, seq: 1000 }))
    }, HISTORY)
  }
  if (s.feed) {
    await page.goto(baseUrl + '/?nosplash')
    await page.evaluate(() => localStorage.setItem('kelvor-preview', JSON.stringify({ deadlines: [], history: [], settings: { notifications: '1', notify_hour: '9', onboarded: '1', cal_demo: '1' }, seq: 1 })))
  }
  await page.goto(baseUrl + s.path)
  await page.locator('main .page').waitFor()
  // The demonstration household is invited to share its deadlines; the pages are shot without that card.
  await withoutSharePrompt(page)
  await settle(page)
  if (s.reset) {
    await page.locator('[data-test="reset-open"]').click()
    await page.locator('[data-test="reset-dialog"]').waitFor()
  }
  await settle(page)
}, { webgl: false })
