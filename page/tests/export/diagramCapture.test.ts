import { afterEach, describe, expect, it, vi } from 'vitest'
import { captureElement, convertForeignObjectToText, inlineSvgStyles, inlineSvgStyleTags, rgbToHex, svgToPngDirect, tagDebug } from '../../src/utils/docx/diagramCapture'
import { forgetDrawingSizes, noteDrawingSizes } from '../../src/utils/preview/drawingSizes'

const libraryRender = vi.hoisted(() => vi.fn())
vi.mock('html2canvas', () => ({ default: libraryRender }))
// The window's turns, released by the test one at a time.
const turns = vi.hoisted(() => [] as Array<() => void>)
vi.mock('../../src/utils/workSlices', () => ({ nextTask: () => new Promise<void>((resolve) => turns.push(resolve)) }))

afterEach(() => {
  vi.restoreAllMocks()
})

function svgElement(tag: string, text?: string): SVGElement {
  const element = document.createElementNS('http://www.w3.org/2000/svg', tag) as SVGElement
  if (text !== undefined) element.textContent = text
  return element
}

describe('diagram capture', () => {
  it.each([
    ['rgb(255, 0, 16)', '#ff0010'],
    ['rgba(1,2,3,0.5)', '#010203'],
    ['  rgb(0, 0, 0)', '#000000'],
    ['#abcdef', '#333333'],
    ['red', '#333333'],
  ])('rgbToHex(%j) is %j', (colour, hex) => {
    expect(rgbToHex(colour)).toBe(hex)
  })

  it('names an element by its tag and first class', () => {
    const div = document.createElement('div')
    div.className = 'mermaid extra'
    expect(tagDebug(div)).toBe('DIV.mermaid')
    expect(tagDebug(document.createElement('section'))).toBe('SECTION')
  })

  it('writes style rules inline, skipping a selector it cannot use, and removes the style element', () => {
    const svg = svgElement('svg')
    svg.append(
      svgElement('style', '@media print { x } .node { fill: red; stroke: blue } ::-bogus(( { fill: green } text { font: a:b }'),
      Object.assign(svgElement('g'), { id: 'n' }),
      svgElement('text', 't'),
    )
    svg.querySelector('g')!.setAttribute('class', 'node')
    inlineSvgStyleTags(svg)
    expect(svg.querySelector('style')).toBeNull()
    const node = svg.querySelector('.node') as SVGElement
    expect(node.style.getPropertyValue('fill')).toBe('red')
    expect(node.style.getPropertyValue('stroke')).toBe('blue')
  })

  it('turns a foreign object into a text label one font size below its top', () => {
    const holder = document.createElement('div')
    holder.innerHTML = '<svg><foreignObject x="10" y="20" width="80"><div>Label</div></foreignObject><foreignObject><div> </div></foreignObject></svg>'
    const svg = holder.querySelector('svg')!
    convertForeignObjectToText(svg)
    const texts = svg.querySelectorAll('text')
    expect(svg.querySelector('foreignObject')).toBeNull()
    expect(texts).toHaveLength(1)
    expect([texts[0].getAttribute('x'), texts[0].getAttribute('y'), texts[0].getAttribute('width'), texts[0].textContent]).toEqual(['10', '34', '80', 'Label'])
    expect(texts[0].getAttribute('font-size')).toBe('14px')
  })

  it('captures one element at a time, so each time limit measures its own work', async () => {
    const order: string[] = []
    const pending: Array<() => void> = []
    vi.spyOn(HTMLCanvasElement.prototype, 'toBlob').mockImplementation(function (this: HTMLCanvasElement, done: BlobCallback) {
      order.push(`start ${this.id}`)
      pending.push(() => {
        order.push(`end ${this.id}`)
        done(new Blob([new Uint8Array([0x89, 0x50])]))
      })
    })
    const chart = (id: string) => {
      const element = document.createElement('div')
      element.className = 'chart-container'
      const canvas = document.createElement('canvas')
      canvas.id = id
      element.append(canvas)
      return element
    }
    const first = captureElement(chart('a'))
    const second = captureElement(chart('b'))
    await vi.waitFor(() => expect(pending).toHaveLength(1))
    expect(order).toEqual(['start a'])
    pending[0]()
    await first
    await vi.waitFor(() => expect(pending).toHaveLength(2))
    pending[1]()
    expect(await second).toMatchObject({ width: 300, height: 150, type: 'png' })
    expect(order).toEqual(['start a', 'end a', 'start b', 'end b'])
  })

  it('has the library copy only the diagram, what holds it and the style sheets, not the rest of the document', async () => {
    document.head.innerHTML = '<style id="sheet">p { color: red }</style>'
    document.body.innerHTML =
      '<main id="pane"><p id="before">text</p><div id="diagram" class="mermaid"><span id="inside">loading</span></div><pre id="after">code</pre></main>'
    const diagram = document.getElementById('diagram') as HTMLElement
    let leftOut: ((node: Element) => boolean) | undefined
    libraryRender.mockImplementation(async (_element: HTMLElement, options: { ignoreElements?: (node: Element) => boolean }) => {
      leftOut = options.ignoreElements
      return document.createElement('canvas')
    })
    vi.spyOn(HTMLCanvasElement.prototype, 'toBlob').mockImplementation((done: BlobCallback) => done(new Blob([new Uint8Array([0x89, 0x50])])))
    await captureElement(diagram)
    expect(libraryRender).toHaveBeenCalledWith(diagram, expect.objectContaining({ scale: 2 }))
    const copied = [document.head, ...['sheet', 'pane', 'diagram', 'inside'].map((id) => document.getElementById(id)!)].map((node) => leftOut?.(node))
    const skipped = ['before', 'after'].map((id) => leftOut?.(document.getElementById(id)!))
    expect({ copied, skipped }).toEqual({ copied: [false, false, false, false, false], skipped: [true, true] })
  })

  it("gives the window a turn between reading a drawing's size, copying its look and loading its picture", async () => {
    const svg = document.body.appendChild(svgElement('svg')) as SVGSVGElement
    svg.append(svgElement('text', 'label'))
    const steps: string[] = []
    vi.spyOn(svg, 'getBoundingClientRect').mockImplementation(() => {
      steps.push('size')
      return new DOMRect(0, 0, 120, 80)
    })
    const cloneNode = svg.cloneNode.bind(svg)
    vi.spyOn(svg, 'cloneNode').mockImplementation((deep) => {
      steps.push('look')
      return cloneNode(deep)
    })
    vi.spyOn(URL, 'createObjectURL').mockImplementation(() => {
      steps.push('picture')
      return 'blob:drawing'
    })
    const context = { scale: vi.fn(), fillRect: vi.fn(), drawImage: vi.fn(), fillStyle: '' }
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(context as unknown as CanvasRenderingContext2D)
    void svgToPngDirect(svg).catch(() => undefined)
    const seen = [[...steps]]
    for (let turn = 0; turn < 2; turn++) {
      await vi.waitFor(() => expect(turns).toHaveLength(1))
      turns.shift()!()
      await vi.waitFor(() => expect(turns.length === 1 || steps.includes('picture')).toBe(true))
      seen.push([...steps])
    }
    expect(seen).toEqual([['size'], ['size', 'look'], ['size', 'look', 'picture']])
  })

  it('draws a diagram at the size noted while its preview box was laid out, without reading its box again', async () => {
    const box = document.body.appendChild(document.createElement('div'))
    box.innerHTML = '<div class="mermaid"><svg viewBox="0 0 300 200"><rect width="300" height="200"></rect></svg></div>'
    const svg = box.querySelector('svg')!
    // laid out while noted; read later, the skipped box would give no size at all
    let laidOut = true
    const reads = vi.spyOn(svg, 'getBoundingClientRect').mockImplementation(() => (laidOut ? new DOMRect(0, 0, 150, 100) : new DOMRect()))
    noteDrawingSizes(box)
    laidOut = false
    const canvases: HTMLCanvasElement[] = []
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
      canvases.push(this)
      return { scale: vi.fn(), fillRect: vi.fn(), drawImage: vi.fn(), fillStyle: '' } as unknown as CanvasRenderingContext2D
    })
    const loading = vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:drawing')
    void svgToPngDirect(svg).catch(() => undefined)
    while (!loading.mock.calls.length) {
      await vi.waitFor(() => expect(turns.length > 0 || loading.mock.calls.length > 0).toBe(true))
      turns.shift()?.()
    }
    expect([reads.mock.calls.length, canvases[0].width, canvases[0].height]).toEqual([1, 300, 200])
    forgetDrawingSizes()
  })

  it.each([
    ['a drawing that carries its look inline: only the look its root takes from the page', false, ['svg'], ['svg']],
    ['a drawing with a style sheet: every element', true, ['style', 'g', 'text'], ['g', 'text']],
  ])('copies the displayed look of %s', (_, sheet, read, written) => {
    const holder = document.body.appendChild(document.createElement('div'))
    const svg = holder.appendChild(svgElement('svg'))
    if (sheet) svg.append(svgElement('style', 'text { fill: red }'))
    svg.append(svgElement('g'))
    svg.lastElementChild!.append(svgElement('text', 'label'))
    const seen: string[] = []
    vi.spyOn(window, 'getComputedStyle').mockImplementation((element) => {
      seen.push(element.tagName.toLowerCase())
      return { getPropertyValue: (name: string) => (name === 'color' ? 'rgb(1, 2, 3)' : '') } as CSSStyleDeclaration
    })
    const copy = inlineSvgStyles(holder.querySelector('svg')!)
    const coloured = [copy, ...copy.querySelectorAll('*')].filter((element) => (element as SVGElement).style.getPropertyValue('color') === 'rgb(1, 2, 3)')
    expect([seen, coloured.map((element) => element.tagName.toLowerCase())]).toEqual([read, written])
  })
})
