// Notifications shown by a real notification server on the session bus (a small recorder that reads
// bodies as markup, like most servers).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { KELVOR, WebDriver, freshHome, waitFor } from './support.mjs';

function startServer(out) {
  const server = spawn('/usr/bin/python3', [new URL('./notification_server.py', import.meta.url).pathname, out], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const ready = new Promise((resolve, reject) => {
    server.stdout.on('data', (d) => String(d).includes('ready') && resolve());
    server.on('exit', (code) => reject(new Error(`notification server ended (${code})`)));
  });
  return { server, ready };
}

test('a reminder whose text holds markup characters reaches the server as that text', async (t) => {
  const { env, home } = freshHome();
  const out = join(home, 'notifications.jsonl');
  const { server, ready } = startServer(out);
  t.after(() => server.kill());
  await ready;
  const driver = await WebDriver.start(env);
  t.after(() => driver.quit());
  await driver.newSession(KELVOR);
  const due = new Date(Date.now() + 5 * 86400000).toISOString().slice(0, 10);
  const replies = await driver.executeAsync(`
    const done = arguments[0];
    const api = window.__KELVOR__;
    (async () => {
      const all = [];
      all.push(await api.invoke('set_setting', { key: 'notify_hour', value: '0' }));
      all.push(await api.invoke('save_deadline', { input: {
        kind: 'autre', title: 'Facture <Eau> & gaz', category: 'finances', dueDate: ${JSON.stringify(due)},
        reminders: [30], hint: 'Tom & <b>Jerry</b> <i' } }));
      all.push(await api.invoke('refresh_alerts', {}));
      done(all);
    })();`);
  assert.deepEqual(replies.map((r) => r.ok), [true, true, true], JSON.stringify(replies));
  const shown = await waitFor(() => existsSync(out) && readFileSync(out, 'utf8').trim(), 'a notification');
  const [notice] = shown.split('\n').map((line) => JSON.parse(line));
  assert.equal(notice.summary, 'Facture <Eau> & gaz');
  assert.match(notice.body, /Tom &amp; &lt;b&gt;Jerry&lt;\/b&gt; &lt;i$/);
  assert.doesNotMatch(notice.body, /<|&(?!amp;|lt;|gt;|quot;|apos;|#)/);
});
