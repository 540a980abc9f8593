// The engine encodes a canvas's PNG on the page's thread, and a diagram drawn at twice its size
// held the window for a fifth of a second; a worker encodes a copy of its pixels instead. The
// pixels go as a plain buffer: an image bitmap handed to a worker was copied slower still.

export type PngRequest = { id: number; width: number; height: number; pixels: Uint8ClampedArray }
export type PngReply = { id: number; bytes: Uint8Array } | { id: number; message: string }

interface Waiting {
  resolve: (bytes: Uint8Array) => void
  reject: (error: Error) => void
}

const waiting = new Map<number, Waiting>()
let nextId = 0
/** The encoding worker: undefined until first asked for, null where none can run. */
let worker: Worker | null | undefined

function settle(reply: PngReply): void {
  const request = waiting.get(reply.id)
  if (!request) return
  waiting.delete(reply.id)
  if ('bytes' in reply) request.resolve(reply.bytes)
  else request.reject(new Error(reply.message))
}

/** Fails every waiting request and gives the worker up for the page's life. */
function giveUp(message: string): void {
  worker?.terminate()
  worker = null
  for (const request of waiting.values()) request.reject(new Error(message))
  waiting.clear()
}

function encoderWorker(): Worker | null {
  if (worker !== undefined) return worker
  if (typeof Worker === 'undefined' || typeof OffscreenCanvas === 'undefined') return (worker = null)
  try {
    worker = new Worker(new URL('./pngWorker.ts', import.meta.url), { type: 'module' })
  } catch {
    return (worker = null)
  }
  worker.onmessage = (event: MessageEvent<PngReply>) => settle(event.data)
  worker.onerror = (event) => giveUp(event.message || 'PNG worker failed')
  return worker
}

/** The PNG file of the canvas's bitmap, encoded by a worker; fails where no worker can do it. */
export async function pngAwayFromPage(canvas: HTMLCanvasElement): Promise<Uint8Array> {
  const encoder = encoderWorker()
  if (!encoder) throw new Error('no PNG worker')
  const context = canvas.getContext('2d')
  if (!context) throw new Error('canvas has no 2d context')
  const { data: pixels, width, height } = context.getImageData(0, 0, canvas.width, canvas.height)
  const id = nextId++
  const bytes = new Promise<Uint8Array>((resolve, reject) => waiting.set(id, { resolve, reject }))
  encoder.postMessage({ id, width, height, pixels } satisfies PngRequest, [pixels.buffer])
  return bytes
}
