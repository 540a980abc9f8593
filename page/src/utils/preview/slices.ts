// The page's thread is shared with typing and painting: long work runs in steps of a few
// milliseconds, the page paints between them.

/** Resolves once the page has had the chance to paint a frame. */
export function nextFrame(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)))
}

/**
 * Resolves in a task of its own, after the events already waiting. A timer, not a message
 * channel: with channel messages a 1 MB first pass took three times as long in this web view.
 */
export function nextTask(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve))
}

const STEP_MS = 20
const FRAME_MS = 80
const SHOW_MS = 250
const MIN_BUDGET = 2_000
const MAX_BUDGET = 400_000

/**
 * How much markup one step takes on, learnt from the steps before it so that each lasts about
 * `STEP_MS`; and whether the page is due a frame.
 */
export class SlicePace {
  private lastFrame = performance.now()
  private lastShown = performance.now()

  /** `fixed`: the same budget for every step, learning nothing. */
  constructor(public budget = 16_000, private readonly fixed = false) {}

  start(): { end(): void } {
    const started = performance.now()
    return {
      end: () => {
        if (this.fixed) return
        const took = Math.max(performance.now() - started, 0.1)
        const scale = Math.min(2, Math.max(0.25, STEP_MS / took))
        this.budget = Math.min(MAX_BUDGET, Math.max(MIN_BUDGET, Math.round(this.budget * scale)))
      },
    }
  }

  /**
   * True when the blocks made since the page last took some have waited long enough: the page
   * lays out every block it holds each time it takes new ones, so it takes them seldom.
   */
  showDue(): boolean {
    const now = performance.now()
    if (now - this.lastShown < SHOW_MS) return false
    this.lastShown = now
    return true
  }

  /** True when the steps since the last frame have run for long: the next wait lets one be painted. */
  frameDue(): boolean {
    const now = performance.now()
    if (now - this.lastFrame < FRAME_MS) return false
    this.lastFrame = now
    return true
  }
}
