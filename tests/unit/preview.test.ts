import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  PREVIEW_KEY, demoStore, emptyStore, previewDevice, previewPlatform, readStore, runPreviewCommand, type PreviewEnv,
} from '~/utils/preview'

class MemoryStorage {
  data = new Map<string, string>()
  getItem(k: string) { return this.data.has(k) ? this.data.get(k)! : null }
  setItem(k: string, v: string) { this.data.set(k, String(v)) }
}

let storage: MemoryStorage
function env(href = 'http://localhost:3000/'): PreviewEnv {
  return { storage, href, serviceUrl: 'https://kelvor.example.be' }
}
const run = (cmd: string, args: Record<string, unknown> = {}, e = env()) => runPreviewCommand(cmd, args, e)
const stored = () => JSON.parse(storage.getItem(PREVIEW_KEY) ?? 'null')

const input = (over: Record<string, unknown> = {}) => ({
  kind: 'ct', title: 'Contrôle technique', category: 'vehicule', dueDate: '2026-04-10', reminders: [30, 7], ...over,
})

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(new Date(2026, 2, 3, 10, 30)) // Tuesday 3 March 2026, 09:30 UTC
  storage = new MemoryStorage()
})
afterEach(() => vi.useRealTimers())

describe('snapshot', () => {
  it('answers the empty store and writes nothing', async () => {
    const snap = await run('get_snapshot')
    expect(snap).toEqual({ deadlines: [], history: [], settings: { notifications: '1', notify_hour: '9' }, today: '2026-03-03', platform: 'browser' })
    expect(storage.getItem(PREVIEW_KEY)).toBeNull()
  })

  it.each([
    ['http://x/?ios', 'ios'], ['http://x/?demo&ios=1', 'ios'], ['http://x/?iosdemo', 'browser'],
    ['http://x/?android', 'android'], ['http://x/?demo&android', 'android'], ['http://x/?radios', 'browser'],
    ['http://x/ios?demo', 'browser'], ['http://x/?ios-test', 'ios'],
  ])('%s runs as %s', (href, want) => {
    expect(previewPlatform(href)).toBe(want)
  })

  it('falls back when the stored text is unreadable', async () => {
    storage.setItem(PREVIEW_KEY, '{not json')
    expect(readStore(env())).toEqual(emptyStore())
    expect(readStore(env('http://x/?demo')).seq).toBe(20)
  })

  it('never answers the preview when local storage throws', async () => {
    const broken = { getItem: () => { throw new Error('denied') }, setItem: () => { throw new Error('denied') } }
    const e = { storage: broken, href: 'http://x/?demo', serviceUrl: 'https://kelvor.example.be' }
    await expect(run('set_setting', { key: 'a', value: 'b' }, e)).resolves.toBeNull()
    expect((await run('get_snapshot', {}, e)).deadlines).toHaveLength(15)
  })
})

describe('demonstration data', () => {
  it('is built around today', () => {
    const s = demoStore('2026-03-03', 'http://x/?demo', '2026-03-03T09:30:00')
    const byId = new Map(s.deadlines.map((d) => [d.id, d]))
    expect(s.seq).toBe(20)
    expect(byId.get(1)!.dueDate).toBe('2026-03-09')
    expect(byId.get(5)!.dueDate).toBe('2026-02-28')
    expect(byId.get(7)!.dueTime).toBe('14:30')
    expect(byId.get(12)).toMatchObject({ kind: 'garde', dueDate: '2026-02-27', endDate: '2026-03-05', repeatWeeks: 2, dueTime: '17:00' })
    expect(byId.get(13)).toMatchObject({ kind: 'garde-autre', dueDate: '2026-03-06', endDate: '2026-03-12' })
    expect(byId.get(14)).toMatchObject({ dueDate: '2026-03-27', endDate: '2026-04-03', repeatWeeks: null })
    expect(byId.get(15)).toMatchObject({ dueDate: '2026-03-04', endDate: null, repeatWeeks: 1 })
    expect(s.settings['onboarded']).toBe('1')
    expect(demoStore('2026-03-03', 'http://x/?demo&onboard', '').settings['onboarded']).toBe('0')
    expect(JSON.parse(s.settings['themes']!).map((t: { id: string }) => t.id)).toEqual(['garde', 'vacances', 'activites'])
  })

  it.each([
    ['2026-03-06', '2026-02-27'], // a Friday: the Friday a week ago
    ['2026-03-07', '2026-03-06'],
    ['2026-03-05', '2026-02-27'],
  ])('on %s the custody week starts on %s', (today, want) => {
    expect(demoStore(today, 'demo', '').deadlines.find((d) => d.id === 12)!.dueDate).toBe(want)
  })

  it('on a Wednesday the swimming lesson is today', () => {
    expect(demoStore('2026-03-04', 'demo', '').deadlines.find((d) => d.id === 15)!.dueDate).toBe('2026-03-04')
  })

  it('is kept only once a command writes', async () => {
    const e = env('http://x/?demo')
    await run('get_snapshot', {}, e)
    expect(storage.getItem(PREVIEW_KEY)).toBeNull()
    await run('set_setting', { key: 'user_name', value: 'Sam' }, e)
    expect(stored().deadlines).toHaveLength(15)
    expect(stored().settings.user_name).toBe('Sam')
  })
})

describe('deadlines', () => {
  it('creates, then rewrites the same record', async () => {
    const a = await run('save_deadline', { input: input({ endDate: '2026-04-09', theme: '', repeatWeeks: 0, photo: 'data:image/png;base64,AA==' }) })
    expect(a).toMatchObject({
      id: 1, uid: 'm1', status: 'active', completedAt: null, createdAt: '2026-03-03T09:30:00', endDate: null,
      theme: null, repeatWeeks: null, dueTime: null, hint: null, amount: null, hasPhoto: true, checklist: [], attachments: 0,
    })
    expect(a).not.toHaveProperty('photo')
    const b = await run('save_deadline', { input: input({ id: 1, title: 'CT', endDate: '2026-04-12', removePhoto: true, checklist: [{ text: ' ', done: false }, { text: 'Rendez-vous', done: true }] }) })
    expect(b).toMatchObject({ id: 1, uid: 'm1', title: 'CT', endDate: '2026-04-12', hasPhoto: false, checklist: [{ text: 'Rendez-vous', done: true }] })
    expect(stored().deadlines).toHaveLength(1)
    expect(stored().seq).toBe(2)
  })

  it('moves a yearly deadline three years late to its first date after today', async () => {
    await run('save_deadline', { input: input({ dueDate: '2023-02-10', recurrenceMonths: 12 }) })
    const d = await run('complete_deadline', { id: 1 })
    expect(d).toMatchObject({ status: 'active', dueDate: '2027-02-10', completedAt: null })
    const snap = await run('get_snapshot')
    expect(snap.history).toEqual([{ id: 2, deadlineId: 1, kind: 'ct', title: 'Contrôle technique', category: 'vehicule', dueDate: '2023-02-10', doneAt: '2026-03-03T09:30:00' }])
  })

  it('settles a one-off deadline and reactivates it', async () => {
    await run('save_deadline', { input: input({ recurrenceMonths: 0 }) })
    expect(await run('complete_deadline', { id: 1 })).toMatchObject({ status: 'done', completedAt: '2026-03-03T09:30:00' })
    expect(await run('reactivate_deadline', { id: 1 })).toMatchObject({ status: 'active', completedAt: null })
  })

  it.each(['complete_deadline', 'reactivate_deadline', 'set_checklist'])('%s of an unknown id fails', async (cmd) => {
    await expect(run(cmd, { id: 99, steps: [] })).rejects.toBe('Échéance introuvable')
  })

  it('deletes a record but keeps its files', async () => {
    await run('save_deadline', { input: input() })
    await run('add_attachment', { id: 1, name: 'a.pdf', data: 'data:application/pdf;base64,AAAA' })
    await run('delete_deadline', { id: 1 })
    expect(stored().deadlines).toEqual([])
    expect(stored().files).toHaveLength(1)
  })

  it('rolls weekly entries forward past today and clears their steps', async () => {
    await run('save_deadline', { input: input({ category: 'agenda', dueDate: '2026-02-06', endDate: '2026-02-12', repeatWeeks: 2, checklist: [{ text: 'Sac', done: true }] }) })
    const snap = await run('get_snapshot')
    expect(snap.deadlines[0]).toMatchObject({ dueDate: '2026-03-06', endDate: '2026-03-12', checklist: [{ text: 'Sac', done: false }] })
    expect(stored().deadlines[0].dueDate).toBe('2026-03-06')
  })

  it('counts alerts over tasks only', async () => {
    await run('save_deadline', { input: input({ dueDate: '2026-03-01' }) })
    await run('save_deadline', { input: input({ dueDate: '2026-03-10' }) })
    await run('save_deadline', { input: input({ dueDate: '2026-03-11' }) })
    await run('save_deadline', { input: input({ dueDate: '2026-03-04', category: 'agenda' }) })
    expect(await run('refresh_alerts')).toEqual({ urgent: 2, overdue: 1 })
  })
})

describe('attachments', () => {
  it('records the size of a 4,000-character data URL as 3,000 bytes', async () => {
    await run('save_deadline', { input: input() })
    const data = 'data:image/jpeg;base64,' + 'A'.repeat(4000 - 23)
    expect(data).toHaveLength(4000)
    const a = await run('add_attachment', { id: 1, name: 'scan.jpg', data })
    expect(a).toEqual({ id: 2, deadlineId: 1, name: 'scan.jpg', mime: 'image/jpeg', size: 3000, createdAt: '2026-03-03T09:30:00' })
    expect((await run('get_snapshot')).deadlines[0].attachments).toBe(1)
    expect(await run('list_attachments', { id: 1 })).toEqual([a])
    expect(await run('get_attachment_data', { attachmentId: 2 })).toBe(data)
    await run('delete_attachment', { attachmentId: 2 })
    expect((await run('get_snapshot')).deadlines[0].attachments).toBe(0)
    expect(await run('get_attachment_data', { attachmentId: 2 })).toBeNull()
  })

  it.each([
    ['data:;base64,AA', 'application/octet-stream'],
    ['garbage', 'application/octet-stream'],
    ['data:text/plain;charset=utf-8;base64,AA', 'text/plain'],
  ])('takes the type of %s as %s', async (data, mime) => {
    expect((await run('add_attachment', { id: 5, name: 'x', data })).mime).toBe(mime)
  })

  it('never counts a deadline\'s documents below zero', async () => {
    await run('save_deadline', { input: input() })
    await run('add_attachment', { id: 1, name: 'x', data: 'data:a/b;base64,AA' })
    const s = stored()
    s.deadlines[0].attachments = 0
    storage.setItem(PREVIEW_KEY, JSON.stringify(s))
    await run('delete_attachment', { attachmentId: 2 })
    expect(stored().deadlines[0].attachments).toBe(0)
  })
})

describe('calendar, household, reset', () => {
  it('turns the sample feed on, then off', async () => {
    expect(await run('calendar_status')).toEqual({ enabled: false, url: null, webcal: null, lastUpload: null, error: null })
    const on = await run('calendar_enable')
    expect(on.enabled).toBe(true)
    expect(on.url).toMatch(/^https:\/\/kelvor\.example\.be\/api\/apps\/kelvor\/calendar\/[0-9a-f]{32}\.ics$/)
    expect(on.webcal).toBe(on.url.replace('https:', 'webcal:'))
    expect(on.lastUpload).toBe('2026-03-03T09:30:00')
    expect((await run('calendar_status')).enabled).toBe(true)
    expect(await run('calendar_disable')).toEqual({ enabled: false, url: null, webcal: null, lastUpload: null, error: null })
  })

  it('shows a sample household folder only with "foyer" in the address, also after leaving', async () => {
    expect(await run('household_status')).toMatchObject({ folder: null, members: [] })
    const e = env('http://x/reglages?foyer')
    const left = await run('household_leave', {}, e)
    expect(left.folder).toMatch(/\/Kelvor$/)
    expect(left.members).toHaveLength(1)
  })

  it('resets to the empty store', async () => {
    const e = env('http://x/?demo')
    await run('set_setting', { key: 'lang', value: 'en' }, e)
    await run('reset_all', {}, e)
    expect(stored()).toEqual(emptyStore())
    expect((await run('get_snapshot', {}, e)).deadlines).toEqual([])
  })

  it.each([
    ['export_ics', 'Téléchargements/Kelvor-agenda.ics'],
    ['export_backup', 'Téléchargements/Kelvor-sauvegarde.json'],
    ['import_backup', 0],
    ['check_update', null],
  ])('%s answers %j', async (cmd, want) => {
    expect(await run(cmd)).toEqual(want)
  })
})

describe('device', () => {
  it('keeps one random identity', () => {
    const a = previewDevice(env())
    expect(a).toMatchObject({ name: 'Aperçu navigateur', platform: 'web' })
    expect(a.id).toMatch(/^[0-9a-f]{32}$/)
    expect(previewDevice(env()).id).toBe(a.id)
  })
})

describe('demonstration data in the interface language', () => {
  afterEach(async () => {
    const { __setLangForTests } = await import('~/utils/i18n')
    __setLangForTests('fr')
  })

  it.each([
    ['fr', 'Garage — pneus hiver', 'Garde des enfants'],
    ['en', 'Garage — winter tyres', 'Child custody'],
    ['nl', 'Garage — winterbanden', 'Co-ouderschap'],
  ] as const)('%s', async (lang, title, theme) => {
    const { __setLangForTests, loadDictionary } = await import('~/utils/i18n')
    await loadDictionary(lang)
    __setLangForTests(lang)
    const s = demoStore('2026-03-03', 'http://x/?demo', '2026-03-03T09:30:00')
    expect(s.deadlines.find((d) => d.id === 7)!.title).toBe(title)
    expect(JSON.parse(s.settings['themes']!)[0].name).toBe(theme)
  })
})
