// The motion of a page's parts (plugins/directives): the reveal of v-reveal, and what a page kept aside
// while another is shown (the home page) does with its motion when it leaves and when it comes back.
import gsap from 'gsap'
import { softwareRendering } from '~/utils/bridge'
import { entranceShows } from '~/utils/motion'

// An element with v-reveal carries the way to play its reveal again; one with v-tilt or v-magnetic, the
// way to put it back flat and in place.
export type RevealEl = HTMLElement & { __reveal?: () => void }
export type SettleEl = HTMLElement & { __settle?: () => void }

// The parts rise into view out of a blur; drawn by the processor (no graphics device), where each frame of
// a blur is dear, they rise and fade in without it.
export function playReveal(el: HTMLElement, delay: number) {
  if (!entranceShows()) return
  const targets = el.children.length ? Array.from(el.children) : [el]
  const blurred = !softwareRendering
  gsap.fromTo(
    targets,
    { opacity: 0, y: 26, ...(blurred ? { filter: 'blur(8px)' } : {}) },
    {
      opacity: 1,
      y: 0,
      ...(blurred ? { filter: 'blur(0px)' } : {}),
      duration: 0.9,
      ease: 'expo.out',
      stagger: 0.06,
      delay,
      clearProps: 'filter',
    },
  )
}

// A page kept aside while another was shown (the home page) plays its reveals again when it comes back,
// as a page mounted anew would. Drawn by the processor, where every frame of them is a repaint and a
// composition on the processor, it comes back as it was left.
export function replayReveals(root: Element | null | undefined) {
  if (!root || softwareRendering) return
  for (const el of [root, ...Array.from(root.querySelectorAll('*'))] as RevealEl[]) el.__reveal?.()
}

// A page leaving the screen while the pointer tilts one of its cards or pulls one of its buttons (the click
// that leaves it) would come back with the card still turned: its tilts and pulls are put back at once.
export function settlePointerMotion(root: Element | null | undefined) {
  if (!root) return
  for (const el of [root, ...Array.from(root.querySelectorAll('*'))] as SettleEl[]) el.__settle?.()
}
