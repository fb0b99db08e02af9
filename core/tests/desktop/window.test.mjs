// The real desktop window under a virtual display.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  KELVOR, WebDriver, existsSync, freshHome, privateDisplay, sleep, startKelvor, waitFor, windowIconSize, windowState,
} from './support.mjs';

test('--hidden starts without a window and a second launch shows the running one', async (t) => {
  const { display, stop } = await privateDisplay();
  t.after(stop);
  const home = freshHome();
  const env = { ...home.env, DISPLAY: display };
  const first = startKelvor(['--hidden'], env);
  try {
    await waitFor(() => existsSync(home.database), 'the database');
    await sleep(1500);
    assert.notEqual(await windowState('Kelvor', display), 'IsViewable', 'the window stays hidden with --hidden');

    const second = startKelvor([], env);
    assert.equal(await second.exited, 0, second.output);
    await waitFor(async () => (await windowState('Kelvor', display)) === 'IsViewable', 'the window of the first instance');
    assert.equal(first.exitCode, null, 'the first instance keeps running');
    assert.equal(await windowIconSize('Kelvor', display), '256x256', 'the window carries the application icon');
  } finally {
    first.kill();
    await first.exited;
  }
});

test('the page calls commands through the bridge, hears core events, and nothing else gets in', async (t) => {
  const { env } = freshHome();
  const driver = await WebDriver.start(env);
  t.after(() => driver.quit());
  await driver.newSession(KELVOR);
  assert.equal(await driver.url(), 'kelvor://app/');
  assert.equal(await driver.execute('return typeof window.__KELVOR__'), 'object');

  const info = await driver.executeAsync(
    'const done = arguments[0]; window.__KELVOR__.invoke("app_info", {}).then(done);');
  assert.deepEqual(info, { ok: true, value: { version: '1.3.0', installKind: 'linux' } });

  const unknown = await driver.executeAsync(
    'const done = arguments[0]; window.__KELVOR__.invoke("Get_snapshot", {}).then(done);');
  assert.equal(unknown.ok, false);
  assert.match(unknown.error, /Get_snapshot/);

  // The web process's module is loaded and answers when the page asks it to give memory back.
  const released = await driver.executeAsync(
    'const done = arguments[0]; window.__KELVOR__.releaseMemory().then(done);');
  assert.deepEqual(released, { ok: true, value: true });

  // A core event reaches a listener: the alert pass announces its counts.
  const event = await driver.executeAsync(`
    const done = arguments[0];
    const stop = window.__KELVOR__.listen('alerts-updated', (payload) => { stop(); done(payload); });
    window.__KELVOR__.invoke('refresh_alerts', {});`);
  assert.deepEqual(event, { urgent: 0, overdue: 0 });

  // Without the per-process key the bridge refuses, and subframes get no bridge object at all.
  const keyless = await driver.executeAsync(`
    const done = arguments[0];
    window.webkit.messageHandlers.kelvor.postMessage({ kind: 'invoke', cmd: 'app_info', args: {} })
      .then((r) => done({ answered: r }), (e) => done({ refused: String(e && e.message || e) }));`);
  assert.ok(keyless.refused, JSON.stringify(keyless));

  const framed = await driver.executeAsync(`
    const done = arguments[0];
    const frame = document.createElement('iframe');
    frame.src = URL.createObjectURL(new Blob(['<p>x</p>'], { type: 'text/html' }));
    frame.onload = () => done(typeof frame.contentWindow.__KELVOR__);
    document.body.appendChild(frame);`);
  assert.equal(framed, 'undefined');

  // The top frame cannot leave the application's pages.
  await driver.execute('window.location.href = "data:text/html,<h1>elsewhere</h1>"');
  await sleep(1000);
  assert.match(await driver.url(), /^kelvor:\/\/app\//);

  // The browser preview never answers inside the desktop window.
  const stored = await driver.execute('return Object.keys(window.localStorage)');
  assert.ok(!stored.includes('kelvor-preview'), JSON.stringify(stored));
});

test('local storage of the interface survives a restart', async () => {
  const { env } = freshHome();
  // A key of the test's own: the interface's language, for one, is set again from the core's setting
  // once the first start has stored it there, which a slow quit may or may not let happen.
  for (const [step, script] of [
    ['write', 'window.localStorage.setItem("kelvor-desktop-test", "nl"); return window.localStorage.getItem("kelvor-desktop-test");'],
    ['read', 'return window.localStorage.getItem("kelvor-desktop-test");'],
  ]) {
    const driver = await WebDriver.start(env);
    try {
      await driver.newSession(KELVOR);
      assert.equal(await driver.execute(script), 'nl', step);
    } finally {
      // The next launch starts an instance of its own once this one has ended.
      await driver.quit();
    }
  }
});

test('with no notification or tray service on the bus the window keeps answering', async (t) => {
  const { env } = freshHome();
  const driver = await WebDriver.start(env);
  t.after(() => driver.quit());
  await driver.newSession(KELVOR);
  const replies = await driver.executeAsync(`
    const done = arguments[0];
    const api = window.__KELVOR__;
    Promise.all([
      api.invoke('test_notification', {}),
      api.invoke('set_setting', { key: 'lang', value: 'nl' }),
      api.invoke('refresh_alerts', {}),
      api.invoke('app_info', {}),
    ]).then((all) => done({ all }));`);
  assert.deepEqual(replies.all.map((r) => r.ok), [true, true, true, true], JSON.stringify(replies.all));
});
