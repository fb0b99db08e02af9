// The window benchmark's measuring part (run by scripts/bench-window.sh under Xvfb and a session bus).
// For the bare WebKitGTK window and for Kelvor (50 deadlines, home page), one after the other:
//   - times from exec (WebKitWebDriver starts the program; the page is asked every 20 ms or so):
//     the bare window's first content; Kelvor's first content (the intro splash or a page), its home
//     content laid out in the page (under the splash, which plays at every start for its written
//     length) and its home content uncovered (the splash gone);
//   - CPU of the program and all its processes, sampled over SAMPLE seconds after SETTLE seconds (the
//     home page's clock draws one frame a minute at rest, so the sample is a whole minute by default);
//   - PSS of the same processes (smaps_rollup), after the CPU sample.
// Then Kelvor started hidden (--hidden, as at login), CPU over the same sample.
import { spawn } from 'node:child_process'
import { readFileSync, readdirSync } from 'node:fs'
import { WebDriver, sleep } from '../core/tests/desktop/support.mjs'

const SETTLE = Number(process.env.BENCH_SETTLE ?? 30)
const SAMPLE = Number(process.env.BENCH_SAMPLE ?? 60)
const TICKS = 100 // clock ticks per second on Linux
const { BARE_BIN, KELVOR_BIN, KELVOR_HOME } = process.env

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

function pssKiB(pids) {
  let total = 0
  for (const pid of pids) {
    try {
      const match = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m)
      if (match) total += Number(match[1])
    } catch {
      // gone
    }
  }
  return total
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
  cpuPercent.detail = each.join(', ')
  return (100 * used) / TICKS / SAMPLE
}

function pssDetail(pids) {
  return pids.map((pid) => `${name(pid)} ${(pssKiB([pid]) / 1024).toFixed(0)} MiB`).join(', ')
}

// `milestones` maps a name to a script answering whether the page has reached it; each is timed from exec.
async function measureWindow(label, binary, env, milestones) {
  const driver = await WebDriver.start(env)
  const started = process.hrtime.bigint()
  await driver.newSession(binary)
  const names = Object.keys(milestones)
  const reached = {}
  const probe = `return [${names.map((n) => `(() => { ${milestones[n]} })()`).join(', ')}]`
  const deadline = Date.now() + 120_000
  while (names.some((n) => reached[n] === undefined) && Date.now() < deadline) {
    try {
      const answers = await driver.execute(probe)
      const at = Number(process.hrtime.bigint() - started) / 1e9
      names.forEach((n, i) => {
        if (answers[i] && reached[n] === undefined) reached[n] = at
      })
    } catch {
      // the page is not there yet
    }
    await sleep(20)
  }
  const pids = () => descendants(driver.process.pid)
  await sleep(SETTLE * 1000)
  const cpu = await cpuPercent(pids)
  const pss = pssKiB(pids()) / 1024
  const processes = pssDetail(pids().filter((pid) => name(pid) !== 'WebKitWebDriver'))
  const cpuDetail = cpuPercent.detail
  await driver.quit()
  await sleep(1000)
  const times = names.map((n) => `${n} ${reached[n]?.toFixed(2) ?? 'never'} s`).join(', ')
  console.log(`${label}: ${times}, idle CPU ${cpu.toFixed(1)} % of a core, PSS ${pss.toFixed(0)} MiB`)
  console.log(`  PSS: ${processes}`)
  console.log(`  CPU: ${cpuDetail}`)
  return { reached, cpu, pss }
}

async function measureHidden(binary, env) {
  const child = spawn(binary, ['--hidden'], { env, stdio: 'ignore' })
  const pids = () => [child.pid, ...descendants(child.pid)]
  await sleep(SETTLE * 1000)
  const cpu = await cpuPercent(pids)
  const pss = pssKiB(pids()) / 1024
  const cpuDetail = cpuPercent.detail
  child.kill('SIGTERM')
  await sleep(1000)
  if (child.exitCode === null) child.kill('SIGKILL')
  console.log(`Kelvor hidden (--hidden): idle CPU ${cpu.toFixed(1)} % of a core, PSS ${pss.toFixed(0)} MiB`)
  console.log(`  CPU: ${cpuDetail}`)
  return { cpu, pss }
}

const kelvorEnv = { ...process.env, HOME: KELVOR_HOME, XDG_DATA_HOME: '', XDG_CONFIG_HOME: '', XDG_CACHE_HOME: '' }
console.log(`settle ${SETTLE} s, sample ${SAMPLE} s; load: ${readFileSync('/proc/loadavg', 'utf8').trim()}`)
const bare = await measureWindow('bare window', BARE_BIN, process.env, {
  'first content': "return document.readyState === 'complete' && !!document.querySelector('h1')",
})
const home = "!!document.querySelector('[data-test=\"home-sentence\"]')"
const kelvor = await measureWindow('Kelvor (home, 50 deadlines)', KELVOR_BIN, kelvorEnv, {
  'first content': `return !!document.querySelector('.splash') || ${home}`,
  'home content': `return ${home}`,
  'splash over': `return ${home} && !document.querySelector('.splash')`,
})
const hidden = await measureHidden(KELVOR_BIN, kelvorEnv)
const ratio = (a, b) => (a === null || b === null || !b ? 'n/a' : `${(a / b).toFixed(2)}×`)
console.log('')
const bareFirst = bare.reached['first content'] ?? null
for (const milestone of ['first content', 'home content']) {
  const at = kelvor.reached[milestone] ?? null
  console.log(`${milestone.padEnd(18)} Kelvor ${at?.toFixed(2)} s / bare ${bareFirst?.toFixed(2)} s = ${ratio(at, bareFirst)} (target ≤ 2×)`)
}
const over = kelvor.reached['splash over'] ?? null
console.log(`splash over        Kelvor ${over?.toFixed(2)} s / bare ${bareFirst?.toFixed(2)} s = ${ratio(over, bareFirst)} (the splash's written length is 3.86 s)`)
console.log(`memory (PSS)       Kelvor ${kelvor.pss.toFixed(0)} MiB / bare ${bare.pss.toFixed(0)} MiB = ${ratio(kelvor.pss, bare.pss)} (target ≤ 1.5×)`)
console.log(`idle CPU           Kelvor ${kelvor.cpu.toFixed(1)} % / bare ${bare.cpu.toFixed(1)} % (target ≤ 2 % of a core)`)
console.log(`idle CPU, hidden   Kelvor ${hidden.cpu.toFixed(1)} % (target ~0)`)
console.log(`load after: ${readFileSync('/proc/loadavg', 'utf8').trim()}`)
