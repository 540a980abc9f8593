import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { IDLE_PERIOD_MS, provideIdleCallbacks } from '../../src/idleCallback'

function bareScope(): typeof globalThis {
  return { setTimeout, clearTimeout } as unknown as typeof globalThis
}

describe('idle callbacks for an engine without them', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] }))
  afterEach(() => vi.useRealTimers())

  it('runs the callback soon after with a deadline that runs out after one idle period', () => {
    const scope = bareScope()
    provideIdleCallbacks(scope)
    const seen: number[] = []
    scope.requestIdleCallback((deadline) => {
      expect(deadline.didTimeout).toBe(false)
      seen.push(deadline.timeRemaining())
      vi.advanceTimersByTime(IDLE_PERIOD_MS - 5)
      seen.push(deadline.timeRemaining())
      vi.advanceTimersByTime(10)
      seen.push(deadline.timeRemaining())
    })
    expect(seen).toEqual([])
    vi.advanceTimersByTime(1)
    expect(seen).toEqual([IDLE_PERIOD_MS, 5, 0])
  })

  it('never runs a cancelled callback', () => {
    const scope = bareScope()
    provideIdleCallbacks(scope)
    const callback = vi.fn()
    scope.cancelIdleCallback(scope.requestIdleCallback(callback))
    vi.advanceTimersByTime(1000)
    expect(callback).not.toHaveBeenCalled()
  })

  it("leaves an engine's own idle callbacks in place", () => {
    const own = vi.fn()
    const scope = { ...bareScope(), requestIdleCallback: own } as unknown as typeof globalThis
    provideIdleCallbacks(scope)
    expect(scope.requestIdleCallback).toBe(own)
  })
})
