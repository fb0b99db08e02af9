import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { toastQueue, type Toast } from '~/utils/toasts'

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('notices', () => {
  it('each leaves 5.2 s after it was pushed; a hand-dismissed one does not disturb the other', () => {
    const list = { value: [] as Toast[] }
    const q = toastQueue(list)
    const a = q.push({ title: 'A' })
    vi.advanceTimersByTime(1000)
    const b = q.push({ title: 'B', tone: 'ruby' })
    const c = q.push({ title: 'C' }, 12_000)
    expect(b).toBe(a + 1)
    expect(list.value.map((t) => [t.title, t.tone])).toEqual([['A', 'gold'], ['B', 'ruby'], ['C', 'gold']])
    q.dismiss(a)
    q.dismiss(a) // already gone: nothing happens
    expect(list.value.map((t) => t.title)).toEqual(['B', 'C'])
    vi.advanceTimersByTime(5199)
    expect(list.value.map((t) => t.title)).toEqual(['B', 'C'])
    vi.advanceTimersByTime(1)
    expect(list.value.map((t) => t.title)).toEqual(['C'])
    vi.advanceTimersByTime(12_000 - 5200)
    expect(list.value).toEqual([])
  })
})
