// A keystroke is painted before the workbench hears of it: the store's copy of the text, the
// counts, the dirty mark and the preview follow once the frame is drawn, or at once when
// something is about to read or switch documents.

/** How long a report waits at most when the window draws no frame (a hidden window). */
const NO_FRAME_WAIT_MS = 250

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
}

// The held report of each editor, by the editor that made it.
const held = new Map<object, HeldReport>()

/** Holds `report` of `reporter` until the next frame has been drawn; a newer report of the same reporter replaces it. */
export function reportAfterPaint(reporter: object, report: () => void): void {
  const waiting = held.get(reporter)
  if (waiting) {
    waiting.report = report
    return
  }
  const entry: HeldReport = { report }
  held.set(reporter, entry)
  afterNextPaint(() => {
    // Handed over meanwhile, the entry is gone; a report held since waits for its own frame.
    if (held.get(reporter) !== entry) return
    held.delete(reporter)
    entry.report()
  })
}

/** Hands over every held report now. */
export function flushEditorReport(): void {
  const entries = [...held.values()]
  held.clear()
  for (const entry of entries) entry.report()
}
