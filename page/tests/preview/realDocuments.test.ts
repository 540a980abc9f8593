import './pageEnvironment'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { renderText } from './harness'
import { charts, resetLibraryMocks } from './libraryMocks'

vi.mock('mermaid', async () => ({ default: (await import('./libraryMocks')).mermaid }))
vi.mock('echarts', async () => (await import('./libraryMocks')).echarts)

beforeEach(() => {
  resetLibraryMocks()
  document.body.replaceChildren()
})

describe('constructs of real documents', () => {
  it.each([
    ['an escaped call in an API name', 'fs.readdir\\[Sync]\\()', 'fs.readdir[Sync]()'],
    ['an opening parenthesis alone', 'open \\( only', 'open ( only'],
    ['a closing parenthesis alone', 'close \\) only', 'close ) only'],
  ])('%s loses its backslash as CommonMark escapes it', async (_name, text, shown) => {
    const { root } = await renderText(text)
    expect(root.querySelector('p')!.textContent).toBe(shown)
  })

  it('lists a heading with a formula by its TeX source', async () => {
    const { headings } = await renderText('# Energy \\(E=mc^2\\) law\n')
    expect(headings.map((heading) => heading.title)).toEqual(['Energy E=mc^2 law'])
  })

  it('keeps a list whole around box art in one of its items', async () => {
    const text = ['1. 第一项', '', '   ```', '   ┌──────┐', '   │  框  │', '   └──────┘', '   ```', '2. 第二项', '3. 第三项', ''].join('\n')
    const { root } = await renderText(text)
    const lists = root.querySelectorAll('ol')
    expect(lists).toHaveLength(1)
    const items = [...lists[0].children]
    expect(items.map((item) => item.firstChild?.textContent?.trim() || item.querySelector('p')?.textContent)).toEqual(['第一项', '第二项', '第三项'])
    expect(items[0].querySelector('.mermaid')).not.toBeNull()
  })

  it('shows the chart error box when the library draws nothing', async () => {
    const block = (option: string) => `\`\`\`chart\n${option}\n\`\`\`\n`
    const { root } = await renderText(`${block('{"series": [{"type": "no-such-type", "data": [1]}]}')}\n${block('{"series": [{"type": "bar", "data": [1]}]}')}`)
    expect(root.querySelector('#chart-0')!.textContent).toBe('ECharts 配置错误')
    expect(root.querySelector('#chart-1 canvas')).not.toBeNull()
    expect(charts[0].dispose).toHaveBeenCalled()
  })
})
