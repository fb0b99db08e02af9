// Screenshots of the frame in the three languages (browser preview with sample data).
// usage: node e2e/tools/screenshots.mjs [output folder]
import { mkdir } from 'node:fs/promises'
import { resolve } from 'node:path'
import { openContext, serveStatic } from '../fixtures/browser.mjs'

const out = resolve(process.argv[2] || 'test-results/shots')
await mkdir(out, { recursive: true })
const server = await serveStatic()

const shots = [
  { name: 'frame', path: '/?demo&nosplash', width: 1280, height: 820 },
  { name: 'frame-narrow', path: '/echeances?demo&nosplash', width: 430, height: 900, sheet: true },
  { name: 'onboarding-0', path: '/?demo&nosplash&onboard', width: 1280, height: 820 },
  { name: 'onboarding-2', path: '/?demo&nosplash&onboard', width: 1280, height: 820, steps: 2 },
  { name: 'onboarding-3', path: '/?demo&nosplash&onboard', width: 1280, height: 820, steps: 3 },
  { name: 'splash', path: '/?demo', width: 1280, height: 820, splash: true },
]

try {
  for (const lang of ['fr', 'en', 'nl']) {
    for (const s of shots) {
      const session = await openContext({ viewport: { width: s.width, height: s.height } })
      try {
        const page = await session.context.newPage()
        await page.addInitScript((l) => localStorage.setItem('kelvor-lang', l), lang)
        await page.goto(server.url + s.path)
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
        await page.screenshot({ path: `${out}/${s.name}-${lang}.png` })
      } finally {
        await session.close()
      }
    }
  }
} finally {
  await server.close()
}
console.log(out)
