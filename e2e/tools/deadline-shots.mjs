// Screenshots of the home page, the deadline list, the deadline sheet and the add wizard in the
// three languages (browser preview with sample data).
// usage: node e2e/tools/deadline-shots.mjs [output folder]
import { resolve } from 'node:path'
import { settle, shootInLanguages, withoutSharePrompt } from '../fixtures/browser.mjs'

const out = resolve(process.argv[2] || 'test-results/deadline-shots')

const shots = [
  { name: 'home', path: '/?demo&nosplash', width: 1280, height: 1100, full: true },
  { name: 'home-narrow', path: '/?demo&nosplash', width: 430, height: 900 },
  { name: 'list', path: '/echeances?demo&nosplash', width: 1280, height: 1000 },
  { name: 'list-30', path: '/echeances?f=30&demo&nosplash', width: 430, height: 900 },
  { name: 'sheet', path: '/echeances?demo&nosplash', width: 1280, height: 900, open: 1 },
  { name: 'sheet-edit', path: '/echeances?demo&nosplash', width: 1280, height: 900, open: 1, edit: true },
  { name: 'sheet-agenda', path: '/echeances?demo&nosplash', width: 430, height: 900, open: 'Vacances à la mer — Knokke' },
  { name: 'wizard-choose', path: '/ajouter?demo&nosplash&date=2026-05-04', width: 1280, height: 900 },
  { name: 'wizard-ct', path: '/ajouter?demo&nosplash&kind=ct', width: 1280, height: 1000 },
  { name: 'wizard-vacances', path: '/ajouter?demo&nosplash&kind=vacances', width: 1280, height: 1000, more: true },
  { name: 'wizard-garde', path: '/ajouter?demo&nosplash&kind=garde', width: 1280, height: 1200, full: true },
  { name: 'wizard-garantie', path: '/ajouter?demo&nosplash&kind=garantie', width: 430, height: 900, full: true },
]

await shootInLanguages(out, shots, async (page, s, baseUrl) => {
  await page.goto(baseUrl + s.path)
  await page.locator("main .page").waitFor()
  await withoutSharePrompt(page)
  await page.evaluate(() => document.fonts.ready)
  await settle(page)
  if (s.open) {
    await page.locator(`.deadline-row[data-id="${s.open}"]`).first().click()
    await page.locator('[data-test="deadline-sheet"]').waitFor()
    await settle(page)
    if (s.edit) {
      await page.locator('[data-test="deadline-sheet"] .sh-foot .btn-ghost').first().click()
      await settle(page)
    }
  }
  if (s.more) {
    await page.locator('.wz-options-toggle').click()
    await settle(page)
  }
}, { reducedMotion: 'reduce' })
