// The page's side of the PNG worker: a canvas's pixels are read here, in one copy, and encoded there.
import type { PngReply, PngRequest } from './pngWorker'

type Waiting = { resolve: (bytes: Uint8Array) => void; reject: (error: Error) => void }

let encoder: Worker | null = null
const waiting = new Map<number, Waiting>()
let nextId = 0

function failAll(message: string): void {
  for (const { reject } of waiting.values()) reject(new Error(message))
  waiting.clear()
}

/** The one encoding worker of the page, started on first use; null where none can run. */
function startedEncoder(): Worker | null {
  if (encoder) return encoder
  if (typeof Worker === 'undefined') return null
  try {
    encoder = new Worker(new URL('./pngWorker.ts', import.meta.url), { type: 'module' })
  } catch {
    return null
  }
  encoder.onmessage = ({ data }: MessageEvent<PngReply>) => {
    const request = waiting.get(data.id)
    waiting.delete(data.id)
    if ('bytes' in data) request?.resolve(data.bytes)
    else request?.reject(new Error(data.message))
  }
  encoder.onerror = () => {
    encoder?.terminate()
    encoder = null
    failAll('PNG encoding worker failed')
  }
  return encoder
}

/** The canvas's bitmap as a PNG file encoded in the worker; fails where there is no worker or the pixels cannot be read. */
export function encodeCanvasInWorker(canvas: HTMLCanvasElement): Promise<Uint8Array> {
  const worker = startedEncoder()
  if (!worker) return Promise.reject(new Error('no PNG encoding worker'))
  const context = canvas.getContext('2d')
  if (!context || !canvas.width || !canvas.height) return Promise.reject(new Error('canvas has no 2d bitmap'))
  const pixels = context.getImageData(0, 0, canvas.width, canvas.height)
  const rgba = new Uint8Array(pixels.data.buffer)
  const id = nextId++
  return new Promise<Uint8Array>((resolve, reject) => {
    waiting.set(id, { resolve, reject })
    worker.postMessage({ id, rgba, width: canvas.width, height: canvas.height } satisfies PngRequest, [rgba.buffer])
  })
}
