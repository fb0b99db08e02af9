// The window's web view lives only while it is looked at: a start hidden in the tray runs no WebKit
// process, showing the window makes one, and a window hidden for a while lets its web process go and
// brings the interface back on the same page when shown again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import {
  KELVOR, WebDriver, existsSync, freshHome, privateDisplay, startKelvor, waitFor, windowIds, windowState,
} from './support.mjs';

const run = promisify(execFile);
const here = dirname(fileURLToPath(import.meta.url));

// Every process under `root`, each as { pid, command }.
function descendants(root) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      const command = readFileSync(`/proc/${name}/cmdline`, 'utf8').replaceAll('\0', ' ');
      parents.set(Number(name), { ppid, command });
    } catch {
      // The process ended while it was read.
    }
  }
  const found = [];
  const walk = (pid) => {
    for (const [child, { ppid, command }] of parents) {
      if (ppid === pid) {
        found.push({ pid: child, command });
        walk(child);
      }
    }
  };
  walk(root);
  return found;
}

const webProcesses = (root) => descendants(root).filter((p) => p.command.includes('WebKitWebProcess'));

async function bus(args, env) {
  try {
    return (await run('gdbus', ['call', '--session', ...args], { env })).stdout;
  } catch {
    return null;
  }
}

// What the user's "Ouvrir Kelvor" in the tray's menu does: the menu's "clicked" event through the menu
// the application exports on the session bus for the tray (StatusNotifierItem and its dbusmenu).
async function openFromTray(pid, env) {
  const menu = '/org/ayatana/NotificationItem/kelvor_tray/Menu';
  // The application's connection and its "Ouvrir Kelvor" entry, looked up again until both answer.
  const find = async () => {
    const names = (await bus(['--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
      '--method', 'org.freedesktop.DBus.ListNames'], env))?.match(/:1\.\d+/g) ?? [];
    for (const name of names) {
      const owner = await bus(['--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
        '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID', name], env);
      if (Number(owner?.match(/uint32 (\d+)/)?.[1]) !== pid) continue;
      const layout = await bus(['--timeout', '300', '--dest', name, '--object-path', menu,
        '--method', 'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', "['label']"], env);
      const id = layout?.match(/\((\d+), \{'label': <'Ouvrir Kelvor'>/)?.[1];
      if (id) return { name, id };
    }
    return null;
  };
  const { name, id } = await waitFor(find, 'the tray menu on the bus');
  const clicked = await bus(['--timeout', '300', '--dest', name, '--object-path', menu, '--method',
    'com.canonical.dbusmenu.Event', id, 'clicked', '<int32 0>', '0'], env);
  assert.notEqual(clicked, null, 'the tray menu takes the click');
}

// What the user's close button does: the window manager's delete request.
async function closeWindow(display) {
  const id = await waitFor(async () => (await windowIds('Kelvor', display))[0], 'the window');
  await run('python3', [join(here, 'close_window.py'), id], { env: { ...process.env, DISPLAY: display } });
}

test('a hidden start runs no web process until the window is shown', async (t) => {
  const { display, stop } = await privateDisplay();
  t.after(stop);
  const home = freshHome();
  const env = { ...home.env, DISPLAY: display };
  const first = startKelvor(['--hidden'], env);
  t.after(async () => {
    first.kill();
    await first.exited;
  });
  // Start-up has run (the database is made after the window and the tray), and the main loop has
  // answered on the bus since.
  await waitFor(() => existsSync(home.database), 'the database');
  await waitFor(async () => {
    try {
      await run('gdbus', ['call', '--session', '--dest', 'be.quorvane.kelvor', '--object-path', '/be/quorvane/kelvor',
        '--method', 'org.gtk.Actions.List'], { env });
      return true;
    } catch {
      return false;
    }
  }, 'the application on the bus');
  assert.equal(first.exitCode, null, first.output);
  const kelvor = descendants(process.pid).find((p) => p.pid === first.pid);
  assert.ok(kelvor, 'the application runs');
  assert.deepEqual(descendants(first.pid).filter((p) => /WebKit/.test(p.command)), [], 'no WebKit process while hidden');
  assert.notEqual(await windowState('Kelvor', display), 'IsViewable');

  // A second launch shows the window: its web view and web process are made then.
  const second = startKelvor([], env);
  assert.equal(await second.exited, 0, second.output);
  await waitFor(async () => (await windowState('Kelvor', display)) === 'IsViewable', 'the window shown');
  await waitFor(() => webProcesses(first.pid).length === 1, 'a web process once the window is shown');
});

test('a window hidden for a while lets its web process go and comes back on the same page', { timeout: 900000 }, async (t) => {
  const home = freshHome();
  const display = home.env.DISPLAY;
  const env = { ...home.env, KELVOR_TEST_WEB_VIEW_RELEASE_SECONDS: '2' };
  const driver = await WebDriver.start(env);
  t.after(() => driver.quit());
  await driver.newSession(KELVOR);
  const kelvor = await waitFor(() => descendants(driver.process.pid).find((p) => p.command.startsWith(KELVOR)), 'kelvor');
  await driver.executeAsync(`const done = arguments[0];
    window.__KELVOR__.invoke('set_setting', { key: 'onboarded', value: '1' }).then(done);`);
  await driver.execute(`location.href = 'kelvor://app/agenda'`);
  await waitFor(async () => (await driver.url()).startsWith('kelvor://app/agenda'), 'the agenda');
  // The intro has played once, at this start.
  await waitFor(() => driver.execute(`return !document.querySelector('.splash')`), 'the intro gone');
  assert.equal(webProcesses(kelvor.pid).length, 1);

  await closeWindow(display);
  await waitFor(async () => (await windowState('Kelvor', display)) !== 'IsViewable', 'the window hidden');
  await waitFor(() => webProcesses(kelvor.pid).length === 0, 'the web process gone while hidden');
  assert.equal(await windowState('Kelvor', display), 'IsUnMapped', 'the window itself stays, hidden');

  // Shown again from the tray: a new web process, the same page, no intro, and the interface answers.
  await openFromTray(kelvor.pid, env);
  const handle = await waitFor(async () => (await driver.request('GET', `/session/${driver.session}/window/handles`))[0],
    'the new view among the driver\'s windows');
  await driver.request('POST', `/session/${driver.session}/window`, { handle });
  await waitFor(async () => (await windowState('Kelvor', display)) === 'IsViewable', 'the window shown again');
  await waitFor(() => webProcesses(kelvor.pid).length === 1, 'a web process again');
  await waitFor(async () => (await driver.url()).startsWith('kelvor://app/agenda'), 'the agenda again');
  const info = await waitFor(() => driver.executeAsync(
    'const done = arguments[0]; window.__KELVOR__.invoke("app_info", {}).then(done);'), 'the bridge');
  assert.deepEqual(info, { ok: true, value: { version: '1.3.0', installKind: 'linux' } });
  assert.equal(await driver.execute(`return !!document.querySelector('.splash')`), false, 'no intro when the view comes back');
  assert.equal(await driver.execute('return window.__KELVOR__.resumed'), true);
});
