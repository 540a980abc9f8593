// Both exports of a generated 1 MB document (lists, code spans, tables and code blocks) on the
// real program: the progress overlay shows every stage of the DOCX export as it happens, and
// each export holds every word of the document. How long the window is held is measured by
// bench/export-stall, not here.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { Session, makeProfile } from './lib/webdriver.mjs'
import { editorShown } from './lib/editor.mjs'
import { openDocument } from './lib/preview.mjs'
import { exportThroughToolbar as exportHtmlThroughToolbar } from './lib/export-html.mjs'

const READ_DOCX = join(import.meta.dirname, 'lib/read_docx.py')
const STAGES = ['正在准备导出…', '正在分析文档结构…', '正在解析文档内容…', '正在构建文档…', '正在组装文档…', '正在生成 DOCX 文件…', '正在保存文件…', '导出完成！']

/** One section: every word in it is its own, so a lost or run-together word is found. */
function section(n) {
  return [
    `## Part ${n}`,
    '',
    `Prose${n} goes on with \`span${n}\` and **strong${n}** then [link${n}](https://example.org/${n}) and more${n}.`,
    '',
    `- item${n}a with \`call${n}()\``,
    `- item${n}b`,
    `  1. inner${n}`,
    '',
    `| key${n} | value${n} |`,
    '| --- | --- |',
    `| cell${n}a | cell${n}b |`,
    '',
    '```js',
    `const code${n} = compute${n}()`,
    '```',
    '',
  ].join('\n')
}

function bigDocument(bytes) {
  const parts = ['# Big document', '']
  let size = 0
  let n = 0
  while (size < bytes) {
    const text = section(++n)
    parts.push(text)
    size += Buffer.byteLength(text)
  }
  return { text: parts.join('\n'), sections: n }
}

const wordsOf = (n) => [`Prose${n}`, `span${n}`, `strong${n}`, `link${n}`, `more${n}`, `item${n}a`, `call${n}()`, `item${n}b`, `inner${n}`, `key${n}`, `value${n}`, `cell${n}a`, `cell${n}b`, `code${n}`, `compute${n}()`]

/** The words of the document that the text lacks. */
function missingWords(text, sections) {
  const found = new Set(text.split(/[\s<>"'=;,.|`*[\]]+/))
  const missing = []
  for (let n = 1; n <= sections; n++) for (const word of wordsOf(n)) if (!found.has(word.replace(/\(\)$/, '')) && !found.has(word)) missing.push(word)
  return missing
}

/** Records, in the page, every stage the overlay shows. */
function recordStages(session) {
  return session.execute(() => {
    const seen = (window.__stagesSeen = { stages: [], closed: false })
    const read = () => {
      const overlay = document.querySelector('.export-progress-overlay')
      if (!overlay) {
        if (seen.stages.length) seen.closed = true
        return
      }
      const stage = overlay.querySelector('.export-progress-stage')?.textContent
      if (stage && seen.stages.at(-1) !== stage) seen.stages.push(stage)
    }
    new MutationObserver(read).observe(document.body, { subtree: true, childList: true, characterData: true })
  })
}

describe('exports of a 1 MB document', () => {
  let profile
  let session
  let docs
  let sections

  before(async () => {
    profile = makeProfile({ lang: 'zh_CN.UTF-8' })
    docs = join(profile.root, 'docs')
    mkdirSync(docs)
    const big = bigDocument(1 << 20)
    sections = big.sections
    writeFileSync(join(docs, 'big.md'), big.text)
    session = await Session.start(profile)
    await editorShown(session)
    await openDocument(session, join(docs, 'big.md'))
    await session.waitFor((last) => document.querySelector('.preview-container')?.textContent.includes(last), { args: [`compute${sections}()`], timeout: 300000 })
  })
  after(async () => {
    await session?.close()
    profile?.dispose()
  })

  test('the DOCX export shows every stage and writes every word', async () => {
    const file = join(docs, 'big.docx')
    await session.answerDialogs([{ kind: 'save', value: file }])
    await recordStages(session)
    await session.click('.toolbar-menu[data-menu="export"] > .btn')
    await session.click('.toolbar-menu[data-menu="export"] .dropdown .dropdown-item:nth-child(1)')
    const seen = await session.waitFor(() => (window.__stagesSeen.closed ? window.__stagesSeen : null), { timeout: 300000 })
    assert.deepEqual(seen.stages, STAGES)
    const read = JSON.parse(execFileSync('/usr/bin/python3', [READ_DOCX, file], { encoding: 'utf8', maxBuffer: 256 << 20 }))
    const text = [...read.paragraphs.map((p) => p.allText), ...read.tables.flatMap((t) => t.cells.flat())].join('\n')
    assert.deepEqual(missingWords(text, sections).slice(0, 20), [])
  })

  test('the HTML export writes every word', async () => {
    const file = join(docs, 'big.html')
    // 11-12 s on a quiet machine; over 30 s while the whole suite runs.
    const dialogs = await exportHtmlThroughToolbar(session, file, { timeout: 300000 })
    assert.deepEqual(dialogs.map((d) => d.kind), ['save', 'message'])
    const page = readFileSync(file, 'utf8')
    const body = page.slice(page.indexOf('<div class="container">'), page.indexOf('<script>'))
    const text = body.replace(/<[^>]*>/g, ' ').replace(/&quot;/g, '"').replace(/&#0?39;/g, "'").replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&')
    assert.deepEqual(missingWords(text, sections).slice(0, 20), [])
  })
})
