// Keyboard focus inside an open dialog: which element Tab or Shift+Tab leads to.

export const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), ' +
  'textarea:not([disabled]), iframe, [tabindex]:not([tabindex="-1"]), [contenteditable="true"]'

/**
 * The index to focus among `count` focusable elements when Tab (or Shift+Tab when `back`) is
 * pressed while the element at `current` has the focus; `current` is -1 when the focus is on
 * the dialog itself or outside it. Returns -1 when there is nothing to focus. Focus wraps from
 * the last element to the first and back, so it never leaves the dialog.
 */
export function nextFocusIndex(count: number, current: number, back: boolean): number {
  if (count <= 0) return -1
  if (current < 0 || current >= count) return back ? count - 1 : 0
  if (back) return current === 0 ? count - 1 : current - 1
  return current === count - 1 ? 0 : current + 1
}

/**
 * After a step of a flow has replaced the previous one, gives the focus to where the new step
 * starts: the element marked data-step-focus, else its first text field, else its first heading
 * (made focusable by script only), so that the keyboard and a screen reader carry on from there
 * instead of from the page's top.
 */
export function focusStepStart(root: HTMLElement | null | undefined): void {
  if (!root) return
  const target =
    root.querySelector<HTMLElement>('[data-step-focus]') ??
    root.querySelector<HTMLElement>('input:not([type="hidden"]):not([type="file"]):not([tabindex="-1"]):not([disabled]), textarea:not([disabled])') ??
    root.querySelector<HTMLElement>('h1, h2')
  if (!target) return
  if (/^H[1-6]$/.test(target.tagName) && !target.hasAttribute('tabindex')) target.setAttribute('tabindex', '-1')
  target.focus({ preventScroll: true })
}
