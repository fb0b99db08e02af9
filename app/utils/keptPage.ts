// The home page stays in the document while another page is shown (app.vue): set aside in place, out of
// the flow, unseen, inert and out of the accessibility tree, with its layers, its layout and its canvas
// kept, so that the way back only shows it again. The route's own page (pages/index.vue) says when it is
// shown; the parts of the kept page follow it through PAGE_SHOWN.
import { ref, type InjectionKey, type ObjectDirective, type Ref } from 'vue'

// Whether the home route is the one on screen, and whether the home page has been made yet (it is made
// the first time the route is shown, not before).
export const homeShown = ref(false)
export const homeMade = ref(false)

export const PAGE_SHOWN: InjectionKey<Readonly<Ref<boolean>>> = Symbol('page-shown')

export function showHome(shown: boolean) {
  homeShown.value = shown
  if (shown) homeMade.value = true
}

// Out of reach at once; out of the flow and unseen (the class `page-aside`) once its leaving is over.
function setAside(el: HTMLElement, aside: boolean) {
  el.inert = aside
  if (aside) el.setAttribute('aria-hidden', 'true')
  else el.removeAttribute('aria-hidden')
}

// v-aside="shown": like v-show, with the enclosing <Transition>'s enter and leave, but a page set aside
// keeps its boxes (v-show's `display: none` would drop them, and WebKit its layers and tiles with them).
export const vAside: ObjectDirective<HTMLElement, boolean> = {
  beforeMount(el, { value }, { transition }) {
    setAside(el, !value)
    el.classList.toggle('page-aside', !value)
    if (transition && value) transition.beforeEnter(el)
  },
  mounted(el, { value }, { transition }) {
    if (transition && value) transition.enter(el)
  },
  updated(el, { value, oldValue }, { transition }) {
    if (!value === !oldValue) return
    setAside(el, !value)
    if (value) {
      transition?.beforeEnter(el)
      el.classList.remove('page-aside')
      transition?.enter(el)
    } else if (transition) {
      transition.leave(el, () => el.classList.add('page-aside'))
    } else {
      el.classList.add('page-aside')
    }
  },
}
