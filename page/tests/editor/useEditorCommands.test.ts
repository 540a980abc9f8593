import { afterEach, describe, expect, it } from 'vitest'
import mermaid from 'mermaid'
import katex from 'katex'
import type { EditorView } from '@codemirror/view'
import { useEditorCommands, type EditorCommands } from '../../src/composables/useEditorCommands'
import { CHART_TEMPLATES, MATH_TEMPLATES, MERMAID_TEMPLATES } from '../../src/utils/editor/templates'
import { marked, viewWith } from './editorView'

const views: EditorView[] = []
function open(text: string): { view: EditorView; commands: EditorCommands } {
  const view = viewWith(text)
  views.push(view)
  const commands = useEditorCommands()
  commands.setEditorView(view)
  return { view, commands }
}

afterEach(() => {
  views.splice(0).forEach((view) => view.destroy())
})

const TABLE = '| 表头1 | 表头2 | 表头3 |\n| --- | --- | --- |\n| 内容1 | 内容2 | 内容3 |'

describe('insert and format commands', () => {
  const cases: [string, (c: EditorCommands) => boolean, string, string][] = [
    ['bold without selection', (c) => c.insertBold(), 'a|b', 'a**[文本]**b'],
    ['bold around a word', (c) => c.insertBold(), 'say [hi] now', 'say **[hi]** now'],
    ['italic without selection', (c) => c.insertItalic(), '|', '*[文本]*'],
    ['italic around a word', (c) => c.insertItalic(), '[x]', '*[x]*'],
    ['link without selection', (c) => c.insertLink(), 'see |', 'see [[链接文本]](https://)'],
    ['link around a word', (c) => c.insertLink(), '[docs]', '[[docs]](https://)'],
    ['image', (c) => c.insertImage(), 'a|b', 'a![图片描述](https://)|b'],
    ['image over a selection', (c) => c.insertImage(), '[old]', '![图片描述](https://)|'],
    ['code block', (c) => c.insertCode(), 'x|', 'x\n```\n\n```\n|'],
    ['table', (c) => c.insertTable(), '|', `\n${TABLE}\n|`],
    ['heading 1', (c) => c.insertHeading(1), '|', '\n# |'],
    ['heading 2 splits the line', (c) => c.insertHeading(2), 'intro|rest', 'intro\n## |rest'],
    ['heading 3 replaces the selection', (c) => c.insertHeading(3), 'a[bc]d', 'a\n### |d'],
    ['text at the caret', (c) => c.insertAtCursor('xyz'), 'a|b', 'axyz|b'],
    ['wrap with own marks', (c) => c.wrapSelection('<u>', '</u>'), '[u]', '<u>[u]</u>'],
    ['wrap counts code units', (c) => c.wrapSelection('==', '=='), '[\u{1F600}]', '==[\u{1F600}]=='],
  ]

  it.each(cases)('%s', (_name, run, before, after) => {
    const { view, commands } = open(before)
    expect(run(commands)).toBe(true)
    expect(marked(view)).toBe(after)
  })

  // Line breaks and blanks at the ends stay outside the marks; over several lines each line's
  // text gets its own marks, behind the markers in front of it.
  const bold = (c: EditorCommands) => c.insertBold()
  const overLines: [string, (c: EditorCommands) => boolean, string, string][] = [
    ['bold on a line with its line break', bold, '[first line here\n]# Next heading', '**[first line here]**\n# Next heading'],
    ['bold from a line break on', bold, 'a[\nword] b', 'a\n**[word]** b'],
    ['bold with blanks at the ends', bold, 'a[ word ]b', 'a **[word]** b'],
    ['bold over a list and a paragraph', bold, '[- one\n- two\n\npara]', '- **[one**\n- **two**\n\n**para]**'],
    ['bold over a quote', bold, '[> quoted\n>\n> more\n]', '> **[quoted**\n>\n> **more]**\n'],
    ['bold over numbered and nested items', bold, '[1. first\n   + second]', '1. **[first**\n   + **second]**'],
    ['bold over a heading and its text', bold, '[## Title\ntext]', '## **[Title**\n**text]**'],
    ['bold from inside one line into the next', bold, 'say [hello\nwor]ld', 'say **[hello**\n**wor]**ld'],
    ['bold leaves a rule alone', bold, '[above\n\n---\nbelow]', '**[above**\n\n---\n**below]**'],
    ['bold on line breaks alone', bold, 'a[\n]b', 'a**[文本]**\nb'],
    ['italic over two lines', (c) => c.insertItalic(), '[a\nb]', '*[a*\n*b]*'],
    ['link over two lines', (c) => c.insertLink(), '[a\nb\n]', '[[a](https://)\n[b]](https://)\n'],
    ['strikethrough over list items', (c) => c.wrapSelection('~~', '~~'), '[- a\n- b]', '- ~~[a~~\n- ~~b]~~'],
    ['inline code over lines', (c) => c.wrapSelection('`', '`'), '[x\n\ny\n]', '`[x`\n\n`y]`\n'],
  ]

  it.each(overLines)('%s', (_name, run, before, after) => {
    const { view, commands } = open(before)
    expect(run(commands)).toBe(true)
    expect(marked(view)).toBe(after)
  })

  it('gives the focus back to the editor', () => {
    const { view, commands } = open('|')
    ;(document.body.appendChild(document.createElement('input')) as HTMLInputElement).focus()
    commands.insertBold()
    expect(view.hasFocus).toBe(true)
  })
})

describe('templates', () => {
  const fence = (language: string, body: string) => `\n\`\`\`${language}\n${body}\n\`\`\`\n|`

  it.each([
    ['flowchart', 'flowchart TD\n  A[开始] --> B{判断}\n  B -->|是| C[处理]\n  B -->|否| D[结束]\n  C --> D'],
    ['sequence', MERMAID_TEMPLATES.sequence],
    ['treemap', MERMAID_TEMPLATES.treemap],
    ['info', 'info'],
  ])('diagram %s', (type, body) => {
    const { view, commands } = open('|')
    commands.insertMermaidDiagram(type)
    expect(marked(view)).toBe(fence('mermaid', body))
  })

  const fallbacks: [string, (c: EditorCommands, key: string) => boolean, string, string][] = [
    ['diagram', (c, key) => c.insertMermaidDiagram(key), 'mermaid', MERMAID_TEMPLATES.mindmap],
    ['chart', (c, key) => c.insertChartType(key), 'chart', CHART_TEMPLATES.bar],
    ['formula', (c, key) => c.insertMathType(key), 'math', '\\int_0^1 x^2 \\, dx'],
  ]
  describe.each(fallbacks)('an unknown %s key', (_kind, insert, language, body) => {
    it.each(['', 'nothing', 'toString', '__proto__', 'constructor'])('"%s" inserts the default', (key) => {
      const { view, commands } = open('|')
      insert(commands, key)
      expect(marked(view)).toBe(fence(language, body))
    })
  })

  it('keeps chart treemap and diagram treemap apart', () => {
    const chart = open('|')
    chart.commands.insertChartType('treemapChart')
    expect(chart.view.state.doc.toString()).toMatch(/^\n```chart\n\{[\s\S]*"type": "treemap"/)
    const diagram = open('|')
    diagram.commands.insertMermaidDiagram('treemap')
    expect(diagram.view.state.doc.toString()).toMatch(/^\n```mermaid\ntreemap\n/)
  })

  it.each([
    ['insertMermaid', MERMAID_TEMPLATES.mindmap, 'mermaid'],
    ['insertChart', CHART_TEMPLATES.bar, 'chart'],
    ['insertMath', MATH_TEMPLATES.integral, 'math'],
  ] as const)('%s inserts its default template', (name, body, language) => {
    const { view, commands } = open('|')
    commands[name]()
    expect(marked(view)).toBe(fence(language, body))
  })

  it('has every template the menus offer', () => {
    expect(Object.keys(MERMAID_TEMPLATES)).toHaveLength(23)
    expect(Object.keys(CHART_TEMPLATES)).toHaveLength(13)
    expect(Object.keys(MATH_TEMPLATES)).toHaveLength(19)
  })

  it.each(Object.entries(MERMAID_TEMPLATES))('diagram %s is valid mermaid', async (_type, body) => {
    await expect(mermaid.parse(body)).resolves.toBeTruthy()
  })

  it.each(Object.entries(CHART_TEMPLATES))('chart %s is one JSON object, a top-level key per line', (_type, body) => {
    const option = JSON.parse(body)
    expect(option.title.text).toBeTruthy()
    expect(Array.isArray(option.series)).toBe(true)
    for (const series of option.series) expect(typeof series.type).toBe('string')
    const keyLines = body.split('\n').flatMap((line) => line.match(/^ {2}"(\w+)":/)?.[1] ?? [])
    expect(keyLines).toEqual(Object.keys(option))
  })

  it.each(Object.entries(MATH_TEMPLATES))('formula %s is valid TeX', (_type, body) => {
    expect(() => katex.renderToString(body, { throwOnError: true, displayMode: true })).not.toThrow()
  })
})

describe('without an editor', () => {
  const all = (c: EditorCommands) => [
    c.insertAtCursor('x'), c.wrapSelection('*', '*'), c.insertHeading(1), c.insertBold(), c.insertItalic(),
    c.insertLink(), c.insertImage(), c.insertCode(), c.insertTable(), c.insertMermaidDiagram('pie'),
    c.insertChartType('pie'), c.insertMathType('sum'), c.insertMermaid(), c.insertChart(), c.insertMath(),
  ]

  it('does nothing and says so while none is registered', () => {
    expect(all(useEditorCommands())).toEqual(Array(15).fill(false))
  })

  it('does nothing once the registered editor is gone from the page', () => {
    const { view, commands } = open('keep|')
    view.destroy()
    expect(all(commands)).toEqual(Array(15).fill(false))
    expect(view.state.doc.toString()).toBe('keep')
  })

  it('acts on the view registered last', () => {
    const first = open('|')
    const second = open('|')
    first.commands.setEditorView(second.view)
    expect(first.commands.getEditorView()).toBe(second.view)
    first.commands.insertAtCursor('x')
    expect([first.view.state.doc.toString(), second.view.state.doc.toString()]).toEqual(['', 'x'])
    first.commands.setEditorView(null)
    expect(first.commands.insertAtCursor('y')).toBe(false)
  })
})
