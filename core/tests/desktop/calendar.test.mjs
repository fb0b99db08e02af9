// The calendar feed from the desktop window: the write key goes to the session's real keyring
// (gnome-keyring on the private bus), and the feed is published to kelvor-service on loopback HTTPS.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { freshHome, KELVOR, WebDriver } from './support.mjs';
import { serviceAvailable, startService } from '../../../e2e/fixtures/service.mjs';

const call = (driver, cmd, args = {}) =>
  driver.executeAsync(
    'const done = arguments[2]; window.__KELVOR__.invoke(arguments[0], arguments[1]).then(done, (e) => done({ thrown: String(e) }));',
    [cmd, args],
  );

test('enable keeps the key in the keyring and publishes; disable removes it', { skip: !serviceAvailable() }, async (t) => {
  const service = await startService();
  t.after(() => service.stop());
  const { env } = freshHome();
  const driver = await WebDriver.start({
    ...env,
    KELVOR_TEST_SERVICE_URL: service.baseUrl,
    KELVOR_TEST_CA_FILE: service.caFile,
  });
  t.after(() => driver.quit());
  await driver.newSession(KELVOR);

  const saved = await call(driver, 'save_deadline', {
    input: { kind: 'passport', title: 'Passeport', category: 'identity', dueDate: '2026-06-01', reminders: [7] },
  });
  assert.equal(saved.ok, true, JSON.stringify(saved));

  const enabled = await call(driver, 'calendar_enable');
  assert.equal(enabled.ok, true, JSON.stringify(enabled));
  assert.equal(enabled.value.enabled, true);
  const path = new URL(enabled.value.url).pathname;
  const served = await service.request(path);
  assert.equal(served.status, 200);
  assert.ok(served.body.includes('SUMMARY:Passeport'));

  // The status reads the key back from the keyring.
  const status = await call(driver, 'calendar_status');
  assert.equal(status.value.enabled, true, JSON.stringify(status));

  const disabled = await call(driver, 'calendar_disable');
  assert.equal(disabled.ok, true, JSON.stringify(disabled));
  assert.equal(disabled.value.enabled, false);
  assert.equal((await service.request(path)).status, 404);
});
