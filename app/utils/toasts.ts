// The notice queue behind useToasts: each notice leaves by itself after its duration.

export interface ToastAction {
  label: string
  run: () => unknown
}

export interface Toast {
  id: number
  title: string
  body?: string
  tone: 'gold' | 'jade' | 'ruby'
  action?: ToastAction
}

export type NewToast = Omit<Toast, 'id' | 'tone'> & { tone?: Toast['tone'] }

let counter = 0

export function toastQueue(list: { value: Toast[] }) {
  function dismiss(id: number) {
    list.value = list.value.filter((t) => t.id !== id)
  }

  function push(toast: NewToast, duration = 5200): number {
    counter += 1
    const id = counter
    list.value = [...list.value, { ...toast, id, tone: toast.tone ?? 'gold' }]
    setTimeout(() => dismiss(id), duration)
    return id
  }

  return { push, dismiss }
}
