// v-focus-trap: while an element with this directive is mounted (a dialog, a sheet, a full-window
// flow), Tab and Shift+Tab stay inside it, the focus moves into it when it opens, and goes back to
// what had it before when it closes. Dialogs opened over others stack: only the newest traps.
import type { Directive } from 'vue'
import { FOCUSABLE, nextFocusIndex } from '~/utils/focus'

interface Trap {
  el: HTMLElement
  before: Element | null
}

const stack: Trap[] = []

function visible(el: HTMLElement): boolean {
  return !!(el.offsetWidth || el.offsetHeight || el.getClientRects().length) && getComputedStyle(el).visibility !== 'hidden'
}

function focusables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((e) => !e.closest('[inert]') && visible(e))
}

function onKey(e: KeyboardEvent) {
  const top = stack[stack.length - 1]
  if (!top || e.key !== 'Tab' || e.defaultPrevented) return
  const list = focusables(top.el)
  const current = list.indexOf(document.activeElement as HTMLElement)
  const next = nextFocusIndex(list.length, current, e.shiftKey)
  // Inside the list and not at an edge: the browser's own order is right.
  if (current >= 0 && next === current + (e.shiftKey ? -1 : 1)) return
  e.preventDefault()
  if (next >= 0) list[next]!.focus()
  else top.el.focus()
}

function enter(trap: Trap) {
  const { el } = trap
  if (el.contains(document.activeElement)) return
  const wanted = el.querySelector<HTMLElement>('[data-autofocus]')
  if (wanted && visible(wanted)) {
    wanted.focus()
    return
  }
  // The dialog itself takes the focus, so its name is read first and Tab leads to its first control.
  if (!el.hasAttribute('tabindex')) el.setAttribute('tabindex', '-1')
  el.focus({ preventScroll: true })
}

type TrapEl = HTMLElement & { __trap?: Trap }

export const focusTrap: Directive<TrapEl, boolean | undefined> = {
  mounted(el, binding) {
    if (binding.value === false) return
    const trap: Trap = { el, before: document.activeElement }
    el.__trap = trap
    if (!stack.length) document.addEventListener('keydown', onKey, true)
    stack.push(trap)
    // After the children have rendered (and any of them that focuses itself has done so).
    requestAnimationFrame(() => {
      if (stack[stack.length - 1] === trap && el.isConnected) enter(trap)
    })
  },
  beforeUnmount(el) {
    const trap = el.__trap
    if (!trap) return
    el.__trap = undefined
    const i = stack.indexOf(trap)
    if (i >= 0) stack.splice(i, 1)
    if (!stack.length) document.removeEventListener('keydown', onKey, true)
    const active = document.activeElement
    const hadFocus = !active || active === document.body || el.contains(active)
    const before = trap.before as HTMLElement | null
    if (hadFocus && before && before.isConnected && typeof before.focus === 'function') before.focus({ preventScroll: true })
  },
}

export default defineNuxtPlugin((nuxtApp) => {
  nuxtApp.vueApp.directive('focus-trap', focusTrap)
})
