import { describe, expect, it } from 'vitest'
import { convertAsciiDiagrams, preprocessAsciiDiagrams, sourceLine } from '../../src/utils/asciiToMermaid'
import { fixture } from './harness'

const art = (name: string) => fixture(`box-art/${name}.md`)
const block = (...lines: string[]) => ['```', ...lines, '```'].join('\n')

describe('preprocessAsciiDiagrams', () => {
  it('turns a stack of boxes into a top-to-bottom flowchart of its layers', () => {
    expect(preprocessAsciiDiagrams(art('layered'))).toBe(
      [
        '```mermaid',
        'flowchart TB',
        '  L1["界面层"]',
        '  L2["服务层"]',
        '  L3["数据层"]',
        '  L1 --> L2',
        '  L2 --> L3',
        '```',
        '',
      ].join('\n'),
    )
  })

  it('turns a directory tree into a mind map without comments, names kept as written', () => {
    expect(preprocessAsciiDiagrams(art('tree'))).toBe(
      [
        '```mermaid',
        'mindmap',
        '  n0("project")',
        '    n1("src")',
        '        n2("intro.md")',
        '        n3("notes (old).md")',
        '    n4("readme.md")',
        '```',
        '',
      ].join('\n'),
    )
  })

  it('makes one node of boxes side by side, inner edges and arrow included', () => {
    expect(preprocessAsciiDiagrams(art('component'))).toBe(
      ['```mermaid', 'flowchart TB', '  L1["前端 │──▶│ 后端"]', '```', ''].join('\n'),
    )
  })

  it('leaves arrows between boxes without separators as a plain code block', () => {
    expect(preprocessAsciiDiagrams(art('timeline'))).toBe(art('timeline'))
  })

  it.each([
    ['a tagged block', '```text\n┌──┐\n│ a │\n├──┤\n│ b │\n└──┘\n```\n'],
    ['two lines', block('┌──┐', '└──┘')],
    ['2 of 5 lines drawn', block('┌──┐', 'one', 'two', 'three', '└──┘')],
    ['a fence that is never closed', '```\n┌──┐\n│ a │\n├──┤\n│ b │\n└──┘\n'],
    ['box lines after the last corner line only', block('│ a │', '│ b │', '│ c │')],
  ])('leaves %s as written', (_name, text) => {
    expect(preprocessAsciiDiagrams(text)).toBe(text)
  })

  it.each(['layered', 'tree'])('converts %s art with CR LF line ends like with LF', (name) => {
    const crlf = art(name).replace(/\n/g, '\r\n')
    expect(preprocessAsciiDiagrams(crlf)).toBe(preprocessAsciiDiagrams(art(name)).replace(/```\n$/, '```\r\n'))
  })

  it('drops box lines that no corner line closes', () => {
    const text = block('┌────┐', '│ 上 │', '├────┤', '│ 下 │', '│ 丢 │')
    expect(preprocessAsciiDiagrams(text)).toBe(['```mermaid', 'flowchart TB', '  L1["上"]', '```'].join('\n'))
  })

  it('keeps the lines of a multi-line layer inside one label and drops side notes', () => {
    const text = block('┌──────┐', '│ 一 ← 注 │', '│ 二 │', '└──────┘', '')
    expect(preprocessAsciiDiagrams(text)).toContain('  L1["一\n二"]')
  })

  it('escapes quotes and angle brackets in labels', () => {
    const text = block('┌──────┐', '│ "a" <b> │', '├──────┤', '│ c │', '└──────┘')
    expect(preprocessAsciiDiagrams(text)).toContain('  L1["\uFF02a\uFF02 &lt;b&gt;"]')
  })

  it.each([
    ['[id].tsx', '[id].tsx'],
    ['{slug}.vue', '{slug}.vue'],
    ['[...all].ts', '[...all].ts'],
    ['C#-notes.md', 'C#-notes.md'],
    ['__init__.py', '_\u2060_\u2060init_\u2060_\u2060.py'],
    ['(group)', '(group)'],
    ['page.tsx  # the entry', 'page.tsx'],
  ])('keeps the tree entry %j as written', (name, label) => {
    const text = block('app', '├── layout.tsx', `└── ${name}`)
    expect(preprocessAsciiDiagrams(text)).toContain(`\n    n2("${label}")\n`)
  })

  it('leaves box art that is a table of cells as text', () => {
    const text = block('┌─────┬─────┐', '│ a   │ b   │', '├─────┼─────┤', '│ 1   │ 2   │', '└─────┴─────┘')
    expect(preprocessAsciiDiagrams(text)).toBe(text)
  })

  it('keeps a drawing inside a list item in that item', () => {
    const text = ['1. 第一项', '', '   ```', '   ┌──────┐', '   │  框  │', '   └──────┘', '   ```', '2. 第二项', '3. 第三项', ''].join('\n')
    expect(preprocessAsciiDiagrams(text)).toBe(
      ['1. 第一项', '', '   ```mermaid', '   flowchart TB', '     L1["框"]', '   ```', '2. 第二项', '3. 第三项', ''].join('\n'),
    )
  })

  it('passes the text unchanged when switched off', () => {
    expect(preprocessAsciiDiagrams(art('layered'), false)).toBe(art('layered'))
  })
})

describe('the block scan follows fence structure', () => {
  it('converts box art that follows a block with a language word', () => {
    const converted = preprocessAsciiDiagrams(art('after-tagged-block'))
    expect(converted).toContain('```js\nconst x = 1\n```')
    expect(converted).toContain('```mermaid\nflowchart TB\n  L1["界面层"]\n  L2["服务层"]')
    expect(converted.endsWith('\nAfter\n')).toBe(true)
  })

  it.each([
    ['a tilde fence', '~~~\n```\n┌──┐\n│ a │\n├──┤\n│ b │\n└──┘\n```\n~~~\n'],
    ['a longer tagged backtick fence', '````md\n```\n┌──┐\n│ a │\n├──┤\n│ b │\n└──┘\n```\n````\n'],
  ])('leaves box art alone inside %s', (_name, text) => {
    expect(preprocessAsciiDiagrams(text)).toBe(text)
  })

  it('does not take backticks inside a line for a closing fence', () => {
    const text = block('┌──┐', '│ a │ uses ``` here', '├──┤', '│ b │', '└──┘')
    expect(preprocessAsciiDiagrams(text)).toContain('L2["b"]')
  })
})

describe('source lines of a converted text', () => {
  it('maps lines after a converted block back to the document', () => {
    const text = `# Top\n\n${art('tree')}\n# After\n`
    const { text: converted, shifts } = convertAsciiDiagrams(text)
    const after = converted.split('\n').indexOf('# After')
    expect(text.split('\n')[sourceLine(after, shifts)]).toBe('# After')
    expect(sourceLine(0, shifts)).toBe(0)
  })
})
