// The browser preview: outside the desktop window, commands are answered from an
// emulation kept in local storage, so that every page can be shown and tried.

import { t } from './i18n'
import { addDays, addMonths, daysBetween, endDateOf, isAgendaItem, nowUtcStamp, parseIsoDate, todayIso } from './dates'
import type { Attachment, CalendarStatus, Deadline, DeadlineInput, HistoryEntry, HouseholdStatus, Snapshot, Step } from './types'

export const PREVIEW_KEY = 'kelvor-preview'
export const PREVIEW_DEVICE_KEY = 'kelvor-preview-device'

/** A stored record may keep its photo; replies only say whether there is one. */
export type PreviewDeadline = Deadline & { photo?: string | null }
export type PreviewFile = Attachment & { data?: string | null }

export interface PreviewStore {
  deadlines: PreviewDeadline[]
  history: HistoryEntry[]
  settings: Record<string, string>
  seq: number
  files?: PreviewFile[]
}

export interface PreviewEnv {
  storage: Pick<Storage, 'getItem' | 'setItem'> | null
  /** The page address (its query decides the platform and the switches). */
  href: string
  serviceUrl: string
  now?: () => Date
}

export function emptyStore(): PreviewStore {
  return { deadlines: [], history: [], settings: { notifications: '1', notify_hour: '9' }, seq: 1 }
}

const SAMPLE_TOKEN = '3f9c2a7e5b1d4c8e9a6f0b2d7c4e1a58'
const SAMPLE_DEVICE = 'MacBook Air de Camille'
const SAMPLE_MEMBER = 'iMac du salon'
const SAMPLE_FOLDER = '/Users/camille/Library/Mobile Documents/com~apple~CloudDocs/Kelvor'

function queryOf(href: string): string {
  const q = href.indexOf('?')
  if (q < 0) return ''
  const h = href.indexOf('#', q)
  return href.slice(q, h < 0 ? undefined : h)
}

/** "ios" or "android" when the address's query has a parameter named so (or starting with that word). */
export function previewPlatform(href: string): string {
  const query = queryOf(href)
  if (/[?&]ios\b/.test(query)) return 'ios'
  if (/[?&]android\b/.test(query)) return 'android'
  return 'browser'
}

function stamp(env: PreviewEnv): string {
  return nowUtcStamp(env.now ? env.now() : new Date())
}

function localStamp(date: string, time = '09:00:00'): string {
  return `${date}T${time}`
}

/** Sample household data relative to today: ordinary deadlines, agenda entries and two documents, with
 * their titles and theme names in the interface's language. */
export function demoStore(today: string, href: string, now: string): PreviewStore {
  type Row = [number, string, string, string, number, number | null, number | null, string]
  const rows: Row[] = [
    [1, 'ct', t('Contrôle technique'), 'vehicule', 6, 12, 46.5, 'Prenez rendez-vous dans une station de contrôle technique.'],
    [2, 'eid', t('Carte d’identité — Léa'), 'papiers', 41, 120, null, 'Demandez la nouvelle carte à votre commune.'],
    [3, 'garantie', t('Garantie — Lave-linge Miele'), 'garanties', 95, null, null, 'Faites jouer la garantie avant cette date.'],
    [4, 'abonnement', t('Salle de sport'), 'abonnements', 19, 12, 420, 'Résiliez avant cette date.'],
    [5, 'chaudiere-gaz', t('Entretien chaudière gaz'), 'maison', -3, 24, 135, 'Contactez un technicien agréé.'],
    [6, 'impots', t("Déclaration d'impôts"), 'finances', 240, 12, null, 'Rendez-vous sur MyMinfin.'],
    [7, 'rendez-vous', t('Garage — pneus hiver'), 'rdv', 2, null, null, ''],
    [8, 'abonnement', t('Streaming'), 'abonnements', 12, 1, 13.99, 'Résiliez avant cette date.'],
    [9, 'assurance-auto', t('Assurance auto'), 'vehicule', 58, 12, 684, 'Comparez avant la reconduction.'],
    [10, 'precompte', t('Précompte immobilier'), 'finances', 150, 12, 1120, 'Payez avant la date indiquée.'],
    [11, 'anniversaire', t('Anniversaire — Maman'), 'proches', 25, 12, null, 'Pensez au cadeau quelques jours avant.'],
  ]
  const base = (id: number): PreviewDeadline => ({
    id, kind: '', title: '', category: '', dueDate: today, dueTime: null, startDate: null, recurrenceMonths: null,
    reminders: [30, 7, 1, 0], hint: '', notes: null, amount: null, hasPhoto: false, uid: `demo${id}`, checklist: [],
    attachments: 0, status: 'active', completedAt: null, createdAt: now, updatedAt: now, endDate: null, theme: null,
    repeatWeeks: null,
  })
  const deadlines: PreviewDeadline[] = rows.map(([id, kind, title, category, days, every, amount, hint]) => ({
    ...base(id), kind, title, category, dueDate: addDays(today, days), recurrenceMonths: every, amount, hint,
  }))
  deadlines[0]!.checklist = [
    { text: t('Prendre rendez-vous'), done: true },
    { text: t('Rassembler certificat d’immatriculation et dernier PV'), done: false },
    { text: t('Passer au car-wash'), done: false },
  ]
  deadlines[0]!.attachments = 2
  deadlines[6]!.dueTime = '14:30'

  const weekday = parseIsoDate(today).getDay()
  const lastFriday = addDays(today, -((weekday - 5 + 7) % 7 || 7))
  const nextWednesday = addDays(today, (3 - weekday + 7) % 7)
  const created = localStamp(addDays(today, -60))
  const agenda = (id: number, kind: string, title: string, start: string, length: number | null,
    theme: string, weeks: number | null, time: string | null): PreviewDeadline => ({
    ...base(id), kind, title, category: 'agenda', dueDate: start, endDate: length === null ? null : addDays(start, length),
    theme, repeatWeeks: weeks, dueTime: time, reminders: [1, 0], hint: '', createdAt: created, updatedAt: created,
  })
  deadlines.push(
    agenda(12, 'garde', t('Léa et Hugo à la maison'), lastFriday, 6, 'garde', 2, '17:00'),
    agenda(13, 'garde-autre', t('Léa et Hugo chez Julien'), addDays(lastFriday, 7), 6, 'garde', 2, '17:00'),
    agenda(14, 'vacances', t('Vacances à la mer — Knokke'), addDays(today, 24), 7, 'vacances', null, null),
    agenda(15, 'activite', t('Piscine de Hugo'), nextWednesday, null, 'activites', 1, '14:00'),
  )

  return {
    deadlines,
    history: [],
    settings: {
      notifications: '1',
      notify_hour: '9',
      onboarded: href.includes('onboard') ? '0' : '1',
      user_name: 'Camille',
      themes: JSON.stringify([
        { id: 'garde', name: t('Garde des enfants'), color: '#7fc8a9', icon: 'Users' },
        { id: 'vacances', name: t('Vacances'), color: '#f0b37e', icon: 'TreePalm' },
        { id: 'activites', name: t('Activités des enfants'), color: '#d79be3', icon: 'Bike' },
      ]),
    },
    seq: 20,
    files: [
      { id: 16, deadlineId: 1, name: 'Dernier PV de contrôle.pdf', mime: 'application/pdf', size: 184320, createdAt: now },
      { id: 17, deadlineId: 1, name: 'Certificat d’immatriculation.jpg', mime: 'image/jpeg', size: 942080, createdAt: now },
    ],
  }
}

export function readStore(env: PreviewEnv): PreviewStore {
  let text: string | null = null
  try {
    text = env.storage?.getItem(PREVIEW_KEY) ?? null
  } catch {
    text = null
  }
  if (text) {
    try {
      const s = JSON.parse(text)
      if (s && typeof s === 'object' && Array.isArray(s.deadlines)) {
        return {
          deadlines: s.deadlines,
          history: Array.isArray(s.history) ? s.history : [],
          settings: s.settings && typeof s.settings === 'object' ? s.settings : {},
          seq: Number.isInteger(s.seq) ? s.seq : 1,
          files: Array.isArray(s.files) ? s.files : [],
        }
      }
    } catch {
      // unreadable: fall through to the sample or empty store
    }
  }
  return env.href.includes('demo') ? demoStore(todayIso(), env.href, stamp(env)) : emptyStore()
}

function writeStore(env: PreviewEnv, store: PreviewStore) {
  try {
    env.storage?.setItem(PREVIEW_KEY, JSON.stringify(store))
  } catch {
    // quota or private mode: the change lives until the next read
  }
}

export function toReply(d: PreviewDeadline): Deadline {
  const { photo, ...rest } = d
  return { ...rest, hasPhoto: !!photo }
}

/** Moves past weekly items forward to their next occurrence; returns whether anything moved. */
export function rollForward(store: PreviewStore, today: string): boolean {
  let moved = false
  for (const d of store.deadlines) {
    if (d.status !== 'active' || !d.repeatWeeks) continue
    const last = endDateOf(d)
    if (last >= today) continue
    const period = d.repeatWeeks * 7
    const shift = Math.ceil(daysBetween(last, today) / period) * period
    d.dueDate = addDays(d.dueDate, shift)
    if (d.endDate) d.endDate = addDays(d.endDate, shift)
    d.checklist = (d.checklist ?? []).map((s) => ({ ...s, done: false }))
    moved = true
  }
  return moved
}

function calendarStatus(store: PreviewStore, env: PreviewEnv): CalendarStatus {
  if (!('cal_demo' in store.settings)) return { enabled: false, url: null, webcal: null, lastUpload: null, error: null }
  const base = env.serviceUrl.replace(/\/+$/, '')
  const url = `${base}/api/apps/kelvor/calendar/${SAMPLE_TOKEN}.ics`
  return { enabled: true, url, webcal: url.replace(/^https?:/, 'webcal:'), lastUpload: stamp(env), error: null }
}

function householdStatus(env: PreviewEnv): HouseholdStatus {
  const foyer = env.href.includes('foyer')
  return {
    folder: foyer ? SAMPLE_FOLDER : null,
    deviceName: SAMPLE_DEVICE,
    members: foyer ? [SAMPLE_MEMBER] : [],
    lastSync: stamp(env),
  }
}

const orNull = <T>(v: T | undefined | null): T | null => (v === undefined ? null : v)

function findOrFail(store: PreviewStore, id: unknown): PreviewDeadline {
  const d = store.deadlines.find((x) => x.id === id)
  if (!d) throw 'Échéance introuvable'
  return d
}

type Args = Record<string, any>

/**
 * Runs one command against the preview store. Fails (rejects with a text) where the core
 * would: completing, reactivating or changing the checklist of an unknown deadline.
 */
export async function runPreviewCommand(cmd: string, args: Args = {}, env: PreviewEnv = browserEnv()): Promise<any> {
  const store = readStore(env)
  const today = todayIso()
  const now = stamp(env)
  let changed = false
  let reply: any = null

  switch (cmd) {
    case 'get_snapshot': {
      changed = rollForward(store, today)
      const snap: Snapshot = {
        deadlines: store.deadlines.map(toReply),
        history: store.history,
        settings: store.settings,
        today,
        platform: previewPlatform(env.href),
      }
      reply = snap
      break
    }
    case 'save_deadline': {
      const input: DeadlineInput = args.input ?? {}
      let d = input.id != null ? store.deadlines.find((x) => x.id === input.id) : undefined
      if (!d) {
        d = { id: store.seq, status: 'active', completedAt: null, createdAt: now } as PreviewDeadline
        store.seq += 1
        store.deadlines.push(d)
      }
      d.kind = input.kind
      d.title = input.title
      d.category = input.category
      d.dueDate = input.dueDate
      d.reminders = input.reminders
      d.dueTime = orNull(input.dueTime)
      d.startDate = orNull(input.startDate)
      d.recurrenceMonths = orNull(input.recurrenceMonths)
      d.hint = orNull(input.hint)
      d.notes = orNull(input.notes)
      d.amount = orNull(input.amount)
      d.updatedAt = now
      d.endDate = input.endDate && input.endDate > input.dueDate ? input.endDate : null
      d.theme = input.theme ? input.theme : null
      d.repeatWeeks = input.repeatWeeks ? input.repeatWeeks : null
      if (!d.uid) {
        d.uid = `m${d.id}`
        d.checklist = []
        d.attachments = 0
      }
      if (input.checklist) d.checklist = input.checklist.filter((s: Step) => String(s?.text ?? '').trim() !== '')
      if (input.removePhoto) delete d.photo
      if (input.photo) d.photo = input.photo
      changed = true
      reply = toReply(d)
      break
    }
    case 'delete_deadline': {
      const before = store.deadlines.length
      store.deadlines = store.deadlines.filter((d) => d.id !== args.id)
      changed = store.deadlines.length !== before
      break
    }
    case 'complete_deadline': {
      const d = findOrFail(store, args.id)
      store.history.unshift({
        id: store.seq, deadlineId: d.id, kind: d.kind, title: d.title, category: d.category, dueDate: d.dueDate, doneAt: now,
      })
      store.seq += 1
      if (d.recurrenceMonths && d.recurrenceMonths > 0) {
        let due = addMonths(d.dueDate, d.recurrenceMonths)
        while (due <= today) due = addMonths(due, d.recurrenceMonths)
        d.dueDate = due
      } else {
        d.status = 'done'
        d.completedAt = now
      }
      changed = true
      reply = toReply(d)
      break
    }
    case 'reactivate_deadline': {
      const d = findOrFail(store, args.id)
      d.status = 'active'
      d.completedAt = null
      changed = true
      reply = toReply(d)
      break
    }
    case 'set_checklist': {
      const d = findOrFail(store, args.id)
      d.checklist = Array.isArray(args.steps) ? args.steps : []
      changed = true
      reply = toReply(d)
      break
    }
    case 'list_attachments':
      reply = (store.files ?? []).filter((f) => f.deadlineId === args.id).map(({ data, ...f }) => f)
      break
    case 'add_attachment': {
      const data = String(args.data ?? '')
      const semi = data.indexOf(';')
      const mime = semi > 5 ? data.slice(5, semi) : 'application/octet-stream'
      const file: PreviewFile = {
        id: store.seq, deadlineId: args.id, name: String(args.name ?? ''), mime, size: Math.round(data.length * 0.75),
        createdAt: now, data,
      }
      store.seq += 1
      store.files = [...(store.files ?? []), file]
      const d = store.deadlines.find((x) => x.id === args.id)
      if (d) d.attachments = (d.attachments ?? 0) + 1
      changed = true
      const { data: _bytes, ...shown } = file
      reply = shown
      break
    }
    case 'get_attachment_data': {
      const f = (store.files ?? []).find((x) => x.id === args.attachmentId)
      reply = f?.data ? f.data : null
      break
    }
    case 'delete_attachment': {
      const f = (store.files ?? []).find((x) => x.id === args.attachmentId)
      if (f) {
        store.files = (store.files ?? []).filter((x) => x !== f)
        const d = store.deadlines.find((x) => x.id === f.deadlineId)
        if (d) d.attachments = Math.max(0, (d.attachments ?? 1) - 1)
        changed = true
      }
      break
    }
    case 'export_ics':
      reply = 'Téléchargements/Kelvor-agenda.ics'
      break
    case 'export_backup':
      reply = 'Téléchargements/Kelvor-sauvegarde.json'
      break
    case 'import_backup':
      reply = 0
      break
    case 'calendar_status':
      reply = calendarStatus(store, env)
      break
    case 'calendar_enable':
      store.settings['cal_demo'] = '1'
      changed = true
      reply = calendarStatus(store, env)
      break
    case 'calendar_disable':
      delete store.settings['cal_demo']
      changed = true
      reply = calendarStatus(store, env)
      break
    case 'household_status':
    case 'household_leave':
      reply = householdStatus(env)
      break
    case 'get_photo': {
      const d = store.deadlines.find((x) => x.id === args.id)
      reply = d?.photo ? d.photo : null
      break
    }
    case 'set_setting':
      store.settings[String(args.key)] = String(args.value)
      changed = true
      break
    case 'refresh_alerts': {
      const tasks = store.deadlines.filter((d) => d.status === 'active' && !isAgendaItem(d))
      const left = tasks.map((d) => daysBetween(today, d.dueDate))
      reply = { urgent: left.filter((n) => n <= 7).length, overdue: left.filter((n) => n < 0).length }
      break
    }
    case 'reset_all':
      writeStore(env, emptyStore())
      return null
    default:
      reply = null
  }
  if (changed) writeStore(env, store)
  return reply
}

function safeLocalStorage(): Storage | null {
  try {
    return typeof window !== 'undefined' ? window.localStorage : null
  } catch {
    return null
  }
}

let serviceUrl = 'https://kelvor.quorvane.be'

/** The vendor service base URL that sample calendar addresses point at. */
export function setPreviewServiceUrl(url: string) {
  if (url) serviceUrl = url
}

export function browserEnv(): PreviewEnv {
  return {
    storage: safeLocalStorage(),
    href: typeof window !== 'undefined' ? window.location.href : '',
    serviceUrl,
  }
}

/** A stable random identity for the preview's device information. */
export function previewDevice(env: PreviewEnv = browserEnv()): { id: string; name: string; platform: string } {
  let id: string | null = null
  try {
    id = env.storage?.getItem(PREVIEW_DEVICE_KEY) ?? null
  } catch {
    id = null
  }
  if (!id || !/^[0-9a-f]{32}$/.test(id)) {
    const bytes = new Uint8Array(16)
    crypto.getRandomValues(bytes)
    id = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')
    try {
      env.storage?.setItem(PREVIEW_DEVICE_KEY, id)
    } catch {
      // not kept: a new identity next time
    }
  }
  return { id, name: 'Aperçu navigateur', platform: 'web' }
}
