// Screenshots of the agenda in the three languages (browser preview with sample data).
// usage: node e2e/tools/agenda-shots.mjs [output folder]
import { resolve } from 'node:path'
import { settle, shootInLanguages, withoutSharePrompt } from '../fixtures/browser.mjs'

const out = resolve(process.argv[2] || 'test-results/shots/agenda')

const shots = [
  { name: 'month', width: 1440, height: 1000 },
  { name: 'month-wide', width: 1800, height: 1050 },
  { name: 'month-narrow', width: 430, height: 930 },
  { name: 'planning', width: 1280, height: 900, planning: true },
  { name: 'planning-narrow', width: 430, height: 930, planning: true },
  { name: 'peek', width: 1440, height: 1000, peek: true },
  { name: 'search', width: 1440, height: 1000, search: 'piscine' },
  { name: 'picker', width: 1280, height: 900, picker: true },
  { name: 'manager', width: 1280, height: 900, manager: true },
  { name: 'manager-edit', width: 1280, height: 900, manager: true, edit: true },
  { name: 'manager-narrow', width: 430, height: 930, manager: true, create: true },
]

await shootInLanguages(out, shots, async (page, s, baseUrl) => {
  await page.goto(baseUrl + '/agenda?demo&nosplash')
  await page.locator('[data-test="agenda"]').waitFor()
  await withoutSharePrompt(page)
  await settle(page)
  if (s.planning) {
    await page.locator('[data-test="view-planning"]').click()
    await settle(page)
  }
  if (s.peek) {
    const cell = page.locator('[data-test="day-cell"]:has([data-test="band"])').nth(3)
    await cell.hover()
    await page.locator('[data-test="agenda-peek"]').waitFor()
    await settle(page)
  }
  if (s.search) {
    await page.locator('[data-test="agenda-search-input"]').fill(s.search)
    await page.locator('[data-test="agenda-search-result"]').first().waitFor()
    await settle(page)
  }
  if (s.picker) {
    await page.locator('[data-test="agenda-title"]').click()
    await settle(page)
  }
  if (s.manager) {
    await page.locator('[data-test="manage-themes"]').click()
    await settle(page)
    if (s.edit) {
      await page.locator('[data-test="theme-edit"]').first().click()
      await settle(page)
    }
    if (s.create) {
      await page.locator('[data-test="theme-manager-new"]').click()
      await settle(page)
    }
  }
})
