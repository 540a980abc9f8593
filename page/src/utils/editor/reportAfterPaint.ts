// A keystroke is painted before the workbench hears of it: the store's copy of the text, the
// counts, the dirty mark and the preview follow once the frame is drawn, or at once when
// something is about to read or switch documents.

/** How long a report waits at most when the window draws no frame (a hidden window). */
const NO_FRAME_WAIT_MS = 250

/** How long the typing must pause before the edits of a large document are reported. */
export const TYPING_PAUSE_MS = 200

/** The longest the edits of a large document wait while the typing goes on. */
export const LONGEST_REPORT_WAIT_MS = 1000

/** Runs `task` once the next frame has been drawn, or after a while when no frame comes. */
export function afterNextPaint(task: () => void): void {
  let done = false
  const run = () => {
    if (done) return
    done = true
    clearTimeout(timer)
    task()
  }
  const timer = setTimeout(run, NO_FRAME_WAIT_MS)
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(run, 0))
}

interface HeldReport {
  report: () => void
  /** When the first report still held was made, and the newest. */
  firstAt: number
  lastAt: number
  /** Whether the report waits for a pause in the typing as well as for the frame. */
  waitsForPause: boolean
}

// The held report of each editor, by the editor that made it.
const held = new Map<object, HeldReport>()

/** How much longer a held report waits for the typing to pause: 0 when it goes now. */
function pauseLeft(entry: HeldReport, now: number): number {
  if (!entry.waitsForPause) return 0
  return Math.max(0, Math.min(entry.lastAt + TYPING_PAUSE_MS, entry.firstAt + LONGEST_REPORT_WAIT_MS) - now)
}

/** Hands the entry's report over after the next frame, once no pause is left to wait for. */
function handOverAfterPaint(reporter: object, entry: HeldReport): void {
  afterNextPaint(() => {
    // Handed over meanwhile, the entry is gone; a report held since waits for its own frame.
    if (held.get(reporter) !== entry) return
    const left = pauseLeft(entry, performance.now())
    if (left > 0) {
      setTimeout(() => handOverAfterPaint(reporter, entry), left)
      return
    }
    held.delete(reporter)
    entry.report()
  })
}

/**
 * Holds `report` of `reporter` until the next frame has been drawn; a newer report of the same
 * reporter replaces it. With `waitForPause` (a large document, whose report costs a share of
 * every keystroke) it also waits until the typing pauses, or at most a second while it goes on.
 */
export function reportAfterPaint(reporter: object, report: () => void, waitForPause = false): void {
  const now = performance.now()
  const waiting = held.get(reporter)
  if (waiting) {
    waiting.report = report
    waiting.lastAt = now
    waiting.waitsForPause = waitForPause
    return
  }
  const entry: HeldReport = { report, firstAt: now, lastAt: now, waitsForPause: waitForPause }
  held.set(reporter, entry)
  handOverAfterPaint(reporter, entry)
}

/** Hands over every held report now. */
export function flushEditorReport(): void {
  const entries = [...held.values()]
  held.clear()
  for (const entry of entries) entry.report()
}
