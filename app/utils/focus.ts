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
