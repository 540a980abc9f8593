/** How long an idle period lasts: the editor's background parser stops within it. */
export const IDLE_PERIOD_MS = 30

/**
 * Idle callbacks for an engine that has none. Without them the editor's background parser works
 * in 100 ms slices that hold the window while the user types; with a deadline it stops at 25 ms.
 * An idle period here is a task after a short timer, over when its time is up.
 */
export function provideIdleCallbacks(scope: typeof globalThis = globalThis): void {
  if (typeof scope.requestIdleCallback === 'function') return
  scope.requestIdleCallback = (callback: IdleRequestCallback): number =>
    scope.setTimeout(() => {
      const end = performance.now() + IDLE_PERIOD_MS
      callback({ didTimeout: false, timeRemaining: () => Math.max(0, end - performance.now()) })
    }, 1) as unknown as number
  scope.cancelIdleCallback = (handle: number): void => scope.clearTimeout(handle)
}

// Before the editor's modules load: they look for idle callbacks once, when they are first run.
provideIdleCallbacks()
