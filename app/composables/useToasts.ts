// Notices shown in the corner of the window; each leaves by itself after a while.
import { toastQueue, type Toast } from '~/utils/toasts'

export function useToasts() {
  const toasts = useState<Toast[]>('toasts', () => [])
  const { push, dismiss } = toastQueue(toasts)
  return { toasts, push, dismiss }
}
