// Screenshots of the frame in the three languages (browser preview with sample data).
// usage: node e2e/tools/screenshots.mjs [output folder]
import { resolve } from 'node:path'
import { countDraws, settle, shootInLanguages, withoutSharePrompt } from '../fixtures/browser.mjs'

const out = resolve(process.argv[2] || 'test-results/shots')

const shots = [
  { name: 'frame', path: '/?demo&nosplash', width: 1280, height: 820, scene: true },
  { name: 'frame-narrow', path: '/echeances?demo&nosplash', width: 430, height: 900, sheet: true },
  { name: 'onboarding-0', path: '/?demo&nosplash&onboard', width: 1280, height: 820 },
  { name: 'onboarding-2', path: '/?demo&nosplash&onboard', width: 1280, height: 820, steps: 2 },
  { name: 'onboarding-3', path: '/?demo&nosplash&onboard', width: 1280, height: 820, steps: 3 },
  // The splash half-way: the mark drawn and the name risen, on the page's own clock.
  { name: 'splash', path: '/?demo', width: 1280, height: 820, splash: 2600, motion: true },
]

await shootInLanguages(out, shots, async (page, s, baseUrl) => {
  if (s.splash) {
    const start = Date.now()
    await page.clock.install({ time: start })
    // Paused a minute ahead: far enough that the page cannot have passed it, on any machine.
    await page.clock.pauseAt(start + 60_000)
    await page.goto(baseUrl + s.path)
    await page.locator('.splash').waitFor()
    await page.clock.runFor(s.splash)
    return
  }
  if (s.scene) await page.addInitScript(countDraws)
  await page.goto(baseUrl + s.path)
  const onboarding = page.locator('.onboarding .panel')
  await (s.path.includes('onboard') ? onboarding : page.locator('main')).waitFor()
  await withoutSharePrompt(page)
  // The clock scene draws its first frame once its shaders are compiled (seconds on a software GPU).
  if (s.scene) await page.waitForFunction(() => window.__draws > 0, null, { polling: 100 })
  await settle(page)
  for (let i = 0; i < (s.steps ?? 0); i++) {
    const step = await onboarding.innerText()
    await page.locator('.onboarding .actions .btn-gold').click()
    await page.waitForFunction((before) => document.querySelector('.onboarding .panel')?.innerText !== before, step)
    await settle(page)
  }
  if (s.sheet) {
    await page.locator('nav.bar button.entry').click()
    await page.locator('nav.bar button.entry[aria-expanded="true"]').waitFor()
    await settle(page)
  }
})
