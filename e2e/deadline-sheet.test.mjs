// The deadline sheet against a recording core: what each action sends, and how refusals show.
import assert from 'node:assert/strict'
import { existsSync, mkdtempSync, rmSync, truncateSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { PUBLIC_DIR, closeToast, serveStatic } from './fixtures/browser.mjs'
import { openContext } from './fixtures/contexts.mjs'
import { attachFakeCore } from './fixtures/headless.mjs'

const built = existsSync(join(PUBLIC_DIR, 'index.html'))
const NOW = new Date('2026-03-03T10:30:00+01:00')
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64')
const PHOTO = `data:image/png;base64,${PNG.toString('base64')}`

function deadline(id, over = {}) {
  return {
    id, kind: 'autre', title: `Item ${id}`, category: 'autre', dueDate: '2026-06-01', dueTime: null, startDate: null,
    recurrenceMonths: null, reminders: [7, 1, 0], hint: null, notes: null, amount: null, hasPhoto: false, uid: `u${id}`,
    checklist: [], attachments: 0, status: 'active', completedAt: null, createdAt: '2026-01-01T09:00:00',
    updatedAt: '2026-01-01T09:00:00', endDate: null, theme: null, repeatWeeks: null, ...over,
  }
}

/** A small core that keeps its records in memory and remembers every call. */
function recordingCore() {
  const state = {
    deadlines: [
      deadline(1, {
        kind: 'garantie', category: 'garanties', title: 'Garantie — Four', startDate: '2024-06-01', hasPhoto: true,
        checklist: [{ text: 'Garder la facture', done: false }],
      }),
    ],
    photos: { 1: PHOTO },
    files: [],
    calls: [],
    fail: {},
    seq: 50,
  }
  const find = (id) => state.deadlines.find((d) => d.id === id)
  async function answer(cmd, args) {
    state.calls.push({ cmd, args })
    if (state.fail[cmd]) throw state.fail[cmd]
    switch (cmd) {
      case 'get_snapshot':
        return { deadlines: state.deadlines, history: [], settings: { onboarded: '1', lang: 'fr' }, today: '2026-03-03', platform: 'linux' }
      case 'save_deadline': {
        const input = args.input
        const d = find(input.id)
        Object.assign(d, { title: input.title, dueDate: input.dueDate, notes: input.notes || null, amount: input.amount ?? null })
        if (input.removePhoto) delete state.photos[d.id]
        if (input.photo) state.photos[d.id] = input.photo
        d.hasPhoto = !!state.photos[d.id]
        return d
      }
      case 'get_photo':
        return state.photos[args.id] ?? null
      case 'set_checklist': {
        const d = find(args.id)
        d.checklist = args.steps
        return d
      }
      case 'list_attachments':
        return state.files.filter((f) => f.deadlineId === args.id)
      case 'add_attachment': {
        const f = { id: state.seq++, deadlineId: args.id, name: args.name, mime: 'text/plain', size: 10, createdAt: '2026-03-03T10:30:00' }
        state.files.push(f)
        return f
      }
      case 'complete_deadline': {
        const d = find(args.id)
        d.status = 'done'
        return d
      }
      case 'delete_deadline':
        state.deadlines = state.deadlines.filter((d) => d.id !== args.id)
        return null
      default:
        return null
    }
  }
  const sent = (cmd) => state.calls.filter((c) => c.cmd === cmd).map((c) => c.args)
  return { state, answer, sent }
}

describe('deadline sheet against a recording core', { skip: built ? false : 'run `npm run build` first' }, () => {
  let server
  before(async () => {
    server = await serveStatic()
  })
  after(async () => {
    await server?.close()
  })

  async function open() {
    const core = recordingCore()
    const session = await openContext({ reducedMotion: 'reduce' })
    const page = await session.context.newPage()
    await page.clock.install({ time: NOW })
    await attachFakeCore(page, core.answer)
    await page.goto(server.url + '/echeances?nosplash')
    await page.locator('.deadline-row', { hasText: 'Garantie — Four' }).click()
    const sheet = page.locator('[data-test="deadline-sheet"]')
    await sheet.waitFor()
    return { page, core, sheet, close: () => session.close() }
  }

  const toast = (page, text) => page.locator('.toast', { hasText: text })

  it('sends the photo only when it changed, and removePhoto only when it was taken away', async () => {
    const { page, core, sheet, close } = await open()
    try {
      assert.equal(await sheet.getByRole('img', { name: 'Photo jointe' }).getAttribute('src'), PHOTO)

      await sheet.getByRole('button', { name: 'Modifier' }).click()
      await sheet.getByPlaceholder('N° de contrat, contact').fill('Facture chez Krëfel')
      await sheet.getByRole('button', { name: 'Enregistrer' }).click()
      await closeToast(toast(page, 'Modifications enregistrées'))
      let input = core.sent('save_deadline').at(-1).input
      assert.deepEqual([input.id, input.photo, input.removePhoto, input.notes, input.startDate], [1, null, false, 'Facture chez Krëfel', '2024-06-01'])
      assert.equal('checklist' in input, false)

      await sheet.getByRole('button', { name: 'Modifier' }).click()
      await sheet.locator('input[type=file][accept="image/*"]').waitFor({ state: 'attached' })
      await sheet.getByRole('button', { name: 'Retirer' }).click()
      await sheet.locator('input[type=file][accept="image/*"]').setInputFiles({ name: 'contrat.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4') })
      await closeToast(toast(page, 'Ce fichier n’est pas une image'))
      await sheet.getByRole('button', { name: 'Enregistrer' }).click()
      await sheet.getByRole('button', { name: 'Modifier' }).waitFor()
      input = core.sent('save_deadline').at(-1).input
      assert.deepEqual([input.photo, input.removePhoto], [null, true])
      assert.equal(await sheet.getByRole('img', { name: 'Photo jointe' }).count(), 0)

      await sheet.getByRole('button', { name: 'Modifier' }).click()
      await sheet.locator('input[type=file][accept="image/*"]').setInputFiles({ name: 'ticket.png', mimeType: 'image/png', buffer: PNG })
      await sheet.getByRole('img', { name: 'Photo jointe' }).waitFor()
      await sheet.getByRole('button', { name: 'Enregistrer' }).click()
      await sheet.getByRole('button', { name: 'Modifier' }).waitFor()
      input = core.sent('save_deadline').at(-1).input
      assert.match(input.photo, /^data:image\/jpeg;base64,/)
      assert.equal(input.removePhoto, false)
    } finally {
      await close()
    }
  })

  it('shows every refusal of the core in a ruby notice and leaves the sheet as it was', async () => {
    const { page, core, sheet, close } = await open()
    try {
      core.state.fail.complete_deadline = 'Base de données indisponible'
      await sheet.getByRole('button', { name: "C'est fait" }).click()
      const completeToast = toast(page, 'Impossible de marquer comme fait')
      await completeToast.getByText('Base de données indisponible').waitFor()
      assert.match(await completeToast.getAttribute('class'), /tone-ruby/)
      await closeToast(completeToast)
      assert.equal(await sheet.isVisible(), true)

      core.state.fail.delete_deadline = 'Échéance introuvable'
      await sheet.getByRole('button', { name: 'Supprimer', exact: true }).click()
      await sheet.getByRole('button', { name: 'Supprimer', exact: true }).click()
      await closeToast(toast(page, 'Impossible de supprimer').filter({ hasText: 'Échéance introuvable' }))
      assert.equal(await sheet.isVisible(), true)
      await sheet.getByRole('button', { name: 'Annuler' }).click()

      core.state.fail.set_checklist = 'Base de données indisponible'
      await sheet.getByRole('button', { name: 'Cocher : Garder la facture' }).click()
      await closeToast(toast(page, 'Impossible d’enregistrer les étapes'))
      assert.deepEqual(core.sent('set_checklist').at(-1), { id: 1, steps: [{ text: 'Garder la facture', done: true }] })

      core.state.fail.save_deadline = 'Donnez un nom à cette échéance'
      await sheet.getByRole('button', { name: 'Modifier' }).click()
      await sheet.getByRole('button', { name: 'Enregistrer' }).click()
      await toast(page, 'Impossible d’enregistrer').getByText('Donnez un nom à cette échéance').waitFor()
      assert.equal(await sheet.locator('[data-test="edit-title"]').isVisible(), true)
    } finally {
      await close()
    }
  })

  it('refuses a too heavy document before calling the core and stops at the first refusal', async () => {
    const { page, core, sheet, close } = await open()
    // The heavy document is a sparse file handed over by its path: sent as a buffer, its 25 MiB would
    // cross the browser's protocol pipe as text, which takes longer than the time-out on a slow machine.
    const folder = mkdtempSync(join(tmpdir(), 'kelvor-sheet-'))
    try {
      const heavy = join(folder, 'plan.pdf')
      writeFileSync(heavy, '')
      truncateSync(heavy, 25 * 1024 * 1024)
      const input = sheet.locator('[data-test="document-input"]')
      await input.setInputFiles(heavy)
      await toast(page, '« plan.pdf » est trop lourd').waitFor()
      assert.equal(core.sent('add_attachment').length, 0)

      core.state.fail.add_attachment = 'Vingt documents au plus par échéance'
      await input.setInputFiles([
        { name: 'a.txt', mimeType: 'text/plain', buffer: Buffer.from('a') },
        { name: 'b.txt', mimeType: 'text/plain', buffer: Buffer.from('b') },
      ])
      await toast(page, 'Impossible d’ajouter le document').getByText('Vingt documents au plus par échéance').waitFor()
      assert.deepEqual(core.sent('add_attachment').map((a) => a.name), ['a.txt'])

      delete core.state.fail.add_attachment
      await input.setInputFiles({ name: 'c.txt', mimeType: 'text/plain', buffer: Buffer.from('c') })
      await sheet.locator('.doc-item', { hasText: 'c.txt' }).waitFor()
      assert.match(core.sent('add_attachment').at(-1).data, /^data:text\/plain;base64,/)
    } finally {
      await close()
      rmSync(folder, { recursive: true, force: true })
    }
  })
})
