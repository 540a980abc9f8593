import { afterEach, describe, expect, it, vi } from 'vitest'
import JSZip from 'jszip'
import { packBlocks, type PackReply, type PackRequest } from '../../src/utils/docx/packing'
import { paragraph, textRun, type Block } from '../../src/utils/docx/recipe'

/** What a packing worker does, played on the page: it starts or fails, then packs or fails. */
type Plan = 'packs' | 'cannot start' | 'fails while packing'

class FakeWorker {
  static plan: Plan = 'packs'
  static made: FakeWorker[] = []
  onmessage: ((event: MessageEvent<PackReply>) => void) | null = null
  onerror: ((event: ErrorEvent) => void) | null = null
  received: Block[] = []
  terminated = false

  constructor() {
    FakeWorker.made.push(this)
    setTimeout(() => (FakeWorker.plan === 'cannot start' ? this.fail('no worker here') : this.reply({ kind: 'ready' })))
  }

  postMessage(request: PackRequest): void {
    // what crosses to a worker is a copy
    const copy = structuredClone(request)
    if (copy.kind === 'blocks') this.received.push(...copy.blocks)
    else if (FakeWorker.plan === 'fails while packing') setTimeout(() => this.reply({ kind: 'failed', message: 'out of memory' }))
    else setTimeout(() => this.reply({ kind: 'packed', bytes: new TextEncoder().encode(`${this.received.length} blocks`) }))
  }

  terminate(): void {
    this.terminated = true
  }

  private reply(data: PackReply): void {
    this.onmessage?.({ data } as MessageEvent<PackReply>)
  }

  private fail(message: string): void {
    this.onerror?.({ message } as ErrorEvent)
  }
}

const blocksOf = (count: number): Block[] => Array.from({ length: count }, (_, i) => paragraph({ children: [textRun({ text: `word${i}` })] }))
const noPause = async () => undefined

afterEach(() => {
  vi.unstubAllGlobals()
  FakeWorker.made = []
})

describe('packing the document', () => {
  it('hands every block to the worker in order and keeps none of them on the page', async () => {
    vi.stubGlobal('Worker', FakeWorker)
    FakeWorker.plan = 'packs'
    const blocks = blocksOf(120)
    const expected = structuredClone(blocks)
    const bytes = await packBlocks(blocks, noPause)
    expect(new TextDecoder().decode(bytes)).toBe('120 blocks')
    expect(FakeWorker.made[0].received).toEqual(expected)
    expect(blocks).toEqual([])
    expect(FakeWorker.made[0].terminated).toBe(true)
  })

  it('packs on the page, with every block, when the worker cannot start', async () => {
    vi.stubGlobal('Worker', FakeWorker)
    FakeWorker.plan = 'cannot start'
    const bytes = await packBlocks(blocksOf(3), noPause)
    const body = await (await JSZip.loadAsync(bytes)).file('word/document.xml')!.async('string')
    expect(['word0', 'word1', 'word2'].filter((word) => body.includes(word))).toEqual(['word0', 'word1', 'word2'])
  })

  it('fails with the worker\'s message when it fails while packing, rather than write a part of the document', async () => {
    vi.stubGlobal('Worker', FakeWorker)
    FakeWorker.plan = 'fails while packing'
    await expect(packBlocks(blocksOf(3), noPause)).rejects.toThrow('out of memory')
    expect(FakeWorker.made[0].terminated).toBe(true)
  })
})
