import '../preview/pageEnvironment'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { buildHtmlPage, encodePage, exportToHtml, generateToc, inlineScript, inlineStyle, nextBatchSize, pageTitle, STEP_MARK, takeBatch } from '../../src/utils/htmlExporter'
import { contentSanitizer, copyContent, copyContentInSteps, giveHeadingsIds, outlineEntries, sanitizeContent, embedPictures, MAX_INLINE_IMAGE_BYTES } from '../../src/utils/htmlExport/pageContent'
import katex from 'katex'
import { renderText, shownMarkup } from '../preview/harness'
import { shownBlocks, shownNodes } from '../../src/utils/preview/blockGroups'
import { embedFonts, type PageLibraries } from '../../src/utils/htmlExport/pageLibraries'

const shell = vi.hoisted(() => ({
  save: vi.fn(async (_options: unknown): Promise<string | null> => null),
  writeFile: vi.fn(async (_path: string, _bytes: Uint8Array) => {}),
}))
vi.mock('../../src/shell', async (importOriginal) => ({ ...(await importOriginal<object>()), ...shell }))
vi.mock('../../src/utils/htmlExport/pageLibraries', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  loadPageLibraries: async () => LIBRARIES,
}))

const LIBRARIES: PageLibraries = {
  katexCss: '/*katex-css*/',
  githubCss: '/*github-css*/',
  katexJs: '/*katex-js*/',
  mermaidJs: 'var s = "</script><script>alert(1)</script>"',
  echartsJs: '/*echarts-js*/',
  highlightJs: '/*highlight-js*/',
}

function element(html: string): HTMLElement {
  const div = document.createElement('div')
  div.className = 'preview-container'
  div.innerHTML = html
  document.body.append(div)
  return div
}

afterEach(() => {
  document.body.replaceChildren()
  vi.restoreAllMocks()
})

describe('outline', () => {
  it.each([
    ['levels 2 and 3 only', [2, 3, 2], ['toc-level-1', 'toc-level-2', 'toc-level-1']],
    ['level 1 to 6', [1, 6, 3], ['toc-level-1', 'toc-level-6', 'toc-level-3']],
    ['one level 4', [4], ['toc-level-1']],
  ])('%s', (_name, levels, classes) => {
    const toc = generateToc(levels.map((level, i) => ({ id: `heading-${i}`, level, title: `T${i}` })))
    const found = new DOMParser().parseFromString(toc, 'text/html')
    expect([...found.querySelectorAll('.toc li')].map((li) => li.className)).toEqual(classes)
    expect([...found.querySelectorAll('.toc li a')].map((a) => a.getAttribute('href'))).toEqual(levels.map((_, i) => `#heading-${i}`))
    expect(found.querySelector('.toc-header h2')?.textContent).toBe('目录')
    expect(found.querySelector('.toc-header .toc-toggle')?.textContent).toBe('▼')
  })

  it('is empty without headings', () => {
    expect(generateToc([])).toBe('')
  })

  it('escapes titles and ids', () => {
    const toc = generateToc([{ id: 'a"b', level: 1, title: 'Fish & <Chips>' }])
    expect(toc).toContain('href="#a&quot;b"')
    expect(toc).toContain('>Fish &amp; &lt;Chips&gt;</a>')
  })

  it('takes the headings with text, in order, trimmed', () => {
    const root = element('<h2 id="heading-0"> One </h2><p>x</p><h3 id="heading-1">  </h3><h6 id="heading-2">Six</h6>')
    expect(outlineEntries(root)).toEqual([
      { id: 'heading-0', level: 2, title: 'One' },
      { id: 'heading-2', level: 6, title: 'Six' },
    ])
  })
})

describe('page title', () => {
  it.each([
    ['notes.HTM', 'notes'],
    ['notes.md.html', 'notes.md'],
    ['notes.Html', 'notes'],
    ['document.html', 'document'],
    ['README', 'README'],
    ['page.xhtml', 'page.xhtml'],
  ])('%s gives %s', (name, title) => {
    expect(pageTitle(name)).toBe(title)
  })

  it('is escaped in the page', () => {
    const page = buildHtmlPage({ title: 'a & <b>', toc: '', content: '', libraries: LIBRARIES, script: '' })
    expect(page).toContain('<title>a &amp; &lt;b&gt;</title>')
  })
})

describe('inlined text', () => {
  it.each([
    ['x = "</script>"', 'x = "\\x3C/script>"'],
    ['x = "</SCRIPT >"', 'x = "\\x3C/SCRIPT >"'],
    ['x = "<!--<script>"', 'x = "\\x3C!--\\x3Cscript>"'],
    ['a < b', 'a < b'],
  ])('script %s', (text, expected) => {
    expect(inlineScript(text)).toBe(expected)
  })

  it('keeps a library that holds "</script" in its own script element', () => {
    const page = buildHtmlPage({ title: 't', toc: '', content: '<p>body</p>', libraries: LIBRARIES, script: 'var page = 1' })
    const parsed = new DOMParser().parseFromString(page, 'text/html')
    const scripts = [...parsed.querySelectorAll('script')].map((s) => s.textContent)
    expect(scripts).toHaveLength(5)
    expect(scripts[1]).toContain('alert(1)')
    expect(scripts[4]).toBe('var page = 1')
    expect(new Function(`${scripts[1]}; return s`)()).toBe('</script><script>alert(1)</script>')
  })

  it('escapes "</script" and "<!--" in a long library written in pieces, wherever the pieces end', () => {
    const filler = 'x'.repeat((1 << 18) - 3)
    const js = `var s = "${filler}</script><!--${filler}</SCRIPT>" + "${filler}<!--"`
    const page = buildHtmlPage({ title: 't', toc: '', content: '<p>body</p>', libraries: { ...LIBRARIES, mermaidJs: js }, script: '' })
    const parsed = new DOMParser().parseFromString(page, 'text/html')
    const scripts = [...parsed.querySelectorAll('script')].map((s) => s.textContent)
    expect(scripts).toHaveLength(5)
    expect(scripts[1]).toBe(inlineScript(js))
  })

  it('keeps a style sheet that holds "</style" in its own style element', () => {
    expect(inlineStyle('a{content:"</style><script>"}')).toBe('a{content:"<\\/style><script>"}')
  })

  it('puts the parts in the order of the page', () => {
    const page = buildHtmlPage({ title: 't', toc: '<nav class="toc"></nav>', content: '<p>body</p>', libraries: LIBRARIES, script: '/*page*/' })
    const order = ['katex-css', 'github-css', '.container {', 'class="container"', 'class="toc"', '<p>body</p>', 'katex-js', 'alert(1)', 'echarts-js', 'highlight-js', '/*page*/']
    const at = order.map((mark) => page.indexOf(mark))
    expect(at.every((n) => n >= 0)).toBe(true)
    expect([...at].sort((a, b) => a - b)).toEqual(at)
    expect(page.startsWith('<!DOCTYPE html>\n<html lang="zh-CN">')).toBe(true)
  })
})

describe('content', () => {
  const MIXED =
    '<h1>Title</h1><p>one <img src="app://x/a.png"></p><div class="mermaid">graph TD; A--&gt;B</div>' +
    '<div class="chart-container"><canvas></canvas></div><table><tr><td>1</td></tr></table>' +
    '<div class="table-export-container"><button>导出 Excel</button></div><h2>Part <em>two</em></h2>text'

  it('copies in steps exactly what a copy at once holds, with the outline of the same moment', async () => {
    const root = element(MIXED)
    const option = (area: Element) => (area.querySelector('canvas') ? { series: [1] } : undefined)
    const steps: number[] = []
    const taken = await copyContentInSteps(root, option, async () => void steps.push(1), () => 'hidden')
    expect(taken.copy.outerHTML).toBe(copyContent(root, option, () => 'hidden').outerHTML)
    expect(taken.entries).toEqual(outlineEntries(root))
    expect(steps.length).toBe(root.childNodes.length)
  })

  it('starts the copy again when the preview changes under it, so no step of an old render is mixed in', async () => {
    const root = element('<p>old one</p><p>old two</p><p>old three</p>')
    let renders = 0
    const renderDuringFirstCopy = async () => {
      if (renders++ === 0) root.innerHTML = '<p>new one</p><h2>new two</h2>'
    }
    const taken = await copyContentInSteps(root, () => undefined, renderDuringFirstCopy)
    expect(taken.copy.innerHTML).toBe('<p>new one</p><h2>new two</h2>')
    expect(taken.entries.map((entry) => entry.title)).toEqual(['new two'])
  })

  it('carries each drawn chart as a chart block holding its option as JSON', () => {
    const root = element(
      '<div class="chart-container" id="chart-0"><canvas></canvas></div>' +
        '<div class="chart-container" id="chart-1"><div style="color: red">ECharts 配置错误</div></div>',
    )
    const options = new Map<Element, unknown>([[root.children[0], { title: { text: '</script><b>x</b>' }, series: [] }]])
    const copy = copyContent(root, (area) => options.get(area))
    const code = copy.querySelector('pre > code.language-chart')
    expect(JSON.parse(code!.textContent!)).toEqual({ title: { text: '</script><b>x</b>' }, series: [] })
    expect(copy.querySelectorAll('div.chart-container')).toHaveLength(1)
    expect(copy.querySelector('div.chart-container')?.textContent).toBe('ECharts 配置错误')
    expect(sanitizeContent(copy)).toContain('&lt;/script&gt;&lt;b&gt;x&lt;/b&gt;')
    // the preview itself is not changed
    expect(root.querySelectorAll('div.chart-container')).toHaveLength(2)
  })

  it('writes a diagram still being drawn in code form and keeps drawn ones and error boxes', () => {
    const root = element(
      '<div class="mermaid" id="mermaid-0">graph TD; A--&gt;B</div>' +
        '<div class="mermaid" id="mermaid-1"><svg><g></g></svg></div>' +
        '<div class="mermaid" id="mermaid-2"><div>⚠️ Mermaid 语法错误</div></div>',
    )
    const copy = copyContent(root, () => undefined)
    expect(copy.querySelector('pre > code.language-mermaid')?.textContent).toBe('graph TD; A-->B')
    expect(copy.querySelectorAll('div.mermaid')).toHaveLength(2)
  })

  it('leaves the spreadsheet buttons out', () => {
    const root = element('<table><tr><td>1</td></tr></table><div class="table-export-container"><button class="export-excel-btn">导出 Excel</button></div>')
    const html = sanitizeContent(copyContent(root, () => undefined))
    expect(html).toContain('<table>')
    expect(html).not.toContain('导出 Excel')
  })

  it('keeps the copy buttons with their one handler and drops every other handler', () => {
    const html = sanitizeContent(
      copyContent(
        element(
          '<div class="code-block-wrapper"><div class="code-header"><button class="code-copy-btn" onclick="copyCode(this)">📋 复制</button></div><pre><code>x</code></pre></div>' +
            '<button class="code-copy-btn" onclick="alert(1)">b</button>',
        ),
        () => undefined,
      ),
    )
    expect(html).toContain('onclick="copyCode(this)"')
    expect(html).not.toContain('alert')
  })
})

describe('a preview that groups its blocks', () => {
  it('is copied as the same blocks side by side, a block a step', async () => {
    const { root } = await renderText(Array.from({ length: 400 }, (_, i) => (i % 50 === 0 ? `## Part ${i}\n\n` : '') + `Words of paragraph ${i}, *some* in \`code\`.\n\n- item ${i}\n`).join('\n'))
    expect(root.childElementCount).toBeLessThan(shownBlocks(root).length / 10)
    const flat = element(shownMarkup(root))
    expect(copyContent(root, () => undefined).innerHTML).toBe(copyContent(flat, () => undefined).innerHTML)
    const steps: number[] = []
    const taken = await copyContentInSteps(root, () => undefined, async () => void steps.push(1))
    expect(taken.copy.innerHTML).toBe(copyContent(flat, () => undefined).innerHTML)
    expect(steps.length).toBe(flat.childNodes.length)
  })

  it('is copied in steps while the preview notes its boxes\' heights, which changes nothing shown', async () => {
    const { root } = await renderText(Array.from({ length: 400 }, (_, i) => `Paragraph ${i}.`).join('\n\n'))
    const boxes = [...root.querySelectorAll<HTMLElement>('.block-group')]
    let step = 0
    const taken = await copyContentInSteps(root, () => undefined, async () => {
      boxes[step++ % boxes.length].style.contentVisibility = step % 2 ? 'visible' : 'auto'
    })
    expect(step).toBe(shownNodes(root).length)
    expect(taken.copy.innerHTML).toBe(copyContent(root, () => undefined).innerHTML)
  })
})

describe('what the page loads', () => {
  // Each case: the document's markup and a text that must not be left in the page.
  it.each([
    ['a style element', '<style>img[src^="data:"] { background: url(http://127.0.0.1/leak) }</style><p>x</p>', '/leak'],
    ['an escaped address in a style element', '<style>p { background: u\\72l(http://127.0.0.1/escaped) }</style>', '/escaped'],
    ['an import', '<style>@import "http://127.0.0.1/import.css";</style>', 'import.css'],
    ['a font', '<style>@font-face { font-family: f; src: url(http://127.0.0.1/font.woff) }</style>', 'font.woff'],
    ['image-set in a style attribute', '<p style="background-image: image-set(\'http://127.0.0.1/set.png\' 1x)">x</p>', 'set.png'],
    ['-webkit-image-set', '<p style="background: -webkit-image-set(\'http://127.0.0.1/wset.png\' 1x)">x</p>', 'wset.png'],
    ['cross-fade', '<p style="background: cross-fade(\'http://127.0.0.1/fade.png\', red 50%)">x</p>', 'fade.png'],
    ['srcset', '<img src="data:image/png;base64,AAAA" srcset="http://127.0.0.1/srcset.png 2x">', 'srcset.png'],
    ['a source of a picture', '<picture><source srcset="http://127.0.0.1/source.png"><img src="data:image/png;base64,AAAA"></picture>', 'source.png'],
    ['a poster', '<video poster="http://127.0.0.1/poster.png"></video>', 'poster.png'],
    ['a video', '<video src="http://127.0.0.1/video.mp4"></video>', 'video.mp4'],
    ['a sound', '<audio src="http://127.0.0.1/audio.mp3"></audio>', 'audio.mp3'],
    ['an svg image', '<svg><image href="http://127.0.0.1/svg-image.png"></image></svg>', 'svg-image.png'],
    ['an svg image by xlink', '<svg><image xlink:href="http://127.0.0.1/xlink.png"></image></svg>', 'xlink.png'],
    ['an svg filter image', '<svg><filter><feImage href="http://127.0.0.1/feimage.png"></feImage></filter></svg>', 'feimage.png'],
    ['an svg use of another file', '<svg><use href="http://127.0.0.1/use.svg#a"></use></svg>', 'use.svg'],
    ['an svg fill from another file', '<svg><rect fill="url(http://127.0.0.1/fill.svg#p)"></rect></svg>', 'fill.svg'],
    ['a picture button', '<input type="image" src="http://127.0.0.1/input.png">', 'input.png'],
    ['a table background', '<table background="http://127.0.0.1/table.png"><tr><td>x</td></tr></table>', 'table.png'],
  ])('%s loads nothing', (_name, html, left) => {
    const page = sanitizeContent(copyContent(element(html), () => undefined, () => 'shown'))
    expect(page).not.toContain(left)
  })

  it('keeps what loads nothing: pictures, links and quiet styles', () => {
    const html = '<p style="color: red">x</p><img src="https://example.com/web.png"><a href="https://example.com/">l</a><a href="#x">in</a>'
    const page = sanitizeContent(copyContent(element(html), () => undefined, () => 'shown'))
    for (const kept of ['style="color: red"', 'src="https://example.com/web.png"', 'href="https://example.com/"', 'href="#x"']) {
      expect(page).toContain(kept)
    }
  })
})

describe('pictures of the copy', () => {
  it.each([
    ['shown', 'data:image/png;base64,AAAA'],
    ['hidden', null],
    ['not-loaded', 'pictures/a.png'],
  ] as const)('a picture %s in the preview gets %s', (state, src) => {
    const root = element('<img src="data:image/png;base64,AAAA" srcset="data:image/png;base64,BBBB 2x" data-document-src="pictures/a.png">')
    const image = copyContent(root, () => undefined, () => state).querySelector('img')!
    expect(image.getAttribute('src')).toBe(src)
    expect(image.hasAttribute('srcset')).toBe(state === 'shown')
  })

  it('a picture deep inside a block is judged too, as are the tables and buttons beside it', () => {
    const root = element(
      '<blockquote><ul><li><p><img src="data:image/png;base64,AAAA"></p></li></ul><table><tr><td>1</td></tr></table>' +
        '<div class="table-export-container"><button>导出 Excel</button></div></blockquote><p>plain</p>',
    )
    const copy = copyContent(root, () => undefined, () => 'hidden')
    expect(copy.querySelector('img')!.hasAttribute('src')).toBe(false)
    expect(copy.querySelector('.table-scroll > table')).not.toBeNull()
    expect(copy.querySelector('.table-export-container')).toBeNull()
    expect(copy.lastElementChild!.outerHTML).toBe('<p>plain</p>')
  })

  it('a picture not loaded that came by the program\'s own route keeps no address', () => {
    const root = element('<img src="/__local_image__?path=%2Fhome%2Fu%2Fa.png">')
    expect(copyContent(root, () => undefined, () => 'not-loaded').querySelector('img')!.hasAttribute('src')).toBe(false)
  })
})

describe('outline of the page', () => {
  it('lists a heading with a formula by its TeX source', () => {
    const formula = document.createElement('span')
    katex.render('E=mc^2', formula, { throwOnError: false })
    const root = element('<h2 id="heading-0">Energy </h2>')
    root.firstElementChild!.append(...formula.childNodes, ' title')
    expect(outlineEntries(root)).toEqual([{ id: 'heading-0', level: 2, title: 'Energy E=mc^2 title' }])
  })

  it('gives every heading without an id one that its outline entry links to', () => {
    const root = element('<h1 id="outline-heading-0">A</h1><h2>B</h2><h2></h2><h3>C</h3>')
    const copy = copyContent(root, () => undefined)
    const entries = giveHeadingsIds(copy, outlineEntries(root))
    expect(entries.map((entry) => entry.id)).toEqual(['outline-heading-0', 'outline-heading-1', 'outline-heading-2'])
    expect(entries.map((entry) => copy.querySelector(`[id="${entry.id}"]`)?.textContent)).toEqual(['A', 'B', 'C'])
  })
})

describe('pictures written in', () => {
  const local = (name: string) => new URL(name, location.href).href

  it('are written in as data addresses up to the size cap, from disk and from the web', async () => {
    const small = new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10])
    vi.spyOn(globalThis, 'fetch').mockImplementation(async (input) => {
      const address = String(input)
      if (address.endsWith('small.png')) return new Response(small, { headers: { 'content-type': 'image/png' } })
      if (address.endsWith('big.png')) return new Response(new Uint8Array(MAX_INLINE_IMAGE_BYTES + 1), { headers: { 'content-type': 'image/png' } })
      if (address.endsWith('page.html')) return new Response('<p>x</p>', { headers: { 'content-type': 'text/html' } })
      if (address.endsWith('web.png')) return new Response(small, { headers: { 'content-type': 'image/png' } })
      return new Response('', { status: 404 })
    })
    const root = element(
      `<img src="${local('small.png')}"><img src="${local('big.png')}" data-document-src="img/big.png"><img src="${local('page.html')}" data-document-src="page.html">` +
        `<img src="${local('missing.png')}" data-document-src="/pictures/missing.png"><img src="https://example.com/web.png">` +
        `<img src="https://example.com/gone.png"><img src="data:image/png;base64,AAAA">`,
    )
    const copy = copyContent(root, () => undefined, () => 'shown')
    await embedPictures(copy)
    // One that cannot be written in keeps the address the document gave, never the program's own.
    expect([...copy.querySelectorAll('img')].map((image) => image.getAttribute('src'))).toEqual([
      'data:image/png;base64,iVBORw0KGgo=',
      'img/big.png',
      'page.html',
      '/pictures/missing.png',
      'data:image/png;base64,iVBORw0KGgo=',
      'https://example.com/gone.png',
      'data:image/png;base64,AAAA',
    ])
    expect(vi.mocked(fetch).mock.calls.map(([input]) => String(input)).sort()).toEqual(
      [local('big.png'), local('missing.png'), local('page.html'), local('small.png'), 'https://example.com/web.png', 'https://example.com/gone.png'].sort(),
    )
  })
})

describe('pictures written in, a few at a time', () => {
  it('start their fetches with the window getting its turn between them', async () => {
    const steps: string[] = []
    vi.spyOn(globalThis, 'fetch').mockImplementation(async (input) => {
      steps.push(`fetch ${String(input).split('/').pop()}`)
      return new Response('', { status: 404 })
    })
    const root = element(['a', 'b', 'c'].map((name) => `<img src="${new URL(`${name}.png`, location.href).href}">`).join(''))
    const copy = copyContent(root, () => undefined, () => 'shown')
    await embedPictures(copy, async () => void steps.push('turn'))
    expect(steps).toEqual(['fetch a.png', 'turn', 'fetch b.png', 'turn', 'fetch c.png', 'turn'])
  })
})

describe('KaTeX fonts', () => {
  const css =
    '@font-face{font-family:KaTeX_AMS;src:url(fonts/KaTeX_AMS-Regular.woff2) format("woff2"),url(fonts/KaTeX_AMS-Regular.woff) format("woff"),url(fonts/KaTeX_AMS-Regular.ttf) format("truetype")}' +
    '@font-face{font-family:KaTeX_X;src:url(fonts/KaTeX_X.woff2) format("woff2")}.katex{font:normal 1.21em KaTeX_Main}'

  it('are written into the style sheet, and no font points at a folder', () => {
    const out = embedFonts(css, { 'KaTeX_AMS-Regular.woff2': 'QUJD' })
    expect(out).toContain('@font-face{font-family:KaTeX_AMS;src:url(data:font/woff2;base64,QUJD) format("woff2")}')
    expect(out).toContain('@font-face{font-family:KaTeX_X;}')
    expect(out).not.toContain('fonts/')
    expect(out).toContain('.katex{font:normal 1.21em KaTeX_Main}')
  })
})

describe('one sanitiser for the blocks of an export', () => {
  const BLOCKS = [
    '<p onclick="alert(1)">handler</p>',
    '<div class="code-block-wrapper"><div class="code-header"><button class="code-copy-btn" onclick="copyCode(this)">📋 复制</button></div><pre><code>x</code></pre></div>',
    '<style>p { background: url(http://127.0.0.1/leak) }</style>',
    '<form action="#"><input name="a"></form>',
    '<svg><text dominant-baseline="middle">t</text></svg>',
    '<div><p onclick="alert(2)">again</p></div>',
  ]

  it('keeps its rules on every block, as a sanitiser of one block does', () => {
    const sanitize = contentSanitizer()
    for (const html of BLOCKS) {
      const copy = copyContent(element(html), () => undefined)
      expect(sanitize(copy)).toBe(sanitizeContent(copy))
    }
  })

  it('drops forms, handlers and loading styles and keeps the copy handler on later blocks too', () => {
    const sanitize = contentSanitizer()
    const pages = BLOCKS.map((html) => sanitize(copyContent(element(html), () => undefined)))
    expect(pages.join('')).not.toMatch(/<form|alert|\/leak/)
    expect(pages[1]).toContain('onclick="copyCode(this)"')
    expect(pages[4]).toContain('dominant-baseline="middle"')
  })
})

describe('blocks per call of the sanitiser', () => {
  // Each case: children in the last call, its milliseconds, children in the next.
  it.each([
    [1, 0.5, 2],
    [8, 4, 8],
    [64, 2, 128],
    [100, 200, 50],
    [3, 1000, 1],
    [1, 80, 1],
  ])('after %i children in %f ms, %i', (count, spent, next) => {
    expect(nextBatchSize(count, spent)).toBe(next)
  })
})

describe('sanitiser batches', () => {
  it('are cut by the weight of their elements, a heavy block alone', () => {
    const copy = element('<p>a</p><p>b</p><svg>' + '<g></g>'.repeat(49) + '</svg><p>c</p><p>d</p>')
    const batches: Array<[string[], number]> = []
    for (const budget of [3, 3, 3]) {
      const holder = document.createElement('div')
      const taken = takeBatch(copy, holder, budget)
      batches.push([[...holder.children].map((child) => child.tagName.toLowerCase()), taken])
    }
    expect(batches).toEqual([[['p', 'p'], 2], [['svg'], 50], [['p', 'p'], 2]])
  })
})

describe('the page\'s bytes', () => {
  // Each case: what the pieces are, and the pieces.
  it.each([
    ['none', []],
    ['one empty', ['']],
    ['one', ['<p>a</p>']],
    ['several, of one, two, three and four bytes a character, one long', ['<h1>目录</h1>', '', '😀 é', 'x'.repeat(70000)]],
  ])('are the UTF-8 of the pieces joined: %s', async (_, pieces) => {
    const bytes = await encodePage(pieces, async () => {})
    expect(bytes).toEqual(new TextEncoder().encode(pieces.join('')))
  })

  it('are encoded and gathered with the window getting its turn after every piece', async () => {
    const steps: string[] = []
    const pieces = function* () {
      for (const piece of ['ab', 'cd', 'é']) {
        steps.push(`piece ${piece}`)
        yield piece
      }
    }
    const set = vi.spyOn(Uint8Array.prototype, 'set')
    const bytes = await encodePage(pieces(), async () => void steps.push(`turn after ${set.mock.calls.length} copied`))
    expect(new TextDecoder().decode(bytes)).toBe('abcdé')
    expect(steps).toEqual([
      'piece ab', 'turn after 0 copied', 'piece cd', 'turn after 0 copied', 'piece é', 'turn after 0 copied',
      'turn after 1 copied', 'turn after 2 copied', 'turn after 3 copied',
    ])
  })
})

describe('exportToHtml', () => {
  beforeEach(() => {
    shell.save.mockReset()
    shell.writeFile.mockReset()
  })

  it('saves the page under the name given and gives the path', async () => {
    shell.save.mockResolvedValue('/tmp/out.html')
    const root = element('<h2 id="heading-0">A &amp; B</h2><p>text</p>')
    await expect(exportToHtml(root, 'notes.md.html')).resolves.toBe('/tmp/out.html')
    expect(shell.save).toHaveBeenCalledWith(expect.objectContaining({ defaultPath: 'notes.md.html', filters: [{ name: 'HTML', extensions: ['html'] }] }))
    const page = new TextDecoder().decode(shell.writeFile.mock.calls[0][1])
    expect(shell.writeFile.mock.calls[0][0]).toBe('/tmp/out.html')
    expect(page).toContain('<title>notes.md</title>')
    expect(page).toContain('<li class="toc-level-1"><a href="#heading-0">A &amp; B</a></li>')
    expect(page).toContain('<p>text</p>')
    // the last script is the bundled page script, which defines the copy action
    const scripts = [...new DOMParser().parseFromString(page, 'text/html').querySelectorAll('script')]
    expect(scripts.at(-1)?.textContent).toContain('copyCode')
  })

  it('writes nothing when the dialog is cancelled', async () => {
    shell.save.mockResolvedValue(null)
    await expect(exportToHtml(element('<p>x</p>'))).resolves.toBeNull()
    expect(shell.save).toHaveBeenCalledWith(expect.objectContaining({ defaultPath: 'document.html' }))
    expect(shell.writeFile).not.toHaveBeenCalled()
  })

  it('fails with the failure of the write, unchanged', async () => {
    shell.save.mockResolvedValue('/tmp/out.html')
    shell.writeFile.mockRejectedValue(new Error('Permission denied (os error 13)'))
    await expect(exportToHtml(element('<p>x</p>'), 'a.html')).rejects.toThrow(/^Permission denied \(os error 13\)$/)
  })

  // Each case: what the save does, and its setting up.
  const steps = ['copy', 'pictures', 'sanitise', 'libraries', 'encode', 'save', 'done']
  it.each([
    ['saves', () => shell.save.mockResolvedValue('/tmp/out.html')],
    ['is cancelled', () => shell.save.mockResolvedValue(null)],
    ['fails', () => (shell.save.mockResolvedValue('/tmp/out.html'), shell.writeFile.mockRejectedValue(new Error('disk full')))],
  ])('marks each of its steps once, in order, when the save %s', async (_, arrange) => {
    arrange()
    performance.mark('another measure')
    for (let run = 0; run < 2; run++) await exportToHtml(element('<p>x</p>')).catch(() => null)
    const marks = performance.getEntriesByType('mark').map((mark) => mark.name)
    expect(marks.filter((name) => name.startsWith(STEP_MARK))).toEqual(steps.map((step) => `${STEP_MARK}${step}`))
    // the marks of others stay
    expect(marks).toContain('another measure')
    performance.clearMarks()
  })
})
