// The three motion directives: v-tilt, v-reveal and v-magnetic.
import gsap from 'gsap'
import type { Directive } from 'vue'
import { softwareRendering } from '~/utils/bridge'
import { prefersReducedMotion } from '~/utils/motion'
import { playReveal, type RevealEl, type SettleEl } from '~/utils/pageMotion'

type TiltEl = SettleEl & { __tilt?: { angle: number; off: () => void } }

// While the pointer is over a tilted card it turns in 3D and the parts marked to stand out rise from it
// (their stylesheet lifts them under the attribute "data-tilting", which a re-render leaves alone). At
// rest the card is flat and carries no transform at all: a 3D transform keeps a composited layer, with its
// own painted copy, for as long as it stays.
const TILTING = 'data-tilting'
const TILT_EASE = { duration: 0.8, ease: 'power3.out', overwrite: 'auto' } as const

const tilt: Directive<TiltEl, number | undefined> = {
  mounted(el, binding) {
    const state = { angle: binding.value ?? 7, off: () => {} }
    el.__tilt = state
    if (getComputedStyle(el).position === 'static') el.style.position = 'relative'
    el.style.setProperty('--mx', '50%')
    el.style.setProperty('--my', '50%')
    const light = document.createElement('div')
    light.setAttribute('aria-hidden', 'true')
    Object.assign(light.style, {
      position: 'absolute',
      inset: '0',
      pointerEvents: 'none',
      borderRadius: 'inherit',
      zIndex: '2',
      opacity: '0',
      transition: 'opacity 0.5s',
      background: 'radial-gradient(600px circle at var(--mx) var(--my), rgba(255,240,205,.10), transparent 45%)',
    } satisfies Partial<CSSStyleDeclaration>)
    el.appendChild(light)
    let inside = false
    let lifted = false
    const lift = () => {
      if (!lifted) {
        lifted = true
        el.style.transformStyle = 'preserve-3d'
        gsap.set(el, { transformPerspective: 1100 })
      }
      if (!el.hasAttribute(TILTING)) el.setAttribute(TILTING, '')
    }
    const settle = () => {
      if (inside) return
      lifted = false
      gsap.set(el, { clearProps: 'transform,transformStyle' })
    }
    const move = (e: PointerEvent) => {
      const r = el.getBoundingClientRect()
      const px = (e.clientX - r.left) / (r.width || 1)
      const py = (e.clientY - r.top) / (r.height || 1)
      el.style.setProperty('--mx', `${px * 100}%`)
      el.style.setProperty('--my', `${py * 100}%`)
      if (prefersReducedMotion()) return
      lift()
      gsap.to(el, {
        rotationY: (px - 0.5) * state.angle * 2,
        rotationX: -(py - 0.5) * state.angle * 2,
        ...TILT_EASE,
      })
    }
    const enter = () => {
      inside = true
      light.style.opacity = '1'
    }
    const leave = () => {
      inside = false
      light.style.opacity = '0'
      el.removeAttribute(TILTING)
      if (!lifted) return
      // The raised parts sink back while the card turns flat; then the 3D context goes.
      gsap.to(el, { rotationX: 0, rotationY: 0, ...TILT_EASE, onComplete: settle })
    }
    el.addEventListener('pointermove', move)
    el.addEventListener('pointerenter', enter)
    el.addEventListener('pointerleave', leave)
    el.__settle = () => {
      inside = false
      light.style.opacity = '0'
      el.removeAttribute(TILTING)
      gsap.killTweensOf(el)
      lifted = false
      gsap.set(el, { clearProps: 'transform,transformStyle' })
    }
    state.off = () => {
      el.removeEventListener('pointermove', move)
      el.removeEventListener('pointerenter', enter)
      el.removeEventListener('pointerleave', leave)
      gsap.killTweensOf(el)
    }
  },
  updated(el, binding) {
    if (el.__tilt) el.__tilt.angle = binding.value ?? 7
  },
  beforeUnmount(el) {
    el.__tilt?.off()
  },
}

// The parts rise into view (utils/pageMotion): once when mounted, again when a page kept aside comes back.
const reveal: Directive<RevealEl, number | undefined> = {
  mounted(el, binding) {
    const delay = binding.value ?? 0.05
    el.__reveal = () => playReveal(el, delay)
    el.__reveal()
  },
  beforeUnmount(el) {
    delete el.__reveal
  },
}

type MagneticEl = SettleEl & { __magnetic?: () => void }

const magnetic: Directive<MagneticEl> = {
  mounted(el) {
    const xTo = gsap.quickTo(el, 'x', { duration: 0.6, ease: 'power3.out' })
    const yTo = gsap.quickTo(el, 'y', { duration: 0.6, ease: 'power3.out' })
    const move = (e: PointerEvent) => {
      if (prefersReducedMotion()) return
      const r = el.getBoundingClientRect()
      xTo((e.clientX - (r.left + r.width / 2)) * 0.18)
      yTo((e.clientY - (r.top + r.height / 2)) * 0.25)
    }
    const leave = () => {
      xTo(0)
      yTo(0)
    }
    el.addEventListener('pointermove', move)
    el.addEventListener('pointerleave', leave)
    el.__settle = () => {
      gsap.killTweensOf(el)
      gsap.set(el, { x: 0, y: 0 })
    }
    el.__magnetic = () => {
      el.removeEventListener('pointermove', move)
      el.removeEventListener('pointerleave', leave)
      gsap.killTweensOf(el)
    }
  },
  beforeUnmount(el) {
    el.__magnetic?.()
  },
}

export default defineNuxtPlugin((nuxtApp) => {
  // Once the last tween is over, gsap's ticker stops asking for animation frames at its next look, which
  // comes every few of its frames rather than after two seconds' worth (four at 30 a second).
  gsap.config({ autoSleep: 6 })
  // Drawn by the processor (no graphics device), each frame of a tween costs a repaint and a composition
  // on the processor: the tweens run at half the display's rate, and follow the wall clock even when a
  // frame comes late (rather than slowing down, which would draw more frames for the same motion).
  if (softwareRendering) {
    gsap.ticker.fps(30)
    gsap.ticker.lagSmoothing(0)
  }
  nuxtApp.vueApp.directive('tilt', tilt)
  nuxtApp.vueApp.directive('reveal', reveal)
  nuxtApp.vueApp.directive('magnetic', magnetic)
})
