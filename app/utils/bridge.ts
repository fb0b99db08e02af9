// The one road to the core. Inside the desktop window the shell defines
// window.__KELVOR__ before any page script runs; everywhere else the browser
// preview answers.

import { translateCoreText } from './i18n'
import { previewDevice, runPreviewCommand } from './preview'
import type { DeviceInfo, Reply } from './types'

export interface KelvorBridge {
  invoke(cmd: string, args: object): Promise<Reply>
  listen(event: string, handler: (payload: unknown) => void): () => void
  autostart: {
    isEnabled(): Promise<Reply<boolean>>
    enable(): Promise<Reply>
    disable(): Promise<Reply>
  }
  openUrl(url: string): Promise<Reply>
  startDragging(): void
  releaseMemory(): Promise<Reply<boolean>>
  /** The window's view was released while hidden and is made again: the interface has started before. */
  resumed?: boolean
  /** The window's only graphics device is a software one: WebGL and compositing are drawn by the processor. */
  softwareRendering?: boolean
}

declare global {
  interface Window {
    __KELVOR__?: KelvorBridge
  }
}

function bridge(): KelvorBridge | undefined {
  return typeof window !== 'undefined' ? window.__KELVOR__ : undefined
}

/** True inside the desktop window (the shell's bridge object is present). */
export const isDesktop: boolean = !!bridge()

/** True when the desktop window brings its interface back after releasing it while hidden. */
export const resumedView: boolean = !!bridge()?.resumed

/** True when the desktop window draws with the processor only (no graphics device): every frame is dear. */
export const softwareRendering: boolean = !!bridge()?.softwareRendering

/** Any failure as written by the one who failed (the core writes French). */
export function rawErrorText(e: unknown): string {
  if (typeof e === 'string') return e
  if (e instanceof Error) return e.message
  if (e && typeof e === 'object' && 'message' in e) return String((e as { message: unknown }).message)
  return String(e)
}

/** Any failure turned into the text shown to the user, in the interface's language. */
export function errorText(e: unknown): string {
  return translateCoreText(rawErrorText(e))
}

async function unwrap<T>(p: Promise<Reply<T>> | Reply<T>): Promise<T> {
  let r: Reply<T>
  try {
    r = await p
  } catch (e) {
    throw rawErrorText(e)
  }
  if (r && r.ok === true) return r.value
  throw r && r.ok === false ? String(r.error) : 'Réponse invalide'
}

/** Runs a command of the core; rejects with the core's error text unchanged. */
export async function call<T = any>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const b = bridge()
  if (b) return unwrap<T>(b.invoke(name, args) as Promise<Reply<T>>)
  return runPreviewCommand(name, args) as Promise<T>
}

/** Listens to an event of the core; does nothing outside the desktop window. */
export function listen(event: string, handler: (payload: unknown) => void): () => void {
  const b = bridge()
  if (!b) return () => {}
  return b.listen(event, handler)
}

export const autostart = {
  async isEnabled(): Promise<boolean> {
    const b = bridge()
    return b ? !!(await unwrap(b.autostart.isEnabled())) : false
  },
  async enable(): Promise<void> {
    const b = bridge()
    if (b) await unwrap(b.autostart.enable())
  },
  async disable(): Promise<void> {
    const b = bridge()
    if (b) await unwrap(b.autostart.disable())
  },
}

/** Opens an address with the system's handler (in the preview, a new browser tab). */
export async function openUrl(url: string): Promise<void> {
  const b = bridge()
  if (b) {
    await unwrap(b.openUrl(url))
    return
  }
  window.open(url, '_blank', 'noopener,noreferrer')
}

export function startDragging(): void {
  bridge()?.startDragging()
}

/** Lets the window's web process hand the memory it no longer uses back to the system. */
export function releaseMemory(): void {
  void bridge()?.releaseMemory()
}

export async function deviceInfo(): Promise<DeviceInfo> {
  if (bridge()) return call<DeviceInfo>('device_info')
  return previewDevice()
}
