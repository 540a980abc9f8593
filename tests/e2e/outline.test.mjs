// The sidebar's outline on the real program with a document of thousands of headings: only the
// rows near the view are drawn, and a click on an entry far down the list moves the preview and
// the editor's caret to that heading.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { Session, makeProfile } from './lib/webdriver.mjs'
import { editorShown } from './lib/editor.mjs'
import { openDocument } from './lib/preview.mjs'

const CHAPTERS = 300
const SECTIONS = 9
const HEADINGS = CHAPTERS * (SECTIONS + 1)
const LAST = `Section ${CHAPTERS - 1}.${SECTIONS}`

/** Chapters of a level-1 heading and level-2 sections, each heading followed by a line of text. */
function manyHeadings() {
  const lines = []
  for (let c = 0; c < CHAPTERS; c++) {
    lines.push(`# Chapter ${c}`, '', `Opening words of chapter ${c}.`, '')
    for (let s = 1; s <= SECTIONS; s++) lines.push(`## Section ${c}.${s}`, '', `Text of section ${c}.${s}.`, '')
  }
  return lines.join('\n')
}

/** In the page: the outline's drawn rows, and whether the whole document is in the preview. */
function outlineState(last) {
  const preview = document.querySelector('.preview-container')
  const headings = preview?.querySelectorAll('h1, h2') ?? []
  const list = document.querySelector('.toc-content')
  return {
    whole: !!preview && !preview.hasAttribute('aria-busy') && headings[headings.length - 1]?.textContent.trim() === last,
    rows: [...document.querySelectorAll('.toc-content .toc-item')].map((row) => ({
      title: row.querySelector('.toc-text').textContent,
      indent: getComputedStyle(row).paddingLeft,
    })),
    listHeight: list?.scrollHeight ?? 0,
  }
}

describe('the outline of a document with thousands of headings', () => {
  let dir
  let profile
  let session

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'e2e-outline-'))
    writeFileSync(join(dir, 'many-headings.md'), manyHeadings())
    profile = makeProfile()
    session = await Session.start(profile)
    await editorShown(session)
    await openDocument(session, join(dir, 'many-headings.md'))
    await session.waitFor(
      (last, count) => {
        const preview = document.querySelector('.preview-container')
        const headings = preview?.querySelectorAll('h1, h2') ?? []
        return !preview?.hasAttribute('aria-busy') && headings.length === count && headings[count - 1].textContent.trim() === last &&
          document.querySelector('.toc-content .toc-item') !== null
      },
      { args: [LAST, HEADINGS], timeout: 120000 },
    )
  })

  after(async () => {
    await session?.close()
    profile?.dispose()
    if (dir) rmSync(dir, { recursive: true, force: true })
  })

  test('draws only a few rows, nested by indent, in a list as tall as all of them', async () => {
    const state = await session.execute(outlineState, LAST)
    assert.ok(state.whole)
    assert.ok(state.rows.length > 10 && state.rows.length < 200, `${state.rows.length} rows drawn`)
    assert.deepEqual(state.rows.slice(0, 3), [
      { title: 'Chapter 0', indent: '0px' },
      { title: 'Section 0.1', indent: '16px' },
      { title: 'Section 0.2', indent: '16px' },
    ])
    const rowHeight = await session.execute(() => document.querySelector('.toc-content .toc-item').getBoundingClientRect().height)
    assert.ok(state.listHeight >= HEADINGS * rowHeight, `list ${state.listHeight} px for rows of ${rowHeight} px`)
  })

  test('a click on an entry far down the list scrolls the preview there and puts the caret on its line', async () => {
    const target = `Section ${CHAPTERS - 3}.4`
    await session.execute(() => {
      const list = document.querySelector('.toc-content')
      list.scrollTop = list.scrollHeight
    })
    await session.waitFor((title) => [...document.querySelectorAll('.toc-content .toc-text')].some((e) => e.textContent === title), {
      args: [target],
    })
    const drawn = await session.execute(() => document.querySelectorAll('.toc-content .toc-item').length)
    assert.ok(drawn < 200, `${drawn} rows drawn at the bottom`)
    await session.execute((title) => {
      const row = [...document.querySelectorAll('.toc-content .toc-link')].find((e) => e.textContent.trim() === title)
      row.setAttribute('data-e2e-target', '')
      row.scrollIntoView({ block: 'nearest' })
    }, target)
    await session.click('[data-e2e-target]')

    // The heading comes to the top of the preview (scrolled smoothly, so waited for).
    await session.waitFor((title) => {
      const preview = document.querySelector('.preview-container')
      const heading = [...document.querySelectorAll('.preview-container h2')].find((h) => h.textContent.trim() === title)
      if (!heading) return false
      const top = heading.getBoundingClientRect().top - preview.getBoundingClientRect().top
      return Math.abs(top) < 40
    }, { args: [target], timeout: 15000 })
    const caretLine = await session.execute(() => {
      const view = document.querySelector('.cm-content').cmTile.root.view
      return view.state.doc.lineAt(view.state.selection.main.head).text
    })
    assert.equal(caretLine, `## ${target}`)
  })
})
