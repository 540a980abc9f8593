// Formatting a selection on the real program: the marks stay inside each line's text, so the
// preview keeps the document's blocks; and each command is an undo step of its own.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { Session, makeProfile } from './lib/webdriver.mjs'
import { KEY, editorShown, editorState, setEditorText, typeText } from './lib/editor.mjs'

const { CTRL } = KEY

const button = (tooltip) => `.toolbar [title="${tooltip}"]`

// Each case: the document, how its selection is made (a range, or a triple click on the first
// line, which takes the line break too), the command, the text after it, and what the preview
// then shows: [selector, texts of its elements in order].
const SELECTIONS = [
  {
    name: 'a line taken by a triple click, then a heading',
    text: 'first line here\n# Next heading',
    select: 'triple-click',
    command: 'Bold (Ctrl+B)',
    expected: '**first line here**\n# Next heading',
    shows: [['h1', ['Next heading']], ['p > strong', ['first line here']]],
  },
  {
    name: 'a list and two paragraphs',
    text: '- one\n- two\n\npara one\n\npara two\n',
    select: [0, 31],
    command: 'Bold (Ctrl+B)',
    expected: '- **one**\n- **two**\n\n**para one**\n\n**para two**\n',
    shows: [['li', ['one', 'two']], ['strong', ['one', 'two', 'para one', 'para two']]],
  },
  {
    name: 'a quote with the paragraph after it',
    text: '> quoted\n> more\n\nafter',
    select: [0, 17],
    command: 'Italic (Ctrl+I)',
    expected: '> *quoted*\n> *more*\n\nafter',
    shows: [['blockquote em', ['quoted', 'more']], ['p:not(blockquote p)', ['after']]],
  },
  {
    name: 'a heading and a numbered item',
    text: '## Title\n1. item\n',
    select: [0, 17],
    command: 'Link (Ctrl+K)',
    expected: '## [Title](https://)\n1. [item](https://)\n',
    shows: [['h2 a', ['Title']], ['ol > li a', ['item']]],
  },
  {
    name: 'a task list from its second line on, with Ctrl+B',
    text: 'intro\n- [ ] todo\n- [x] done',
    select: [5, 27],
    keys: [CTRL, 'b'],
    expected: 'intro\n- [ ] **todo**\n- [x] **done**',
    shows: [['li strong', ['todo', 'done']], ['li input[type="checkbox"]', ['', '']]],
  },
]

// Typing follows each command at once, well within the time in which typing joins the step before it.
const COMMANDS = [
  { name: 'the Bold button', text: 'abc', range: [3, 3], run: (s) => s.click(button('Bold (Ctrl+B)')), typed: 'abc**X**', commanded: 'abc**文本**' },
  { name: 'Ctrl+B', text: 'say word', range: [4, 8], run: (s) => s.press(CTRL, 'b'), typed: 'say **wordX**', commanded: 'say **word**' },
  { name: 'the Link button', text: 'see docs', range: [4, 8], run: (s) => s.click(button('Link (Ctrl+K)')), typed: 'see [X](https://)', commanded: 'see [docs](https://)' },
]

/** Triple-clicks the first line of the editor. */
async function tripleClickFirstLine(session) {
  const { x, y } = await session.execute(() => {
    const box = document.querySelector('.cm-line').getBoundingClientRect()
    return { x: Math.round(box.left + 40), y: Math.round(box.top + box.height / 2) }
  })
  const click = [{ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }]
  await session.actions([{
    type: 'pointer',
    id: 'mouse',
    parameters: { pointerType: 'mouse' },
    actions: [{ type: 'pointerMove', origin: 'viewport', x, y }, ...click, ...click, ...click],
  }])
}

/** In the page: the texts of the preview's elements for each selector, and whether a mark shows as text. */
function previewShows(selectors) {
  const preview = document.querySelector('.preview-container')
  if (!preview) return null
  return {
    texts: selectors.map((css) => [...preview.querySelectorAll(css)].map((element) => element.textContent.trim())),
    literalMarks: /\*|\]\(/.test(preview.textContent),
  }
}

describe('the format commands', () => {
  let profile
  let session
  before(async () => {
    profile = makeProfile({ lang: 'C.UTF-8' })
    session = await Session.start(profile)
    await editorShown(session)
  })
  after(async () => {
    await session?.close()
    profile?.dispose()
  })

  test('keeps line breaks outside the marks and marks each line behind its markers', async () => {
    for (const { name, text, select, command, keys, expected, shows } of SELECTIONS) {
      if (select === 'triple-click') {
        // The editor counts clicks only within 400 ms of each other; on a busy machine the three
        // clicks can arrive further apart and count as single clicks, so the gesture is tried again.
        const line = [0, text.indexOf('\n') + 1]
        let selected
        for (let attempt = 0; attempt < 4; attempt++) {
          await setEditorText(session, text, 0)
          await tripleClickFirstLine(session)
          const { anchor, head } = await editorState(session)
          selected = [anchor, head]
          if (selected[0] === line[0] && selected[1] === line[1]) break
          await new Promise((resolve) => setTimeout(resolve, 500)) // the next click starts a new count
        }
        assert.deepEqual(selected, line, `${name}: the triple click takes the line and its break`)
      } else {
        await setEditorText(session, text, ...select)
      }
      if (command) await session.click(button(command))
      else await session.press(...keys)
      assert.equal((await editorState(session)).text, expected, name)

      const selectors = shows.map(([css]) => css)
      const wanted = { texts: shows.map(([, texts]) => texts), literalMarks: false }
      const shown = await session
        .waitFor(`function (s, w) { const now = (${previewShows})(s); return JSON.stringify(now) === JSON.stringify(w) && now }`, {
          args: [selectors, wanted],
          timeout: 5000,
        })
        .catch(() => session.execute(previewShows, selectors))
      assert.deepEqual(shown, wanted, `${name}: the preview`)
    }
  })

  test('a command is an undo step of its own, apart from the typing right after it', async () => {
    for (const { name, text, range, run, typed, commanded } of COMMANDS) {
      await setEditorText(session, text, ...range)
      await run(session)
      await typeText(session, 'X')
      assert.equal((await editorState(session)).text, typed, `${name}: typed`)
      await session.press(CTRL, 'z')
      assert.equal((await editorState(session)).text, commanded, `${name}: the first undo takes back the typing only`)
      await session.press(CTRL, 'z')
      assert.equal((await editorState(session)).text, text, `${name}: the second undo takes back the command`)
    }
  })
})
