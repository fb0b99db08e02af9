// The household folder dialog of the real window: it opens with the core's title, answers "CANCELLED"
// when dismissed, and a chosen folder becomes the household with this computer's member file in it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import { KELVOR, WebDriver, freshHome, waitFor, windowState } from './support.mjs';

const run = promisify(execFile);
const TITLE = 'Dossier partagé du foyer (iCloud Drive, OneDrive, Dropbox, Google Drive…)';

const DIALOG = fileURLToPath(new URL('./folder_dialog.py', import.meta.url));

// Answers the dialog through the accessibility bus, as a person would with the mouse. The script
// waits for each widget it needs itself; the time-out only ends a script that would hang.
async function answer(...how) {
  await run('/usr/bin/python3', [DIALOG, TITLE, ...how], { timeout: 200000 });
}

// Asks for the folder; the answer comes once the dialog is answered, read by `driver.poll`.
function choose(driver) {
  return driver.start('window.__KELVOR__.invoke("household_choose", {}).then((r) => { window.__kelvorResult = r; });');
}

const dialogShown = async () => (await windowState(TITLE)) === 'IsViewable';

test('the folder dialog: cancelled, then a folder chosen', async (t) => {
  const { env } = freshHome();
  const driver = await WebDriver.start(env);
  t.after(async () => {
    // The next test starts its own instance once this one has ended.
    await driver.quit();
  });
  await driver.newSession(KELVOR);

  await choose(driver);
  await waitFor(dialogShown, 'the folder dialog', 120000);
  await answer('cancel');
  assert.deepEqual(await driver.poll('the cancelled answer'), { ok: false, error: 'CANCELLED' });
  // The dialog is gone before the next one opens, so that the next look-up finds the new one.
  await waitFor(async () => !(await dialogShown()), 'the folder dialog to close', 120000);

  const folder = mkdtempSync(join(tmpdir(), 'kelvor-household-'));
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  await choose(driver);
  await waitFor(dialogShown, 'the folder dialog again', 120000);
  await answer('choose', folder);
  const reply = await driver.poll('the chosen folder');
  assert.equal(reply.ok, true, JSON.stringify(reply));
  assert.equal(reply.value.folder, folder);
  assert.deepEqual(reply.value.members, []);
  assert.match(readdirSync(folder).join(','), /^kelvor-[0-9a-f]{12}\.json$/);
});
