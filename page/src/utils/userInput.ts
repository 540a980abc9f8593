// When the user last pressed a key, clicked or turned the wheel in the window. Background work
// that makes the page lay out (measuring the preview's boxes) waits while the user is at it, so
// that a key press never queues behind it.
let last = Number.NEGATIVE_INFINITY

const note = () => {
  last = performance.now()
}

if (typeof window !== 'undefined') {
  for (const type of ['keydown', 'pointerdown', 'wheel']) window.addEventListener(type, note, { capture: true, passive: true })
}

/** Milliseconds since the user's last key press, click or wheel turn; Infinity before the first. */
export const sinceLastInput = (): number => performance.now() - last
