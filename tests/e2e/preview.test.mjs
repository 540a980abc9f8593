// The preview on the real program: a document with every construct in both themes, a broken
// diagram beside good ones, a table exported to a spreadsheet through the save dialog, and the
// outline moving the preview and the editor's caret.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { createRequire } from 'node:module'
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { Session, makeProfile } from './lib/webdriver.mjs'
import { editorShown, editorState } from './lib/editor.mjs'
import { FIXTURES, PAGE_FIXTURES, clickPicked, inkOnScreen, openDocument, previewDrawn, settled } from './lib/preview.mjs'

const XLSX = createRequire(import.meta.url)(join(import.meta.dirname, '../../page/node_modules/xlsx'))
const SCREENSHOTS = process.env.TOLVANE_E2E_SCREENSHOTS ?? join(tmpdir(), 'tolvane-preview-screenshots')

/** In the page: the rendered element contract, read from the preview. */
function renderedContract() {
  const preview = document.querySelector('.preview-container')
  const all = (css) => [...preview.querySelectorAll(css)]
  const codeBlock = (wrapper) => {
    const [header, body] = wrapper.children
    const button = header.querySelector('button')
    return {
      header: header.className,
      label: header.querySelector('.code-lang')?.textContent ?? null,
      button: [button.className, button.textContent, button.getAttribute('onclick')],
      body: body.tagName === 'PRE' ? `pre.${body.className} > code.${body.firstElementChild.className}` : `${body.tagName.toLowerCase()}.${body.className} > .${body.firstElementChild.className}`,
      highlighted: !!body.querySelector('[class^="hljs-"]'),
    }
  }
  const drawing = (element) => ({
    id: element.id,
    // A top-level block: in the preview itself or in one of the boxes, on their shelves, that group its blocks.
    parent: element.parentElement === preview || (element.parentElement.classList.contains('block-group') && element.parentElement.parentElement.parentElement === preview),
    drawn: element.classList.contains('mermaid') ? !!element.querySelector(':scope > svg') : !!element.querySelector('canvas'),
    size: element.classList.contains('chart-container') ? [element.style.width, element.offsetHeight] : null,
  })
  const table = preview.querySelector('table')
  const after = table.nextElementSibling
  const task = preview.querySelector('ul.contains-task-list')
  const footnotes = preview.querySelector('section.footnotes')
  return {
    headings: all('h1, h2, h3, h4, h5, h6').map((h) => `${h.tagName}#${h.id} ${h.textContent.trim()}`),
    attributeIdKept: !!preview.querySelector('#custom'),
    codeBlocks: all('.code-block-wrapper').map(codeBlock),
    diagrams: all('div.mermaid').map(drawing),
    charts: all('div.chart-container').map(drawing),
    inlineFormula: all('p > span').filter((span) => span.querySelector('.katex')).map((span) => [span.firstChild.textContent, span.lastChild.textContent]),
    tableButton: after && [after.className, after.firstElementChild.className, after.firstElementChild.textContent],
    tableButtons: all('.table-export-container').length,
    spoiler: all('details.spoiler').length,
    tasks: [...task.children].map((li) => [li.className, li.firstElementChild.tagName, li.querySelector('input').className, li.querySelector('input').type, li.querySelector('input').hasAttribute('checked')]),
    footnoteRef: [...preview.querySelectorAll('sup.footnote-ref > a')].map((a) => [a.id, a.getAttribute('href')]),
    footnotes: [
      footnotes.previousElementSibling.className,
      footnotes.firstElementChild.className,
      ...[...footnotes.querySelectorAll('li')].map((li) => [li.className, li.id, li.querySelector('a.footnote-backref').textContent, li.querySelector('a.footnote-backref').getAttribute('href')]),
    ],
    errorBoxes: all('div').filter((d) => /^(red|rgb\(211, 47, 47\))$/.test(d.style.color)).map((d) => d.textContent),
  }
}

/** In the page: how far each mind-map label sits from the middle of its node, in pixels. */
function mindMapLabelOffsets() {
  return [...document.querySelectorAll('.preview-container svg[aria-roledescription="mindmap"] g.node')].map((node) => {
    const shape = node.firstElementChild.getBoundingClientRect()
    const text = node.querySelector('text').getBoundingClientRect()
    return [node.querySelector('text').textContent, Math.round((text.left + text.right - shape.left - shape.right) / 2)]
  })
}

/** The drawings' library ids: a pass that draws them again gives new ones. */
const drawingIds = (session) => session.execute(() => [...document.querySelectorAll('.preview-container .mermaid > svg')].map((svg) => svg.id))

async function switchTheme(session, theme, firstHeading) {
  const before = await drawingIds(session)
  await session.click('[data-action="theme"]')
  await session.waitFor((t) => document.documentElement.dataset.theme === t, { args: [theme] })
  await session.waitFor((old) => {
    const ids = [...document.querySelectorAll('.preview-container .mermaid > svg')].map((svg) => svg.id)
    return ids.length === old.length && ids.every((id) => !old.includes(id))
  }, { args: [before], timeout: 30000 })
  await previewDrawn(session, firstHeading)
}

/** The share of ink `css` shows on screen, waiting up to `timeout` ms for it to show any. */
async function inkWithin(session, css, timeout) {
  for (const end = Date.now() + timeout; ; ) {
    const ink = await inkOnScreen(session, css)
    if (ink > 0.02 || Date.now() > end) return ink
    await new Promise((resolve) => setTimeout(resolve, 250))
  }
}

/** The dialogs shown from now until one of `kind` is. */
async function dialogsUntil(session, kind) {
  const dialogs = []
  for (const end = Date.now() + 10000; !dialogs.some((d) => d.kind === kind);) {
    if (Date.now() > end) throw new Error(`no ${kind} dialog, only ${JSON.stringify(dialogs)}`)
    dialogs.push(...(await session.automationLog()).dialogs)
  }
  return dialogs
}

/** Screenshots of the whole preview, one window-full at a time. */
async function screenshotPreview(session, name) {
  mkdirSync(SCREENSHOTS, { recursive: true })
  const { height, visible } = await session.execute(() => {
    const preview = document.querySelector('.preview-container')
    return { height: preview.scrollHeight, visible: preview.clientHeight }
  })
  for (let top = 0, n = 0; top < height; top += visible - 40, n++) {
    await session.execute((t) => { document.querySelector('.preview-container').scrollTop = t }, top)
    await session.screenshot(join(SCREENSHOTS, `preview-${name}-${n}.png`))
  }
}

describe('the preview on the real program', () => {
  let profile
  let session
  let docs
  before(async () => {
    profile = makeProfile()
    docs = join(profile.root, 'docs')
    mkdirSync(docs)
    session = await Session.start(profile)
    await editorShown(session)
  })
  after(async () => {
    await session?.close()
    profile?.dispose()
  })

  test('a document with every construct keeps the rendered contract and shows its drawings in both themes', async () => {
    const path = join(docs, 'every-construct.md')
    writeFileSync(path, `${readFileSync(join(PAGE_FIXTURES, 'every-construct.md'), 'utf8')}\n${readFileSync(join(FIXTURES, 'diagrams-and-charts.md'), 'utf8')}`)
    await openDocument(session, path)
    await previewDrawn(session, 'Title')

    const contract = await session.execute(renderedContract)
    assert.deepEqual(contract.headings, [
      'H1#heading-0 Title',
      'H2#heading-1 Code',
      'H3#heading-2 Tables and formulas',
      'H2#heading-3 Diagrams',
      'H2#heading-4 Charts',
    ])
    assert.equal(contract.attributeIdKept, false)
    const copyButton = ['code-copy-btn', '📋 复制', 'copyCode(this)']
    assert.deepEqual(contract.codeBlocks, [
      { header: 'code-header', label: 'js', button: copyButton, body: 'pre.hljs > code.language-js', highlighted: true },
      { header: 'code-header', label: null, button: copyButton, body: 'pre.hljs > code.', highlighted: false },
      // A timeline drawing stays a code block; the formula block keeps its header.
      { header: 'code-header', label: 'math', button: copyButton, body: 'div. > .katex', highlighted: false },
    ])
    // The source's diagram, four more, and the two box-art drawings made diagrams.
    assert.deepEqual(contract.diagrams, [0, 1, 2, 3, 4, 5, 6].map((n) => ({ id: `mermaid-${n}`, parent: true, drawn: true, size: null })))
    assert.deepEqual(contract.charts, [0, 1, 2].map((n) => ({ id: `chart-${n}`, parent: true, drawn: true, size: ['100%', 400] })))
    assert.deepEqual(contract.inlineFormula, [['Inline ', ' formula.']])
    assert.deepEqual(contract.tableButton, ['table-export-container', 'export-excel-btn', '导出 Excel'])
    assert.equal(contract.tableButtons, 1)
    assert.equal(contract.spoiler, 1)
    assert.deepEqual(contract.tasks, [
      ['task-list-item enabled', 'LABEL', 'task-list-item-checkbox', 'checkbox', true],
      ['task-list-item enabled', 'LABEL', 'task-list-item-checkbox', 'checkbox', false],
    ])
    assert.deepEqual(contract.footnoteRef, [['fnref1', '#fn1']])
    assert.deepEqual(contract.footnotes, ['footnotes-sep', 'footnotes-list', ['footnote-item', 'fn1', '↩︎', '#fnref1']])
    assert.deepEqual(contract.errorBoxes, [])
    const texts = await session.execute(() => [...document.querySelectorAll('.preview-container .mermaid svg')].map((svg) => svg.textContent))
    assert.ok(texts.some((text) => /界面层.*服务层.*数据层/s.test(text)), 'the stack of boxes is drawn as a flowchart')
    assert.ok(texts.some((text) => /project.*src.*intro\.md.*notes\.md.*readme\.md/s.test(text)), 'the tree is drawn as a mind map')

    for (const theme of ['light', 'dark']) {
      if (theme === 'dark') await switchTheme(session, 'dark', 'Title')
      assert.equal(await session.execute(() => document.querySelector('.preview-container').classList.contains('preview-dark')), theme === 'dark')
      for (const [label, offset] of await session.execute(mindMapLabelOffsets)) {
        assert.ok(Math.abs(offset) <= 6, `${theme}: the label ${label} sits ${offset} px off its node's middle`)
      }
      // A chart that shows nothing on screen is one flat colour.
      // After a theme switch each chart is drawn again in a frame of its own, so a busy window may show it late.
      for (const n of [0, 1, 2]) assert.ok((await inkWithin(session, `#chart-${n}`, 15000)) > 0.02, `${theme}: chart-${n} shows its drawing`)
      await screenshotPreview(session, theme)
    }
    await switchTheme(session, 'light', 'Title')
  })

  test('a diagram with a syntax error shows its own box and the others are drawn', async () => {
    await openDocument(session, join(FIXTURES, 'broken-diagram.md'))
    await previewDrawn(session, 'Three diagrams, one broken')
    const diagrams = await session.execute(() =>
      [...document.querySelectorAll('.preview-container .mermaid')].map((diagram) => {
        const svg = diagram.querySelector(':scope > svg')
        if (svg) return { drawn: svg.getAttribute('aria-roledescription') }
        const box = diagram.firstElementChild
        const details = box.querySelector('details')
        return {
          colour: box.style.color,
          title: box.firstElementChild.textContent,
          detail: box.querySelector('pre').textContent,
          folded: !details.open,
          summary: details.querySelector('summary').textContent,
          source: details.querySelector('pre').textContent,
        }
      }),
    )
    assert.equal(diagrams.length, 3)
    assert.deepEqual([diagrams[0], diagrams[2]], [{ drawn: 'flowchart-v2' }, { drawn: 'sequence' }])
    const { detail, ...box } = diagrams[1]
    assert.deepEqual(box, {
      colour: 'rgb(211, 47, 47)',
      title: '⚠️ Mermaid 语法错误',
      folded: true,
      summary: '查看 Mermaid 代码',
      source: 'graph TD\n  A --> \n  --> oops ]]',
    })
    assert.match(detail, /Parse error on line \d+/)
  })

  test('a table exports through the save dialog to a spreadsheet with its cells as text', async () => {
    await openDocument(session, join(FIXTURES, 'tables.md'))
    await previewDrawn(session, 'Tables')
    const exported = join(docs, 'chosen name.xlsx')
    await session.automationLog()
    await session.answerDialogs([{ kind: 'save', value: exported }])
    await clickPicked(session, (n) => document.querySelectorAll('.preview-container .export-excel-btn')[n], 1)
    const dialogs = await dialogsUntil(session, 'message')
    assert.deepEqual(dialogs.map((d) => d.kind), ['save', 'message'])
    assert.deepEqual(dialogs[0].args.options, { defaultPath: 'table-1.xlsx', filters: [{ name: 'XLSX', extensions: ['xlsx'] }] })
    assert.equal(dialogs[1].args.message, '表格已导出为 table-1.xlsx')

    const book = XLSX.read(readFileSync(exported), { cellStyles: true })
    assert.deepEqual(book.SheetNames, ['Sheet1'])
    const sheet = book.Sheets.Sheet1
    assert.deepEqual(XLSX.utils.sheet_to_json(sheet, { header: 1, defval: null }), [
      ['Item', 'Quarterly figure', '说明'],
      ['Apples', '12', '红色 fresh'],
      ['Pears', '7.50', ''],
      ['Plums & “cherries”', '0012', '<b>kept as text</b>'],
    ])
    const types = Object.entries(sheet).filter(([address]) => !address.startsWith('!')).map(([, cell]) => cell.t)
    assert.deepEqual([...new Set(types)], ['s'])
    assert.deepEqual(sheet['!cols'].map((column) => column.wch), [10, 16, 10])

    // A cancelled dialog writes nothing and says nothing.
    await session.answerDialogs([{ kind: 'save', value: null }])
    await clickPicked(session, (n) => document.querySelectorAll('.preview-container .export-excel-btn')[n], 0)
    assert.deepEqual((await dialogsUntil(session, 'save')).map((d) => d.kind), ['save'])
    assert.deepEqual((await session.automationLog()).dialogs, [])
    assert.deepEqual(readdirSync(docs).filter((name) => name.endsWith('.xlsx')), ['chosen name.xlsx'])
  })

  test('the outline moves the preview to the heading and the caret to its own source line', async () => {
    await openDocument(session, join(FIXTURES, 'outline.md'))
    await previewDrawn(session, 'First heading')
    // Each row of the outline with its nesting, shown as indent.
    const rows = await session.waitFor(() => {
      const drawn = [...document.querySelectorAll('.toc-content .toc-item')].map((row) => [
        row.querySelector('.toc-text').textContent,
        parseFloat(getComputedStyle(row).paddingLeft) || 0,
      ])
      return drawn[0]?.[0] === 'First heading' && drawn
    })
    // The empty heading of a lone "#" is left out; the setext and the indented heading are in.
    assert.deepEqual(rows, [['First heading', 0], ['Underlined heading', 16], ['Indented heading', 32], ['Last heading', 16]])

    const cases = [
      { title: 'Last heading', id: 'heading-4', line: '## Last heading' },
      { title: 'Underlined heading', id: 'heading-1', line: 'Underlined heading' },
      { title: 'Indented heading', id: 'heading-3', line: '   ### Indented heading' },
      { title: 'First heading', id: 'heading-0', line: '# First heading' },
    ]
    for (const { title, id, line } of cases) {
      await clickPicked(session, (t) => [...document.querySelectorAll('.toc-link')].find((link) => link.querySelector('.toc-text').textContent === t), title)
      const place = await settled(session, (headingId) => {
        const preview = document.querySelector('.preview-container')
        const view = document.querySelector('.cm-content').cmTile.root.view
        const caret = view.state.selection.main.head
        return {
          headingFromTop: Math.round(document.getElementById(headingId).getBoundingClientRect().top - preview.getBoundingClientRect().top),
          caretLine: view.state.doc.lineAt(caret).text,
          caretAtLineStart: view.state.doc.lineAt(caret).from === caret,
          lineFromTop: Math.round(view.coordsAtPos(caret).top - view.scrollDOM.getBoundingClientRect().top),
        }
      }, { args: [id] })
      assert.ok(Math.abs(place.headingFromTop) <= 1, `${title}: the heading is ${place.headingFromTop} px from the preview's top`)
      assert.equal(place.caretLine, line, title)
      assert.equal(place.caretAtLineStart, true, title)
      assert.ok(place.lineFromTop >= 0 && place.lineFromTop <= 8, `${title}: the line is ${place.lineFromTop} px from the editor's top`)
      assert.equal((await editorState(session)).focused, true, title)
    }
  })
})
