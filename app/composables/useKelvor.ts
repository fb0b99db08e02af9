// The household's data as the interface shares it: the last snapshot, the lists
// derived from it and the operations that change it.

import { computed } from 'vue'
import { call } from '~/utils/bridge'
import { todayIso } from '~/utils/dates'
import { deriveLists, isMobilePlatform } from '~/utils/lists'
import type { Deadline, DeadlineInput, HistoryEntry, Snapshot, Step } from '~/utils/types'

// In the desktop window the first snapshot is asked for while the interface is still being put together,
// so that the answer is already there when the frame, once mounted, loads.
let firstSnapshot: Promise<Snapshot> | null = null

export function askFirstSnapshot() {
  if (firstSnapshot) return
  firstSnapshot = call<Snapshot>('get_snapshot')
  firstSnapshot.catch(() => {}) // a failure is reported to the load that takes the answer
}

export function useKelvor() {
  const deadlines = useState<Deadline[]>('deadlines', () => [])
  const history = useState<HistoryEntry[]>('history', () => [])
  const settings = useState<Record<string, string>>('settings', () => ({}))
  const today = useState<string>('today', () => todayIso())
  const platform = useState<string>('platform', () => 'browser')
  const loaded = useState<boolean>('loaded', () => false)

  const lists = computed(() => deriveLists(deadlines.value, today.value))
  const isMobile = computed(() => isMobilePlatform(platform.value))
  const agendaItems = computed(() => lists.value.agendaItems)
  const active = computed(() => lists.value.active)
  const tasks = computed(() => lists.value.tasks)
  const done = computed(() => lists.value.done)
  const overdue = computed(() => lists.value.overdue)
  const urgent = computed(() => lists.value.urgent)
  const within30 = computed(() => lists.value.within30)
  const next = computed(() => lists.value.next)
  const userName = computed(() => settings.value['user_name'] ?? '')

  async function load(): Promise<void> {
    const asked = firstSnapshot
    firstSnapshot = null
    const snap = await (asked ?? call<Snapshot>('get_snapshot'))
    deadlines.value = snap.deadlines ?? []
    history.value = snap.history ?? []
    settings.value = snap.settings ?? {}
    today.value = snap.today || todayIso()
    platform.value = snap.platform || 'browser'
    loaded.value = true
  }

  async function save(input: DeadlineInput): Promise<Deadline> {
    const saved = await call<Deadline>('save_deadline', { input })
    await load()
    return saved
  }

  async function remove(id: number): Promise<void> {
    await call('delete_deadline', { id })
    await load()
  }

  async function complete(id: number): Promise<Deadline> {
    const d = await call<Deadline>('complete_deadline', { id })
    await load()
    return d
  }

  async function reactivate(id: number): Promise<void> {
    await call('reactivate_deadline', { id })
    await load()
  }

  async function setSetting(key: string, value: string): Promise<void> {
    await call('set_setting', { key, value })
    settings.value = { ...settings.value, [key]: value }
  }

  async function getPhoto(id: number): Promise<string | null> {
    return (await call<string | null>('get_photo', { id })) ?? null
  }

  async function setChecklist(id: number, steps: Step[]): Promise<Deadline> {
    const d = await call<Deadline>('set_checklist', { id, steps })
    deadlines.value = deadlines.value.map((x) => (x.id === d.id ? d : x))
    return d
  }

  return {
    deadlines, history, settings, today, platform, loaded,
    isMobile, agendaItems, active, tasks, done, overdue, urgent, within30, next, userName,
    load, save, remove, complete, reactivate, setSetting, getPhoto, setChecklist,
  }
}
