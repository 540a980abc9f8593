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

interface PendingReport {
  report: () => void
}

let pending: PendingReport | null = null

/** Holds `report` until the next frame has been drawn; a newer report replaces a held one. */
export function reportAfterPaint(report: () => void): void {
  if (pending) {
    pending.report = report
    return
  }
  const held: PendingReport = { report }
  pending = held
  afterNextPaint(() => {
    if (pending === held) flushEditorReport()
  })
}

/** Hands over the held report now, if any. */
export function flushEditorReport(): void {
  const held = pending
  pending = null
  held?.report()
}
