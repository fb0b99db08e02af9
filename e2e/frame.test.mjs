// The frame in the browser preview: layout, navigation, notices, onboarding, language.
import assert from 'node:assert/strict'
import { existsSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { PATIENCE_MS, PUBLIC_DIR, serveStatic } from './fixtures/browser.mjs'
import { openContext } from './fixtures/contexts.mjs'
import { attachFakeCore } from './fixtures/headless.mjs'

const built = existsSync(join(PUBLIC_DIR, 'index.html'))
const NOW = new Date('2026-03-03T10:30:00+01:00')

describe('frame (browser preview)', { skip: built ? false : 'run `npm run build` first' }, () => {
  let server
  before(async () => {
    server = await serveStatic()
  })
  after(async () => {
    await server?.close()
  })

  async function open(path, { width = 1280, height = 820, storage = {}, reducedMotion = 'no-preference', paused = false, webgl = false, init } = {}) {
    const session = await openContext({ viewport: { width, height }, reducedMotion, webgl })
    const page = await session.context.newPage()
    if (init) await page.addInitScript(init)
    const errors = []
    page.on('pageerror', (e) => errors.push(e.message))
    await page.clock.install({ time: NOW })
    if (paused) await page.clock.pauseAt(NOW.getTime() + 1000)
    if (Object.keys(storage).length) {
      await page.addInitScript((items) => {
        if (sessionStorage.getItem('__seeded')) return
        sessionStorage.setItem('__seeded', '1')
        for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v)
      }, storage)
    }
    await page.goto(server.url + path)
    return { page, errors, close: () => session.close() }
  }

  it('shows the sidebar from 1024 px and the bottom bar below', async () => {
    for (const [width, sidebar, bar] of [[1023, false, true], [1024, true, false]]) {
      const { page, errors, close } = await open('/?demo&nosplash', { width })
      try {
        await page.locator('main').waitFor()
        assert.equal(await page.locator('aside.sidebar').isVisible(), sidebar, `sidebar at ${width}`)
        assert.equal(await page.locator('nav.bar').isVisible(), bar, `bottom bar at ${width}`)
        const size = await page.evaluate(() => getComputedStyle(document.documentElement).fontSize)
        assert.equal(size, width < 1024 ? '15.5px' : '16.5px')
        assert.deepEqual(errors, [])
      } finally {
        await close()
      }
    }
  })

  it('marks the entry of the current route, and "/" only on "/"', async () => {
    const { page, close } = await open('/echeances/?demo&nosplash')
    try {
      const current = page.locator('aside.sidebar a[aria-current="page"] .nav-label')
      await current.waitFor()
      assert.deepEqual(await current.allInnerTexts(), ['Mes échéances'])
      assert.match(await page.locator('aside.sidebar .badge').innerText(), /^3$/)
      await page.locator('aside.sidebar a.nav-link', { hasText: 'Accueil' }).click()
      await page.waitForURL((u) => u.pathname === '/')
      await page.waitForFunction(() =>
        [...document.querySelectorAll('aside.sidebar a[aria-current="page"] .nav-label')].map((a) => a.textContent.trim()).join() === 'Accueil')
    } finally {
      await close()
    }
  })

  it('opens and closes the "Plus" sheet on narrow windows', async () => {
    const { page, close } = await open('/?demo&nosplash', { width: 600, height: 800 })
    try {
      // The demonstration household is invited to share its deadlines (shortly after the page is
      // ready); that card sits above the page and the sheet, so it is put off first.
      const prompt = page.getByTestId('share-prompt')
      await prompt.getByRole('button', { name: 'Plus tard', exact: true }).click()
      await prompt.waitFor({ state: 'detached' })
      await page.getByRole('button', { name: 'Plus' }).click()
      const sheet = page.getByRole('dialog', { name: 'Plus' })
      await sheet.waitFor()
      await sheet.getByRole('link', { name: 'Historique' }).click()
      await page.waitForURL((u) => u.pathname.startsWith('/historique'))
      await sheet.waitFor({ state: 'detached' })
      assert.equal(await page.getByRole('button', { name: 'Plus' }).getAttribute('class').then((c) => c.includes('active')), true)
    } finally {
      await close()
    }
  })

  it('walks through the onboarding into /ajouter with the chosen kinds', async () => {
    const { page, close } = await open('/?demo&nosplash&onboard')
    try {
      await page.getByRole('button', { name: 'Commencer' }).click()
      const name = page.getByPlaceholder('Votre prénom')
      await name.waitFor()
      await name.fill('  Sam  ')
      await name.press('Enter')
      await page.getByRole('button', { name: 'Contrôle technique', exact: true }).waitFor()
      assert.equal(await page.getByRole('button', { name: 'Carte d\'identité (eID)' }).getAttribute('aria-pressed'), 'true')
      await page.getByRole('button', { name: 'Continuer' }).click()

      await page.getByRole('button', { name: 'Essayer une alerte maintenant' }).click()
      const toast = page.locator('.toast', { hasText: 'Alerte envoyée' })
      await toast.waitFor()
      await page.getByText('Alerte envoyée — vous l’avez vue ?').waitFor()
      await page.clock.fastForward(4000)
      assert.equal(await toast.isVisible(), true)
      await page.clock.fastForward(1300)
      await toast.waitFor({ state: 'detached' })

      await page.getByRole('button', { name: 'Ajouter mes dates' }).click()
      await page.waitForURL((u) => u.pathname.startsWith('/ajouter'))
      assert.equal(new URL(page.url()).searchParams.get('queue'), 'ct,eid,impots')
      await page.locator('.onboarding').waitFor({ state: 'detached' })
      const store = await page.evaluate(() => JSON.parse(localStorage.getItem('kelvor-preview')))
      assert.equal(store.settings.user_name, 'Sam')
      assert.equal(store.settings.onboarded, '1')
    } finally {
      await close()
    }
  })

  it('finishing without kinds stays on the current page', async () => {
    const { page, close } = await open('/budget?demo&nosplash&onboard')
    try {
      await page.getByRole('button', { name: 'Commencer' }).click()
      await page.getByRole('button', { name: 'Continuer' }).click()
      for (const label of ['Contrôle technique', 'Carte d\'identité (eID)', 'Déclaration d\'impôts']) {
        await page.getByRole('button', { name: label }).click()
      }
      await page.getByRole('button', { name: 'Continuer' }).click()
      await page.getByRole('button', { name: 'C’est parti' }).click()
      await page.locator('.onboarding').waitFor({ state: 'detached' })
      assert.equal(new URL(page.url()).pathname.replace(/\/$/, ''), '/budget')
    } finally {
      await close()
    }
  })

  it('reloads once into the stored language, and never for an unknown one', async () => {
    const seeded = (lang) => ({
      'kelvor-preview': JSON.stringify({ deadlines: [], history: [], settings: { notifications: '1', notify_hour: '9', onboarded: '1', lang }, seq: 1 }),
    })
    {
      const { page, close } = await open('/?nosplash', { storage: seeded('en') })
      try {
        let loads = 0
        page.on('load', () => (loads += 1))
        await page.locator('aside.sidebar a', { hasText: 'My deadlines' }).waitFor()
        await page.waitForTimeout(800)
        assert.equal(loads, 1)
        assert.equal(await page.evaluate(() => document.documentElement.lang), 'en-GB')
        assert.equal(await page.evaluate(() => localStorage.getItem('kelvor-lang')), 'en')
      } finally {
        await close()
      }
    }
    {
      const { page, close } = await open('/?nosplash', { storage: seeded('de') })
      try {
        let loads = 0
        page.on('load', () => (loads += 1))
        await page.locator('aside.sidebar a', { hasText: 'Mes échéances' }).waitFor()
        await page.waitForTimeout(800)
        assert.equal(loads, 0)
      } finally {
        await close()
      }
    }
  })

  it('stores the current language when the core has none', async () => {
    const { page, close } = await open('/?nosplash', {
      storage: { 'kelvor-lang': 'nl', 'kelvor-preview': JSON.stringify({ deadlines: [], history: [], settings: { onboarded: '1' }, seq: 1 }) },
    })
    try {
      await page.locator('aside.sidebar a', { hasText: 'Mijn vervaldagen' }).waitFor()
      await page.waitForFunction(() => JSON.parse(localStorage.getItem('kelvor-preview')).settings.lang === 'nl')
    } finally {
      await close()
    }
  })

  it('lets go of 3D and drift at rest, and picks them up where they were', async () => {
    const { page, errors, close } = await open('/?demo&nosplash')
    try {
      const card = page.locator('[data-test="counter-overdue"]')
      await card.waitFor()
      const driftTimes = () => page.evaluate(() =>
        [...document.querySelectorAll('.ambient-orb')].map((o) => o.getAnimations()[0]?.currentTime ?? null))

      // A hovered card turns in 3D; once the pointer has gone and the card is flat again, no transform stays.
      const box = await card.boundingBox()
      await page.mouse.move(box.x + box.width * 0.8, box.y + box.height * 0.3)
      await page.mouse.move(box.x + box.width * 0.85, box.y + box.height * 0.35, { steps: 3 })
      await page.waitForFunction((el) => el.hasAttribute('data-tilting') && el.style.transform.includes('perspective'),
        await card.elementHandle())
      await page.mouse.move(4, 4)
      await page.clock.runFor(1500)
      await page.waitForFunction((el) => !el.hasAttribute('data-tilting') && el.style.transform === '',
        await card.elementHandle())

      const before = await driftTimes()
      assert.ok(before.every((t) => typeof t === 'number'), `drifting orbs: ${before}`)
      await page.clock.fastForward(9000)
      await page.waitForFunction(() => document.documentElement.classList.contains('at-rest'))
      const still = await page.evaluate(() => ({
        animations: [...document.querySelectorAll('.ambient-orb')].map((o) => o.getAnimations().length),
        poses: [...document.querySelectorAll('.ambient-orb')].map((o) => o.style.transform),
        glow: document.querySelector('.ambient-glow').style.transform,
      }))
      assert.deepEqual(still.animations, [0, 0])
      assert.ok(still.poses.every((t) => t.startsWith('matrix(')), `orb poses: ${still.poses}`)
      assert.match(still.glow, /^translate\(/)

      await page.mouse.move(300, 300)
      await page.waitForFunction(() => !document.documentElement.classList.contains('at-rest'))
      await page.waitForFunction(() => document.querySelector('.ambient-glow').style.transform.startsWith('translate3d('))
      const after = await driftTimes()
      assert.ok(after.every((t, i) => t >= before[i]), `drift resumed at ${after}, was at ${before} before resting`)
      assert.deepEqual(await page.evaluate(() =>
        [...document.querySelectorAll('.ambient-orb')].map((o) => o.style.transform)), ['', ''])
      assert.deepEqual(errors, [])
    } finally {
      await close()
    }
  })

  it('skips the splash under reduced motion, and plays it otherwise', async () => {
    {
      const { page, close } = await open('/?demo', { reducedMotion: 'reduce' })
      try {
        await page.locator('aside.sidebar').waitFor()
        assert.equal(await page.locator('.splash').count(), 0)
      } finally {
        await close()
      }
    }
    {
      const { page, close } = await open('/?demo')
      try {
        await page.locator('.splash').waitFor()
        await page.clock.fastForward(6000)
        await page.locator('.splash').waitFor({ state: 'detached' })
      } finally {
        await close()
      }
    }
  })

  it('shows the page that arrives under the splash in place, and plays entrances once it has opened', async () => {
    // Time stands still: what the page shows under the splash is what it shows without playing any tween.
    const { page, close } = await open('/?demo', { paused: true })
    try {
      await page.locator('.splash').waitFor()
      await page.locator('[data-test="hero-next"]').waitFor()
      await page.clock.runFor(100)
      const under = await page.evaluate(() => {
        const revealed = [...document.querySelectorAll('.home-head > *, [data-test="hero-next"] > *')]
        const arc = document.querySelector('[data-test="hero-next"] .ring-arc')
        const ring = arc.closest('.days-ring')
        const full = 2 * Math.PI * Number(arc.getAttribute('r'))
        return {
          opacities: [...new Set(revealed.map((el) => el.style.opacity))],
          offset: Number(arc.style.strokeDashoffset),
          expected: full * (1 - Number(ring.dataset.fraction)),
          days: document.querySelector('[data-test="hero-days"]').textContent,
        }
      })
      assert.deepEqual(under.opacities, [''])
      assert.ok(Math.abs(under.offset - under.expected) < 0.5, `ring at ${under.offset}, expected ${under.expected}`)

      await page.clock.fastForward(6000)
      await page.locator('.splash').waitFor({ state: 'detached' })
      assert.equal(await page.locator('[data-test="hero-days"]').textContent(), under.days)
      await page.locator('aside.sidebar a[href="/echeances"]').click()
      // The way to the list (its script loaded, the home page set aside) runs on the stopped clock: it is
      // moved on until the list's head is there, however long the loading takes on a busy machine.
      const head = page.locator('.lp-head')
      const deadline = Date.now() + PATIENCE_MS
      while (!(await head.isVisible())) {
        assert.ok(Date.now() < deadline, 'the list page after the click')
        await page.clock.runFor(100)
      }
      assert.notEqual(await page.locator('.lp-head > *').first().evaluate((el) => el.style.opacity), '')
    } finally {
      await close()
    }
  })

  it('draws the clock once under the splash, and its frames again once the splash opens', async () => {
    // Every draw call of the page's WebGL contexts is counted.
    const countDraws = () => {
      window.__draws = 0
      for (const name of ['drawArrays', 'drawElements']) {
        const draw = WebGL2RenderingContext.prototype[name]
        WebGL2RenderingContext.prototype[name] = function (...args) {
          window.__draws += 1
          return draw.apply(this, args)
        }
      }
    }
    const { page, close } = await open('/?demo', { paused: true, webgl: true, init: countDraws })
    try {
      await page.locator('.splash').waitFor()
      await page.locator('[data-test="hero-next"]').waitFor()
      // The scene starts after the page's first frame, and draws its own first frame once loaded.
      await page.clock.runFor(20)
      await page.locator('.hero-scene canvas').waitFor()
      for (let i = 0; i < 10 && !(await page.evaluate(() => window.__draws)); i++) await page.clock.runFor(20)
      assert.ok(await page.evaluate(() => window.__draws), 'the first frame is drawn under the splash')
      await page.clock.runFor(500)
      const first = await page.evaluate(() => window.__draws)
      await page.clock.runFor(1500)
      assert.equal(await page.evaluate(() => window.__draws), first, 'no frame while the splash covers the window')
      await page.clock.runFor(1000)
      assert.ok((await page.evaluate(() => window.__draws)) > first, 'frames again once it opens')
    } finally {
      await close()
    }
  })
})

describe('frame inside the desktop window', { skip: built ? false : 'run `npm run build` first' }, () => {
  let server
  before(async () => {
    server = await serveStatic()
  })
  after(async () => {
    await server?.close()
  })

  it('loads through the bridge, reloads on core events, and never touches the preview store', async () => {
    const session = await openContext()
    try {
      const page = await session.context.newPage()
      const calls = []
      let fail = true
      await attachFakeCore(page, async (cmd, args) => {
        calls.push(cmd)
        if (cmd === 'get_snapshot') {
          if (fail) {
            fail = false
            throw 'Base de données indisponible'
          }
          return { deadlines: [], history: [], settings: { onboarded: '1', lang: 'fr' }, today: '2026-03-03', platform: 'linux' }
        }
        if (cmd === 'set_setting') return null
        throw `commande inconnue : ${cmd} ${JSON.stringify(args)}`
      })
      await page.goto(server.url + '/?demo&nosplash')
      await page.getByText('Base de données indisponible').waitFor()
      await page.getByRole('button', { name: 'Réessayer' }).click()
      await page.locator('aside.sidebar').waitFor()
      assert.equal(await page.locator('.app-root').getAttribute('class').then((c) => c.includes('platform-linux')), true)
      const before = calls.filter((c) => c === 'get_snapshot').length
      await page.evaluate(() => window.__kelvorEmit('alerts-updated', { urgent: 0, overdue: 0 }))
      await page.evaluate(() => window.__kelvorEmit('data-changed', { added: 1, updated: 0, deleted: 0, members: [] }))
      // Each event asks for the snapshot again: polled until both requests have come (or a safety deadline).
      for (const until = Date.now() + 60_000; calls.filter((c) => c === 'get_snapshot').length < before + 2 && Date.now() < until; ) {
        await new Promise((r) => setTimeout(r, 50))
      }
      assert.equal(calls.filter((c) => c === 'get_snapshot').length, before + 2)
      const keys = await page.evaluate(() => Object.keys(localStorage))
      assert.equal(keys.includes('kelvor-preview'), false)
    } finally {
      await session.close()
    }
  })

  it('keeps the onboarding on its last step with a ruby notice when storing fails', async () => {
    const session = await openContext()
    try {
      const page = await session.context.newPage()
      await attachFakeCore(page, async (cmd, args) => {
        if (cmd === 'get_snapshot') {
          return { deadlines: [], history: [], settings: { onboarded: '0', lang: 'fr' }, today: '2026-03-03', platform: 'linux' }
        }
        if (cmd === 'set_setting') throw 'Base de données indisponible'
        throw `commande inconnue : ${cmd} ${JSON.stringify(args)}`
      })
      await page.goto(server.url + '/?nosplash')
      await page.getByRole('button', { name: 'Commencer' }).click()
      await page.getByRole('button', { name: 'Continuer' }).click()
      await page.getByRole('button', { name: 'Continuer' }).click()
      await page.getByRole('button', { name: 'Ajouter mes dates' }).click()
      const toast = page.locator('.toast.tone-ruby', { hasText: 'Impossible d’enregistrer' })
      await toast.waitFor()
      assert.match(await toast.innerText(), /Base de données indisponible/)
      assert.equal(await page.getByRole('button', { name: 'Ajouter mes dates' }).isEnabled(), true)
      assert.equal(new URL(page.url()).pathname, '/')
    } finally {
      await session.close()
    }
  })
})
