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
// The first step of another document makes about a screenful: the page lays out and paints it
// before it can answer, and a new document's first layout costs the most.
export const OPENING_BUDGET = 4_000
const FRAME_MS = 80
// The page styles and lays out the blocks it takes in before it can paint or answer again, and
// then paints: a lot's time comes on top of the step that made it and of the frame after it.
// Nearly all of it is the style of the new elements (boxes out of view are not laid out), so it
// grows with what went in; a lot is kept to about this long.
const LAYOUT_MS = 35
const MIN_BUDGET = 2_000
const MAX_BUDGET = 400_000
const MIN_HAND_OVER = 32_000
const MAX_HAND_OVER = 2_000_000

const clamp = (value: number, least: number, most: number) => Math.min(most, Math.max(least, value))

/** The factor that brings a step that took `took` ms to about `goal` ms. */
const rescale = (goal: number, took: number) => clamp(goal / Math.max(took, 0.1), 0.25, 2)

/**
 * How much markup one step takes on, learnt from the steps before it so that each lasts about
 * `STEP_MS`; how much the page takes in at once, learnt from how long it took to lay out the
 * last lot so that each layout lasts about `LAYOUT_MS`; and whether the page is due a frame.
 */
export class SlicePace {
  private lastFrame = performance.now()
  private lastPause = performance.now()
  // A short document is put in at once, in the task that began its pass.
  private paused = false

  /** `fixed`: the same budgets for every step, learning nothing. */
  constructor(
    public budget = 16_000,
    private readonly fixed = false,
    public handOver = 32_000,
  ) {}

  start(): { end(): void } {
    const started = performance.now()
    return {
      end: () => {
        if (this.fixed) return
        const scale = rescale(STEP_MS, performance.now() - started)
        this.budget = clamp(Math.round(this.budget * scale), MIN_BUDGET, MAX_BUDGET)
      },
    }
  }

  /** Whether the blocks made from `held` characters of markup and not yet shown are as many as the page takes at once. */
  showDue(held: number): boolean {
    return held >= this.handOver
  }

  /**
   * Lays out `root` at once after `held` characters of markup went in, and learns from the time
   * that took: the layout's cost grows with what went in, not with what was there before.
   */
  laidOut(root: HTMLElement, held: number): void {
    const started = performance.now()
    void root.offsetHeight
    if (this.fixed || held === 0) return
    const scale = rescale(LAYOUT_MS, performance.now() - started)
    this.handOver = clamp(Math.round(held * scale), MIN_HAND_OVER, MAX_HAND_OVER)
  }

  /** Whether the pass has paused before and the work since has held the page for about a step's time. */
  busy(): boolean {
    return this.paused && performance.now() - this.lastPause >= STEP_MS
  }

  /** Gives the page back for a while: a frame when one is due, else the events waiting. */
  async pause(): Promise<void> {
    this.paused = true
    await (this.frameDue() ? nextFrame() : nextTask())
    this.lastPause = performance.now()
  }

  /** True when the steps since the last frame have run for long: the next wait lets one be painted. */
  private frameDue(): boolean {
    const now = performance.now()
    if (now - this.lastFrame < FRAME_MS) return false
    this.lastFrame = now
    return true
  }
}
