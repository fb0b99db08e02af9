// The window benchmark's measuring part (run by scripts/bench-window.sh under Xvfb and a session bus).
// PAIRS times, alternately, the bare WebKitGTK window then Kelvor (50 deadlines, home page), so that a
// change in the machine's load strikes both sides of each pair alike; each run prints the load. For each:
//   - times from exec (WebKitWebDriver starts the program; the page is asked every 20 ms or so), taken in
//     the page itself: first content (the bare window's heading; Kelvor's intro splash or a page) and
//     Kelvor's home content painted, each when the element has a layout box and the next frame has been
//     rendered after it (an animation frame, then the task after it); Kelvor's splash gone;
//   - CPU of the program and all its processes over SAMPLE seconds after SETTLE seconds (the home page's
//     clock draws one frame a minute at rest, so the sample is a whole minute by default);
//   - PSS and USS (private memory) of the same processes (smaps_rollup), after the CPU sample;
//   - Kelvor: the way back home, CPU of all its processes from the click that leaves the agenda until they
//     are back at rest (two seconds in a row under 2 % of a core, the idle target; those seconds excluded).
// Then Kelvor started hidden (--hidden, as at login): CPU, PSS and USS of all its processes and whether a
// web process runs. The ratios against the bare window are printed as median and spread over the pairs.
import { spawn } from 'node:child_process'
import { readFileSync, readdirSync } from 'node:fs'
import { WebDriver, sleep, waitFor } from '../core/tests/desktop/support.mjs'

const SETTLE = Number(process.env.BENCH_SETTLE ?? 30)
const SAMPLE = Number(process.env.BENCH_SAMPLE ?? 60)
const PAIRS = Math.max(1, Number(process.env.BENCH_PAIRS ?? 3))
// BENCH_ONLY=back-home: Kelvor's runs alone (PAIRS of them), for the way back home and its idle CPU.
const ONLY_BACK_HOME = process.env.BENCH_ONLY === 'back-home'
// BENCH_TRACE=1: the busiest threads of each quarter of a second while waiting for quiet.
const TRACE = process.env.BENCH_TRACE === '1'
const TICKS = 100 // clock ticks per second on Linux
// What the page runs (its root's classes, its CSS animations and transitions, its animation frames).
const RUNNING = `
  if (!window.__benchFrames) {
    window.__benchFrames = 0
    const raf = window.requestAnimationFrame.bind(window)
    window.requestAnimationFrame = (fn) => raf((t) => { window.__benchFrames++; fn(t) })
  }
  const names = document.getAnimations().filter((a) => a.playState === 'running')
    .map((a) => (a.animationName || a.transitionProperty || 'anim') + '@' + String(a.effect?.target?.className?.baseVal ?? a.effect?.target?.className ?? '').split(' ')[0])
  const frames = window.__benchFrames
  window.__benchFrames = 0
  return '[' + document.documentElement.className + '] raf ' + frames + ' ' + names.join(' ')`
const { BARE_BIN, KELVOR_BIN, KELVOR_HOME } = process.env
const load = () => readFileSync('/proc/loadavg', 'utf8').trim().split(' ').slice(0, 3).join(' ')

function children() {
  const map = new Map()
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8')
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1])
      if (!map.has(ppid)) map.set(ppid, [])
      map.get(ppid).push(Number(name))
    } catch {
      // gone already
    }
  }
  return map
}

function descendants(root) {
  const map = children()
  const out = []
  const todo = [...(map.get(root) ?? [])]
  while (todo.length) {
    const pid = todo.pop()
    out.push(pid)
    todo.push(...(map.get(pid) ?? []))
  }
  return out
}

function cpuTicks(pids) {
  const ticks = new Map()
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
      ticks.set(pid, Number(fields[11]) + Number(fields[12]))
    } catch {
      // gone
    }
  }
  return ticks
}

// CPU ticks of the threads of the processes, by thread name (the painters, the WebGL rasteriser…).
function threadTicks(pids) {
  const ticks = new Map()
  for (const pid of pids) {
    let tids = []
    try {
      tids = readdirSync(`/proc/${pid}/task`)
    } catch {
      continue
    }
    for (const tid of tids) {
      try {
        const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8')
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
        const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')).replace(/[\d:-]+$/, '')
        ticks.set(`${pid}/${tid}/${comm}`, Number(fields[11]) + Number(fields[12]))
      } catch {
        // gone
      }
    }
  }
  return ticks
}

// The threads that used the most CPU between two readings of threadTicks, summed by name.
function busiestThreads(before, after, count = 6) {
  const byName = new Map()
  for (const [key, t] of after) {
    const used = t - (before.get(key) ?? 0)
    const comm = key.split('/').slice(2).join('/')
    byName.set(comm, (byName.get(comm) ?? 0) + used)
  }
  return [...byName].filter(([, t]) => t > 0).sort((a, b) => b[1] - a[1]).slice(0, count)
    .map(([comm, t]) => `${comm} ${(t / TICKS).toFixed(2)} s`).join(', ')
}

const sumTicks = (pids) => [...cpuTicks(pids).values()].reduce((a, b) => a + b, 0)

// PSS and USS (private clean + private dirty) in MiB.
function memory(pids) {
  let pss = 0
  let uss = 0
  for (const pid of pids) {
    try {
      const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8')
      const field = (key) => Number(text.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0)
      pss += field('Pss')
      uss += field('Private_Clean') + field('Private_Dirty')
    } catch {
      // gone
    }
  }
  return { pss: pss / 1024, uss: uss / 1024 }
}

function name(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim()
  } catch {
    return '?'
  }
}

// CPU of the processes over the sample, in % of one core, in total and per process name.
async function cpuPercent(pidsOf) {
  const before = cpuTicks(pidsOf())
  await sleep(SAMPLE * 1000)
  const after = cpuTicks(pidsOf())
  let used = 0
  const each = []
  for (const [pid, t] of after) {
    const ticks = t - (before.get(pid) ?? t)
    used += ticks
    each.push(`${name(pid)} ${((100 * ticks) / TICKS / SAMPLE).toFixed(1)} %`)
  }
  return { percent: (100 * used) / TICKS / SAMPLE, detail: each.join(', ') }
}

function memoryDetail(pids) {
  return pids.map((pid) => {
    const m = memory([pid])
    return `${name(pid)} ${m.pss.toFixed(0)}/${m.uss.toFixed(0)} MiB`
  }).join(', ')
}

// A script answering, in the page, when `selector` was first painted: once the element has a layout box
// it waits for the next animation frame and the task after it (the rendering update that draws the
// element has then been done) and keeps the moment, as milliseconds since the epoch.
function paintedProbe(key, selector) {
  return `(() => {
    const marks = window.__benchMarks ??= {}
    if (marks[${JSON.stringify(key)}]) return marks[${JSON.stringify(key)}] === 'pending' ? null : marks[${JSON.stringify(key)}]
    const el = document.querySelector(${JSON.stringify(selector)})
    const box = el && el.getBoundingClientRect()
    if (!box || box.width <= 0 || box.height <= 0) return null
    marks[${JSON.stringify(key)}] = 'pending'
    requestAnimationFrame(() => setTimeout(() => {
      marks[${JSON.stringify(key)}] = performance.timeOrigin + performance.now()
    }, 0))
    return null
  })()`
}

// Clicks the first element matching `selector` through the driver (real pointer events).
async function click(driver, selector) {
  const element = await driver.request('POST', `/session/${driver.session}/element`, { using: 'css selector', value: selector })
  const id = Object.values(element)[0]
  await driver.request('POST', `/session/${driver.session}/element/${id}/click`, {})
}

// The way ends once the processes are back at rest: the first QUIET_S seconds in a row in which all of
// them together used no more than 2 % of a core (the idle target; a page at rest still ticks now and then,
// so "no tick at all" may never come and would count the rest as part of the way).
const QUIET_S = 2
const QUIET_TICKS = Math.round(0.02 * TICKS * QUIET_S)

// CPU seconds of the processes from `since` (their total ticks before the click) to the start of their
// rest, in total, per process (from `each`, the ticks of each process at the start) and per thread name
// (from `threads`). With `driver` (BENCH_TRACE), the timeline of the busiest threads and of what the page
// runs; asking the page costs CPU of its own, so a traced way back reads higher.
async function cpuUntilQuiet(pidsOf, since, each = new Map(), threads = new Map(), driver = null) {
  const start = Date.now()
  const reading = () => {
    const pids = pidsOf()
    const perProcess = cpuTicks(pids)
    return { at: Date.now(), total: [...perProcess.values()].reduce((a, b) => a + b, 0), perProcess, threads: threadTicks(pids) }
  }
  const readings = [reading()]
  let rest = null
  const timeline = []
  while (!rest && Date.now() - start < 60_000) {
    await sleep(250)
    const now = reading()
    if (driver) {
      const running = await driver.execute(RUNNING).catch(() => '?')
      const previous = readings[readings.length - 1]
      timeline.push(`${((now.at - start) / 1000).toFixed(2)} s: ${busiestThreads(previous.threads, now.threads, 4) || '-'} ${running}`)
    }
    readings.push(now)
    // The latest reading at least QUIET_S before this one: quiet since then?
    const from = readings.findLast((r) => now.at - r.at >= QUIET_S * 1000)
    if (from && now.total - from.total <= QUIET_TICKS) rest = from
  }
  const end = rest ?? readings[readings.length - 1]
  const used = (end.total - since) / TICKS
  const detail = [...end.perProcess].map(([pid, t]) => `${name(pid)} ${((t - (each.get(pid) ?? 0)) / TICKS).toFixed(2)} s`).join(', ')
  if (driver) console.log(timeline.map((line) => `    ${line}`).join('\n'))
  return { cpu: used, until: (end.at - start) / 1000, rested: !!rest, detail, threads: busiestThreads(threads, end.threads) }
}

// `milestones` maps a name to a script answering the epoch milliseconds it was reached, or null.
async function measureWindow(label, binary, env, milestones, afterSample) {
  const loadBefore = load()
  const driver = await WebDriver.start(env)
  const started = Date.now()
  await driver.newSession(binary)
  const names = Object.keys(milestones)
  const reached = {}
  const probe = `return [${names.map((n) => milestones[n]).join(', ')}]`
  const deadline = Date.now() + 120_000
  while (names.some((n) => reached[n] === undefined) && Date.now() < deadline) {
    try {
      const answers = await driver.execute(probe)
      names.forEach((n, i) => {
        if (answers[i] && reached[n] === undefined) reached[n] = (answers[i] === true ? Date.now() : answers[i]) - started
      })
    } catch {
      // the page is not there yet
    }
    await sleep(20)
  }
  for (const n of names) if (reached[n] !== undefined) reached[n] /= 1000
  const pids = () => descendants(driver.process.pid).filter((pid) => name(pid) !== 'WebKitWebDriver')
  await sleep(SETTLE * 1000)
  const cpu = await cpuPercent(pids)
  const mem = memory(pids())
  const processes = memoryDetail(pids())
  const extra = afterSample ? await afterSample(driver, pids) : {}
  await driver.quit()
  await sleep(1000)
  const times = names.map((n) => `${n} ${reached[n]?.toFixed(2) ?? 'never'} s`).join(', ')
  console.log(`${label} [load ${loadBefore}]: ${times}, idle CPU ${cpu.percent.toFixed(1)} % of a core, ` +
    `PSS ${mem.pss.toFixed(0)} MiB, USS ${mem.uss.toFixed(0)} MiB`)
  console.log(`  PSS/USS: ${processes}`)
  console.log(`  CPU: ${cpu.detail}`)
  if (extra.backHome) {
    const back = extra.backHome
    console.log(`  back home: ${back.cpu.toFixed(2)} s of CPU, ` +
      `${back.rested ? `at rest after ${back.until.toFixed(1)} s` : `not at rest within ${back.until.toFixed(0)} s`} ` +
      `(${extra.backHome.detail}); busiest threads: ${extra.backHome.threads}`)
    for (const later of extra.laterWays ?? []) {
      console.log(`  back home again: ${later.cpu.toFixed(2)} s of CPU (${later.detail}); busiest threads: ${later.threads}`)
    }
  }
  return { reached, cpu: cpu.percent, ...mem, ...extra }
}

async function measureHidden(binary, env) {
  const child = spawn(binary, ['--hidden'], { env, stdio: 'ignore' })
  const pids = () => [child.pid, ...descendants(child.pid)]
  await sleep(SETTLE * 1000)
  const cpu = await cpuPercent(pids)
  const mem = memory(pids())
  const web = pids().filter((pid) => name(pid).startsWith('WebKitWebProces')).length
  const detail = memoryDetail(pids())
  child.kill('SIGTERM')
  await sleep(1000)
  if (child.exitCode === null) child.kill('SIGKILL')
  console.log(`Kelvor hidden (--hidden) [load ${load()}]: idle CPU ${cpu.percent.toFixed(1)} % of a core, ` +
    `PSS ${mem.pss.toFixed(0)} MiB, USS ${mem.uss.toFixed(0)} MiB, web processes ${web}`)
  console.log(`  PSS/USS: ${detail}`)
  console.log(`  CPU: ${cpu.detail}`)
  return { cpu: cpu.percent, ...mem, web }
}

// The way back home: to the agenda by its link, then home again; CPU from that click until all is at rest.
// BENCH_RETURNS=n (1 by default) goes n times; the first way back counts, the later ones are printed beside
// it (what stays warm from one to the next).
const RETURNS = Math.max(1, Number(process.env.BENCH_RETURNS ?? 1))
async function oneWayBack(driver, pids) {
  await click(driver, 'aside.sidebar a[href="/agenda"]')
  await waitFor(async () => (await driver.url()).includes('/agenda'), 'the agenda', 60_000)
  await cpuUntilQuiet(pids, sumTicks(pids()))
  const each = cpuTicks(pids())
  const threads = threadTicks(pids())
  const since = [...each.values()].reduce((a, b) => a + b, 0)
  // BENCH_PERF=file: the web process's profile over the way back (perf record; BENCH_PERF_DWARF=1 unwinds
  // with the libraries' own tables, for those built without frame pointers).
  const web = pids().find((pid) => name(pid).startsWith('WebKitWebProces'))
  const graph = process.env.BENCH_PERF_DWARF === '1' ? ['--call-graph', 'dwarf,8192'] : ['-g']
  const perf = process.env.BENCH_PERF && web
    ? spawn('perf', ['record', ...graph, '-q', '-o', process.env.BENCH_PERF, '-p', String(web)], { stdio: 'ignore' })
    : null
  if (perf) await sleep(500)
  await click(driver, 'aside.sidebar a[href="/"]')
  const result = await cpuUntilQuiet(pids, since, each, threads, TRACE ? driver : null)
  if (perf) {
    perf.kill('SIGINT')
    await new Promise((resolve) => perf.once('exit', resolve))
  }
  return result
}

async function backHome(driver, pids) {
  const ways = []
  for (let i = 0; i < RETURNS; i++) ways.push(await oneWayBack(driver, pids))
  return { backHome: ways[0], laterWays: ways.slice(1) }
}

// An untimed first start (Mesa's shader cache filled as a user's session has it): until `selector` is
// painted, then a few seconds for what is compiled after it.
async function warm(binary, env, selector) {
  const driver = await WebDriver.start(env)
  try {
    await driver.newSession(binary)
    const probe = `return ${paintedProbe('warm', selector)}`
    await waitFor(async () => !!(await driver.execute(probe).catch(() => null)), 'the first start', 120_000)
    await sleep(5000)
  } finally {
    await driver.quit()
    await sleep(1000)
  }
}

const kelvorEnv = { ...process.env, HOME: KELVOR_HOME, XDG_DATA_HOME: '', XDG_CONFIG_HOME: '', XDG_CACHE_HOME: '' }
console.log(`${PAIRS} pairs; settle ${SETTLE} s, sample ${SAMPLE} s; load at start: ${load()} (${(await import('node:os')).cpus().length} cores); ` +
  `Mesa's shader cache ${process.env.MESA_SHADER_CACHE_DIR ? `in ${process.env.MESA_SHADER_CACHE_DIR}, warmed by a first start of each` : 'as the environment has it'}`)
const home = '[data-test="home-sentence"]'
if (!ONLY_BACK_HOME) await warm(BARE_BIN, process.env, 'h1')
await warm(KELVOR_BIN, kelvorEnv, home)
const pairs = []
const kelvorRun = (i) => measureWindow(`Kelvor #${i + 1} (home, 50 deadlines)`, KELVOR_BIN, kelvorEnv, {
  'first content': `(${paintedProbe('splash', '.splash')} || ${paintedProbe('home', home)})`,
  'home painted': paintedProbe('home', home),
  'splash gone': `(!!document.querySelector(${JSON.stringify(home)}) && !document.querySelector('.splash'))`,
}, backHome)
if (ONLY_BACK_HOME) {
  const runs = []
  for (let i = 0; i < PAIRS; i++) runs.push(await kelvorRun(i))
  const cpu = runs.map((k) => k.backHome.cpu).sort((a, b) => a - b)
  console.log(`back home (CPU s): median ${cpu[Math.floor(cpu.length / 2)].toFixed(2)} s, ` +
    `spread ${cpu[0].toFixed(2)}–${cpu[cpu.length - 1].toFixed(2)} s (target ≤ 1 s); load at the end: ${load()}`)
  process.exit(0)
}
for (let i = 0; i < PAIRS; i++) {
  const bare = await measureWindow(`bare window #${i + 1}`, BARE_BIN, process.env, {
    'first content': paintedProbe('first', 'h1'),
  })
  const kelvor = await kelvorRun(i)
  pairs.push({ bare, kelvor })
}
const hidden = await measureHidden(KELVOR_BIN, kelvorEnv)

const median = (values) => {
  const sorted = values.filter((v) => Number.isFinite(v)).sort((a, b) => a - b)
  if (!sorted.length) return NaN
  const mid = Math.floor(sorted.length / 2)
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2
}
const spread = (values) => {
  const finite = values.filter((v) => Number.isFinite(v))
  return finite.length ? `${Math.min(...finite).toFixed(2)}–${Math.max(...finite).toFixed(2)}` : 'n/a'
}
function ratioLine(label, kelvorOf, bareOf, target) {
  const ratios = pairs.map(({ bare, kelvor }) => kelvorOf(kelvor) / bareOf(bare))
  console.log(`${label.padEnd(26)} median ${median(ratios).toFixed(2)}×, spread ${spread(ratios)}× ` +
    `(Kelvor ${pairs.map(({ kelvor }) => kelvorOf(kelvor)?.toFixed(2)).join(' / ')}; ` +
    `bare ${pairs.map(({ bare }) => bareOf(bare)?.toFixed(2)).join(' / ')}) ${target}`)
}
console.log('')
const bareFirst = (b) => b.reached['first content'] ?? NaN
ratioLine('first content', (k) => k.reached['first content'] ?? NaN, bareFirst, '(target ≤ 1.5×)')
ratioLine('home content painted', (k) => k.reached['home painted'] ?? NaN, bareFirst, '(target ≤ 2×)')
ratioLine('splash gone', (k) => k.reached['splash gone'] ?? NaN, bareFirst, "(the splash's written length is 3.86 s)")
ratioLine('USS on the home page', (k) => k.uss, (b) => b.uss, '(target ≤ 1.5×)')
ratioLine('PSS on the home page', (k) => k.pss, (b) => b.pss, '')
const backs = pairs.map(({ kelvor }) => kelvor.backHome?.cpu ?? NaN)
console.log(`${'back home (CPU s)'.padEnd(26)} median ${median(backs).toFixed(2)} s, spread ${spread(backs)} s (target ≤ 1 s)`)
const idle = pairs.map(({ kelvor }) => kelvor.cpu)
console.log(`${'idle CPU, home'.padEnd(26)} median ${median(idle).toFixed(1)} % of a core, spread ${spread(idle)} (target ≤ 2 %)`)
console.log(`${'hidden start'.padEnd(26)} PSS ${hidden.pss.toFixed(0)} MiB, USS ${hidden.uss.toFixed(0)} MiB, ` +
  `web processes ${hidden.web}, idle CPU ${hidden.cpu.toFixed(1)} % (targets: PSS ≤ 60 MiB, no web process, ~0)`)
console.log(`load at the end: ${load()}`)
