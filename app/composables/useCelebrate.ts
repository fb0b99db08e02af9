// The gold celebration: each call lets GoldBurst throw a handful of gold from the pointer.

export interface Burst {
  n: number
  x: number
  y: number
}

export function useCelebrate() {
  const burst = useState<Burst>('burst', () => ({ n: 0, x: 0.5, y: 0.5 }))

  function celebrate(e?: { clientX: number; clientY: number } | null) {
    const w = window.innerWidth || 1
    const h = window.innerHeight || 1
    burst.value = {
      n: burst.value.n + 1,
      x: e ? e.clientX / w : 0.5,
      y: e ? e.clientY / h : 0.45,
    }
  }

  return { burst, celebrate }
}
