// Export → DOCX on the real program: a report with every kind of block exported through the
// toolbar and the scripted save dialog, then read by independent readers (unzip, xmllint,
// python-docx, LibreOffice and poppler); a cancelled dialog; a broken diagram that must not hold
// the export up; a diagram exported from the dark theme.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { createServer } from 'node:http'
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { Session, makeProfile } from './lib/webdriver.mjs'
import { editorShown } from './lib/editor.mjs'
import { FIXTURES as PREVIEW_FIXTURES, decodePng, openDocument, previewDrawn } from './lib/preview.mjs'

const FIXTURES = join(import.meta.dirname, 'fixtures/export-docx')
const READ_DOCX = join(import.meta.dirname, 'lib/read_docx.py')
const SCREENSHOTS = process.env.TOLVANE_E2E_SCREENSHOTS ?? join(tmpdir(), 'tolvane-docx-screenshots')
const RED_ICON = readFileSync(join(import.meta.dirname, 'fixtures/icon-red.png'))

const run = (command, args, options = {}) => execFileSync(command, args, { encoding: 'utf8', maxBuffer: 64 << 20, ...options })

/** A server on 127.0.0.1 with one picture and one reply that is no picture. */
function startServer() {
  const server = createServer((request, response) => {
    const headers = { 'Access-Control-Allow-Origin': '*' }
    if (request.url === '/served.png') response.writeHead(200, { ...headers, 'Content-Type': 'image/png' }).end(RED_ICON)
    else if (request.url === '/no-cors.png') response.writeHead(200, { 'Content-Type': 'image/png' }).end(RED_ICON)
    else if (request.url === '/huge.png') response.writeHead(200, { ...headers, 'Content-Length': String(40 << 20) }).end()
    else if (request.url === '/silent.png') request.socket.setTimeout(0)
    else if (request.url === '/drawing.svg') response.writeHead(200, { ...headers, 'Content-Type': 'image/svg+xml' }).end('<svg xmlns="http://www.w3.org/2000/svg" width="120" height="60"><rect width="120" height="60" fill="#1f77b4"/></svg>')
    else if (request.url === '/not-a-picture.png') response.writeHead(200, { ...headers, 'Content-Type': 'image/png' }).end('<html>not a picture</html>')
    else response.writeHead(404, headers).end()
  })
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)))
}

/** Starts recording, in the page, every stage and percentage the overlay shows and its log lines. */
function recordOverlay(session) {
  return session.execute(() => {
    const seen = (window.__overlaySeen = { stages: [], percents: [], logs: [], shown: false, hiddenAt: 0 })
    window.__overlayObserver?.disconnect()
    const read = () => {
      const overlay = document.querySelector('.export-progress-overlay')
      if (!overlay) {
        if (seen.shown && !seen.hiddenAt) seen.hiddenAt = performance.now()
        return
      }
      seen.shown = true
      seen.hiddenAt = 0
      const stage = overlay.querySelector('.export-progress-stage')?.textContent
      const percent = overlay.querySelector('.export-progress-percent')?.textContent
      if (stage && seen.stages.at(-1) !== stage) seen.stages.push(stage)
      if (percent && seen.percents.at(-1) !== percent) seen.percents.push(percent)
      for (const item of overlay.querySelectorAll('.export-log-item')) if (!seen.logs.includes(item.textContent)) seen.logs.push(item.textContent)
    }
    window.__overlayObserver = new MutationObserver(read)
    window.__overlayObserver.observe(document.body, { subtree: true, childList: true, characterData: true })
  })
}

async function exportThroughToolbar(session, answer) {
  await session.automationLog()
  await session.answerDialogs([{ kind: 'save', value: answer }])
  await recordOverlay(session)
  await session.click('.toolbar-menu[data-menu="export"] > .btn')
  await session.click('.toolbar-menu[data-menu="export"] .dropdown .dropdown-item:nth-child(1)')
}

/** Waits until the overlay has been shown and hidden again; gives what it showed. */
function overlayClosed(session, timeout = 60000) {
  return session.waitFor(() => {
    const seen = window.__overlaySeen
    return seen.shown && !document.querySelector('.export-progress-overlay') ? seen : null
  }, { timeout })
}

const pixelAt = ({ width, channels, pixels }, x, y) => [...pixels.subarray((y * width + x) * channels, (y * width + x) * channels + 3)]

/** The share of pixels of a PNG that differ clearly from its corner pixel. */
function inkShare(png) {
  const picture = decodePng(png)
  const { width, height } = picture
  const pixel = (x, y) => pixelAt(picture, x, y)
  const ground = pixel(0, 0)
  let ink = 0
  for (let y = 0; y < height; y += 2) {
    for (let x = 0; x < width; x += 2) {
      const p = pixel(x, y)
      if (Math.abs(p[0] - ground[0]) + Math.abs(p[1] - ground[1]) + Math.abs(p[2] - ground[2]) > 60) ink++
    }
  }
  return ink / Math.ceil(width / 2) / Math.ceil(height / 2)
}

/** A PNG's pixels, or null for a form the reader does not decode (a palette). */
function decoded(bytes) {
  try {
    return decodePng(bytes)
  } catch {
    return null
  }
}

/** The pictures inside a DOCX file, by part name. */
function mediaOf(file, dir) {
  mkdirSync(dir, { recursive: true })
  run('unzip', ['-o', '-q', file, 'word/media/*', '-d', dir])
  const media = join(dir, 'word/media')
  return readdirSync(media).map((name) => ({ name, bytes: readFileSync(join(media, name)) }))
}

describe('DOCX export', () => {
  let profile
  let session
  let server
  let docs

  before(async () => {
    server = await startServer()
    profile = makeProfile({ lang: 'zh_CN.UTF-8' })
    docs = join(profile.root, 'docs')
    mkdirSync(docs)
    const report = readFileSync(join(FIXTURES, 'report.md'), 'utf8').replaceAll('SERVER', `http://127.0.0.1:${server.address().port}`)
    writeFileSync(join(docs, 'report.md'), report)
    // A picture beside the document, which the program serves from disk.
    writeFileSync(join(docs, 'program-picture.png'), RED_ICON)
    session = await Session.start(profile)
    await editorShown(session)
  })
  after(async () => {
    await session?.close()
    profile?.dispose()
    server?.close()
  })

  test('the toolbar exports the report; independent readers read it as the preview shows it', async () => {
    await openDocument(session, join(docs, 'report.md'))
    await previewDrawn(session, 'Quarterly report')
    const file = join(docs, 'chosen report.docx')
    await exportThroughToolbar(session, file)
    await session.waitFor(() => document.querySelector('.export-progress-percent')?.textContent === '100%', { timeout: 60000 })
    mkdirSync(SCREENSHOTS, { recursive: true })
    await session.screenshot(join(SCREENSHOTS, 'overlay-complete.png'))
    const seen = await overlayClosed(session)
    const dialogs = (await session.automationLog()).dialogs
    assert.deepEqual(dialogs.map((d) => d.kind), ['save'])
    assert.deepEqual(dialogs[0].args.options, { defaultPath: 'report.docx', filters: [{ name: 'DOCX', extensions: ['docx'] }] })
    assert.equal(seen.stages[0], '正在准备导出…')
    assert.equal(seen.stages.at(-1), '导出完成！')
    assert.ok(seen.stages.includes('正在处理图片和图表…'), seen.stages.join(' | '))
    assert.equal(seen.percents.at(-1), '100%')
    assert.ok(seen.percents.length >= 5, seen.percents.join(' '))
    assert.ok(seen.logs.some((line) => /^\[\d\d:\d\d:\d\d\] 导出成功: report\.docx$/.test(line)), seen.logs.join('\n'))
    assert.ok(seen.logs.some((line) => line.endsWith('Mermaid 渲染成功 (500x333)') || /Mermaid 渲染成功 \(\d+x\d+\)$/.test(line)))

    // The package and every XML part are sound.
    run('unzip', ['-t', '-q', file])
    const unpacked = join(docs, 'unpacked')
    run('unzip', ['-o', '-q', file, '-d', unpacked])
    const parts = readdirSync(unpacked, { recursive: true }).filter((name) => /\.(xml|rels)$/.test(name))
    assert.ok(parts.includes('word/document.xml') && parts.includes('[Content_Types].xml'), parts.join(' '))
    for (const part of parts) run('xmllint', ['--noout', join(unpacked, part)])

    // python-docx: the page, the styles, lists and pictures.
    const read = JSON.parse(run('/usr/bin/python3', [READ_DOCX, file]))
    assert.equal(read.sections, 1)
    assert.deepEqual(read.page, [11906, 16838])
    assert.deepEqual(read.margins, [1440, 1440, 1440, 1440])
    assert.deepEqual(read.normal, { font: 'Microsoft YaHei', size: 12 })
    const texts = JSON.stringify(read.paragraphs.map((p) => p.text))
    const byText = (text) => {
      const found = read.paragraphs.find((p) => p.text === text)
      assert.ok(found, `"${text}" among ${texts}`)
      return found
    }
    assert.equal(byText('Quarterly report').style, 'Heading 1')
    assert.equal(byText('Lists').style, 'Heading 2')
    // (this reader leaves link text out; the PDF below has it)
    assert.ok(read.paragraphs.some((p) => p.text.startsWith('The result is a bold claim with emphasis, inline code and a ')), texts)
    assert.ok(read.paragraphs.some((p) => /^Form ?Feed and escape \[31mcodes are dropped\.$/.test(p.text)), texts)
    const list = ['First step', 'Second step', 'nested bullet', 'another bullet', 'deep one', 'Third step', 'Again one', 'Again two'].map((text) => byText(text)?.numbering)
    assert.deepEqual(list.map((n) => n?.[1]), [0, 0, 1, 1, 2, 0, 0, 0])
    assert.equal(list[0][0], list[5][0], 'one list keeps its numbering across its nested items')
    assert.notEqual(list[6][0], list[0][0], 'the second list numbers on its own')
    assert.equal(list[2][0], list[3][0])
    assert.ok(byText('const a = 1\n\nconst b = 2'), 'blank line kept in the code block')
    assert.ok(byText('A quoted sentence that spans two source lines.'))
    assert.ok(byText('Energy is E = mc^2 here.'))
    assert.ok(byText('a^2 + b^2 = c^2'), 'a formula block is its source, without the code header')
    assert.ok(byText('Hidden spoiler words.'))
    assert.ok(read.paragraphs.some((p) => p.text.startsWith('The footnote text.')))
    assert.ok(byText('[图片: not a picture]'))
    // explicit widths that share the text width (9026 twips) by content
    assert.ok(read.tables[0].columns.every((width) => width > 0), JSON.stringify(read.tables[0].columns))
    const tableWidth = read.tables[0].columns.reduce((a, b) => a + b, 0)
    assert.ok(tableWidth > 9000 && tableWidth <= 9026, JSON.stringify(read.tables[0].columns))
    assert.deepEqual(read.tables[0].cells, [['Name', 'Value', 'Note'], ['Apples', '12', 'red x^2'], ['Pears', '7', '']])
    // pictures: the inline icon, the SVG re-encoded, the served icon, the icon served without
    // cross-origin consent (fetched by the host), a picture the program serves, the diagram and the chart
    assert.equal(read.pictures.length, 7, JSON.stringify(read.pictures))
    const media = mediaOf(file, join(docs, 'unpacked'))
    for (const { name, bytes } of media) {
      const declared = name.split('.').pop()
      const real = bytes[0] === 0x89 ? 'png' : bytes[0] === 0xff ? 'jpg' : bytes.subarray(0, 3).toString() === 'GIF' ? 'gif' : 'other'
      assert.equal(real, declared === 'jpeg' ? 'jpg' : declared, `${name} is declared as what it is`)
    }

    // LibreOffice: text in order with spaces between words; pages show the drawings.
    const pdfDir = join(docs, 'pdf')
    mkdirSync(pdfDir, { recursive: true })
    run('soffice', [`-env:UserInstallation=file://${join(profile.root, 'lo')}`, '--headless', '--convert-to', 'pdf', '--outdir', pdfDir, file], { timeout: 120000 })
    const pdf = join(pdfDir, 'chosen report.pdf')
    const text = run('pdftotext', [pdf, '-']).replace(/\s+/g, ' ')
    const order = ['Quarterly report', 'a bold claim with emphasis, inline code and a link in one line.', 'First step', 'deep one', 'Between the lists.', 'Apples', 'const a = 1', 'A quoted sentence', 'Text before', 'text after', 'Closing words']
    let at = 0
    for (const piece of order) {
      const found = text.indexOf(piece, at)
      assert.ok(found >= 0, `"${piece}" after position ${at} in: ${text}`)
      at = found + piece.length
    }
    mkdirSync(SCREENSHOTS, { recursive: true })
    for (const name of readdirSync(SCREENSHOTS)) if (name.startsWith('report-')) rmSync(join(SCREENSHOTS, name))
    run('pdftoppm', ['-png', '-r', '60', pdf, join(SCREENSHOTS, 'report-page')])
    for (const { name, bytes } of media) writeFileSync(join(SCREENSHOTS, `report-media-${name}`), bytes)
    // The flowchart's nodes (the diagram theme's lavender) show whole on the pages, not clipped to a line.
    const lavender = readdirSync(SCREENSHOTS).filter((name) => name.startsWith('report-page-')).reduce((sum, name) => {
      const page = decodePng(readFileSync(join(SCREENSHOTS, name)))
      let count = 0
      for (let y = 0; y < page.height; y++) {
        for (let x = 0; x < page.width; x++) {
          const [r, g, b] = pixelAt(page, x, y)
          if (Math.abs(r - 236) < 8 && Math.abs(g - 236) < 8 && b > 245) count++
        }
      }
      return sum + count
    }, 0)
    assert.ok(lavender > 5000, `diagram nodes on the pages: ${lavender} pixels`)
    const diagramPictures = media.filter(({ bytes }) => bytes[0] === 0x89 && decoded(bytes)?.width > 200).map(({ bytes }) => {
      const { width, height } = decodePng(bytes)
      return { width, height, ink: inkShare(bytes) }
    })
    assert.equal(diagramPictures.length, 2, JSON.stringify(diagramPictures))
    for (const picture of diagramPictures) assert.ok(picture.ink > 0.01, `a drawing shows ink: ${JSON.stringify(picture)}`)
  })

  test('the host fetches web addresses only, within its time limit and size cap', async () => {
    const base = `http://127.0.0.1:${server.address().port}`
    const outcomes = await session.execute(async (addresses) => {
      const results = []
      for (const url of addresses) {
        try {
          const bytes = await window.__TOLVANE_IPC__.invokeBytes('plugin:http|fetch_bytes', { url })
          results.push(`${bytes.byteLength} bytes`)
        } catch (error) {
          results.push(String(error?.message ?? error))
        }
      }
      return results
    }, [`${base}/no-cors.png`, 'file:///etc/hostname', 'app://localhost/index.html', 'ftp://127.0.0.1/x', '', `${base}/missing.png`, `${base}/huge.png`, `${base}/silent.png`])
    assert.equal(outcomes[0], `${RED_ICON.length} bytes`)
    for (const refused of outcomes.slice(1, 5)) assert.match(refused, /Only http and https addresses can be fetched/)
    assert.match(outcomes[5], /status 404/)
    assert.match(outcomes[6], /larger than 32 MiB/)
    assert.match(outcomes[7], /timed out|did not answer within 8 s/)
  })

  test('a cancelled save dialog writes nothing, claims nothing and closes the overlay at once', async () => {
    const before = readdirSync(docs)
    await exportThroughToolbar(session, null)
    const seen = await overlayClosed(session)
    assert.deepEqual((await session.automationLog()).dialogs.map((d) => d.kind), ['save'])
    assert.ok(!seen.stages.includes('导出完成！'), seen.stages.join(' | '))
    assert.ok(!seen.logs.some((line) => line.includes('导出成功')), seen.logs.join('\n'))
    assert.ok(!seen.percents.includes('100%'), seen.percents.join(' '))
    assert.deepEqual(readdirSync(docs), before)
  })

  test('a broken diagram does not hold the export up, and its error box is written as the preview shows it', async () => {
    await openDocument(session, join(PREVIEW_FIXTURES, 'broken-diagram.md'))
    await previewDrawn(session, 'Three diagrams')
    const file = join(docs, 'broken.docx')
    await exportThroughToolbar(session, file)
    const seen = await overlayClosed(session)
    assert.ok(existsSync(file))
    assert.ok(seen.logs.some((line) => line.endsWith('所有 3 个 Mermaid 图表渲染完成')), seen.logs.join('\n'))
    assert.ok(!seen.logs.some((line) => line.includes('等待超时')))
    const read = JSON.parse(run('/usr/bin/python3', [READ_DOCX, file]))
    assert.equal(read.pictures.length, 2, 'the two drawings; the error box is text')
    const texts = read.paragraphs.map((p) => p.text)
    assert.ok(texts.includes('⚠️ Mermaid 语法错误'), JSON.stringify(texts))
    assert.ok(texts.some((text) => text.startsWith('Parse error on line')), JSON.stringify(texts))
    // the closed section with the source stays closed: neither its title nor the source is written
    assert.ok(!texts.some((text) => text.includes('查看 Mermaid 代码') || text.includes('graph TD\n')), JSON.stringify(texts))
  })

  test('blanks, code in lists, neighbouring boxes and wide tables come out as the preview shows them', async () => {
    await openDocument(session, join(FIXTURES, 'faithful.md'))
    await previewDrawn(session, 'Faithful export')
    const file = join(docs, 'faithful.docx')
    await exportThroughToolbar(session, file)
    await overlayClosed(session)
    const read = JSON.parse(run('/usr/bin/python3', [READ_DOCX, file]))
    const paragraphs = read.paragraphs.map((p) => [p.text, p.numbering !== null])
    const texts = paragraphs.map(([text]) => text)
    // a no-break space beside code or bold text stays a no-break space
    assert.ok(texts.includes('Use\u00a0ErrorPrototypeToString\u00a0from\u00a0primordials object and bold\u00a0words.'), JSON.stringify(texts))
    // the code block of a list item follows the item's text as code, not as its label glued to it
    const item = texts.indexOf('Install the tool')
    assert.ok(item >= 0, JSON.stringify(texts))
    assert.deepEqual(paragraphs.slice(item, item + 5), [['Install the tool', true], ['JS', false], ["const tool = require('tool')", false], ['Then run it.', false], ['Second step', true]])
    // two code blocks stay two boxes
    const first = texts.indexOf('first box')
    assert.deepEqual(texts.slice(first, first + 3), ['first box', '', 'second box'])
    assert.equal(read.tables.length, 3)

    const outDir = join(docs, 'faithful-out')
    mkdirSync(outDir, { recursive: true })
    const lo = `-env:UserInstallation=file://${join(profile.root, 'lo')}`
    // LibreOffice keeps the two neighbouring tables apart
    run('soffice', [lo, '--headless', '--convert-to', 'html', '--outdir', outDir, file], { timeout: 120000 })
    const html = readFileSync(join(outDir, 'faithful.html'), 'utf8')
    assert.equal((html.match(/<table[\s>]/g) ?? []).length, 3, 'three tables in LibreOffice')
    // and never breaks a word that fits the page
    run('soffice', [lo, '--headless', '--convert-to', 'pdf', '--outdir', outDir, file], { timeout: 120000 })
    const text = run('pdftotext', [join(outDir, 'faithful.pdf'), '-']).replace(/\s+/g, ' ')
    assert.ok(text.includes(' generateKey '), text)
    assert.ok(text.includes('Use ErrorPrototypeToString from primordials object and bold words.'), text)
  })

  test('a diagram exported from the dark theme keeps its dark ground, so its light labels stay legible', async () => {
    await openDocument(session, join(docs, 'report.md'))
    await session.click('[data-action="theme"]')
    await session.waitFor(() => document.querySelector('.preview-container.preview-dark .mermaid svg'), { timeout: 30000 })
    await previewDrawn(session, 'Quarterly report')
    mkdirSync(SCREENSHOTS, { recursive: true })
    await session.screenshot(join(SCREENSHOTS, 'dark-window.png'))
    const file = join(docs, 'dark.docx')
    await exportThroughToolbar(session, file)
    await overlayClosed(session)
    const media = mediaOf(file, join(docs, 'dark-unpacked'))
    const diagram = media.map(({ bytes }) => bytes).filter((bytes) => bytes[0] === 0x89).map((bytes) => ({ bytes, ...decoded(bytes) })).find(({ width, height }) => width > 200 && height > 200 && width < 1400)
    assert.ok(diagram)
    const corner = pixelAt(diagram, 2, 2)
    assert.ok(corner[0] + corner[1] + corner[2] < 3 * 128, `dark ground: ${corner}`)
    writeFileSync(join(SCREENSHOTS, 'dark-diagram.png'), diagram.bytes)
    await session.click('[data-action="theme"]')
  })
})

