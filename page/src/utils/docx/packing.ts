// Packing the document in a worker, so the window stays answering while the XML is written and
// zipped; where no worker can be started the page packs it itself.
import type { Block } from './recipe'
import type { SlicePause } from '../workSlices'

export type PackRequest = { kind: 'blocks'; blocks: Block[] } | { kind: 'pack' }
export type PackReply =
  | { kind: 'written'; written: number; total: number }
  | { kind: 'packed'; bytes: Uint8Array }
  | { kind: 'failed'; message: string }

/** Blocks handed to the worker in one message: small enough to copy within a slice. */
const BLOCKS_PER_MESSAGE = 50

function startWorker(): Worker | null {
  if (typeof Worker === 'undefined') return null
  try {
    return new Worker(new URL('./packWorker.ts', import.meta.url), { type: 'module' })
  } catch {
    return null
  }
}

/** The worker's bytes; fails when the worker fails or cannot run. */
async function packInWorker(worker: Worker, blocks: Block[], pause: SlicePause, onWritten: (share: number) => void): Promise<Uint8Array> {
  const packed = new Promise<Uint8Array>((resolve, reject) => {
    worker.onmessage = (event: MessageEvent<PackReply>) => {
      const reply = event.data
      if (reply.kind === 'written') onWritten(reply.written / reply.total)
      else if (reply.kind === 'packed') resolve(reply.bytes)
      else reject(new Error(reply.message))
    }
    worker.onerror = (event) => reject(new Error(event.message || 'packing worker failed'))
  })
  packed.catch(() => undefined)
  for (let at = 0; at < blocks.length; at += BLOCKS_PER_MESSAGE) {
    worker.postMessage({ kind: 'blocks', blocks: blocks.slice(at, at + BLOCKS_PER_MESSAGE) } satisfies PackRequest)
    await pause()
  }
  worker.postMessage({ kind: 'pack' } satisfies PackRequest)
  return packed
}

/**
 * The bytes of the DOCX file holding the blocks, packed in a worker; `onWritten` hears the share
 * of blocks written so far. A worker that cannot start or fails leaves the packing to the page.
 */
export async function packBlocks(blocks: Block[], pause: SlicePause, onWritten: (share: number) => void = () => undefined): Promise<Uint8Array> {
  const worker = startWorker()
  if (worker) {
    try {
      return await packInWorker(worker, blocks, pause, onWritten)
    } catch {
      // packed below, on the page's thread
    } finally {
      worker.terminate()
    }
  }
  const { packDocument } = await import('./document')
  return packDocument(blocks, (written, total) => onWritten(written / total))
}
