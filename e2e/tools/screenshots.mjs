// Screenshots of the frame in the three languages (browser preview with sample data).
// usage: node e2e/tools/screenshots.mjs [output folder]
import { resolve } from 'node:path'
import { shootInLanguages } from '../fixtures/browser.mjs'

const out = resolve(process.argv[2] || 'test-results/shots')

const shots = [
  { name: 'frame', path: '/?demo&nosplash', width: 1280, height: 820 },
  { name: 'frame-narrow', path: '/echeances?demo&nosplash', width: 430, height: 900, sheet: true },
  { name: 'onboarding-0', path: '/?demo&nosplash&onboard', width: 1280, height: 820 },
  { name: 'onboarding-2', path: '/?demo&nosplash&onboard', width: 1280, height: 820, steps: 2 },
  { name: 'onboarding-3', path: '/?demo&nosplash&onboard', width: 1280, height: 820, steps: 3 },
  { name: 'splash', path: '/?demo', width: 1280, height: 820, splash: true },
]

await shootInLanguages(out, shots, async (page, s, baseUrl) => {
  await page.goto(baseUrl + s.path)
  if (s.splash) {
    await page.waitForTimeout(2600)
  } else {
    await page.locator(s.path.includes('onboard') ? '.onboarding .panel' : 'main').waitFor()
    await page.waitForTimeout(1800)
  }
  for (let i = 0; i < (s.steps ?? 0); i++) {
    await page.locator('.onboarding .actions .btn-gold').click()
    await page.waitForTimeout(1500)
  }
  if (s.sheet) {
    await page.locator('nav.bar button.entry').click()
    await page.waitForTimeout(900)
  }
})
