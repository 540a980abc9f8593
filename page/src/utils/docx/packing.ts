// Packing the document in a worker, so the window stays answering while the XML is written and
// zipped; where no worker can be started the page packs it itself. The blocks are handed over:
// once the worker holds them the page keeps none, because a long document's blocks, kept alive
// while the worker packs, made a collection of the page's heap hold the window for seconds.
import type { Block } from './recipe'
import type { SlicePause } from '../workSlices'

export type PackRequest = { kind: 'blocks'; blocks: Block[] } | { kind: 'pack' }
export type PackReply =
  | { kind: 'ready' }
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

/** Resolves once the worker has started, with false when it could not. */
function started(worker: Worker): Promise<boolean> {
  return new Promise((resolve) => {
    worker.onmessage = (event: MessageEvent<PackReply>) => resolve(event.data.kind === 'ready')
    worker.onerror = () => resolve(false)
  })
}

/** The worker's bytes, the list of blocks emptied once they are all sent; fails when the worker fails. */
async function packInWorker(worker: Worker, blocks: Block[], pause: SlicePause, onWritten: (share: number) => void): Promise<Uint8Array> {
  const packed = new Promise<Uint8Array>((resolve, reject) => {
    worker.onmessage = (event: MessageEvent<PackReply>) => {
      const reply = event.data
      if (reply.kind === 'written') onWritten(reply.written / reply.total)
      else if (reply.kind === 'packed') resolve(reply.bytes)
      else if (reply.kind === 'failed') reject(new Error(reply.message))
    }
    worker.onerror = (event) => reject(new Error(event.message || 'packing worker failed'))
  })
  packed.catch(() => undefined)
  for (let at = 0; at < blocks.length; at += BLOCKS_PER_MESSAGE) {
    worker.postMessage({ kind: 'blocks', blocks: blocks.slice(at, at + BLOCKS_PER_MESSAGE) } satisfies PackRequest)
    await pause()
  }
  blocks.length = 0
  worker.postMessage({ kind: 'pack' } satisfies PackRequest)
  return packed
}

/**
 * The bytes of the DOCX file holding the blocks, packed in a worker; `onWritten` hears the share
 * of blocks written so far. The list of blocks is emptied when the worker has them all. A worker
 * that cannot start leaves the packing to the page; one that fails later fails the packing.
 */
export async function packBlocks(blocks: Block[], pause: SlicePause, onWritten: (share: number) => void = () => undefined): Promise<Uint8Array> {
  const worker = startWorker()
  if (worker) {
    try {
      if (await started(worker)) return await packInWorker(worker, blocks, pause, onWritten)
    } finally {
      worker.terminate()
    }
  }
  const { packDocument } = await import('./document')
  return packDocument(blocks, (written, total) => onWritten(written / total))
}
