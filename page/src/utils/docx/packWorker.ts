// Packs a document away from the page's thread: the blocks arrive in parts, then one request
// to pack; the worker answers with how many blocks it has written now and then, and the bytes.
import { packDocument } from './document'
import type { Block } from './recipe'
import type { PackReply, PackRequest } from './packing'

const blocks: Block[] = []
const REPORT_EVERY = 200

const reply = (message: PackReply, transfer: Transferable[] = []) => (self as unknown as Worker).postMessage(message, transfer)

self.onmessage = async (event: MessageEvent<PackRequest>) => {
  const request = event.data
  if (request.kind === 'blocks') {
    blocks.push(...request.blocks)
    return
  }
  try {
    const bytes = await packDocument(blocks, (written, total) => {
      if (written % REPORT_EVERY === 0 || written === total) reply({ kind: 'written', written, total })
    })
    reply({ kind: 'packed', bytes }, [bytes.buffer])
  } catch (error) {
    reply({ kind: 'failed', message: error instanceof Error ? error.message : String(error) })
  }
}
