import { beforeEach, describe, expect, it, vi } from 'vitest'
import JSZip from 'jszip'
import { renderText, shownMarkup } from '../preview/harness'
import { shownBlocks } from '../../src/utils/preview/blockGroups'
import type { ImageData } from '../../src/utils/docx/picture'

vi.mock('mermaid', async () => ({ default: (await import('../preview/libraryMocks')).mermaid }))
vi.mock('echarts', async () => (await import('../preview/libraryMocks')).echarts)

const saved: { bytes: Uint8Array | null; answer: string | null } = { bytes: null, answer: '/out/doc.docx' }
vi.mock('../../src/utils/fileOperations', () => ({
  exportFile: vi.fn(async (_name: string, bytes: Uint8Array) => {
    if (saved.answer) saved.bytes = bytes
    return saved.answer
  }),
}))

const pictures = new Map<string, ImageData>()
vi.mock('../../src/utils/docx/images', async (original) => ({
  ...(await original<typeof import('../../src/utils/docx/images')>()),
  downloadImage: vi.fn(async (url: string) => {
    const picture = pictures.get(url)
    if (!picture) throw new Error(`no image at ${url}`)
    return picture
  }),
}))

// No layout here: a picture counts as hidden in the preview when the test says so.
vi.mock('../../src/utils/preview/shownPictures', async (original) => ({
  ...(await original<typeof import('../../src/utils/preview/shownPictures')>()),
  isHiddenPicture: (image: Element) => image.hasAttribute('data-test-hidden'),
}))

const captures = new Map<Element, ImageData>()
vi.mock('../../src/utils/docx/diagramCapture', async (original) => ({
  ...(await original<typeof import('../../src/utils/docx/diagramCapture')>()),
  captureElement: vi.fn(async (element: Element) => {
    const picture = captures.get(element)
    if (!picture) throw new Error('图表捕获失败（元素: DIV.mermaid）')
    return picture
  }),
}))

const { exportToDocxFromHtml, logLine, renderedBlocks } = await import('../../src/utils/docxExporter')

// A one-pixel PNG; its declared size is what the writer scales.
const PNG = Uint8Array.from(atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=='), (c) => c.charCodeAt(0))
const picture = (width: number, height: number): ImageData => ({ data: PNG, width, height, type: 'png' })

interface Exported {
  path: string | null
  xml: string
  numbering: string
  progress: Array<{ stage: string; percent: number; logs: string[] }>
  body: Document
}

async function exportElement(root: HTMLElement): Promise<Exported> {
  saved.bytes = null
  const progress: Exported['progress'] = []
  const path = await exportToDocxFromHtml(root, 'doc.docx', (p) => progress.push({ stage: p.stage, percent: p.percent, logs: p.logs ?? [] }))
  if (!saved.bytes) return { path, xml: '', numbering: '', progress, body: new DOMParser().parseFromString('<x/>', 'text/xml') as Document }
  const zip = await JSZip.loadAsync(saved.bytes)
  const xml = await zip.file('word/document.xml')!.async('string')
  const numbering = (await zip.file('word/numbering.xml')?.async('string')) ?? ''
  return { path, xml, numbering, progress, body: new DOMParser().parseFromString(xml, 'text/xml') as Document }
}

function element(html: string): HTMLElement {
  const root = document.createElement('div')
  root.innerHTML = html
  document.body.append(root)
  return root
}

/** The text of each body paragraph, with line breaks as "\n". */
function paragraphTexts(body: Document): string[] {
  return Array.from(body.getElementsByTagName('w:p')).map((p) => {
    let text = ''
    const walk = (node: Element) => {
      for (const child of Array.from(node.children)) {
        if (child.localName === 't') text += child.textContent
        else if (child.localName === 'br') text += '\n'
        else if (child.localName === 'drawing') text += '[picture]'
        else walk(child)
      }
    }
    walk(p)
    return text
  })
}

const attr = (node: Element | undefined, name: string) => node?.getAttribute(`w:${name}`) ?? null

beforeEach(() => {
  saved.answer = '/out/doc.docx'
  pictures.clear()
  captures.clear()
  document.body.innerHTML = ''
})

describe('runs and spaces', () => {
  it.each([
    ['a **b** c', 'a b c'],
    ['word *italic* and `code` end', 'word italic and code end'],
    ['x  \n**y**', 'x\ny'],
    ['a[link](http://e.org)b', 'alinkb'],
    ['one\ntwo', 'one two'],
    ['~~gone~~ kept', 'gone kept'],
  ])('%j reads %j', async (markdown, expected) => {
    const { root } = await renderText(markdown)
    const { body } = await exportElement(root)
    expect(paragraphTexts(body)).toEqual([expected])
  })

  it('keeps the formatting of each word', async () => {
    const { root } = await renderText('a **b** c')
    const { body } = await exportElement(root)
    const runs = Array.from(body.getElementsByTagName('w:r'))
    const bold = runs.filter((r) => r.getElementsByTagName('w:b').length > 0).map((r) => r.textContent)
    expect(bold).toEqual(['b'])
  })

  it('removes characters XML forbids', async () => {
    const root = element('<p>form\fescape\u001b[31mred\ud800lone</p><h2>ti\u0007tle</h2>')
    const { xml, body } = await exportElement(root)
    expect(xml).not.toMatch(/[\u0000-\u0008\u000b\u000c\u000e-\u001f]/)
    expect(paragraphTexts(body)).toEqual(['form escape[31mredlone', 'title'])
  })

  it('writes a formula once, as its source, in text and in table cells', async () => {
    const { root } = await renderText('Energy \\(E = mc^2\\) here\n\n| f |\n|---|\n| \\(x^2\\) |')
    const { body } = await exportElement(root)
    const texts = paragraphTexts(body)
    expect(texts[0]).toBe('Energy E = mc^2 here')
    expect(texts).toContain('x^2')
  })
})

describe('block rules', () => {
  it('writes headings with their styles and spacing', async () => {
    const { root } = await renderText('# One\n\n###### Six')
    const { body } = await exportElement(root)
    const styles = Array.from(body.getElementsByTagName('w:pStyle')).map((s) => attr(s, 'val'))
    expect(styles).toEqual(['Heading1', 'Heading6'])
    const spacing = Array.from(body.getElementsByTagName('w:spacing')).map((s) => [attr(s, 'before'), attr(s, 'after')])
    expect(spacing).toEqual([['300', '160'], ['120', '80']])
  })

  it('keeps blank lines inside code blocks and labels the language', async () => {
    const { root } = await renderText('```js\nlet a = 1\n\n  \nlet b = 2\n```')
    const { body } = await exportElement(root)
    expect(paragraphTexts(body)).toEqual(['JS', 'let a = 1\n\n  \nlet b = 2'])
  })

  it('writes a formula block once, as its source, without the code header', async () => {
    const { root } = await renderText('```math\n\\frac{a}{b}\n```')
    const { body } = await exportElement(root)
    expect(paragraphTexts(body)).toEqual(['\\frac{a}{b}'])
  })

  it('writes a code block without language as the code paragraph alone', async () => {
    const { root } = await renderText('```\nplain\n```')
    const { body } = await exportElement(root)
    expect(paragraphTexts(body)).toEqual(['plain'])
  })

  it('gives tables explicit column widths across the text width and a shaded header', async () => {
    const { root } = await renderText('| a | b | c |\n|---|---|---|\n| 1 | 2 |\n| 3 | 4 | 5 |')
    const { body } = await exportElement(root)
    const grid = Array.from(body.getElementsByTagName('w:gridCol')).map((g) => Number(attr(g, 'w')))
    expect(grid).toEqual([3008, 3008, 3008])
    const rows = Array.from(body.getElementsByTagName('w:tr'))
    expect(rows.map((r) => r.getElementsByTagName('w:tc').length)).toEqual([3, 3, 3])
    const fills = rows.map((r) => attr(r.getElementsByTagName('w:shd')[0], 'fill'))
    expect(fills).toEqual(['4472C4', 'F2F2F2', null])
    expect(paragraphTexts(body)).toEqual(['a', 'b', 'c', '1', '2', '', '3', '4', '5'])
  })

  it('writes a rule, a quote and a spoiler with its body, and skips the spreadsheet button', async () => {
    const { root } = await renderText('> quoted **text**\n>\n> second\n\n---\n\n::: spoiler\nhidden words\n:::\n\n| t |\n|---|\n| v |')
    const { body } = await exportElement(root)
    expect(paragraphTexts(body)).toEqual(['quoted text\nsecond', '', 'hidden words', 't', 'v'])
    expect(root.querySelector('.table-export-container')).not.toBeNull()
  })

  it('writes footnotes after the text', async () => {
    const { root } = await renderText('Text[^1] here.\n\n[^1]: The note.')
    const { body } = await exportElement(root)
    const texts = paragraphTexts(body)
    expect(texts[0]).toBe('Text[1] here.')
    expect(texts.some((text) => text.startsWith('The note.'))).toBe(true)
  })

  it('writes a details summary, then its body', async () => {
    const root = element('<details><summary>More</summary><p>inside</p></details>')
    const { body } = await exportElement(root)
    expect(paragraphTexts(body)).toEqual(['▸ More', 'inside'])
  })

  it('marks task list items with their box', async () => {
    const { root } = await renderText('- [x] done\n- [ ] open')
    const { body } = await exportElement(root)
    expect(paragraphTexts(body)).toEqual(['☑ done', '☐ open'])
  })
})

describe('lists', () => {
  /** For each list paragraph: [numId, ilvl, text]. */
  function listParagraphs(body: Document) {
    return Array.from(body.getElementsByTagName('w:p'))
      .filter((p) => p.getElementsByTagName('w:numPr').length)
      .map((p) => [
        attr(p.getElementsByTagName('w:numId')[0], 'val'),
        Number(attr(p.getElementsByTagName('w:ilvl')[0], 'val')),
        paragraphTexts(p.ownerDocument).length && p.textContent,
      ])
  }

  it('numbers each ordered list from its own start', async () => {
    const { root } = await renderText('1. a\n2. b\n3. c\n\ntext\n\n1. d\n2. e')
    const { body, numbering } = await exportElement(root)
    const items = listParagraphs(body)
    expect(items.map((i) => i[2])).toEqual(['a', 'b', 'c', 'd', 'e'])
    expect(items[0][0]).toBe(items[2][0])
    expect(items[3][0]).not.toBe(items[0][0])
    // each list's own instance starts at 1
    const nums = new DOMParser().parseFromString(numbering, 'text/xml')
    for (const id of [items[0][0], items[3][0]]) {
      const num = Array.from(nums.getElementsByTagName('w:num')).find((n) => attr(n, 'numId') === id)!
      expect(attr(num.getElementsByTagName('w:startOverride')[0], 'val')).toBe('1')
    }
  })

  it('honours a start number the list carries', async () => {
    const root = element('<ol start="7"><li>seven</li></ol>')
    const { numbering } = await exportElement(root)
    expect(numbering).toMatch(/w:startOverride w:val="7"/)
  })

  it('writes nested items once, each at its own level', async () => {
    const { root } = await renderText('1. top\n   - inner\n     1. deep\n2. next\n\n- b1\n  - b2')
    const { body } = await exportElement(root)
    const items = listParagraphs(body)
    expect(items.map((i) => [i[1], i[2]])).toEqual([[0, 'top'], [1, 'inner'], [2, 'deep'], [0, 'next'], [0, 'b1'], [1, 'b2']])
    expect(items[0][0]).toBe(items[3][0])
    expect(items[2][0]).not.toBe(items[0][0])
  })
})

describe('pictures', () => {
  const EMU = 9525
  const extents = (body: Document) =>
    Array.from(body.getElementsByTagName('wp:extent')).map((e) => [
      Number(e.getAttribute('cx')) / EMU,
      Number(e.getAttribute('cy')) / EMU,
    ])

  it.each([
    [900, 600, 450, 300],
    [200, 100, 200, 100],
    [400, 800, 200, 400],
  ])('an image of %i×%i is written at %i×%i', async (w, h, ew, eh) => {
    pictures.set('http://img/a.png', picture(w, h))
    const { body } = await exportElement(element('<p><img src="http://img/a.png" alt="a"></p>'))
    expect(extents(body)).toEqual([[ew, eh]])
  })

  it('writes nothing of a picture the preview hides, in a paragraph or on its own', async () => {
    pictures.set('http://img/a.png', picture(10, 10))
    const { body } = await exportElement(element('<p>before <img src="http://img/a.png" data-test-hidden> after</p><img src="http://img/a.png" data-test-hidden>'))
    expect(paragraphTexts(body)).toEqual(['before after'])
    expect(extents(body)).toEqual([])
  })

  it('keeps the text around an image in order', async () => {
    pictures.set('http://img/a.png', picture(10, 10))
    const { body } = await exportElement(element('<p>before <img src="http://img/a.png"> after</p>'))
    expect(paragraphTexts(body)).toEqual(['before [picture] after'])
  })

  it('writes an image that cannot be had as its alternative text in grey italics', async () => {
    const { body } = await exportElement(element('<p><img src="http://img/missing.png" alt="lost"></p>'))
    expect(paragraphTexts(body)).toEqual(['[图片: lost]'])
    expect(attr(body.getElementsByTagName('w:color')[0], 'val')).toBe('666666')
  })

  it('writes a diagram of 600×400 pixels at 500×333, centred, and logs it', async () => {
    const root = element('<div class="mermaid"><svg></svg></div><div class="mermaid"></div>')
    captures.set(root.children[0], picture(600, 400))
    const { body, progress } = await exportElement(root)
    expect(extents(body)).toEqual([[500, 333]])
    expect(paragraphTexts(body)).toEqual(['[picture]', '[Mermaid：渲染失败]'])
    const logs = progress[progress.length - 1].logs.map((line) => line.slice(11))
    expect(logs).toContain('Mermaid 渲染成功 (500x333)')
    expect(logs).toContain('发现 Mermaid 图表，已加入处理队列 (元素 2/2)')
    expect(logs.some((line) => line.startsWith('Mermaid 渲染失败: 图表捕获失败（元素: DIV.mermaid）'))).toBe(true)
  })

  it('writes only the diagram of a div holding a diagram and a chart', async () => {
    const root = element('<div><div class="chart-container"></div><div class="mermaid"></div></div>')
    captures.set(root.querySelector('.mermaid')!, picture(100, 100))
    const { body, progress } = await exportElement(root)
    expect(paragraphTexts(body)).toEqual(['[picture]'])
    expect(progress.at(-1)!.logs.some((l) => l.includes('发现嵌套 Mermaid 图表'))).toBe(true)
  })
})

describe('progress and outcome', () => {
  const PACKING = '正在生成 DOCX 文件…'
  /** The percentages reported, the packing's steps after its first left out; those must climb within 88 to 94. */
  function stagePercents(progress: Exported['progress']): number[] {
    const packing = progress.filter((p) => p.stage === PACKING).map((p) => p.percent)
    expect(packing[0]).toBe(88)
    expect(packing).toEqual([...packing].sort((a, b) => a - b))
    expect(Math.max(...packing)).toBeLessThanOrEqual(94)
    return progress.filter((p, i) => p.stage !== PACKING || progress[i - 1]?.stage !== PACKING).map((p) => p.percent)
  }

  it('reports the stages of an empty document', async () => {
    const { progress, path } = await exportElement(element(''))
    expect(path).toBe('/out/doc.docx')
    expect(stagePercents(progress)).toEqual([5, 60, 82, 88, 95, 100])
    expect(progress.at(-1)!.stage).toBe('导出完成！')
  })

  it('reports the first pass every fifth child and the tasks between 50 and 80', async () => {
    const root = element('<p>x</p>'.repeat(11) + '<div class="mermaid"></div><div class="mermaid"></div>')
    const { progress } = await exportElement(root)
    expect(stagePercents(progress)).toEqual([5, 5, 20, 36, 42, 50, 65, 80, 82, 88, 95, 100])
    expect(progress[5].stage).toBe('正在处理图片和图表…')
    expect(progress.at(-1)!.logs.map((l) => l.slice(11))).toEqual(
      expect.arrayContaining(['等待子任务 1/2 (元素 12)…', '子任务 1/2 完成', '等待子任务 2/2 (元素 13)…', '子任务 2/2 完成', '文档组装完成，共 13 个段落', '导出成功: doc.docx']),
    )
  })

  it('reports a cancelled save dialog as cancelled', async () => {
    saved.answer = null
    const { path, progress } = await exportElement(element('<p>x</p>'))
    expect(path).toBeNull()
    expect(progress.map((p) => p.stage)).not.toContain('导出完成！')
    expect(progress.at(-1)!.percent).toBe(95)
    expect(progress.at(-1)!.logs.some((l) => l.includes('导出成功'))).toBe(false)
  })

  it('writes log lines with the time on the 24-hour clock', () => {
    expect(logLine('m', new Date(2026, 0, 1, 14, 3, 7))).toBe('[14:03:07] m')
    expect(logLine('m', new Date(2026, 0, 1, 0, 0, 9))).toBe('[00:00:09] m')
  })

  it('writes the body style with its line rule, so pictures are never clipped to a line', async () => {
    saved.bytes = null
    await exportToDocxFromHtml(element('<p>x</p>'), 'doc.docx')
    const styles = await (await JSZip.loadAsync(saved.bytes!)).file('word/styles.xml')!.async('string')
    const normal = /<w:style w:type="paragraph" w:styleId="Normal"[^]*?<\/w:style>/.exec(styles)![0]
    expect(normal).toMatch(/<w:spacing (?=[^>]*w:line="360")(?=[^>]*w:lineRule="auto")(?=[^>]*w:after="80")/)
    expect(normal).toMatch(/w:ascii="Microsoft YaHei"/)
  })

  it('writes an A4 page with one-inch margins', async () => {
    const { body } = await exportElement(element('<p>x</p>'))
    const size = body.getElementsByTagName('w:pgSz')[0]
    expect([attr(size, 'w'), attr(size, 'h')]).toEqual(['11906', '16838'])
    const margin = body.getElementsByTagName('w:pgMar')[0]
    expect(['top', 'right', 'bottom', 'left'].map((side) => attr(margin, side))).toEqual(['1440', '1440', '1440', '1440'])
  })
})

describe('as the preview shows it', () => {
  it.each([
    ['use\u00a0`ErrorPrototypeToString`\u00a0from\u00a0`primordials` object', 'use\u00a0ErrorPrototypeToString\u00a0from\u00a0primordials object'],
    ['a\u00a0**bold**\u00a0b', 'a\u00a0bold\u00a0b'],
    ['see\u00a0[the page](https://e.org)\u00a0now', 'see\u00a0the page\u00a0now'],
    ['x\u3000*y* \u00a0 z', 'x\u3000y\u00a0z'],
  ])('keeps the blank of %j between runs', async (markdown, expected) => {
    const { root } = await renderText(markdown)
    const { body } = await exportElement(root)
    // link text sits in a hyperlink, which the helper reads like any run
    expect(paragraphTexts(body)).toEqual([expected])
  })

  it('writes a code block inside a list item as a code block at the item\'s level, after its text', async () => {
    const { root } = await renderText('1. item text\n\n   ```js\n   let a = 1\n   ```\n\n   after the code\n2. next\n   - inner\n\n     ```\n     deep()\n     ```')
    const { body } = await exportElement(root)
    expect(paragraphTexts(body)).toEqual(['item text', 'JS', 'let a = 1', 'after the code', 'next', 'inner', 'deep()'])
    const paragraphs = Array.from(body.getElementsByTagName('w:p'))
    const indentOf = (p: Element) => Number(attr(p.getElementsByTagName('w:ind')[0], 'left'))
    const numbered = (p: Element) => p.getElementsByTagName('w:numPr').length > 0
    expect(paragraphs.map(numbered)).toEqual([true, false, false, false, true, true, false])
    expect(paragraphs[2].getElementsByTagName('w:pBdr').length).toBe(1)
    expect(paragraphs[2].getElementsByTagName('w:rFonts')[0].getAttribute('w:ascii')).toBe('Consolas')
    expect([indentOf(paragraphs[1]), indentOf(paragraphs[2]), indentOf(paragraphs[3]), indentOf(paragraphs[6])]).toEqual([780, 780, 720, 1500])
  })

  it('keeps neighbouring tables and code boxes apart', async () => {
    const { root } = await renderText('| a |\n|---|\n| 1 |\n\n| b |\n|---|\n| 2 |\n\n```\none\n```\n\n```\ntwo\n```\n\n```js\nthree\n```')
    const { body } = await exportElement(root)
    const kinds = Array.from(body.getElementsByTagName('w:body')[0].children).map((node) =>
      node.localName === 'tbl' ? 'table' : node.localName === 'p' ? (node.textContent ? node.textContent : 'empty') : node.localName,
    )
    expect(kinds).toEqual(['table', 'empty', 'table', 'one', 'empty', 'two', 'empty', 'JS', 'three', 'sectPr'])
  })

  it('shares the width by content, so a long word gets the room it needs', async () => {
    const header = Array.from({ length: 13 }, (_, i) => (i === 4 ? 'generateKey' : `c${i}`))
    const { root } = await renderText(`| ${header.join(' | ')} |\n|${'---|'.repeat(13)}\n| ${header.map(() => 'x').join(' | ')} |`)
    const { body } = await exportElement(root)
    const grid = Array.from(body.getElementsByTagName('w:gridCol')).map((g) => Number(attr(g, 'w')))
    expect(grid).toHaveLength(13)
    expect(grid.reduce((a, b) => a + b, 0)).toBeLessThanOrEqual(9026)
    // eleven letters of 12 pt bold need about 1,650 twips with the cell's margins
    expect(grid[4]).toBeGreaterThanOrEqual(1650)
    expect(Math.max(...grid.filter((_, i) => i !== 4))).toBeLessThan(grid[4] / 2)
    const cellWidths = Array.from(body.getElementsByTagName('w:tcW')).slice(0, 13).map((w) => Number(attr(w, 'w')))
    expect(cellWidths).toEqual(grid)
  })

  it('writes a diagram that shows its error box as the box\'s title and message, never its closed source', async () => {
    const { errorBox, sourceDetails } = await import('../../src/utils/preview/errorBox')
    const root = element('<div class="mermaid"></div><div class="chart-container"></div><p>after</p>')
    const box = errorBox('⚠️ Mermaid 语法错误', 'Parse error on line 3:\n---^')
    box.append(sourceDetails('查看 Mermaid 代码', 'graph TD\n  A -->'))
    root.children[0].append(box)
    const chartBox = document.createElement('div')
    chartBox.textContent = 'ECharts 配置错误'
    root.children[1].append(chartBox)
    const { body, xml } = await exportElement(root)
    expect(paragraphTexts(body)).toEqual(['⚠️ Mermaid 语法错误', 'Parse error on line 3:\n---^', 'ECharts 配置错误', 'after'])
    expect(xml).not.toContain('查看 Mermaid 代码')
    expect(xml).not.toContain('<w:drawing>')
  })
})

describe('a preview that groups its blocks', () => {
  it('is written as the same blocks side by side would be', async () => {
    const { root } = await renderText(Array.from({ length: 400 }, (_, i) => (i % 50 === 0 ? `## Part ${i}\n\n` : '') + `Words of paragraph ${i}, *some* in \`code\`.\n\n- item ${i}\n`).join('\n'))
    expect(root.childElementCount).toBeLessThan(shownBlocks(root).length / 10)
    const grouped = await exportElement(root)
    const flat = await exportElement(element(shownMarkup(root)))
    expect(paragraphTexts(grouped.body)).toEqual(paragraphTexts(flat.body))
    expect(paragraphTexts(grouped.body)).toContain('Words of paragraph 399, some in code.')
    expect(grouped.xml).toBe(flat.xml)
  })
})

describe('sharing the thread', () => {
  it('hands the thread back between the blocks of the first pass, the items of a list and the tasks', async () => {
    const root = element('<p>a</p><h2>b</h2><ul><li>c</li><li>d<ol><li>e</li></ol></li><li>f</li></ul><div class="mermaid"></div><div class="mermaid"></div>')
    const pause = vi.fn(async () => undefined)
    const blocks = await renderedBlocks(root, () => undefined, () => undefined, pause)
    expect(pause).toHaveBeenCalledTimes(5 + 3 + 2)
    expect(blocks).toHaveLength(2 + 4 + 2)
  })

  it('lets a task of the window run while a long document is walked', async () => {
    const root = element('<p>some words in a paragraph</p>'.repeat(300))
    let ranBetween = false
    const exported = exportElement(root)
    const channel = new MessageChannel()
    channel.port1.onmessage = () => {
      ranBetween = saved.bytes === null
      channel.port1.close()
    }
    channel.port2.postMessage(null)
    const { body } = await exported
    expect(ranBetween).toBe(true)
    expect(paragraphTexts(body)).toHaveLength(300)
  }, 20000)
})
