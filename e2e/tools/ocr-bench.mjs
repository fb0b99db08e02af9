// Time of the in-page recogniser (tesseract.js, French) on the photographed 3,000 × 4,000 page of
// the core's benchmark, through the add wizard in the browser preview: from choosing the picture to
// the dates shown, the first reading (which loads the recogniser) and a second one.
// usage: node e2e/tools/ocr-bench.mjs
import { execFileSync } from 'node:child_process'
import { existsSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { ROOT, openContext, serveStatic } from '../fixtures/browser.mjs'

const dir = join(tmpdir(), 'kelvor-bench-ocr')
if (!existsSync(join(dir, 'page.jpg'))) execFileSync('bash', [join(ROOT, 'core/tests/support/make-ocr-pictures.sh'), dir, '--page'])
const server = await serveStatic()
const session = await openContext({ reducedMotion: 'reduce' })
try {
  const page = await session.context.newPage()
  await page.goto(`${server.url}/ajouter?kind=ct&demo&nosplash`)
  await page.locator('[data-test="photo-reading"]').waitFor()
  for (const run of ['first reading', 'again after a reload']) {
    const start = performance.now()
    await page.locator('[data-test="photo-file"]').setInputFiles(join(dir, 'page.jpg'))
    await page.locator('[data-test="found-dates"] [data-date]').first().waitFor({ timeout: 300_000 })
    const dates = await page.locator('[data-test="found-dates"] [data-date]').evaluateAll((els) => els.map((e) => e.dataset.date))
    console.log(`${run}: ${Math.round(performance.now() - start)} ms, dates ${dates.join(' ')}`)
    await page.reload()
    await page.locator('[data-test="photo-reading"]').waitFor()
  }
} finally {
  await session.close()
  await server.close()
}
