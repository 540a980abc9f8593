import './pageEnvironment'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { createInlineParser, createWorkerParser } from '../../src/utils/preview/documentParser'
import type { SourceHeading } from '../../src/utils/preview/headings'
import { changedDocument, changedText, documentChange, textChange, textHead, type ParsedDocument, type ParseRequest, type TextChange } from '../../src/utils/preview/parseDocument'
import { shownBlocks } from '../../src/utils/preview/blockGroups'
import { createPreviewRenderer } from '../../src/utils/preview/renderPass'
import { SlicePace } from '../../src/utils/preview/slices'
import { fixture, shownMarkup } from './harness'
import { mermaid, resetLibraryMocks } from './libraryMocks'

vi.mock('mermaid', async () => ({ default: (await import('./libraryMocks')).mermaid }))
vi.mock('echarts', async () => (await import('./libraryMocks')).echarts)

const fence = (language: string, body: string) => `\`\`\`${language}\n${body}\n\`\`\`\n`

const SECTIONS = 240

/** A long document of every kind of block, longer than the part that is shown first. */
function longDocument(sections = SECTIONS): string {
  const parts: string[] = []
  for (let i = 0; i < sections; i++) {
    parts.push(
      `## Section ${i}`,
      `Paragraph ${i} with \`code ${i}\`, **strong** text and a [link](https://example.com/${i}).`,
      `- item ${i} one\n- item ${i} two with \`span\`\n  - nested ${i}`,
      `| name | value |\n| - | - |\n| row ${i} | ${i * 2} |`,
      fence('js', `const value${i} = ${i}\nconsole.log(value${i})`),
      i % 20 === 0 ? fence('mermaid', `graph TD\n  A${i} --> B${i}`) : `> quote ${i}`,
      i % 25 === 0 ? fence('chart', '{"series": []}') : `Formula \\(x_${i}\\) inline.`,
    )
  }
  return `# Long document\n\n${parts.join('\n\n')}\n`
}

interface Preview {
  root: HTMLElement
  reports: Array<{ headings: SourceHeading[]; source: string }>
  renderer: ReturnType<typeof createPreviewRenderer>
}

/** A preview whose passes put in `budget` characters of markup per step (Infinity: all at once). */
function preview(budget: number): Preview {
  const root = document.body.appendChild(document.createElement('div'))
  const reports: Preview['reports'] = []
  const renderer = createPreviewRenderer({
    diagramTheme: () => 'default',
    onHeadings: (headings, source) => reports.push({ headings, source }),
    openLink: () => {},
    pace: () => new SlicePace(budget, true),
  })
  return { root, reports, renderer }
}

async function rendered(text: string, budget: number): Promise<Preview> {
  const shown = preview(budget)
  await shown.renderer.render(shown.root, text, true)
  await flushPromises()
  return shown
}

// Drawings get a fresh library id each time they are drawn.
const comparable = (root: HTMLElement) => shownMarkup(root).replace(/tolvane-diagram-\d+/g, 'drawing')

/** Waits until a pass has put part of the document in and is still running. */
async function partlyShown(root: HTMLElement): Promise<void> {
  await vi.waitFor(() => {
    expect(shownBlocks(root).length).toBeGreaterThan(3)
    expect(root.hasAttribute('aria-busy')).toBe(true)
  }, { timeout: 10000, interval: 1 })
}

beforeEach(() => {
  resetLibraryMocks()
  document.body.replaceChildren()
})

describe('a pass in steps', () => {
  it.each([
    ['every construct', fixture('every-construct.md')],
    ['script tags', fixture('hostile/script-tags.md')],
    ['a long document of lists, code spans, tables and code blocks', longDocument()],
    ['a long document that ends inside a code fence', `${longDocument(30)}\n\`\`\`js\nopen()\n`],
  ])('leaves the same page as a pass in one step: %s', async (_name, text) => {
    const whole = await rendered(text, Infinity)
    const stepped = await rendered(text, 1)
    expect(comparable(stepped.root)).toBe(comparable(whole.root))
    expect(stepped.reports).toEqual(whole.reports)
    expect(stepped.root.hasAttribute('aria-busy')).toBe(false)
  }, 180000)

  it('shows the opening of a long document before the rest', async () => {
    const text = longDocument()
    expect(textHead(text)).not.toBeNull()
    const { root, renderer } = preview(1)
    const done = renderer.render(root, text, true)
    await partlyShown(root)
    expect(root.querySelector('h1')?.textContent).toBe('Long document')
    expect(root.querySelectorAll('h2').length).toBeLessThan(SECTIONS)
    await done
    expect(root.querySelectorAll('h2')).toHaveLength(SECTIONS)
  }, 180000)

  it('gives way to an edit made during a pass, and draws what the first pass placed', async () => {
    const text = longDocument()
    const edited = text.replace('Paragraph 239 with', 'Paragraph 239, edited, with')
    const stepped = preview(1)
    const first = stepped.renderer.render(stepped.root, text, true)
    await partlyShown(stepped.root)
    const second = stepped.renderer.render(stepped.root, edited, true)
    await Promise.all([first, second])
    await flushPromises()

    const fresh = await rendered(edited, Infinity)
    expect(comparable(stepped.root)).toBe(comparable(fresh.root))
    // Only the pass that reached the end reports, with the text it rendered.
    expect(stepped.reports.map((report) => report.source)).toEqual([edited])
    expect(stepped.root.querySelectorAll('.mermaid svg')).toHaveLength(SECTIONS / 20)
    expect(stepped.root.hasAttribute('aria-busy')).toBe(false)
  }, 180000)

  it('is settled only once the last pass has finished', async () => {
    const { root, renderer } = preview(1)
    void renderer.render(root, longDocument(), true)
    await partlyShown(root)
    void renderer.render(root, longDocument(40), true)
    await renderer.settled()
    expect(root.hasAttribute('aria-busy')).toBe(false)
    expect(root.querySelectorAll('h2')).toHaveLength(40)
  }, 180000)
})

describe('the parser away from the page', () => {
  const request = { text: longDocument(5), convertArt: true, documentFolder: null }
  const parsed = (blocks: string[]): ParsedDocument => ({ blocks, headingLines: [blocks.length], shifts: [] })

  it.each([
    ['from nothing', [], ['a', 'b']],
    ['to nothing', ['a', 'b'], []],
    ['the same', ['a', 'b', 'c'], ['a', 'b', 'c']],
    ['one changed in the middle', ['a', 'b', 'c'], ['a', 'B', 'c']],
    ['one put in at the start', ['a', 'b'], ['x', 'a', 'b']],
    ['one taken out at the end', ['a', 'b', 'c'], ['a', 'b']],
    ['a repeated block taken out', ['a', 'a', 'a'], ['a', 'a']],
    ['all changed', ['a', 'b'], ['c', 'd', 'e']],
  ])('sends a whole document as what changed: %s', (_name, before, after) => {
    const change = documentChange(before, parsed(after))
    expect(change.blocks.length).toBe(Math.max(0, after.length - change.kept - change.keptEnd))
    expect(change.kept + change.keptEnd).toBeLessThanOrEqual(Math.min(before.length, after.length))
    expect(changedDocument(before, change)).toEqual(parsed(after))
  })

  it.each([
    ['from nothing', '', '# Title\n'],
    ['to nothing', '# Title\n', ''],
    ['the same', 'text', 'text'],
    ['a letter typed in the middle', 'one two', 'one t-wo'],
    ['a letter typed in a run of the same letter', 'aaaa', 'aaaaa'],
    ['a line taken out at the start', 'first\nsecond\n', 'second\n'],
    ['one half of a surrogate pair changed', 'a\u{1F600}b', 'a\u{1F601}b'],
    ['all of it', 'abc', 'xyz'],
  ])('sends the text to the worker as what changed: %s', (_name, before, after) => {
    const change = textChange(before, after)
    expect(change.kept + change.keptEnd).toBeLessThanOrEqual(Math.min(before.length, after.length))
    expect(change.text.length).toBe(after.length - change.kept - change.keptEnd)
    expect(changedText(before, change)).toBe(after)
  })

  it('sends an edited document as the blocks that changed, and the page gets it whole', async () => {
    const edited = { ...request, text: request.text.replace('Paragraph 3 with', 'Paragraph 3, edited, with') }
    const sentBlocks: number[] = []
    const sentTexts: number[] = []
    // A worker that answers as the real one: each whole document as what changed since the last.
    const start = () => {
      const worker = new EventTarget() as Worker
      const inline = createInlineParser()
      let sent: string[] = []
      let text = ''
      Object.assign(worker, {
        postMessage: ({ id, request }: { id: number; request: Omit<ParseRequest, 'text'> & { change: TextChange } }) => {
          const { change, ...rest } = request
          text = changedText(text, change)
          sentTexts.push(change.text.length)
          void inline.parse({ ...rest, text }).full.then((document) => {
            const change = documentChange(sent, document!)
            sent = document!.blocks
            sentBlocks.push(change.blocks.length)
            worker.dispatchEvent(new MessageEvent('message', { data: { id, stage: 'full', change } }))
          })
        },
        terminate: () => {},
      })
      return worker
    }
    const parser = createWorkerParser(start)
    const expected = await createInlineParser().parse(edited).full
    expect(await parser.parse(request).full).toEqual(await createInlineParser().parse(request).full)
    expect(await parser.parse(edited).full).toEqual(expected)
    expect(sentBlocks[0]).toBe(expected!.blocks.length)
    expect(sentBlocks[1]).toBe(1)
    expect(sentTexts).toEqual([request.text.length, ', edited,'.length])
  })

  it.each([
    ['cannot start', () => { throw new Error('no workers here') }],
    ['fails to load', () => {
      const worker = new EventTarget() as Worker
      Object.assign(worker, { postMessage: () => setTimeout(() => worker.dispatchEvent(new Event('error'))), terminate: () => {} })
      return worker
    }],
  ])('parses on the page when the worker %s', async (_name, start) => {
    const parser = createWorkerParser(start as () => Worker)
    const expected = await createInlineParser().parse(request).full
    expect(await parser.parse(request).full).toEqual(expected)
    await parser.ready
  })
})

describe('the pace of a pass', () => {
  /** A root whose layout takes `ms` on the page's clock. */
  function slowRoot(ms: number): HTMLElement {
    const root = document.createElement('div')
    Object.defineProperty(root, 'offsetHeight', { get: () => vi.advanceTimersByTime(ms) })
    return root
  }

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['performance'] })
    return () => vi.useRealTimers()
  })

  it.each([
    ['took far too long: a quarter as much next time', 200_000, 1000, 50_000],
    ['took twice the time it may: half as much', 200_000, 70, 100_000],
    ['took its time: as much', 200_000, 35, 200_000],
    ['was quick: twice as much', 200_000, 5, 400_000],
    ['of a few blocks was quick: never so little that each layout costs more than it lays out', 100, 1, 32_000],
  ])('hands over as much markup as the page lays out in about 35 ms; the last lot %s', (_name, held, layoutMs, next) => {
    const pace = new SlicePace()
    pace.laidOut(slowRoot(layoutMs), held)
    expect(pace.handOver).toBe(next)
    expect(pace.showDue(next - 1)).toBe(false)
    expect(pace.showDue(next)).toBe(true)
  })

  it('keeps a fixed hand-over', () => {
    const pace = new SlicePace(1, true, 500)
    pace.laidOut(slowRoot(400), 40_000)
    expect(pace.handOver).toBe(500)
  })
})

