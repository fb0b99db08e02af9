// The update offered by the core, followed through its events, and its installation.
import { call, isDesktop, listen, openUrl, errorText } from '~/utils/bridge'
import type { UpdateInfo, UpdatePhase } from '~/utils/updates'

let initialised = false

/** Opens an address outside the interface (the system's handler, or a new tab in the preview). */
export function openExternal(url: string): Promise<void> {
  return openUrl(url)
}

export function useUpdater() {
  const config = useRuntimeConfig()
  const info = useState<UpdateInfo | null>('update-info', () => null)
  const phase = useState<UpdatePhase>('update-phase', () => 'idle')
  const progress = useState<{ got: number; total: number }>('update-progress', () => ({ got: 0, total: 0 }))
  const error = useState<string>('update-error', () => '')
  const version = useState<string>('app-version', () => String(config.public.appVersion || ''))
  const kind = useState<string>('install-kind', () => 'installer')

  async function init(): Promise<void> {
    if (initialised || !isDesktop) return
    initialised = true
    listen('update-available', (payload) => {
      info.value = payload as UpdateInfo
    })
    listen('update-progress', (payload) => {
      const [got, total] = Array.isArray(payload) ? payload : [0, 0]
      phase.value = 'downloading'
      progress.value = { got: Number(got) || 0, total: Number(total) || 0 }
    })
    listen('update-installing', () => {
      phase.value = 'installing'
    })
    const app = await call<{ version: string; installKind: string }>('app_info')
    version.value = app.version
    kind.value = app.installKind
    const pending = await call<UpdateInfo | null>('pending_update')
    if (pending) info.value = pending
  }

  async function check(): Promise<boolean> {
    if (!isDesktop) return false
    phase.value = 'checking'
    error.value = ''
    try {
      const reply = await call<UpdateInfo | null>('check_update')
      info.value = reply ?? null
      phase.value = 'idle'
      return !!reply
    } catch (e) {
      error.value = errorText(e)
      phase.value = 'error'
      throw e
    }
  }

  async function install(): Promise<void> {
    if (!info.value) return
    error.value = ''
    phase.value = 'downloading'
    progress.value = { got: 0, total: 0 }
    try {
      const reply = await call<string>('install_update')
      if (reply === 'opened') phase.value = 'opened'
    } catch (e) {
      error.value = errorText(e)
      phase.value = 'error'
    }
  }

  return { info, phase, progress, error, version, kind, init, check, install }
}
