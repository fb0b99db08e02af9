// The home page is kept while another page is shown, and its clock scene is made once: leaving the page
// hides it with its canvas and stops its frames, coming back shows the same page and the same canvas without
// loading, compiling or uploading anything again; its parts still rise into view as on a first visit.
import assert from 'node:assert/strict'
import { existsSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { PUBLIC_DIR, serveStatic } from './fixtures/browser.mjs'
import { openContext } from './fixtures/contexts.mjs'

const built = existsSync(join(PUBLIC_DIR, 'index.html'))

// Counts, in the page, the WebGL contexts made, the programs linked and the draw calls.
function countWebGL() {
  window.__gl = { contexts: 0, programs: 0, draws: 0 }
  const getContext = HTMLCanvasElement.prototype.getContext
  HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
    const made = getContext.call(this, kind, ...rest)
    if (made && /webgl/.test(kind) && !this.__counted) {
      this.__counted = true
      window.__gl.contexts++
    }
    return made
  }
  for (const proto of [WebGLRenderingContext.prototype, WebGL2RenderingContext.prototype]) {
    const link = proto.linkProgram
    proto.linkProgram = function (...args) {
      window.__gl.programs++
      return link.apply(this, args)
    }
    for (const name of ['drawArrays', 'drawElements']) {
      const draw = proto[name]
      proto[name] = function (...args) {
        window.__gl.draws++
        return draw.apply(this, args)
      }
    }
  }
}

describe('the clock scene in the browser preview', { skip: built ? false : 'run `npm run build` first' }, () => {
  let server
  before(async () => {
    server = await serveStatic()
  })
  after(async () => {
    await server?.close()
  })

  it('is kept when the page is left and drawn again from the same canvas on the way back home', async () => {
    const session = await openContext({ viewport: { width: 1280, height: 900 }, reducedMotion: 'reduce', webgl: true })
    try {
      const page = await session.context.newPage()
      const errors = []
      page.on('pageerror', (e) => errors.push(e.message))
      const maps = []
      page.on('request', (request) => {
        if (/\/room[^/]*\.bin$/.test(new URL(request.url()).pathname)) maps.push(request.url())
      })
      await page.addInitScript(countWebGL)
      await page.goto(server.url + '/?demo&nosplash')
      await page.locator('.hero-scene canvas').waitFor()
      await page.waitForFunction(() => window.__gl.draws > 0)
      const first = await page.evaluate(() => {
        window.__firstCanvas = document.querySelector('.hero-scene canvas')
        window.__firstHome = document.querySelector('section.home')
        return { ...window.__gl }
      })
      assert.equal(first.contexts, 1)
      const loaded = maps.length
      assert.ok(loaded > 0)

      await page.locator('aside.sidebar a.nav-link', { hasText: 'Mes échéances' }).click()
      await page.locator('.list-page').waitFor()
      // The home page stays in the document, hidden with its canvas, out of reach of the pointer, the
      // keyboard and assistive technologies.
      const aside = await page.evaluate(() => {
        const home = document.querySelector('section.home')
        const canvas = home?.querySelector('.hero-scene canvas')
        return {
          visible: !!canvas && canvas.checkVisibility({ opacityProperty: true, visibilityProperty: true }),
          inert: home?.inert,
          hidden: home?.getAttribute('aria-hidden'),
          room: home ? home.getBoundingClientRect().height <= document.querySelector('.app-main').clientHeight : false,
        }
      })
      assert.deepEqual(aside, { visible: false, inert: true, hidden: 'true', room: true }, 'the home page is hidden while another is shown')
      await page.keyboard.press('Tab')
      assert.equal(await page.evaluate(() => !!document.activeElement?.closest('section.home')), false, 'nothing on the hidden page takes the focus')
      // Away from home nothing is drawn: the frames stopped with the page.
      const away = await page.evaluate(() => window.__gl.draws)
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))))
      assert.equal(await page.evaluate(() => window.__gl.draws), away)

      await page.locator('aside.sidebar a.brand').click()
      await page.locator('.hero-scene canvas').waitFor()
      await page.waitForFunction((before) => window.__gl.draws > before, away)
      const back = await page.evaluate(() => ({
        ...window.__gl,
        same: document.querySelector('.hero-scene canvas') === window.__firstCanvas,
        samePage: document.querySelector('section.home') === window.__firstHome,
      }))
      assert.equal(back.samePage, true, 'the home page is put back, not built again')
      assert.equal(back.same, true, 'the same canvas is put back')
      assert.equal(back.contexts, 1, 'no new WebGL context')
      assert.equal(back.programs, first.programs, 'no program compiled again')
      assert.equal(maps.length, loaded, 'the reflection map is not loaded again')
      assert.deepEqual(errors, [])
    } finally {
      await session.close()
    }
  })

  it('comes back with its parts rising again and the card it was left by lying flat', async () => {
    const session = await openContext({ viewport: { width: 1280, height: 900 }, reducedMotion: 'no-preference' })
    try {
      const page = await session.context.newPage()
      const errors = []
      page.on('pageerror', (e) => errors.push(e.message))
      await page.goto(server.url + '/?demo&nosplash')
      const risen = () => Array.from(document.querySelectorAll('.home-head > *')).every((el) => getComputedStyle(el).opacity === '1')
      await page.locator('.home-head').waitFor()
      await page.waitForFunction(risen)

      // Left by a click on a counter: the pointer over it turns the card toward it.
      const counter = page.locator('[data-test="counter-watched"]')
      await counter.hover()
      await page.waitForFunction(() => document.querySelector('[data-test="counter-watched"]').hasAttribute('data-tilting'))
      await counter.click()
      await page.locator('.list-page').waitFor()
      // The greeting starts out of view again and rises back. The rise can be over before a look from
      // here would reach the page on a loaded machine: the page notes the greeting's styles as they are set.
      await page.evaluate(() => {
        window.__greetingHidden = false
        const below1 = (style) => {
          const opacity = /opacity:\s*([\d.]+)/.exec(style ?? '')
          return !!opacity && Number(opacity[1]) < 1
        }
        new MutationObserver((records) => {
          for (const { target, oldValue } of records) {
            if (target.matches('.home-head > *') && (below1(oldValue) || below1(target.getAttribute('style')))) {
              window.__greetingHidden = true
            }
          }
        }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ['style'], attributeOldValue: true })
      })
      await page.locator('aside.sidebar a.brand').click()
      await page.waitForFunction(() => window.__greetingHidden)
      await page.waitForFunction(risen)
      const card = await page.evaluate(() => {
        const el = document.querySelector('[data-test="counter-watched"]')
        return { tilting: el.hasAttribute('data-tilting'), turned: /rotate/.test(el.style.transform) }
      })
      assert.deepEqual(card, { tilting: false, turned: false }, 'the counter lies flat again')
      assert.deepEqual(errors, [])
    } finally {
      await session.close()
    }
  })
})
