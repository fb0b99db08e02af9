// The camera dialog in the real desktop window, on WebKit's mock cameras (switched on under automation).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { KELVOR, WebDriver, freshHome, waitFor } from './support.mjs';

const q = (sel) => `document.querySelector('${sel}')`;

test('the camera dialog keeps its rotation per camera and delivers the photo to the wizard', { timeout: 900000 }, async (t) => {
  const { env } = freshHome();
  const driver = await WebDriver.start(env);
  t.after(() => driver.quit());
  await driver.newSession(KELVOR);
  await driver.executeAsync(`const done = arguments[0];
    window.__KELVOR__.invoke('set_setting', { key: 'onboarded', value: '1' }).then(done);`);
  await driver.execute(`location.href = 'kelvor://app/ajouter?kind=eid&nosplash'`);
  await waitFor(() => driver.execute(`return !!${q('[data-test="open-camera"]')}`), 'the wizard');

  const size = () => driver.execute(`const c = ${q('[data-test="camera-preview"]')};
    return c && c.width > 1 && c.getClientRects().length > 0 ? [c.width, c.height] : null;`);
  const open = async () => {
    await driver.execute(`${q('[data-test="open-camera"]')}.click()`);
    return waitFor(size, 'the camera preview', 120000);
  };

  const [w, h] = await open();
  assert.ok(w > h, `a landscape mock camera (${w} × ${h})`);
  await driver.execute(`${q('[data-test="camera-rotate"]')}.click()`);
  assert.deepEqual(await waitFor(async () => {
    const s = await size();
    return s && s[0] === h && s[1] === w ? s : null;
  }, 'the turned preview'), [h, w]);
  const stored = await driver.execute(`return Object.entries(localStorage).filter(([k]) => k.startsWith('kelvor-cam-rot-'))`);
  assert.equal(stored.length, 1, JSON.stringify(stored));
  assert.equal(stored[0][1], '90');
  assert.notEqual(stored[0][0], 'kelvor-cam-rot-defaut');

  // Closing and opening again finds the same camera turned the same way.
  await driver.execute(`${q('[data-test="camera-close"]')}.click()`);
  await waitFor(async () => !(await driver.execute(`return !!${q('[data-test="camera"]')}`)), 'the dialog to close');
  assert.deepEqual(await open(), [h, w]);

  // Another camera has its own rotation.
  const options = await driver.execute(`const s = ${q('[data-test="camera-select"]')};
    return s ? Array.from(s.options).map((o) => o.value) : [];`);
  if (options.length > 1) {
    const current = await driver.execute(`return ${q('[data-test="camera-select"]')}.value`);
    const other = options.find((o) => o !== current);
    await driver.execute(`const s = ${q('[data-test="camera-select"]')}; s.value = arguments[0];
      s.dispatchEvent(new Event('change'));`, [other]);
    await waitFor(async () => {
      const s = await size();
      return s && s[0] > s[1];
    }, 'the other camera unturned', 120000);
  }

  // The photo goes to the wizard, which reads it and says what it found in a notice. The notice leaves
  // after a few seconds, which a loaded machine's polling could miss: the page notes every notice title
  // as it appears.
  await driver.execute(`window.__kelvorToasts = [];
    const note = () => {
      for (const title of document.querySelectorAll('.toast-title')) {
        if (!window.__kelvorToasts.includes(title.textContent)) window.__kelvorToasts.push(title.textContent);
      }
    };
    new MutationObserver(note).observe(document.body, { childList: true, subtree: true, characterData: true });`);
  await driver.execute(`${q('[data-test="camera-shoot"]')}.click()`);
  await waitFor(async () => !(await driver.execute(`return !!${q('[data-test="camera"]')}`)), 'the dialog to close after the photo');
  let reading = 'unknown';
  const toast = await waitFor(async () => {
    reading = await driver.execute(`return !!${q('[data-test="ocr-progress"]')}`);
    return driver.execute(`return window.__kelvorToasts.find((x) =>
      ['Aucune date trouvée', 'Date lue sur la photo ✦', 'Lecture impossible'].includes(x.trim())) || null;`);
  }, () => `the reading of the photo (${reading ? 'still reading' : 'no longer reading'})`, 300000);
  assert.ok(toast);
});
