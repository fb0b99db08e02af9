// The calendar through the real core (kelvor-headless) and the real vendor service (kelvor-service on
// loopback HTTPS): enable publishes the document, the status and the webcal address follow, the export
// holds the same calendar, and disable removes the feed from the service.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { readFile } from 'node:fs/promises'
import { headlessAvailable, startHeadless } from './fixtures/headless.mjs'
import { serviceAvailable, startService } from './fixtures/service.mjs'

const withoutStamp = (ics) => ics.split('\r\n').filter((l) => !l.startsWith('DTSTAMP:')).join('\r\n')

test('calendar feed: enable, status, export, open here, disable', { skip: !headlessAvailable() || !serviceAvailable() }, async () => {
  const service = await startService()
  const core = await startHeadless({
    env: { KELVOR_TEST_SERVICE_URL: service.baseUrl, KELVOR_TEST_CA_FILE: service.caFile },
  })
  try {
    const saved = await core.send('save_deadline', {
      input: { kind: 'passport', title: 'Passeport de Léa', category: 'identity', dueDate: '2026-06-01', reminders: [30, 7] },
    })
    assert.equal(saved.ok, true, saved.error)

    const off = await core.send('calendar_status')
    assert.deepEqual(off.value, { enabled: false, url: null, webcal: null, lastUpload: null, error: null })
    const inactive = await core.send('calendar_open_here')
    assert.deepEqual(inactive, { ok: false, error: 'Abonnement inactif' })

    const enabled = await core.send('calendar_enable')
    assert.equal(enabled.ok, true, enabled.error)
    const { url, webcal, lastUpload, error } = enabled.value
    assert.match(url, /^https:\/\/127\.0\.0\.1:\d+\/api\/apps\/kelvor\/calendar\/[0-9a-f]{32}\.ics$/)
    assert.equal(webcal, url.replace('https://', 'webcal://'))
    assert.equal(lastUpload, '2026-03-03T10:30:00')
    assert.equal(error, null)

    const served = await service.request(new URL(url).pathname)
    assert.equal(served.status, 200)
    assert.match(served.headers['content-type'], /^text\/calendar/)
    assert.ok(served.body.includes('SUMMARY:Passeport de Léa'))

    const exported = await core.send('export_ics')
    assert.equal(exported.ok, true, exported.error)
    assert.ok(exported.value.endsWith('/Kelvor-agenda.ics'))
    const file = await readFile(exported.value, 'utf8')
    assert.equal(withoutStamp(file), withoutStamp(served.body))
    const opened = await core.send('open_file', { path: exported.value })
    assert.equal(opened.ok, true, opened.error)

    const here = await core.send('calendar_open_here')
    assert.deepEqual(here, { ok: true, value: null })
    assert.ok(core.ports.some((p) => p.port === 'open' && p.target === webcal))

    const disabled = await core.send('calendar_disable')
    assert.equal(disabled.ok, true, disabled.error)
    assert.equal(disabled.value.enabled, false)
    assert.equal((await service.request(new URL(url).pathname)).status, 404)
  } finally {
    await core.stop()
    await service.stop()
  }
})
