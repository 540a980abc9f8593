// The preview on documents as people write them: pictures beside the document (relative, in a
// subfolder, absolute, file: addresses) at their natural sizes, nothing but pictures readable
// through the picture route, links to headings, and wide content at 800 px and full width in
// both themes.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { deflateSync } from 'node:zlib'
import { Session, makeProfile } from './lib/webdriver.mjs'
import { editorShown, setEditorText } from './lib/editor.mjs'
import { openDocument, previewDrawn, settled } from './lib/preview.mjs'

const SCREENSHOTS = process.env.TOLVANE_E2E_SCREENSHOTS ?? join(tmpdir(), 'tolvane-preview-screenshots')

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
  return c >>> 0
})

function crc32(bytes) {
  let c = 0xffffffff
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8)
  return (c ^ 0xffffffff) >>> 0
}

/** A PNG of one colour, `width` by `height` pixels. */
function png(width, height, [r, g, b]) {
  const chunk = (type, body) => {
    const head = Buffer.alloc(8)
    head.writeUInt32BE(body.length)
    head.write(type, 4, 'latin1')
    const crc = Buffer.alloc(4)
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), body])))
    return Buffer.concat([head, body, crc])
  }
  const header = Buffer.alloc(13)
  header.writeUInt32BE(width)
  header.writeUInt32BE(height, 4)
  header.set([8, 2, 0, 0, 0], 8)
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: width }, () => [r, g, b]).flat())])
  const pixels = deflateSync(Buffer.concat(Array.from({ length: height }, () => row)))
  return Buffer.concat([Buffer.from('\x89PNG\r\n\x1a\n', 'latin1'), chunk('IHDR', header), chunk('IDAT', pixels), chunk('IEND', Buffer.alloc(0))])
}

/** The contrast ratio of two CSS colours "rgb(r, g, b)". */
function contrastRatio(a, b) {
  const luminance = (colour) => {
    const [r, g, b] = colour.match(/\d+(\.\d+)?/g).slice(0, 3).map((c) => {
      const x = Number(c) / 255
      return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4
    })
    return 0.2126 * r + 0.7152 * g + 0.0722 * b
  }
  const [high, low] = [luminance(a), luminance(b)].sort((x, y) => y - x)
  return (high + 0.05) / (low + 0.05)
}

/** In the page: each picture of the preview with its natural size once it has loaded or failed. */
function pictures() {
  const images = [...document.querySelectorAll('.preview-container img')]
  if (!images.every((img) => img.complete)) return null
  return images.map((img) => [img.alt, img.naturalWidth, img.naturalHeight])
}

async function setWidth(session, width) {
  await session.command('POST', '/window/rect', { width, height: 760 })
  await session.waitFor((w) => Math.abs(window.outerWidth - w) < 40 || Math.abs(window.innerWidth - w) < 40, { args: [width] })
}

describe('the preview on documents as people write them', () => {
  let profile
  let session
  let docs
  before(async () => {
    profile = makeProfile()
    docs = join(profile.root, 'docs')
    mkdirSync(join(docs, 'img'), { recursive: true })
    session = await Session.start(profile)
    await editorShown(session)
  })
  after(async () => {
    await session?.close()
    profile?.dispose()
  })

  test('shows pictures beside the document at their natural sizes and nothing that is not a picture', async () => {
    const elsewhere = join(profile.root, 'elsewhere 图')
    mkdirSync(elsewhere)
    writeFileSync(join(docs, 'red.png'), png(40, 30, [220, 30, 30]))
    writeFileSync(join(docs, 'img', 'blue.png'), png(25, 50, [30, 30, 220]))
    writeFileSync(join(elsewhere, 'green.png'), png(60, 20, [30, 200, 30]))
    writeFileSync(join(docs, 'icon.svg'), '<svg xmlns="http://www.w3.org/2000/svg" width="32" height="16"><rect width="32" height="16" fill="orange"/></svg>')
    writeFileSync(join(docs, 'secret.png'), 'not a picture: a text file with a picture\'s name')
    const path = join(docs, 'pictures.md')
    writeFileSync(path, [
      '# Pictures',
      '',
      '![relative](red.png) ![dotted](./img/blue.png)',
      '',
      `![absolute](<${join(elsewhere, 'green.png')}>) ![file address](file://${encodeURI(join(elsewhere, 'green.png'))})`,
      '',
      '![svg](icon.svg) ![disguised text](secret.png) ![system file](/etc/passwd) ![missing](nowhere.png)',
      '',
    ].join('\n'))
    await openDocument(session, path)
    await previewDrawn(session, 'Pictures')
    const shown = await settled(session, pictures, { timeout: 10000 })
    assert.deepEqual(shown, [
      ['relative', 40, 30],
      ['dotted', 25, 50],
      ['absolute', 60, 20],
      ['file address', 60, 20],
      ['svg', 32, 16],
      ['disguised text', 0, 0],
      ['system file', 0, 0],
      ['missing', 0, 0],
    ])
    // The page itself reads a picture it shows (as the exporters do), and nothing else.
    const reads = await session.execute(async (paths) => {
      const out = []
      for (const p of paths) {
        const response = await fetch(`/__local_image__?path=${encodeURIComponent(p)}`)
        out.push([response.status, response.headers.get('Content-Type'), (await response.arrayBuffer()).byteLength > 0])
      }
      return out
    }, [join(docs, 'red.png'), join(docs, 'secret.png'), '/etc/passwd', '/dev/zero', docs])
    assert.deepEqual(reads.map(([status, type]) => [status, type]), [
      [200, 'image/png'],
      [415, 'text/plain; charset=utf-8'],
      [415, 'text/plain; charset=utf-8'],
      [403, 'text/plain; charset=utf-8'],
      [403, 'text/plain; charset=utf-8'],
    ])
  })

  test('an untitled document keeps its relative pictures broken and still shows absolute ones', async () => {
    await session.click('.file-buttons .btn:nth-child(1)')
    await session.waitFor(() => document.querySelector('.tab.active .tab-title')?.textContent === '无标题.md')
    await setEditorText(session, `# Untitled pictures\n\n![relative](red.png) ![absolute](<${join(docs, 'red.png')}>)\n`)
    await previewDrawn(session, 'Untitled pictures')
    const shown = await settled(session, pictures, { timeout: 10000 })
    assert.deepEqual(shown, [['relative', 0, 0], ['absolute', 40, 30]])
  })

  test('a link to a heading scrolls the preview to it', async () => {
    const filler = Array.from({ length: 80 }, (_, i) => `Paragraph ${i} of filler text.`).join('\n\n')
    const path = join(docs, 'anchors.md')
    writeFileSync(path, `# Anchors\n\nSee [Usage](#usage) and [用法](#用法).\n\n${filler}\n\n## Usage\n\nHere.\n\n${filler}\n\n## 用法\n\n这里。\n\n${filler}\n`)
    await openDocument(session, path)
    await previewDrawn(session, 'Anchors')
    const headingTop = (text) => {
      const preview = document.querySelector('.preview-container')
      const heading = [...preview.querySelectorAll('h2')].find((h) => h.textContent === text)
      return Math.round(heading.getBoundingClientRect().top - preview.getBoundingClientRect().top)
    }
    for (const [link, heading] of [['Usage', 'Usage'], ['用法', '用法']]) {
      await session.execute((text) => [...document.querySelectorAll('.preview-container a')].find((a) => a.textContent === text).scrollIntoView(), link)
      const before = await session.execute(headingTop, heading)
      assert.ok(before > 500, `${heading} starts out of view (${before})`)
      await session.execute((text) => [...document.querySelectorAll('.preview-container a')].find((a) => a.textContent === text).click(), link)
      let top = before
      for (const end = Date.now() + 5000; Date.now() < end && !(top >= 0 && top < 60);) top = await session.execute(headingTop, heading)
      assert.ok(top >= 0 && top < 60, `the heading ${heading} is at the top of the preview (${top})`)
    }
  })

  test('a tree of file names is drawn with every name as written, and a chart the library cannot draw shows its box', async () => {
    const path = join(docs, 'tree.md')
    writeFileSync(path, [
      '# Tree',
      '',
      '```',
      'app',
      '├── [id].tsx',
      '├── {slug}.vue',
      '├── [...all].ts',
      '├── C#-notes.md',
      '├── __init__.py',
      '└── (group)  # routes',
      '```',
      '',
      '```chart',
      '{"series": [{"type": "no-such-type", "data": [1, 2]}]}',
      '```',
      '',
    ].join('\n'))
    await openDocument(session, path)
    await previewDrawn(session, 'Tree')
    const shown = await session.execute(() => ({
      labels: [...document.querySelectorAll('.preview-container .mermaid svg g.node text')].map((text) => text.textContent.replace(/[\u2060\s]/g, '')),
      boxes: [...document.querySelectorAll('.preview-container .mermaid > div')].map((box) => box.textContent),
      chart: document.querySelector('.preview-container .chart-container').textContent,
    }))
    assert.deepEqual(shown.boxes, [])
    assert.deepEqual(shown.labels, ['app', '[id].tsx', '{slug}.vue', '[...all].ts', 'C#-notes.md', '__init__.py', '(group)'])
    assert.equal(shown.chart, 'ECharts 配置错误')
  })

  test('wide tables and long addresses never move the preview sideways, at 800 px and full width, in both themes', async () => {
    const cells = (row) => Array.from({ length: 12 }, (_, i) => `${row}-column-${i}-value`).join(' | ')
    const path = join(docs, 'wide.md')
    writeFileSync(path, [
      '# Wide content',
      '',
      `| ${cells('head')} |`,
      `|${'---|'.repeat(12)}`,
      `| ${cells('a')} |`,
      `| ${cells('b')} |`,
      '',
      'A long address: https://example.com/a/very/long/path/that/goes/on/and/on/without/any/blank/in/it/at/all/index.html?query=value&other=thing',
      '',
      `A long word: ${'Donaudampfschifffahrtsgesellschaftskapitän'.repeat(4)}`,
      '',
      'A short table:',
      '',
      '| a | b |',
      '|---|---|',
      '| 1 | 2 |',
      '',
      `![wide picture](red.png) and a link to [Usage](#usage) in [the docs](https://example.com).`,
      '',
    ].join('\n'))
    writeFileSync(join(docs, 'red.png'), png(1600, 40, [220, 30, 30]))
    await openDocument(session, path)
    await previewDrawn(session, 'Wide content')
    mkdirSync(SCREENSHOTS, { recursive: true })
    for (const width of [800, 1280]) {
      await setWidth(session, width)
      for (const theme of ['light', 'dark']) {
        const current = await session.execute(() => document.documentElement.dataset.theme)
        if (current !== theme) {
          await session.click('[data-action="theme"]')
          await session.waitFor((t) => document.documentElement.dataset.theme === t, { args: [theme] })
          await session.waitFor((dark) => document.querySelector('.preview-container').classList.contains('preview-dark') === dark, { args: [theme === 'dark'] })
        }
        const layout = await settled(session, () => {
          const preview = document.querySelector('.preview-container')
          const tables = [...preview.querySelectorAll('table')]
          const cell = (table) => table.querySelector('td').getBoundingClientRect()
          return {
            previewOverflow: preview.scrollWidth - preview.clientWidth,
            wideTableScrolls: tables[0].parentElement.scrollWidth > tables[0].parentElement.clientWidth + 20,
            wideTableInside: tables[0].parentElement.getBoundingClientRect().right <= preview.getBoundingClientRect().right,
            shortTableFull: Math.round(tables[1].getBoundingClientRect().width) >= preview.clientWidth - 2 * 24 - 2,
            shortTableCellLeft: Math.round(cell(tables[1]).left - preview.getBoundingClientRect().left),
            picture: Math.round(preview.querySelector('img').getBoundingClientRect().width) <= preview.clientWidth,
            linkColours: [getComputedStyle([...preview.querySelectorAll('a')].find((a) => a.textContent === 'the docs')).color, getComputedStyle(preview).backgroundColor],
          }
        })
        assert.equal(layout.previewOverflow, 0, `${width} ${theme}: the preview scrolls sideways`)
        assert.equal(layout.wideTableScrolls, true, `${width} ${theme}: the wide table scrolls in its own box`)
        assert.equal(layout.wideTableInside, true)
        assert.equal(layout.shortTableFull, true, `${width} ${theme}: a short table still fills the width`)
        assert.equal(layout.picture, true)
        const contrast = contrastRatio(...layout.linkColours)
        assert.ok(contrast >= 4.5, `${width} ${theme}: links ${layout.linkColours.join(' on ')} have a contrast of ${contrast.toFixed(2)}`)
        await session.screenshot(join(SCREENSHOTS, `wide-${width}-${theme}.png`))
      }
    }
    await setWidth(session, 1200)
  })
})
