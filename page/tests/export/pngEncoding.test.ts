import { afterEach, describe, expect, it, vi } from 'vitest'
import { canvasPng } from '../../src/utils/docx/picture'

const PAGE_BYTES = [0x89, 0x50, 0x01]
const WORKER_BYTES = [0x89, 0x50, 0x02]

function canvasEncodedHere(): { canvas: HTMLCanvasElement; toBlob: ReturnType<typeof vi.fn> } {
  const canvas = document.createElement('canvas')
  canvas.width = 4
  canvas.height = 2
  const toBlob = vi.fn((done: BlobCallback) => done(new Blob([new Uint8Array(PAGE_BYTES)])))
  canvas.toBlob = toBlob as unknown as HTMLCanvasElement['toBlob']
  const pixels = { data: new Uint8ClampedArray(4 * 2 * 4), width: 4, height: 2 }
  canvas.getContext = (() => ({ getImageData: () => pixels })) as unknown as HTMLCanvasElement['getContext']
  return { canvas, toBlob }
}

/** A stand-in for the encoding worker: answers each request with WORKER_BYTES, or fails as a broken script does. */
class FakeWorker {
  static made: FakeWorker[] = []
  static broken = false
  onmessage: ((event: MessageEvent) => void) | null = null
  onerror: ((event: ErrorEvent) => void) | null = null
  posted: Array<{ message: { id: number; pixels: Uint8ClampedArray }; transfer: unknown[] }> = []
  terminated = false
  constructor() {
    FakeWorker.made.push(this)
  }
  postMessage(message: { id: number; pixels: Uint8ClampedArray }, transfer: unknown[]) {
    this.posted.push({ message, transfer })
    queueMicrotask(() => {
      if (FakeWorker.broken) this.onerror?.({ message: 'script failed' } as ErrorEvent)
      else this.onmessage?.({ data: { id: message.id, bytes: new Uint8Array(WORKER_BYTES) } } as MessageEvent)
    })
  }
  terminate() {
    this.terminated = true
  }
}

async function freshEncoding() {
  vi.resetModules()
  FakeWorker.made = []
  vi.stubGlobal('Worker', FakeWorker)
  vi.stubGlobal('OffscreenCanvas', class {})
  return import('../../src/utils/docx/picture')
}

afterEach(() => {
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
  FakeWorker.broken = false
})

describe('PNG encoding of a canvas', () => {
  it.each([
    ['the worker encodes it', async () => new Uint8Array(WORKER_BYTES), WORKER_BYTES, 0],
    ['the worker cannot', async () => Promise.reject(new Error('no worker')), PAGE_BYTES, 1],
  ])('gives the bytes of the page thread only when %s', async (_, encodeAway, bytes, pageEncodes) => {
    const { canvas, toBlob } = canvasEncodedHere()
    expect(Array.from(await canvasPng(canvas, encodeAway))).toEqual(bytes)
    expect(toBlob).toHaveBeenCalledTimes(pageEncodes)
  })

  it('hands a copy of the pixels to one worker, moved rather than copied, and matches each answer to its request', async () => {
    const { canvasPng: encode } = await freshEncoding()
    const first = canvasEncodedHere()
    const second = canvasEncodedHere()
    const answers = await Promise.all([encode(first.canvas), encode(second.canvas)])
    expect(answers.map((bytes) => Array.from(bytes))).toEqual([WORKER_BYTES, WORKER_BYTES])
    expect(FakeWorker.made).toHaveLength(1)
    const [worker] = FakeWorker.made
    expect(worker.posted.map(({ message }) => message.id)).toEqual([0, 1])
    for (const { message, transfer } of worker.posted) expect(transfer).toEqual([message.pixels.buffer])
    expect(first.toBlob).not.toHaveBeenCalled()
    expect(second.toBlob).not.toHaveBeenCalled()
  })

  it('encodes on the page once the worker fails, and starts no other', async () => {
    const { canvasPng: encode } = await freshEncoding()
    FakeWorker.broken = true
    const first = canvasEncodedHere()
    expect(Array.from(await encode(first.canvas))).toEqual(PAGE_BYTES)
    expect(FakeWorker.made[0].terminated).toBe(true)
    const second = canvasEncodedHere()
    expect(Array.from(await encode(second.canvas))).toEqual(PAGE_BYTES)
    expect(FakeWorker.made).toHaveLength(1)
    expect(second.toBlob).toHaveBeenCalledTimes(1)
  })
})
