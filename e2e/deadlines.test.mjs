// Home page, deadline list, deadline sheet and add wizard in the browser preview
// (sample data, fixed clock on Tuesday 3 March 2026).
import assert from 'node:assert/strict'
import { existsSync, mkdtempSync, rmSync, truncateSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { PUBLIC_DIR, closeToast, putOffSharePrompt, serveStatic } from './fixtures/browser.mjs'
import { openContext } from './fixtures/contexts.mjs'

const built = existsSync(join(PUBLIC_DIR, 'index.html'))
const NOW = new Date('2026-03-03T10:30:00+01:00')

function item(id, over = {}) {
  return {
    id, kind: 'autre', title: `Item ${id}`, category: 'autre', dueDate: '2026-03-20', dueTime: null, startDate: null,
    recurrenceMonths: null, reminders: [7, 1, 0], hint: null, notes: null, amount: null, hasPhoto: false, uid: `u${id}`,
    checklist: [], attachments: 0, status: 'active', completedAt: null, createdAt: '2026-01-01T09:00:00',
    updatedAt: '2026-01-01T09:00:00', endDate: null, theme: null, repeatWeeks: null, ...over,
  }
}

function store(deadlines, settings = {}) {
  return JSON.stringify({ deadlines, history: [], settings: { onboarded: '1', lang: 'fr', ...settings }, seq: 100, files: [] })
}

describe('deadlines in the browser preview', { skip: built ? false : 'run `npm run build` first' }, () => {
  let server
  before(async () => {
    server = await serveStatic()
  })
  after(async () => {
    await server?.close()
  })

  async function open(path, { width = 1280, height = 900, storage, lang = 'fr', webgl = false } = {}) {
    // without sample data, an empty household that went through the onboarding
    storage ??= path.includes('demo') ? {} : { 'kelvor-preview': store([]) }
    const session = await openContext({ viewport: { width, height }, reducedMotion: 'reduce', webgl })
    const page = await session.context.newPage()
    const errors = []
    page.on('pageerror', (e) => errors.push(e.message))
    await page.clock.install({ time: NOW })
    await page.addInitScript(([items, l]) => {
      if (sessionStorage.getItem('__seeded')) return
      sessionStorage.setItem('__seeded', '1')
      localStorage.setItem('kelvor-lang', l)
      for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v)
    }, [storage, lang])
    await page.goto(server.url + path)
    await page.locator('main .page').waitFor()
    return { page, errors, close: () => session.close() }
  }

  const previewStore = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('kelvor-preview')))
  const toast = (page, text) => page.locator('.toast', { hasText: text })
  const sheet = (page) => page.locator('[data-test="deadline-sheet"]')
  const row = (page, text) => page.locator('.deadline-row', { hasText: text })

  describe('home', () => {
    it('shows the next deadline, the counters and the six items that follow it', async () => {
      const { page, errors, close } = await open('/?demo&nosplash')
      try {
        assert.equal(await page.locator('[data-test="home-sentence"]').innerText(), 'Une échéance est dépassée : jetons-y un œil ensemble.')
        const hero = page.locator('[data-test="hero-next"]')
        assert.match(await hero.innerText(), /Entretien chaudière gaz/)
        assert.equal(await hero.locator('[data-test="hero-days"]').innerText(), '3')
        assert.match(await hero.innerText(), /de retard/)
        assert.equal(await hero.locator('.ring-arc').getAttribute('data-color'), '#e57a7e')
        const counts = await Promise.all(['overdue', 'month', 'watched'].map((c) => page.locator(`[data-test="counter-${c}"] .counter-num`).innerText()))
        assert.deepEqual(counts, ['1', '5', '15'])
        const titles = await page.locator('[data-test="following"] .dr-title').allInnerTexts()
        assert.deepEqual(titles, [
          'Léa et Hugo à la maison', 'Piscine de Hugo', 'Garage — pneus hiver', 'Léa et Hugo chez Julien', 'Contrôle technique', 'Streaming',
        ])
        assert.equal(await page.locator('.shortcut').count(), 10)
        assert.equal(await page.locator('.shortcut').first().getAttribute('href'), '/ajouter?kind=rendez-vous')
        assert.deepEqual(errors, [])
      } finally {
        await close()
      }
    })

    it('settles the hero deadline and moves on to the next one', async () => {
      const { page, close } = await open('/?demo&nosplash')
      try {
        await page.locator('[data-test="hero-next"]').getByRole('button', { name: 'C’est fait' }).click()
        await closeToast(toast(page, 'Kelvor a déjà prévu la prochaine fois : le 28 février 2028.'))
        await putOffSharePrompt(page)
        const hero = page.locator('[data-test="hero-next"]')
        await hero.getByText('Garage — pneus hiver').waitFor()
        assert.equal(await hero.locator('[data-test="hero-days"]').innerText(), '2')
        assert.equal(await page.locator('[data-test="home-sentence"]').innerText(), '5 échéances arrivent dans les 30 prochains jours.')
        await hero.getByRole('button', { name: 'Voir le détail' }).click()
        assert.equal(await sheet(page).getAttribute('aria-label'), 'Garage — pneus hiver')
      } finally {
        await close()
      }
    })

    it('hides the clock scene with its page when the page is left, and works without WebGL', async () => {
      const { page, errors, close } = await open('/?demo&nosplash', { webgl: true })
      try {
        await page.locator('.hero-scene canvas').waitFor()
        await page.locator('aside.sidebar a.nav-link', { hasText: 'Mes échéances' }).click()
        await page.locator('.list-page').waitFor()
        const canvasSeen = await page.locator('canvas[data-engine]').evaluate((el) => el.checkVisibility({ opacityProperty: true, visibilityProperty: true }))
        assert.equal(canvasSeen, false)
        assert.deepEqual(errors, [])
      } finally {
        await close()
      }

      const session = await openContext({ reducedMotion: 'reduce' })
      try {
        const page = await session.context.newPage()
        const pageErrors = []
        page.on('pageerror', (e) => pageErrors.push(e.message))
        await page.goto(server.url + '/?demo&nosplash')
        await page.locator('[data-test="hero-next"]').waitFor()
        assert.equal(await page.evaluate(() => document.createElement('canvas').getContext('webgl2')), null, 'a browser without WebGL')
        assert.equal(await page.locator('.hero-scene .vault-scene').evaluate((el) => el.childElementCount), 0)
        await putOffSharePrompt(page)
        await page.locator('[data-test="hero-next"]').getByRole('button', { name: 'Voir le détail' }).click()
        await page.locator('[data-test="deadline-sheet"]').waitFor()
        assert.deepEqual(pageErrors, [])
      } finally {
        await session.close()
      }
    })

    it('starts the clock scene only once the page around it has been drawn', async () => {
      const session = await openContext({ reducedMotion: 'reduce', webgl: true })
      try {
        const page = await session.context.newPage()
        const maps = []
        page.on('request', (request) => {
          if (request.resourceType() === 'fetch' && /\/room[^/]*\.bin$/.test(new URL(request.url()).pathname)) maps.push(request.url())
        })
        // With time standing still the page draws no frame: it is laid out, but never painted.
        await page.clock.install({ time: NOW })
        await page.clock.pauseAt(NOW.getTime() + 1000)
        await page.goto(server.url + '/?demo&nosplash')
        await page.locator('[data-test="hero-next"]').waitFor()
        assert.deepEqual(maps, [])
        assert.equal(await page.locator('.hero-scene canvas').count(), 0)
        await page.clock.runFor(100)
        await page.locator('.hero-scene canvas').waitFor()
        assert.equal(maps.length, 1)
      } finally {
        await session.close()
      }
    })

    it('with nothing to watch shows the empty vault and leads to the wizard', async () => {
      const agendaOnly = item(1, { category: 'agenda', kind: 'evenement', title: 'Fête', dueDate: '2026-03-10' })
      for (const [list, watched] of [[[], '0'], [[agendaOnly], '1']]) {
        const { page, close } = await open('/?nosplash', { storage: { 'kelvor-preview': store(list) } })
        try {
          await page.locator('[data-test="hero-empty"]').waitFor()
          const counts = await Promise.all(['overdue', 'month', 'watched'].map((c) => page.locator(`[data-test="counter-${c}"] .counter-num`).innerText()))
          assert.deepEqual(counts, ['0', '0', watched])
          if (!list.length) {
            assert.equal(await page.locator('[data-test="home-sentence"]').innerText(), 'Ajoutez votre première date : Kelvor s’occupe du reste.')
            assert.equal(await page.locator('[data-test="following"]').count(), 0)
          }
        } finally {
          await close()
        }
      }
    })
  })

  describe('list', () => {
    it('opens "Ce mois-ci" from the address with the overdue group first, in ruby in every language', async () => {
      for (const [lang, heading, tab, home] of [
        ['fr', 'En retard', 'Ce mois-ci', 'Léa et Hugo à la maison'],
        ['en', 'Overdue', 'This month', 'Léa and Hugo at home'],
      ]) {
        const { page, close } = await open('/echeances?f=30&demo&nosplash', { lang })
        try {
          assert.equal(await page.getByRole('tab', { selected: true }).innerText(), tab)
          const titles = page.locator('.lp-group-title')
          assert.equal(await titles.first().innerText(), heading)
          assert.equal(await titles.first().evaluate((el) => getComputedStyle(el).color), 'rgb(240, 161, 163)')
          assert.equal(await page.locator('.lp-group').count(), 2)
          // the custody week that started last Friday is listed under this month, with its phase
          const current = page.locator('.lp-group').nth(1)
          assert.match(await current.innerText(), new RegExp(home))
          const running = row(page, home)
          assert.equal(await running.locator('.dr-check').count(), 0)
          assert.equal(await running.locator('.dr-dot').count(), 0)
        } finally {
          await close()
        }
      }
    })

    it('follows the address, filters by category, theme and search', async () => {
      const { page, close } = await open('/echeances?demo&nosplash')
      try {
        assert.equal(await page.getByRole('tab', { selected: true }).innerText(), 'À venir')
        await page.locator('aside.sidebar a.nav-link', { hasText: 'Accueil' }).click()
        await page.locator('[data-test="counter-overdue"]').click()
        await page.waitForURL((u) => u.search.includes('f=retard'))
        await page.getByRole('tab', { name: 'En retard', selected: true }).waitFor()
        await page.locator('aside.sidebar a.nav-link', { hasText: 'Mes échéances' }).click()
        await page.getByRole('tab', { name: 'À venir', selected: true }).waitFor()

        await page.goto(server.url + '/echeances?f=bogus&demo&nosplash')
        await page.locator('main .page').waitFor()
        assert.equal(await page.getByRole('tab', { selected: true }).count(), 0)
        assert.equal(await page.locator('.deadline-row').count(), 15)

        await page.getByRole('tab', { name: 'En retard' }).click()
        await page.waitForFunction(() => document.querySelectorAll('.deadline-row').length === 1)
        await page.getByRole('tab', { name: 'À venir' }).click()
        await page.locator('[data-test="category-chips"] [data-category="vehicule"]').click()
        await page.waitForFunction(() => document.querySelectorAll('.deadline-row').length === 2)
        await page.locator('[data-test="category-chips"]').getByRole('button', { name: 'Toutes' }).click()
        const chip = page.locator('[data-test="theme-chips"] [data-theme="garde"]')
        await chip.click()
        await page.waitForFunction(() => document.querySelectorAll('.deadline-row').length === 2)
        await chip.click()
        await page.waitForFunction(() => document.querySelectorAll('.deadline-row').length === 15)
        await page.getByRole('searchbox', { name: 'Rechercher' }).fill('  JULIEN ')
        await page.waitForFunction(() => document.querySelectorAll('.deadline-row').length === 1)
        await page.getByRole('searchbox', { name: 'Rechercher' }).fill('rien de tel')
        await page.getByText('Rien par ici.').waitFor()
      } finally {
        await close()
      }
    })

    it('settles from the row without opening the sheet; the settled tab shows "Réglé"', async () => {
      const { page, close } = await open('/echeances?demo&nosplash')
      try {
        await row(page, 'Garage — pneus hiver').getByRole('button', { name: "C'est fait — Garage — pneus hiver" }).click()
        await closeToast(toast(page, '« Garage — pneus hiver » est rangé dans l’historique.'))
        assert.equal(await sheet(page).count(), 0)
        await row(page, 'Garage — pneus hiver').waitFor({ state: 'detached' })
        await page.getByRole('tab', { name: 'Réglées' }).click()
        const settled = row(page, 'Garage — pneus hiver')
        await settled.waitFor()
        assert.equal(await settled.locator('.dr-badge-wide').innerText(), 'Réglé')
        assert.equal(await settled.locator('.dr-check').count(), 0)
        assert.equal(await settled.locator('.dr-dot').count(), 0)
        await settled.locator('.dr-open').press('Enter')
        await sheet(page).waitFor()
      } finally {
        await close()
      }
    })

    it('shows an overdue deadline that was settled as "Réglé", never in the overdue group', async () => {
      const late = item(1, { title: 'Vieux contrôle', dueDate: '2026-02-01', status: 'done', completedAt: '2026-02-02T09:00:00' })
      const { page, close } = await open('/echeances?f=reglees&nosplash', { storage: { 'kelvor-preview': store([late]) } })
      try {
        const r = row(page, 'Vieux contrôle')
        await r.waitFor()
        assert.equal(await page.locator('.lp-group-title').innerText(), 'Février 2026')
        assert.equal(await r.locator('.dr-badge-wide').innerText(), 'Réglé')
        assert.equal(await r.locator('.dr-dot').count(), 0)
      } finally {
        await close()
      }
    })
  })

  describe('sheet', () => {
    it('keeps a monthly deadline open on its new date and closes a one-off one', async () => {
      const { page, close } = await open('/echeances?demo&nosplash')
      try {
        await row(page, 'Streaming').click()
        await sheet(page).getByRole('button', { name: "C'est fait" }).click()
        await closeToast(toast(page, 'Kelvor a déjà prévu la prochaine fois : le 15 avril 2026.'))
        await sheet(page).locator('.sh-date', { hasText: 'Mercredi 15 avril' }).waitFor()
        assert.equal(await sheet(page).isVisible(), true)
        await sheet(page).getByRole('button', { name: 'Fermer' }).first().click()
        await sheet(page).waitFor({ state: 'detached' })

        await row(page, 'Garantie — Lave-linge Miele').click()
        await sheet(page).getByRole('button', { name: "C'est fait" }).click()
        await sheet(page).waitFor({ state: 'detached' })
        await closeToast(toast(page, '« Garantie — Lave-linge Miele » est rangé dans l’historique.'))

        await page.getByRole('tab', { name: 'Réglées' }).click()
        await row(page, 'Garantie — Lave-linge Miele').click()
        assert.equal(await sheet(page).locator('[data-test="sheet-status"]').innerText(), 'Réglé')
        await sheet(page).getByRole('button', { name: 'Réactiver' }).click()
        await sheet(page).locator('[data-test="sheet-status"]', { hasText: 'Dans 3 mois' }).waitFor()
        const d = (await previewStore(page)).deadlines.find((x) => x.id === 3)
        assert.equal(d.status, 'active')
      } finally {
        await close()
      }
    })

    it('deletes after confirmation, asking about the whole series for weekly items', async () => {
      const { page, close } = await open('/echeances?demo&nosplash')
      try {
        await row(page, 'Piscine de Hugo').click()
        await sheet(page).getByRole('button', { name: 'Supprimer', exact: true }).click()
        await sheet(page).getByText('Supprimer toute la série ?').waitFor()
        await sheet(page).getByRole('button', { name: 'Annuler' }).click()
        await sheet(page).getByRole('button', { name: 'Fermer' }).last().click()
        await sheet(page).waitFor({ state: 'detached' })

        await row(page, 'Salle de sport').click()
        await sheet(page).getByRole('button', { name: 'Supprimer', exact: true }).click()
        await sheet(page).getByText('Supprimer définitivement ?').waitFor()
        await sheet(page).getByRole('button', { name: 'Supprimer', exact: true }).click()
        await sheet(page).waitFor({ state: 'detached' })
        await toast(page, 'Échéance supprimée').getByText('« Salle de sport » ne vous sera plus rappelée.').waitFor()
        assert.equal((await previewStore(page)).deadlines.some((x) => x.title === 'Salle de sport'), false)
      } finally {
        await close()
      }
    })

    it('edits a deadline; an agenda entry keeps its weekly repeat and has no monthly choice', async () => {
      const { page, close } = await open('/echeances?demo&nosplash')
      try {
        await row(page, 'Piscine de Hugo').click()
        await sheet(page).getByRole('button', { name: 'Modifier' }).click()
        assert.equal(await sheet(page).getByText('Fréquence').count(), 0)
        await sheet(page).getByRole('button', { name: 'Une semaine sur deux' }).click()
        await sheet(page).locator('#sheet-amount').pressSequentially('12.345')
        assert.equal(await sheet(page).locator('#sheet-amount').inputValue(), '12,34')
        await sheet(page).getByPlaceholder('N° de contrat, contact').fill('Bonnet <b>rouge</b>\nCasier 12')
        await sheet(page).getByRole('button', { name: 'Enregistrer' }).click()
        await toast(page, 'Modifications enregistrées').waitFor()
        await sheet(page).locator('.sh-amount', { hasText: /12,34/ }).waitFor()
        assert.equal(await sheet(page).locator('.sh-notes').innerText(), 'Bonnet <b>rouge</b>\nCasier 12')
        const d = (await previewStore(page)).deadlines.find((x) => x.id === 15)
        assert.deepEqual([d.repeatWeeks, d.recurrenceMonths, d.amount, d.dueTime], [2, null, 12.34, '14:00'])
      } finally {
        await close()
      }
    })

    it('shows a text document as text and Escape closes only the preview', async () => {
      const { page, close } = await open('/echeances?demo&nosplash')
      try {
        await row(page, 'Contrôle technique').click()
        await sheet(page).locator('.doc-item').nth(1).waitFor()
        await sheet(page).locator('[data-test="document-input"]').setInputFiles({
          name: 'note.txt', mimeType: 'text/plain', buffer: Buffer.from('<img src=x onerror="window.__hit=1">ligne'),
        })
        await sheet(page).getByText('note.txt').click()
        const dialog = page.getByRole('dialog', { name: 'note.txt' })
        await dialog.locator('pre').getByText('<img src=x onerror="window.__hit=1">ligne').waitFor()
        assert.equal(await page.evaluate(() => window.__hit ?? 0), 0)
        await page.keyboard.press('Escape')
        await dialog.waitFor({ state: 'detached' })
        assert.equal(await sheet(page).isVisible(), true)
        await page.keyboard.press('Escape')
        await sheet(page).waitFor({ state: 'detached' })
      } finally {
        await close()
      }
    })
  })

  describe('wizard', () => {
    const answer = async (page) => Promise.all(['Jour', 'Mois', 'Année'].map((l) => page.locator('[data-test="answer"]').getByLabel(l).inputValue()))

    it('reads kind and date from the address', async () => {
      const cases = [
        ['/ajouter?kind=ct&date=2026-05-04', ['4', '5', '2026'], 'Lundi 4 mai'],
        ['/ajouter?kind=garantie&date=2026-05-04', ['3', '3', '2026'], 'Vendredi 3 mars'],
        ['/ajouter?kind=ct&date=2026-02-30', ['3', '4', '2026'], 'Vendredi 3 avril'],
      ]
      for (const [path, parts, due] of cases) {
        const { page, close } = await open(path + '&nosplash')
        try {
          await page.locator('[data-test="side-due"]').waitFor()
          assert.deepEqual(await answer(page), parts, path)
          assert.equal(await page.locator('[data-test="side-due"]').innerText(), due, path)
        } finally {
          await close()
        }
      }
      const { page, close } = await open('/ajouter?kind=bogus&date=2026-05-04&nosplash')
      try {
        assert.equal(await page.locator('[data-test="date-announce"]').innerText(), 'Pour le lundi 4 mai 2026')
        await page.getByPlaceholder('Rechercher… (ex. passeport, chaudière, assurance)').fill('zzz')
        await page.getByRole('button', { name: /Autre échéance/ }).click()
        await page.getByText('Quelle est la date à ne pas manquer ?').waitFor()
        assert.deepEqual(await answer(page), ['4', '5', '2026'])
      } finally {
        await close()
      }
    })

    it('walks a queue of kinds and saves each', async () => {
      const { page, close } = await open('/ajouter?queue=ct,eid,impots&nosplash', { storage: { 'kelvor-preview': store([]) } })
      try {
        const save = page.locator('[data-test="save"]')
        assert.equal((await save.innerText()).trim(), 'Enregistrer et continuer')
        assert.equal(await page.getByText('Encore 2 après celle-ci').count(), 1)
        await save.click()
        await closeToast(toast(page, '« Contrôle technique » est sous surveillance ✦'))
        await page.getByRole('heading', { name: 'Carte d\'identité (eID)' }).waitFor()
        await page.getByPlaceholder('Ex. : Marie').fill('Léa')
        await save.click()
        await page.getByRole('heading', { name: 'Déclaration d\'impôts' }).waitFor()
        assert.equal((await save.innerText()).trim(), 'Enregistrer')
        assert.equal(await page.getByText(/après celle-ci/).count(), 0)
        await save.click()
        await page.getByRole('heading', { name: 'C’est noté.' }).waitFor()
        const saved = (await previewStore(page)).deadlines
        assert.deepEqual(saved.map((d) => [d.kind, d.title]), [
          ['ct', 'Contrôle technique'], ['eid', 'Carte d\'identité (eID) — Léa'], ['impots', 'Déclaration d\'impôts'],
        ])
        assert.deepEqual(saved[0].reminders, [45, 14, 3, 0])
        assert.equal(saved[0].checklist.length, 3)
        assert.equal(saved[2].dueDate, '2026-07-15')
      } finally {
        await close()
      }
    })

    it('skips a kind of the queue and ends on the home page', async () => {
      const { page, close } = await open('/ajouter?queue=ct,eid&nosplash', { storage: { 'kelvor-preview': store([]) } })
      try {
        await page.getByRole('button', { name: 'Passer' }).click()
        await page.getByRole('heading', { name: 'Carte d\'identité (eID)' }).waitFor()
        assert.equal(await page.getByRole('button', { name: 'Passer' }).count(), 0)
        await page.getByRole('button', { name: 'Choisir autre chose' }).click()
        await page.waitForURL((u) => u.pathname.startsWith('/ajouter') && !u.search.includes('queue'))
        await page.getByText('Que voulez-vous').waitFor()
      } finally {
        await close()
      }
    })

    it('builds a week-about custody series with its grid and theme', async () => {
      const { page, close } = await open('/ajouter?kind=garde&nosplash', { storage: { 'kelvor-preview': store([]) } })
      try {
        const fields = page.locator('[data-test="answer"]')
        await fields.getByLabel('Mois').selectOption('3')
        await fields.getByLabel('Jour').selectOption('9')
        await page.getByPlaceholder(/Ex\. : Léa et Hugo/).fill('Zoé')
        await page.getByPlaceholder(/Ex\. : Julien/).fill('Marc')
        assert.equal(await page.locator('[data-test="first-stay"] strong').innerText(), 'lundi 9 mars → dimanche 15 mars')
        const state = (date) => page.locator(`.cg-day[data-date="${date}"]`).getAttribute('data-state')
        const states = []
        for (const d of ['2026-03-09', '2026-03-15', '2026-03-16', '2026-03-22', '2026-03-23']) states.push(await state(d))
        assert.deepEqual(states, ['own', 'own', 'other', 'other', 'own'])
        assert.equal(await page.locator('.cg-day').first().getAttribute('data-date'), '2026-03-09')
        await page.getByText('Afficher aussi les semaines chez Marc').click()
        assert.equal(await state('2026-03-16'), 'free')
        await page.getByText('Afficher aussi les semaines chez Marc').click()

        await page.locator('[data-test="save"]').click()
        await toast(page, 'Garde enregistrée ✦').getByText('Toute l’année est dans votre agenda, avec le thème « Garde des enfants ».').waitFor()
        const s = await previewStore(page)
        const theme = JSON.parse(s.settings.themes).find((th) => th.name === 'Garde des enfants')
        assert.ok(theme)
        assert.deepEqual(s.deadlines.map((d) => [d.kind, d.title, d.dueDate, d.endDate, d.repeatWeeks, d.theme, d.reminders, d.dueTime]), [
          ['garde', 'Zoé chez moi', '2026-03-09', '2026-03-15', 2, theme.id, [1], '17:00'],
          ['garde-autre', 'Zoé chez Marc', '2026-03-16', '2026-03-22', 2, theme.id, [], '17:00'],
        ])
      } finally {
        await close()
      }
    })

    it('starts a fortnightly week-end on the Friday and cuts a custom stay to the period', async () => {
      const { page, close } = await open('/ajouter?kind=garde&nosplash', { storage: { 'kelvor-preview': store([]) } })
      try {
        const fields = page.locator('[data-test="answer"]')
        await fields.getByLabel('Mois').selectOption('3')
        await fields.getByLabel('Jour').selectOption('3')
        await page.locator('[data-rhythm="weekend"]').click()
        assert.equal(await page.locator('[data-test="first-stay"] strong').innerText(), 'vendredi 6 mars → dimanche 8 mars')
        await page.locator('[data-rhythm="perso"]').click()
        await page.locator('[data-test="perso-weeks"]').selectOption('1')
        assert.equal(await page.locator('[data-test="perso-days"]').inputValue(), '6')
        assert.equal(await page.locator('[data-test="first-stay"] strong').innerText(), 'mardi 3 mars → dimanche 8 mars')
      } finally {
        await close()
      }
    })

    it('keeps the length of a stay when its first day moves, and refuses a repeat shorter than the event', async () => {
      const { page, close } = await open('/ajouter?kind=vacances&date=2026-07-01&nosplash')
      try {
        const end = page.locator('[data-test="end"]')
        assert.equal(await end.getByLabel('Jour').inputValue(), '7')
        await page.locator('[data-test="answer"]').getByLabel('Jour').selectOption('10')
        assert.deepEqual(await Promise.all(['Jour', 'Mois'].map((l) => end.getByLabel(l).inputValue())), ['16', '7'])
        assert.equal(await page.locator('[data-test="side-end"]').innerText(), 'Jeudi 16 juillet')
      } finally {
        await close()
      }
      const ev = await open('/ajouter?kind=evenement&date=2026-07-01&nosplash')
      try {
        const p = ev.page
        await p.getByText('Sur plusieurs jours').click()
        await p.locator('[data-test="end"]').getByLabel('Jour').selectOption('9')
        await p.locator('[data-weeks="1"]').click()
        await p.getByText('L’événement dure plus longtemps que l’écart entre deux répétitions.').waitFor()
        assert.equal(await p.locator('[data-test="save"]').isDisabled(), true)
        await p.locator('[data-weeks="2"]').click()
        assert.equal(await p.locator('[data-test="save"]').isDisabled(), false)
      } finally {
        await ev.close()
      }
    })

    it('collects at most twenty documents and refuses too heavy ones', async () => {
      const { page, close } = await open('/ajouter?kind=autre&nosplash', { storage: { 'kelvor-preview': store([]) } })
      const folder = mkdtempSync(join(tmpdir(), 'kelvor-documents-'))
      try {
        await page.getByRole('button', { name: /Plus d’options/ }).click()
        const files = Array.from({ length: 21 }, (_, i) => ({ name: `doc-${i + 1}.txt`, mimeType: 'text/plain', buffer: Buffer.from(`n°${i + 1}`) }))
        await page.locator('[data-test="pending-input"]').setInputFiles(files)
        await page.waitForFunction(() => document.querySelectorAll('.pd-item').length === 20)
        assert.equal(await page.getByText('doc-21.txt').count(), 0)
        await page.locator('.pd-item', { hasText: 'doc-20.txt' }).getByRole('button', { name: 'Retirer' }).click()
        // The heavy document is a sparse file handed over by its path: as a buffer, its 25 MiB would
        // cross the browser's protocol pipe as text, far too slowly on a loaded machine.
        const heavy = join(folder, 'scan énorme.pdf')
        writeFileSync(heavy, '')
        truncateSync(heavy, 25 * 1024 * 1024)
        const light = join(folder, 'facture.txt')
        writeFileSync(light, 'ok')
        await page.locator('[data-test="pending-input"]').setInputFiles([heavy, light])
        await toast(page, '« scan énorme.pdf » est trop lourd').getByText('20 Mo maximum par document.').waitFor()
        await page.getByText('facture.txt').waitFor()
        assert.equal(await page.locator('.pd-item').count(), 20)
        await page.getByPlaceholder('Ex. : Renouveler la vignette du vélo').fill('Vignette')
        await page.locator('[data-test="save"]').click()
        await page.getByRole('heading', { name: 'C’est noté.' }).waitFor()
        const s = await previewStore(page)
        assert.equal(s.deadlines[0].attachments, 20)
        assert.equal(s.files.length, 20)
      } finally {
        await close()
        rmSync(folder, { recursive: true, force: true })
      }
    })
  })
})
