// Screenshots of every page, the sheet and the wizard's question in the three languages at three
// window widths (1240, 1000 and 390 px), for a person to look at the layout at its edges.
// usage: node e2e/tools/page-shots.mjs [output folder] [name filter]
import { resolve } from 'node:path'
import { settle, shootInLanguages, withoutSharePrompt } from '../fixtures/browser.mjs'

const out = resolve(process.argv[2] || 'test-results/page-shots')
const only = process.argv[3] ? new RegExp(process.argv[3]) : null

const PAGES = [
  { name: 'home', path: '/?demo&nosplash' },
  { name: 'list', path: '/echeances?demo&nosplash' },
  { name: 'sheet', path: '/echeances?demo&nosplash', sheet: 1 },
  { name: 'wizard', path: '/ajouter?demo&nosplash' },
  { name: 'wizard-question', path: '/ajouter?demo&nosplash&kind=ct' },
  { name: 'agenda', path: '/agenda?demo&nosplash' },
  { name: 'agenda-december', path: '/agenda?demo&nosplash', months: 9 },
  { name: 'planning', path: '/agenda?demo&nosplash', planning: true },
  { name: 'settings', path: '/reglages?demo&nosplash' },
  { name: 'budget', path: '/budget?demo&nosplash' },
  { name: 'history', path: '/historique?demo&nosplash' },
]
const WIDTHS = [[1240, 860], [1000, 800], [390, 844]]

const shots = PAGES.flatMap((p) => WIDTHS.map(([width, height]) => ({ ...p, name: `${p.name}-${width}`, width, height })))
  .filter((s) => !only || only.test(s.name))

await shootInLanguages(out, shots, async (page, s, baseUrl) => {
  await page.clock.install({ time: new Date('2026-03-03T10:30:00+01:00') })
  await page.goto(baseUrl + s.path)
  await page.locator('main').waitFor()
  await withoutSharePrompt(page)
  await settle(page)
  if (s.sheet) {
    await page.locator(`.deadline-row[data-id="${s.sheet}"] .dr-open`).click()
    await page.locator('[data-test="deadline-sheet"]').waitFor()
  }
  for (let i = 0; i < (s.months ?? 0); i++) await page.locator('[data-test="next-month"]').click()
  if (s.planning) await page.locator('[data-test="view-planning"]').click()
  await settle(page)
}, { reducedMotion: 'reduce' })
