import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { EditorView } from '@codemirror/view'
import { redo, undo } from '@codemirror/commands'
import { tags } from '@lezer/highlight'
import { oneDarkHighlightStyle } from '@codemirror/theme-one-dark'
import Editor from '../../src/components/Editor.vue'
import { useEditorCommands } from '../../src/composables/useEditorCommands'
import { useTheme } from '../../src/composables/useTheme'
import { lightHighlightStyle } from '../../src/utils/editor/editorTheme'
import { TYPING_PAUSE_MS, flushEditorReport } from '../../src/utils/editor/reportAfterPaint'
import { LARGE_TEXT, countText, countsOf, knownCounts } from '../../src/composables/useWordCount'
import { prepareLines } from '../../src/utils/preparedLines'

const { currentTheme } = useTheme()
let wrapper: VueWrapper | null = null

async function mountEditor(modelValue: string, extra: Record<string, unknown> = {}) {
  wrapper = mount(Editor, {
    props: { modelValue, showLineNumbers: true, lineWrapping: true, ...extra },
    attachTo: document.body,
  })
  await flushPromises()
  const ready = wrapper.emitted('editorReady')
  expect(ready).toHaveLength(1)
  return { wrapper, view: ready![0][0] as EditorView }
}

const text = (view: EditorView) => view.state.doc.toString()
const reports = () => wrapper!.emitted('update:modelValue') ?? []
/** The texts reported so far, with the edits still held back handed over first. */
const edits = () => {
  flushEditorReport()
  return reports().map(([value]) => value)
}
const nextPaint = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)))
const type = (view: EditorView, insert: string, at = view.state.doc.length) =>
  view.dispatch({ changes: { from: at, insert }, selection: { anchor: at + insert.length }, userEvent: 'input.type' })

function press(view: EditorView, key: string, modifiers: { ctrl?: boolean; shift?: boolean; alt?: boolean } = {}) {
  const event = new KeyboardEvent('keydown', {
    key, ctrlKey: modifiers.ctrl ?? true, shiftKey: !!modifiers.shift, altKey: !!modifiers.alt, bubbles: true, cancelable: true,
  })
  Object.defineProperty(event, 'keyCode', { value: key.toUpperCase().charCodeAt(0) })
  view.contentDOM.dispatchEvent(event)
  return event
}

beforeEach(() => {
  currentTheme.value = 'light'
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
})

describe('Editor', () => {
  it('starts from the given text with the caret at the start', async () => {
    const { view } = await mountEditor('# Title\nbody')
    expect(text(view)).toBe('# Title\nbody')
    expect(view.state.selection.main.head).toBe(0)
    expect(view.dom.isConnected).toBe(true)
    expect(edits()).toEqual([])
  })

  it('reports each edit with the whole text', async () => {
    const { view } = await mountEditor('ab')
    type(view, 'c')
    flushEditorReport()
    type(view, 'X', 0)
    expect(edits()).toEqual(['abc', 'Xabc'])
  })

  it('reports quick edits once, after they are painted, with their document', async () => {
    const { view } = await mountEditor('ab', { documentKey: 'a' })
    type(view, 'c')
    type(view, 'X', 0)
    view.dispatch({ changes: { from: 1, to: 3, insert: '-' } })
    expect(reports()).toEqual([])
    await nextPaint()
    expect(reports()).toEqual([['X-c', 'a']])
  })

  it('reports the quick edits of a large document once the typing pauses', async () => {
    const large = 'some words on a line\n'.repeat(Math.ceil(LARGE_TEXT / 20))
    const { view } = await mountEditor(large, { documentKey: 'a' })
    type(view, 'c', 0)
    await nextPaint()
    type(view, 'X', 0)
    await nextPaint()
    expect(reports()).toEqual([])
    await new Promise((resolve) => setTimeout(resolve, TYPING_PAUSE_MS))
    await nextPaint()
    expect(reports()).toEqual([[`Xc${large}`, 'a']])
  })

  it('reports the counts of its text along with it, worked out from the lines it changed', async () => {
    const { view } = await mountEditor('one two\n\n三 four')
    countsOf('one two\n\n三 four')
    type(view, 'x', 3)
    type(view, '\nfive', 8)
    const [reported] = edits() as string[]
    expect(reported).toBe('onex two\nfive\n\n三 four')
    expect(knownCounts(reported)).toEqual(countText(reported))
  })

  it('hands held edits over at a click anywhere in the page', async () => {
    const { view } = await mountEditor('ab')
    type(view, 'c')
    document.body.dispatchEvent(new Event('pointerdown', { bubbles: true }))
    expect(reports().map(([value]) => value)).toEqual(['abc'])
  })

  it('hands held edits over when it goes away', async () => {
    const { view } = await mountEditor('ab', { documentKey: 'a' })
    type(view, 'c')
    const emitted = wrapper!.emitted()
    wrapper!.unmount()
    wrapper = null
    expect(emitted['update:modelValue']).toEqual([['abc', 'a']])
  })

  it('reports text with line feeds once a CR LF document is edited', async () => {
    const { view } = await mountEditor('one\r\ntwo\rthree')
    expect(view.state.doc.lines).toBe(3)
    type(view, '!')
    expect(edits()).toEqual(['one\ntwo\nthree!'])
  })

  it.each([
    ['line feeds', 'one\ntwo\nthree', 'one\ntwo\nthree!'],
    ['CR LF line ends', 'one\r\ntwo\rthree', 'one\ntwo\nthree!'],
  ])('shows lines prepared for its text with %s as it shows the text itself', async (_name, given, reported) => {
    prepareLines(given)
    const { view } = await mountEditor(given)
    expect(view.state.doc.lines).toBe(3)
    type(view, '!')
    expect(edits()).toEqual([reported])
  })

  it('keeps its history when the workbench echoes an edit back', async () => {
    const { wrapper, view } = await mountEditor('ab')
    type(view, 'c')
    await wrapper.setProps({ modelValue: 'abc' })
    expect(undo(view)).toBe(true)
    expect(text(view)).toBe('ab')
    expect(edits()).toEqual(['abc', 'ab'])
  })

  describe('another document', () => {
    const switches: [string, Record<string, unknown>, Record<string, unknown>][] = [
      ['new text', { modelValue: 'first' }, { modelValue: 'second' }],
      ['same text, other document', { modelValue: 'same', documentKey: 'tab-1' }, { modelValue: 'same', documentKey: 'tab-2' }],
    ]

    it.each(switches)('%s: shown without an edit report, undo cannot reach the old one', async (_name, before, after) => {
      const { wrapper, view } = await mountEditor(before.modelValue as string, before)
      type(view, ' typed')
      type(view, ' more')
      await wrapper.setProps({ modelValue: edits().at(-1) })
      const reported = edits().length

      await wrapper.setProps(after)
      expect(text(view)).toBe(after.modelValue)
      expect(edits()).toHaveLength(reported)

      expect(undo(view)).toBe(false)
      expect(redo(view)).toBe(false)
      expect(text(view)).toBe(after.modelValue)
      expect(edits()).toHaveLength(reported)
    })

    it('has a history of its own after the switch', async () => {
      const { wrapper, view } = await mountEditor('first')
      await wrapper.setProps({ modelValue: 'second' })
      type(view, '!')
      expect(undo(view)).toBe(true)
      expect(text(view)).toBe('second')
      expect(undo(view)).toBe(false)
    })
  })

  describe('one state per open document', () => {
    /** Shows document `key` with `text`, as the workbench does on a tab switch. */
    const show = (key: string, text: string, open = ['a', 'b']) =>
      wrapper!.setProps({ modelValue: text, documentKey: key, documentKeys: open })

    it('brings a document back with its caret, selection and history, and takes the focus', async () => {
      const { view } = await mountEditor('alpha', { documentKey: 'a', documentKeys: ['a', 'b'] })
      type(view, ' one')
      type(view, ' two')
      view.dispatch({ selection: { anchor: 2, head: 5 } })
      const aText = text(view)
      await show('a', aText)

      await show('b', 'beta')
      expect(text(view)).toBe('beta')
      expect(undo(view)).toBe(false)
      type(view, '!')

      await show('a', aText)
      expect(text(view)).toBe('alpha one two')
      expect([view.state.selection.main.anchor, view.state.selection.main.head]).toEqual([2, 5])
      expect(view.hasFocus).toBe(true)
      // happy-dom reports selection changes of a focused editor inside its own update
      view.contentDOM.blur()
      expect(undo(view)).toBe(true)
      expect(text(view)).toBe('alpha')
      expect(undo(view)).toBe(false)
      expect(redo(view)).toBe(true)
      expect(text(view)).toBe('alpha one two')
    })

    it('reports held edits to their own document before another is shown', async () => {
      const { view } = await mountEditor('alpha', { documentKey: 'a', documentKeys: ['a', 'b'] })
      type(view, ' one')
      await show('b', 'beta')
      expect(reports()).toEqual([['alpha one', 'a']])
      expect(text(view)).toBe('beta')

      await show('a', 'alpha one')
      expect(text(view)).toBe('alpha one')
      // happy-dom reports selection changes of a focused editor inside its own update
      view.contentDOM.blur()
      expect(undo(view)).toBe(true)
      expect(text(view)).toBe('alpha')
      expect(edits()).toEqual(['alpha one', 'alpha'])
    })

    it('takes the current settings into a document that comes back', async () => {
      const { view } = await mountEditor('alpha', { documentKey: 'a', documentKeys: ['a', 'b'] })
      await show('b', 'beta')
      await wrapper!.setProps({ showLineNumbers: false })
      await show('a', 'alpha')
      expect(view.dom.querySelector('.cm-lineNumbers')).toBeNull()
    })

    it('starts afresh when the text changed meanwhile, and lets a closed document go', async () => {
      const { view } = await mountEditor('alpha', { documentKey: 'a', documentKeys: ['a', 'b'] })
      type(view, '!')
      await show('a', 'alpha!')
      await show('b', 'beta')
      await show('a', 'alpha!?')
      expect(undo(view)).toBe(false)

      type(view, '#')
      await show('a', 'alpha!?#')
      await show('b', 'beta', ['b'])
      await show('a', 'alpha!?#', ['a', 'b'])
      expect(undo(view)).toBe(false)
    })
  })

  describe('display settings', () => {
    it('is dark only for the stored choice "dark"', async () => {
      currentTheme.value = 'system'
      const { view } = await mountEditor('x')
      expect(view.state.facet(EditorView.darkTheme)).toBe(false)
      type(view, 'y')

      currentTheme.value = 'dark'
      await flushPromises()
      expect(view.state.facet(EditorView.darkTheme)).toBe(true)
      expect(text(view)).toBe('xy')
      expect(undo(view)).toBe(true)

      currentTheme.value = 'light'
      await flushPromises()
      expect(view.state.facet(EditorView.darkTheme)).toBe(false)
    })

    it.each([
      ['light', lightHighlightStyle],
      ['system', lightHighlightStyle],
      ['dark', oneDarkHighlightStyle],
    ] as const)('colours Markdown syntax for the choice "%s"', async (choice, style) => {
      currentTheme.value = choice
      const { view } = await mountEditor('# Title')
      const headingClass = style.style([tags.heading])
      expect(headingClass).toBeTruthy()
      const title = [...view.contentDOM.querySelectorAll('.cm-line span')].find((span) => span.textContent?.trim() === 'Title')
      expect(title?.className.split(' ')).toContain(headingClass)
    })

    it('switches the gutter without losing caret or history', async () => {
      const { wrapper, view } = await mountEditor('line')
      type(view, ' one')
      view.dispatch({ selection: { anchor: 2 } })
      const gutter = () => view.dom.querySelector('.cm-lineNumbers')

      expect(gutter()).not.toBeNull()
      await wrapper.setProps({ showLineNumbers: false })
      expect(gutter()).toBeNull()
      await wrapper.setProps({ showLineNumbers: true })
      expect(gutter()).not.toBeNull()

      expect(view.state.selection.main.head).toBe(2)
      expect(undo(view)).toBe(true)
      expect(text(view)).toBe('line')
    })

    it('switches soft wrapping', async () => {
      const { wrapper, view } = await mountEditor('x', { lineWrapping: false })
      expect(view.contentDOM.classList.contains('cm-lineWrapping')).toBe(false)
      await wrapper.setProps({ lineWrapping: true })
      expect(view.contentDOM.classList.contains('cm-lineWrapping')).toBe(true)
    })
  })

  describe('keys', () => {
    const TABLE = '| 表头1 | 表头2 | 表头3 |\n| --- | --- | --- |\n| 内容1 | 内容2 | 内容3 |'
    const keys: [string, string, { shift?: boolean; alt?: boolean }, string, string, number][] = [
      ['Ctrl+B wraps the selection', 'b', {}, 'a word', 'a **word**', 8],
      ['Ctrl+B without selection', 'b', {}, '', '****', 2],
      ['Ctrl+I wraps the selection', 'i', {}, 'a word', 'a *word*', 7],
      ['Ctrl+K links the selection', 'k', {}, 'a word', 'a [word](https://)', 8],
      ['Ctrl+K without selection', 'k', {}, '', '[链接文本](https://)', 6],
      ['Ctrl+Alt+I inserts an image', 'i', { alt: true }, 'a word', 'a ![图片描述](https://)', 6],
      ['Ctrl+Alt+C inserts a code block', 'c', { alt: true }, 'a word', 'a ```\n\n```', 6],
      ['Ctrl+Alt+T inserts a table', 't', { alt: true }, 'a word', `a ${TABLE}`, 2 + 42],
    ]

    it.each(keys)('%s', async (_name, key, modifiers, doc, expected, caret) => {
      const { view } = await mountEditor(doc)
      if (doc) view.dispatch({ selection: { anchor: 2, head: doc.length } })
      const event = press(view, key, modifiers)
      expect(event.defaultPrevented).toBe(true)
      expect(text(view)).toBe(expected)
      expect(view.state.selection.ranges).toHaveLength(1)
      expect(view.state.selection.main.empty).toBe(true)
      expect(view.state.selection.main.head).toBe(caret)
      expect(edits()).toEqual([expected])
    })

    it('leaves Ctrl+Shift+K to the library (delete line)', async () => {
      const { view } = await mountEditor('one\ntwo')
      press(view, 'K', { shift: true })
      expect(text(view)).toBe('two')
    })

    it('undoes with Ctrl+Z', async () => {
      const { view } = await mountEditor('a')
      press(view, 'b')
      press(view, 'z')
      expect(text(view)).toBe('a')
    })

    it.each([
      ['Ctrl+B', 'b', '**first line**\n# Next', 12],
      ['Ctrl+I', 'i', '*first line*\n# Next', 11],
      ['Ctrl+K', 'k', '[first line](https://)\n# Next', 12],
    ])('%s keeps the line break of a selected line outside the marks', async (_name, key, expected, caret) => {
      const { view } = await mountEditor('first line\n# Next')
      view.dispatch({ selection: { anchor: 0, head: 11 } })
      press(view, key)
      expect(text(view)).toBe(expected)
      expect(view.state.selection.main.head).toBe(caret)
    })
  })

  describe('undo steps', () => {
    const typeOver = (view: EditorView, insert: string) =>
      view.dispatch(view.state.update(view.state.replaceSelection(insert), { userEvent: 'input.type' }))

    it.each([
      ['the toolbar', (view: EditorView) => {
        const commands = useEditorCommands()
        commands.setEditorView(view)
        // The test page reports a focused editor's selection in the middle of its next update.
        view.focus = () => {}
        commands.insertBold()
      }, 'abc**X**', 'abc**文本**'],
      ['Ctrl+B', (view: EditorView) => press(view, 'b'), 'abc**X**', 'abc****'],
    ])('a bold from %s is an undo step of its own, apart from the typing right after it', async (_from, bold, typed, bolded) => {
      const { view } = await mountEditor('abc')
      view.dispatch({ selection: { anchor: 3 } })
      bold(view)
      typeOver(view, 'X')
      expect(text(view)).toBe(typed)
      expect(undo(view)).toBe(true)
      expect(text(view)).toBe(bolded)
      expect(undo(view)).toBe(true)
      expect(text(view)).toBe('abc')
    })
  })

  describe('image paste', () => {
    const PNG = Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])

    function pasteEvent(items: { type: string; file: File | null }[]) {
      const event = new Event('paste', { bubbles: true, cancelable: true })
      Object.defineProperty(event, 'clipboardData', {
        value: {
          items: items.map(({ type, file }) => ({ kind: 'file', type, getAsFile: () => file })),
          types: items.map((item) => item.type),
          getData: () => '',
        },
      })
      return event
    }

    it('puts a data-URL reference in place of the selection, caret after "!["', async () => {
      const { view } = await mountEditor('before OLD after')
      view.dispatch({ selection: { anchor: 7, head: 10 } })
      const event = pasteEvent([{ type: 'image/png', file: new File([PNG], 'shot.png', { type: 'image/png' }) }])
      view.contentDOM.dispatchEvent(event)
      await expect.poll(() => text(view)).toContain('![image](')

      expect(event.defaultPrevented).toBe(true)
      expect(text(view)).toBe(`before ![image](data:image/png;base64,${Buffer.from(PNG).toString('base64')}) after`)
      expect(view.state.selection.main.head).toBe(9)
      expect(edits().at(-1)).toBe(text(view))
    })

    it('ignores other items and items without a file', async () => {
      const { view } = await mountEditor('keep')
      const event = pasteEvent([{ type: 'text/html', file: null }, { type: 'image/png', file: null }])
      view.contentDOM.dispatchEvent(event)
      await flushPromises()
      expect(text(view)).toBe('keep')
    })

    it('inserts nothing when the editor is gone before the picture is read', async () => {
      const { view } = await mountEditor('keep')
      const event = pasteEvent([{ type: 'image/png', file: new File([PNG], 'a.png', { type: 'image/png' }) }])
      view.contentDOM.dispatchEvent(event)
      wrapper!.unmount()
      wrapper = null
      await new Promise((resolve) => setTimeout(resolve, 50))
      expect(text(view)).toBe('keep')
    })
  })

  it('is destroyed with the component', async () => {
    const { view } = await mountEditor('x')
    wrapper!.unmount()
    wrapper = null
    expect(view.dom.isConnected).toBe(false)
  })
})
