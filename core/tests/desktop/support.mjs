// Helpers for the desktop tests: a private home per test, the real kelvor binary, the X window's state
// and a small WebDriver client for WebKitWebDriver.
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createServer } from 'node:net';
import { promisify } from 'node:util';

const run = promisify(execFile);
export const KELVOR = process.env.KELVOR_BIN;

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The private homes made by this test file, removed when its process ends.
const homes = [];
process.on('exit', () => {
  for (const home of homes) rmSync(home, { recursive: true, force: true });
});

export function freshHome() {
  const home = mkdtempSync(join(tmpdir(), 'kelvor-desktop-'));
  homes.push(home);
  const runtime = join(home, 'run');
  return {
    home,
    env: { ...process.env, HOME: home, XDG_RUNTIME_DIR: runtime, XDG_DATA_HOME: '', XDG_CONFIG_HOME: '' },
    database: join(home, '.local/share/be.quorvane.kelvor/kelvor.db'),
    runtime,
  };
}

// Polls `check` until it gives a truthy value. The deadline is a safety net for a machine that is far
// slower than usual (two cores, other builds beside), never what a test measures. `what` names what is
// awaited; a function is asked only when the time is up, for what was seen then.
export async function waitFor(check, what, timeout = 180000) {
  const start = Date.now();
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() - start > timeout) throw new Error(`timed out waiting for ${typeof what === 'function' ? what() : what}`);
    await sleep(200);
  }
}

export function startKelvor(args, env) {
  const child = spawn(KELVOR, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  child.output = '';
  child.stdout.on('data', (d) => (child.output += d));
  child.stderr.on('data', (d) => (child.output += d));
  child.exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  // What became of it, for a failure's message: still running or how it ended, and what it printed.
  child.describe = () => {
    const state = child.exitCode !== null ? `ended with ${child.exitCode}`
      : child.signalCode ? `ended by ${child.signalCode}` : 'still running';
    return `kelvor ${state}; it printed: ${child.output.slice(-2000) || 'nothing'}`;
  };
  return child;
}

// What an X tool prints about a window, run on `display` when given; null when it fails (no such window).
async function askX(tool, args, display) {
  try {
    const env = display ? { ...process.env, DISPLAY: display } : process.env;
    return (await run(tool, args, { env })).stdout;
  } catch {
    return null;
  }
}

// The ids of the application's own windows with that title (on `display` when given). The tray icon's
// window carries the title too when no tray host is there to embed it: it is told apart by its class.
export async function windowIds(title = 'Kelvor', display = undefined) {
  const tree = (await askX('xwininfo', ['-root', '-tree'], display)) ?? '';
  const ids = [];
  for (const line of tree.split('\n')) {
    const match = line.match(/^\s*(0x[0-9a-f]+) "(.*)": \("([^"]*)" "([^"]*)"\)/);
    if (match && match[2] === title && match[3] === 'kelvor') ids.push(match[1]);
  }
  return ids;
}

// "IsViewable" when one of the application's windows with that title is, else the first one's state
// ("IsUnMapped"), or null when there is none (on `display` when given).
export async function windowState(title = 'Kelvor', display = undefined) {
  let first = null;
  for (const id of await windowIds(title, display)) {
    const state = (await askX('xwininfo', ['-id', id], display))?.match(/Map State: (\w+)/)?.[1] ?? null;
    if (state === 'IsViewable') return state;
    first ??= state;
  }
  return first;
}

// The width and height of the window's first icon ("256x256"), or null when it has none.
export async function windowIconSize(title = 'Kelvor', display = undefined) {
  const [id] = await windowIds(title, display);
  if (!id) return null;
  const args = ['-id', id, '-len', '16', '-f', '_NET_WM_ICON', '32c', '_NET_WM_ICON'];
  const match = (await askX('xprop', args, display))?.match(/= (\d+), (\d+)/);
  return match ? `${match[1]}x${match[2]}` : null;
}

// A virtual display of the test's own, for tests that read the state of Kelvor's window: the shared
// display may still hold an earlier test's window while it closes. Resolves to { display, stop }.
export function privateDisplay() {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const stop = async () => {
    if (server.exitCode === null && server.signalCode === null) {
      server.kill();
      await new Promise((resolve) => server.once('exit', resolve));
    }
  };
  return new Promise((resolve, reject) => {
    let text = '';
    server.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve({ display: `:${text.trim()}`, stop });
    });
    server.once('exit', (code) => reject(new Error(`Xvfb ended (${code})`)));
  });
}

// The process ids of a process's children.
async function childProcesses(pid) {
  try {
    const { stdout } = await run('ps', ['-o', 'pid=', '--ppid', String(pid)]);
    return stdout.split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

export async function freePort() {
  return new Promise((resolve) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function isRunning(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

export class WebDriver {
  static async start(env) {
    const port = await freePort();
    // The application the driver starts writes to the driver's output: the end of it is kept for a
    // failure's message.
    const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    const client = new WebDriver(`http://127.0.0.1:${port}`, driver);
    const keep = (d) => (client.output = (client.output + d).slice(-4000));
    driver.stdout.on('data', keep);
    driver.stderr.on('data', keep);
    await waitFor(async () => {
      try {
        return (await fetch(`${client.base}/status`)).ok;
      } catch {
        return false;
      }
    }, 'WebKitWebDriver');
    return client;
  }

  constructor(base, process) {
    this.base = base;
    this.process = process;
    this.output = '';
  }

  async request(method, path, body) {
    const response = await fetch(this.base + path, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await response.json();
    if (!response.ok) {
      // An empty "unknown error" is the driver losing the application: say whether it still runs.
      const gone = (this.browsers ?? []).filter((pid) => !isRunning(pid));
      const state = this.browsers ? `; the application ${gone.length ? `(${gone.join(', ')}) has ended` : 'still runs'}` : '';
      const printed = this.output ? `; it printed: ${this.output}` : '';
      throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}${state}${printed}`);
    }
    return json.value;
  }

  // Scripts run with `executeAsync` wait for the core or for a person's answer in a dialog: they get four
  // minutes instead of WebDriver’s thirty seconds, a safety net on a loaded machine.
  async newSession(binary) {
    const value = await this.request('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } } },
    });
    this.session = value.sessionId;
    // The application the driver started: `quit` waits for it to end.
    this.browsers = await childProcesses(this.process.pid);
    await this.request('POST', `/session/${this.session}/timeouts`, { script: 240000, pageLoad: 240000 });
    return value;
  }

  url() {
    return this.request('GET', `/session/${this.session}/url`);
  }

  execute(script, args = []) {
    return this.request('POST', `/session/${this.session}/execute/sync`, { script, args });
  }

  // Runs `script` with `args` and returns at once; `poll(what)` then waits for window.__kelvorResult,
  // which the script sets when its answer comes (for answers that wait on something outside the page).
  start(script, args = []) {
    return this.execute(`window.__kelvorResult = undefined; ${script}`, args);
  }

  poll(what, timeout = 240000) {
    return waitFor(() => this.execute('return window.__kelvorResult === undefined ? null : window.__kelvorResult'), what, timeout);
  }

  executeAsync(script, args = []) {
    return this.request('POST', `/session/${this.session}/execute/async`, { script, args });
  }

  // Ends the session, then waits until the application the driver started has ended, so that the next
  // test's instance is a new one (it is ended by force past a generous safety deadline). The driver ends
  // that application after answering the session's end: it is stopped only once the application is gone,
  // as stopping it sooner could leave the application running on its own.
  async quit() {
    try {
      if (this.session) await this.request('DELETE', `/session/${this.session}`);
    } catch {
      // The browser may already be gone.
    }
    const left = this.browsers ?? [];
    try {
      await waitFor(() => !left.some(isRunning), 'the application to end', 120000);
    } catch {
      for (const pid of left.filter(isRunning)) process.kill(pid, 'SIGKILL');
      await waitFor(() => !left.some(isRunning), 'the application to be ended', 60000);
    } finally {
      this.process.kill();
    }
  }

}

export { existsSync };
