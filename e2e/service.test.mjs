// kelvor-service as a browser sees it: the agenda page shown in the three languages, with a hostile
// title kept as text, and the feedback form's POST from another origin.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { serveStatic } from './fixtures/browser.mjs'
import { openContext } from './fixtures/contexts.mjs'
import { serviceAvailable, startService } from './fixtures/service.mjs'

const TOKEN = '00112233445566778899aabbccddeeff'
const KEY = 'f'.repeat(64)

function icsDate(days) {
  const d = new Date()
  d.setDate(d.getDate() + days)
  return `${d.getFullYear()}${String(d.getMonth() + 1).padStart(2, '0')}${String(d.getDate()).padStart(2, '0')}`
}

function calendar() {
  return [
    'BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//Quorvane//Kelvor//FR',
    'BEGIN:VEVENT', 'UID:1@kelvor', `DTSTART;VALUE=DATE:${icsDate(3)}`, 'SUMMARY:<img src=x onerror=alert(1)>Passeport', 'END:VEVENT',
    'BEGIN:VEVENT', 'UID:2@kelvor', `DTSTART:${icsDate(9)}T093000`, 'SUMMARY:Contrôle technique', 'END:VEVENT',
    'END:VCALENDAR', '',
  ].join('\r\n')
}

test('agenda page in three languages, outside text shown as text', { skip: !serviceAvailable() }, async () => {
  // Plain HTTP on loopback: the browser needs no CA for it.
  const service = await startService({ tls: false })
  const session = await openContext({ viewport: { width: 420, height: 860 } })
  try {
    const put = await service.request(`/api/apps/kelvor/calendar/${TOKEN}`, {
      method: 'PUT',
      headers: { 'content-type': 'text/calendar; charset=utf-8', 'x-calendar-key': KEY },
      body: calendar(),
    })
    assert.equal(put.status, 201)
    const page = await session.context.newPage()
    let dialogs = 0
    page.on('dialog', (d) => {
      dialogs++
      d.dismiss()
    })
    const headings = { fr: 'Vos prochaines échéances', en: 'Your coming deadlines', nl: 'Uw komende vervaldagen' }
    for (const lang of ['fr', 'en', 'nl']) {
      await page.goto(`${service.baseUrl}/agenda/${TOKEN}?lang=${lang}`)
      assert.equal(await page.locator('h1').textContent(), headings[lang])
      assert.equal(await page.locator('html').getAttribute('lang'), lang)
      const items = await page.locator('li').allTextContents()
      assert.ok(items.some((t) => t.includes('<img src=x onerror=alert(1)>Passeport')), items.join(' | '))
      assert.equal(await page.locator('main img').count(), 0)
      const webcal = await page.locator('a.button').getAttribute('href')
      assert.match(webcal, /^webcal:\/\/|^http:\/\//)
      if (process.env.KELVOR_SHOTS) await page.screenshot({ path: `${process.env.KELVOR_SHOTS}/agenda-page-${lang}.png`, fullPage: true })
    }
    assert.equal(dialogs, 0)
  } finally {
    await session.close()
    await service.stop()
  }
})

test('feedback form posts from the interface origin', { skip: !serviceAvailable() }, async () => {
  const service = await startService({ tls: false })
  const other = await serveStatic()
  const session = await openContext()
  try {
    const page = await session.context.newPage()
    await page.goto(other.url)
    // A page of another origin, as the interface is to the service.
    const result = await page.evaluate(async (base) => {
      const body = new URLSearchParams({
        app: 'kelvor', kind: 'suggestion', rating: '5', comment: 'Un rappel par SMS', publish: 'false', name: '', email: '',
        locale: 'fr', platform: 'linux', version: '1.3.0', deviceId: 'abc',
      })
      const res = await fetch(`${base}/api/licence/reviews`, { method: 'POST', body })
      return res.status
    }, service.baseUrl)
    assert.equal(result, 201)
  } finally {
    await session.close()
    await other.close()
    await service.stop()
  }
})

test('HTTPS with the test CA, and a clean stop on SIGTERM', { skip: !serviceAvailable() }, async () => {
  const service = await startService()
  assert.match(service.baseUrl, /^https:\/\/127\.0\.0\.1:\d+$/)
  const health = await service.request('/health')
  assert.equal(health.status, 200)
  const privacy = await service.request('/politique-confidentialite')
  assert.match(privacy.body, /Politique de confidentialité/)
  await service.publishRelease({ version: '1.4.0', file: 'Kelvor-1.4.0.tar.gz', image: Buffer.alloc(4096, 7), signature: 'untrusted comment: x\nRW\n' })
  const offered = await service.request('/api/apps/kelvor/update/linux/x86_64/1.3.0')
  assert.equal(offered.status, 200)
  const manifest = JSON.parse(offered.body)
  const image = await service.request(new URL(manifest.platforms['linux-x86_64'].url).pathname)
  assert.equal(image.headers['content-length'], '4096')
  const { code } = await service.stop()
  assert.equal(code, 0)
})
