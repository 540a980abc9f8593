// Every diagram, chart and formula template of the toolbar's menus, inserted into an empty
// document on the real program, is drawn by the preview without an error box.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { Session, makeProfile } from './lib/webdriver.mjs'
import { chooseMenuItem, editorShown, setEditorText } from './lib/editor.mjs'

// Each menu, its number of items and what its drawing is in the preview.
const MENUS = [
  { menu: 'mermaid', items: 22, drawing: '.mermaid svg' },
  { menu: 'echarts', items: 13, drawing: '.chart-container canvas' },
  { menu: 'math', items: 19, drawing: '.code-block-wrapper .katex' },
]

/** In the page: the drawings matching the selector and the error boxes of any kind in the preview. */
function previewOutcome(drawing) {
  const preview = document.querySelector('.preview-container')
  if (!preview) return { drawn: 0, errors: ['no preview'] }
  const boxes = [...preview.querySelectorAll('div')].filter((d) => /^(red|rgb\(211, 47, 47\))$/.test(d.style.color))
  const mermaidErrors = [...preview.querySelectorAll('svg')].filter(
    (s) => s.getAttribute('aria-roledescription') === 'error' || s.querySelector('.error-icon, .error-text'),
  )
  const errors = [...boxes, ...mermaidErrors, ...preview.querySelectorAll('.katex-error')]
  return {
    drawn: preview.querySelectorAll(drawing).length - mermaidErrors.length,
    errors: errors.map((e) => e.textContent.trim().slice(0, 200)),
  }
}

describe('templates in the preview', () => {
  let profile
  let session
  before(async () => {
    profile = makeProfile()
    session = await Session.start(profile)
    await editorShown(session)
  })
  after(async () => {
    await session?.close()
    profile?.dispose()
  })

  for (const { menu, items, drawing } of MENUS) {
    test(`every item of the ${menu} menu renders in an empty document without an error box`, async () => {
      await session.click(`[data-menu="${menu}"] > .btn`)
      const types = await session.execute(
        (m) => [...document.querySelectorAll(`[data-menu="${m}"] [data-type]`)].map((item) => item.dataset.type),
        menu,
      )
      await session.click(`[data-menu="${menu}"] > .btn`)
      assert.equal(types.length, items)

      const failures = []
      for (const type of types) {
        await setEditorText(session, '')
        // The preview has rendered the empty document: no block of the template before is left.
        await session.waitFor(() => {
          const preview = document.querySelector('.preview-container')
          return !!preview && preview.querySelectorAll('.mermaid, .chart-container, .code-block-wrapper').length === 0
        })
        await chooseMenuItem(session, menu, `[data-type="${type}"]`)
        let outcome = await session
          .waitFor(`function (d) { const o = (${previewOutcome})(d); return (o.drawn > 0 || o.errors.length > 0) && o }`, {
            args: [drawing],
            timeout: 30000,
          })
          .catch((error) => ({ drawn: 0, errors: [String(error.message).slice(0, 200)] }))
        if (outcome.drawn > 0 && outcome.errors.length === 0) {
          // A drawing may still give way to an error box once the library has finished with it.
          await new Promise((r) => setTimeout(r, 300))
          outcome = await session.execute(previewOutcome, drawing)
        }
        if (outcome.drawn === 0 || outcome.errors.length > 0) failures.push(`${type}: drawn ${outcome.drawn}, ${outcome.errors.join(' | ')}`)
      }
      assert.deepEqual(failures, [])
    })
  }
})
