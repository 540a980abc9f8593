// Long work on the page's thread in slices: after a few milliseconds of work the thread goes back
// to the window, which answers keys and clicks and paints, and the work goes on in a later task.

const SLICE_MS = 10

/** A promise kept in a later task of the page, with no timer's least delay. */
export function nextTask(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel()
    channel.port1.onmessage = () => {
      channel.port1.close()
      resolve()
    }
    channel.port2.postMessage(null)
  })
}

/** A pause that hands the thread back once the current slice has used its time, and at once otherwise. */
export type SlicePause = () => Promise<void>

export function slicePause(sliceMs = SLICE_MS): SlicePause {
  let sliceStart = performance.now()
  return async () => {
    if (performance.now() - sliceStart < sliceMs) return
    await nextTask()
    sliceStart = performance.now()
  }
}

/** How long a frame is waited for at most: a hidden window draws none. */
const FRAME_WAIT_MS = 50

/** A promise kept once the window has had the chance to draw what changed (or after a short while). */
export function nextFrame(): Promise<void> {
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer)
      resolve()
    }
    const timer = setTimeout(done, FRAME_WAIT_MS)
    requestAnimationFrame(() => void nextTask().then(done))
  })
}
