// The real window as assistive technology sees it: WebKitGTK hands the page to the accessibility
// bus (AT-SPI), where the home page's heading and the navigation's entries show with their names.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { KELVOR, existsSync, freshHome, startKelvor, waitFor, windowState } from './support.mjs';

const run = promisify(execFile);
const HERE = dirname(fileURLToPath(import.meta.url));
const HEADLESS = KELVOR ? join(dirname(KELVOR), 'kelvor-headless') : '';
// Debian's own python carries pyatspi; another python3 may come first on PATH.
const PYTHON = '/usr/bin/python3';
const NAV = ['Accueil', 'Agenda', 'Budget', 'Mes échéances', 'Historique', 'Réglages'];
const GREETING = /^(Bonne nuit|Bonjour|Bon après-midi|Bonsoir)\b/;

const ready = process.env.KELVOR_A11Y_BUS === '1' && existsSync(PYTHON) && existsSync(HEADLESS);

test('the accessibility bus shows the home page heading and the navigation entries by name', {
  skip: ready ? false : 'needs the accessibility bus of scripts/desktop-tests.sh and kelvor-headless',
  timeout: 600000,
}, async () => {
  const { env } = freshHome();
  env.TZ = 'Europe/Brussels';
  // Past the first-use flow, so the home page is what the window shows.
  const seed = execFile(HEADLESS, [], { env });
  seed.stdin.end('{"id":1,"cmd":"set_setting","args":{"key":"onboarded","value":"1"}}\n');
  await new Promise((resolve) => seed.on('exit', resolve));

  const app = startKelvor([], env);
  try {
    await waitFor(async () => (await windowState()) === 'IsViewable', () => `the window (${app.describe()})`);
    // The tree is read again until the page's links and heading are there; the seconds are a safety net
    // for a loaded machine, where the web process may take a minute and more to hand the page over.
    const { stdout } = await run(PYTHON, [join(HERE, 'atspi_tree.py'), String(app.pid), '300', ...NAV, `--heading=${GREETING.source}`],
      { env, timeout: 360000 });
    const tree = JSON.parse(stdout);
    assert.ok(tree.apps.includes('kelvor'), `applications on the bus: ${tree.apps.join(', ')}`);
    for (const name of NAV) assert.ok(tree.links.includes(name), `navigation entry "${name}" in ${JSON.stringify(tree.links)}`);
    assert.ok(tree.headings.some((h) => GREETING.test(h)),
      `home page heading in ${JSON.stringify(tree.headings)}`);
  } finally {
    app.kill();
    await app.exited;
  }
});
