// Desktop window: strips marked "drag" move the window; the preview needs the vendor
// service address for its sample calendar links. A window drawn by the processor only marks the document
// root with the class "software-rendering" (its stylesheet spares it the dearest effects).
import { isDesktop, softwareRendering, startDragging } from '~/utils/bridge'
import { setPreviewServiceUrl } from '~/utils/preview'

export default defineNuxtPlugin(() => {
  const config = useRuntimeConfig()
  setPreviewServiceUrl(String(config.public.serviceUrl || ''))
  if (!isDesktop) return
  if (softwareRendering) document.documentElement.classList.add('software-rendering')
  window.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || e.detail > 1) return
    const target = e.target as HTMLElement | null
    if (!target?.closest('.drag')) return
    if (target.closest('button, a, input, select, textarea, [role="button"]')) return
    startDragging()
  })
})
