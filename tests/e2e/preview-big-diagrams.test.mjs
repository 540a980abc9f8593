// Diagrams in a real document of several megabytes, in the real program: once the text is shown,
// all of them are drawn soon after (each used to hold the window for seconds), and they look as
// the diagram library's style rules make them without carrying a style sheet into the page.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { Session, makeProfile } from './lib/webdriver.mjs'
import { editorShown } from './lib/editor.mjs'
import { openDocument, textShown } from './lib/preview.mjs'
import { documentWithDiagrams, readmeDiagrams } from '../../bench/diagrams/documents.mjs'

const END = 'Closing section of the diagrams document'

/** In the page: how the diagrams of the preview are drawn. */
function diagramsShown() {
  const diagrams = [...document.querySelectorAll('.preview-container div.mermaid')]
  const node = document.querySelector('.preview-container .mermaid svg[aria-roledescription="flowchart-v2"] g.node rect')
  return {
    count: diagrams.length,
    drawn: diagrams.filter((d) => d.querySelector(':scope > svg')).length,
    boxes: diagrams.filter((d) => d.querySelector(':scope > div')).map((d) => d.textContent),
    styleElements: document.querySelectorAll('.preview-container .mermaid style').length,
    nodeLook: node ? [getComputedStyle(node).fill, getComputedStyle(node).stroke] : null,
  }
}

describe('diagrams in a big document', () => {
  let profile
  let session
  let dir
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'tolvane-big-diagrams-'))
    profile = makeProfile()
    session = await Session.start(profile)
    await editorShown(session)
  })
  after(async () => {
    await session?.close()
    profile?.dispose()
    rmSync(dir, { recursive: true, force: true })
  })

  test('are all drawn within a minute of the text being shown, in the library\'s look', async () => {
    const count = readmeDiagrams().length
    const path = join(dir, 'diagrams.md')
    writeFileSync(path, documentWithDiagrams(5 << 20, count, END))
    await openDocument(session, path)
    // Generous: the text's own pass may take minutes on a busy machine.
    await session.waitFor(textShown, { args: [END], timeout: 300000 })
    // Generous too: drawn in the page itself, each diagram of a document this long took 10-25 s here.
    await session.waitFor(() => {
      const diagrams = [...document.querySelectorAll('.preview-container div.mermaid')]
      return diagrams.length > 0 && diagrams.every((d) => d.querySelector(':scope > svg, :scope > div'))
    }, { timeout: 60000 })
    const shown = await session.execute(diagramsShown)
    assert.deepEqual(shown.boxes, [])
    assert.equal(shown.count, count)
    assert.equal(shown.drawn, count)
    assert.equal(shown.styleElements, 0)
    // The default look's node colours, which only the library's style rules give.
    assert.deepEqual(shown.nodeLook, ['rgb(236, 236, 255)', 'rgb(147, 112, 219)'])
  })
})
