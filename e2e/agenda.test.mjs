// The agenda page: month grid, planning, search, themes (browser preview with sample data),
// and an item saved through the add page against the real core.
import assert from 'node:assert/strict'
import { existsSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { PUBLIC_DIR, serveStatic } from './fixtures/browser.mjs'
import { openContext } from './fixtures/contexts.mjs'
import { HEADLESS, attachCore, headlessAvailable, startHeadless } from './fixtures/headless.mjs'

const built = existsSync(join(PUBLIC_DIR, 'index.html'))
// Tuesday 3 March 2026: the sample custody week runs from Friday 27 February to Thursday 5 March.
const NOW = new Date('2026-03-03T10:30:00+01:00')

let server
before(async () => {
  if (built) server = await serveStatic()
})
after(async () => {
  await server?.close()
})

async function open(path, { width = 1440, height = 1000 } = {}) {
  const session = await openContext({ viewport: { width, height }, reducedMotion: 'reduce' })
  const page = await session.context.newPage()
  const errors = []
  page.on('pageerror', (e) => errors.push(e.message))
  await page.clock.install({ time: NOW })
  await page.goto(server.url + path)
  await page.locator('[data-test="agenda"]').waitFor()
  return { page, errors, close: () => session.close() }
}

const cell = (page, date) => page.locator(`[data-test="day-cell"][data-date="${date}"]`)
const title = (page) => page.locator('[data-test="agenda-title"]')
const stored = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('kelvor-preview') ?? 'null'))

describe('agenda (browser preview)', { skip: built ? false : 'run `npm run build` first' }, () => {
  it('draws the month with holidays, custody bands, swimming chips and theme counts', async () => {
    const { page, errors, close } = await open('/agenda?demo&nosplash')
    try {
      assert.equal(await title(page).innerText(), 'Mars 2026')
      assert.equal(await page.locator('[data-test="day-cell"]').count(), 42)
      assert.equal(await page.locator('[data-test="day-cell"]').first().getAttribute('data-date'), '2026-02-23')
      assert.equal(await cell(page, '2026-03-01').getAttribute('aria-label'), 'Dimanche 1er mars')

      // swimming every Wednesday at 14h, before and after its stored date
      for (const d of ['2026-02-25', '2026-03-04', '2026-03-11', '2026-03-18', '2026-03-25', '2026-04-01']) {
        assert.match(await cell(page, d).locator('[data-test="chip"]').first().innerText(), /^14h Piscine/, d)
      }
      assert.equal(await cell(page, '2026-03-05').locator('[data-test="chip"]', { hasText: 'Piscine' }).count(), 0)

      // the custody weeks alternate; the other parent's weeks are hatched
      assert.equal(await cell(page, '2026-03-05').locator('[data-test="band"]').getAttribute('data-occ'), '12-0')
      const other = cell(page, '2026-03-06').locator('[data-test="band"]')
      assert.equal(await other.getAttribute('data-occ'), '13-0')
      assert.match(await other.getAttribute('style'), /repeating-linear-gradient/)
      assert.equal(await cell(page, '2026-03-13').locator('[data-test="band"]').first().getAttribute('data-occ'), '12-1')
      // the seaside stay runs over Easter: one continuous occurrence of eight days
      for (const d of ['2026-03-27', '2026-04-03']) {
        assert.equal(await cell(page, d).locator('[data-test="band"][data-occ="14-0"]').count(), 1, d)
      }

      const swim = page.locator('[data-test="filter-theme"][data-theme="activites"] [data-test="filter-count"]')
      assert.equal(await swim.innerText(), '4')

      // only the custody theme
      await page.locator('[data-test="filter-theme"][data-theme="garde"]').click()
      await page.waitForFunction(() => !document.querySelector('[data-date="2026-03-04"] [data-test="chip"]'))
      assert.equal(await cell(page, '2026-03-06').locator('[data-test="band"][data-occ="13-0"]').count(), 1)
      assert.equal((await stored(page)).settings.agenda_filter, '["garde"]')
      assert.deepEqual(errors, [])
    } finally {
      await close()
    }
  })

  it('moves between months with the buttons, the picker and a day of another month', async () => {
    const { page, close } = await open('/agenda?demo&nosplash')
    try {
      await page.locator('[data-test="next-month"]').click()
      await page.waitForFunction(() => document.querySelector('[data-test="agenda-title"]')?.textContent?.includes('Avril'))
      assert.equal(await cell(page, '2026-04-06').getAttribute('aria-label'), 'Lundi 6 avril · Lundi de Pâques')
      assert.equal(await cell(page, '2026-04-06').locator('.mg-hol').innerText(), 'Lundi de Pâques')
      await page.locator('[data-test="today"]').click()
      assert.match(await title(page).innerText(), /^Mars 2026/)
      assert.equal(await cell(page, '2026-03-03').getAttribute('aria-pressed'), 'true')

      await title(page).click()
      await page.locator('[data-test="month-choice"][data-month="2026-05-01"]').click()
      await page.waitForFunction(() => document.querySelector('[data-test="agenda-title"]')?.textContent?.includes('Mai'))
      assert.equal(await cell(page, '2026-05-01').getAttribute('aria-pressed'), 'true')
      assert.match(await page.locator('[data-test="day-panel"]').innerText(), /Vendredi 1er mai[\s\S]*Fête du Travail/)

      // a day of the next month shown in the grid selects it and shows its month
      await cell(page, '2026-06-02').click()
      await page.waitForFunction(() => document.querySelector('[data-test="agenda-title"]')?.textContent?.includes('Juin'))
      assert.equal(await cell(page, '2026-06-02').getAttribute('aria-pressed'), 'true')
    } finally {
      await close()
    }
  })

  it('lists the next eight weeks in the planning view and reopens in it', async () => {
    const { page, errors, close } = await open('/agenda?demo&nosplash')
    try {
      await page.locator('[data-test="view-planning"]').click()
      await page.locator('[data-test="planning"]').waitFor()
      assert.equal(await title(page).innerText(), 'Les prochaines semaines')
      assert.match(await page.locator('[data-test="agenda-subtitle"]').innerText(), /^\d+ événements dans les 8 prochaines semaines\.$/)
      const days = await page.locator('[data-test="planning-day"]').evaluateAll((els) => els.map((e) => e.getAttribute('data-date')))
      assert.equal(days[0], '2026-03-04')
      assert.deepEqual([...days].sort(), days)
      // the running custody week (timed, begun before today) is listed once, on its last day
      const thursday = page.locator('[data-test="planning-day"][data-date="2026-03-05"]')
      assert.match(await thursday.innerText(), /Léa et Hugo à la maison[\s\S]*En cours · jusqu’au jeudi 5 mars/)
      assert.equal(await page.locator('[data-test="planning-card"]', { hasText: 'à la maison' }).count(), 5)
      assert.equal((await stored(page)).settings.agenda_view, 'planning')

      await page.reload()
      await page.locator('[data-test="planning"]').waitFor()
      assert.deepEqual(errors, [])
    } finally {
      await close()
    }
  })

  it('searches without accents, moves with the arrow keys and jumps to the day with a halo', async () => {
    const { page, close } = await open('/agenda?demo&nosplash')
    try {
      await page.locator('[data-test="prev-month"]').click()
      await page.waitForFunction(() => document.querySelector('[data-test="agenda-title"]')?.textContent?.includes('Février'))

      const box = page.locator('[data-test="agenda-search-input"]')
      await box.fill('knokke')
      const results = page.locator('[data-test="agenda-search-result"]')
      assert.equal(await results.count(), 1)
      // 420 ms after the last key the month moves to the first result and its cell glows
      await page.waitForFunction(() => document.querySelector('[data-date="2026-03-27"]')?.classList.contains('agenda-halo'))
      assert.match(await title(page).innerText(), /^Mars 2026/)
      assert.equal(await cell(page, '2026-03-27').getAttribute('aria-pressed'), 'true')

      // nearest first: tomorrow's lesson, then in three days, then four days back
      await box.fill('HUGO')
      assert.equal(await results.count(), 3)
      assert.deepEqual(await results.allInnerTexts().then((l) => l.map((x) => x.split('\n')[0])), [
        'Piscine de Hugo', 'Léa et Hugo chez Julien', 'Léa et Hugo à la maison',
      ])
      await box.press('ArrowDown')
      await page.waitForFunction(() => document.querySelector('[data-date="2026-03-06"]')?.getAttribute('aria-pressed') === 'true')
      await box.press('ArrowDown')
      await page.waitForFunction(() => document.querySelector('[data-test="agenda-title"]')?.textContent?.includes('Février'))
      assert.equal(await cell(page, '2026-02-27').getAttribute('aria-pressed'), 'true')
      await box.press('ArrowDown') // wraps to the first
      await page.waitForFunction(() => document.querySelector('[data-test="agenda-title"]')?.textContent?.includes('Mars'))
      assert.equal(await cell(page, '2026-03-04').getAttribute('aria-pressed'), 'true')

      await box.press('Escape')
      assert.equal(await box.inputValue(), '')
      await page.locator('[data-test="agenda-search-results"]').waitFor({ state: 'detached' })
      assert.equal(await box.evaluate((el) => el === document.activeElement), false)
    } finally {
      await close()
    }
  })

  it('a theme deleted in the manager leaves its items without colour; a new one appears', async () => {
    const { page, errors, close } = await open('/agenda?demo&nosplash')
    try {
      const noneCount = async () => Number(await page.locator('[data-test="filter-none"] [data-test="filter-count"]').innerText())
      const before = await noneCount()
      const stay = cell(page, '2026-03-28').locator('[data-test="band"][data-occ="14-0"]')
      assert.match(await stay.getAttribute('style'), /rgba\(240, 179, 126/)

      await page.locator('[data-test="manage-themes"]').click()
      const dialog = page.locator('[data-test="theme-manager"]')
      await dialog.waitFor()
      await dialog.locator('[data-test="theme-row"][data-theme="vacances"] [data-test="theme-delete"]').click()
      await dialog.locator('[data-test="theme-delete-confirm"]').click()
      await page.getByText('Thème supprimé').waitFor()
      assert.equal(await dialog.locator('[data-test="theme-row"]').count(), 2)

      const plain = await stay.getAttribute('style')
      assert.match(plain, /background: rgba\(255, 255, 255, 0\.05\)/)
      assert.doesNotMatch(plain, /240, 179, 126/)
      assert.equal(await noneCount(), before + 1)
      assert.equal(await page.locator('[data-test="filter-theme"][data-theme="vacances"]').count(), 0)
      // the item keeps its theme id
      assert.equal((await stored(page)).deadlines.find((d) => d.id === 14).theme, 'vacances')

      await dialog.locator('[data-test="theme-manager-new"]').click()
      await dialog.locator('[data-test="theme-name"]').fill('  Sport du samedi  ')
      await dialog.locator('[data-test="theme-save"]').click()
      await dialog.locator('[data-test="theme-row"]', { hasText: 'Sport du samedi' }).waitFor()
      const themes = JSON.parse((await stored(page)).settings.themes)
      const sport = themes.at(-1)
      assert.match(sport.id, /^sport-du-samedi-[0-9a-z]{4}$/)
      assert.equal(sport.name, 'Sport du samedi')
      assert.equal(sport.color, '#8aa9e6') // the first palette colour no theme uses

      await page.keyboard.press('Escape')
      await dialog.waitFor({ state: 'detached' })
      assert.equal(await page.locator('[data-test="filter-theme"]', { hasText: 'Sport du samedi' }).count(), 1)
      assert.deepEqual(errors, [])
    } finally {
      await close()
    }
  })

  it('previews a hovered day with its events', async () => {
    const { page, close } = await open('/agenda?demo&nosplash')
    try {
      await cell(page, '2026-03-11').hover()
      const peek = page.locator('[data-test="agenda-peek"]')
      await peek.waitFor()
      const text = await peek.innerText()
      assert.match(text, /Mercredi 11 mars/)
      assert.match(text, /Piscine de Hugo/)
      assert.match(text, /Léa et Hugo chez Julien/)
      assert.match(text, /Jour 6 sur 7/)
      await page.mouse.move(5, 990)
      await peek.waitFor({ state: 'detached' })
    } finally {
      await close()
    }
  })
})

describe('agenda against kelvor-headless', { skip: built && headlessAvailable() ? false : `needs the built interface and ${HEADLESS}` }, () => {
  it('an event saved through the add page shows in the month grid with its new theme', async () => {
    const core = await startHeadless({ now: '2026-03-03T10:30:00' })
    const session = await openContext({ viewport: { width: 1440, height: 1000 }, reducedMotion: 'reduce' })
    try {
      assert.equal((await core.send('set_setting', { key: 'onboarded', value: '1' })).ok, true)
      const page = await session.context.newPage()
      await page.clock.install({ time: NOW })
      await attachCore(page, core)

      // from the agenda's selected day to the add page
      await page.goto(server.url + '/agenda?nosplash')
      await page.locator('[data-test="agenda"]').waitFor()
      await cell(page, '2026-03-10').click()
      await page.locator('[data-test="add-this-day"]').click()
      await page.waitForURL(/\/ajouter\?date=2026-03-10/)
      await page.locator('.wz-kind[data-kind="evenement"]').click()
      await page.locator('[data-test="kind-name"]').fill('Spectacle de l’école')
      await page.locator('[data-test="theme-new"]').click()
      await page.locator('[data-test="theme-name"]').fill('Sorties')
      await page.locator('[data-test="theme-save"]').click()
      await page.locator('[data-test="theme-chip"][aria-checked="true"]', { hasText: 'Sorties' }).waitFor()
      await page.locator('[data-test="save"]').click()
      // The save is asynchronous: the core is asked until it holds the event (a page predicate that
      // returns a promise would count as met at once).
      let snap
      let saved
      for (const until = Date.now() + 30_000; !saved && Date.now() < until; ) {
        if (snap) await new Promise((resolve) => setTimeout(resolve, 50))
        snap = await core.send('get_snapshot', {})
        saved = snap.value.deadlines.find((d) => d.title === 'Spectacle de l’école')
      }
      assert.ok(saved, 'the event reaches the core')
      assert.equal(saved.dueDate, '2026-03-10')
      assert.equal(saved.category, 'agenda')
      const theme = JSON.parse(snap.value.settings.themes).find((th) => th.name === 'Sorties')
      assert.equal(saved.theme, theme.id)

      await page.goto(server.url + '/agenda?nosplash')
      await page.locator('[data-test="agenda"]').waitFor()
      const chip = cell(page, '2026-03-10').locator('[data-test="chip"]', { hasText: 'Spectacle de l’école' })
      await chip.waitFor()
      assert.match(await chip.getAttribute('style'), /rgba\(127, 200, 169/) // the first palette colour
      assert.equal(await page.locator(`[data-test="filter-theme"][data-theme="${theme.id}"] [data-test="filter-count"]`).innerText(), '1')
    } finally {
      await session.close()
      await core.stop()
    }
  })
})
