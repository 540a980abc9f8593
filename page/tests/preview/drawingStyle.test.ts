import { afterEach, describe, expect, it } from 'vitest'
import { inlineDrawingStyle } from '../../src/utils/preview/drawingStyle'

const NS = 'http://www.w3.org/2000/svg'

/** A drawing `d1` with one style element: a group of class node holding rect.a, then rect.b. */
function drawing(rules: string, { aStyle = '' } = {}) {
  const svg = document.createElementNS(NS, 'svg')
  svg.id = 'd1'
  const style = document.createElementNS(NS, 'style')
  style.textContent = rules
  const group = document.createElementNS(NS, 'g')
  group.setAttribute('class', 'node')
  const a = document.createElementNS(NS, 'rect')
  a.setAttribute('class', 'a')
  if (aStyle) a.setAttribute('style', aStyle)
  const b = document.createElementNS(NS, 'rect')
  b.setAttribute('class', 'b')
  group.append(a)
  svg.append(style, group, b)
  document.body.append(svg)
  return { svg, a, b }
}

const inline = (element: SVGElement, name: string) => element.style.getPropertyValue(name)
const sheets = (svg: SVGSVGElement) => [...svg.querySelectorAll('style')].map((style) => style.textContent)

afterEach(() => document.body.replaceChildren())

describe('a drawing\'s style rules written inline', () => {
  it('gives the matched elements the values of their rules and removes the style element', () => {
    const { svg, a, b } = drawing('#d1{font-size:20px}#d1 .node rect{fill:#ececff;stroke:#9370db}#d1 .b{stroke-width:2px}')
    inlineDrawingStyle(svg)
    expect(sheets(svg)).toEqual([])
    expect([inline(svg, 'font-size'), inline(a, 'fill'), inline(a, 'stroke'), inline(b, 'stroke-width')]).toEqual(['20px', '#ececff', '#9370db', '2px'])
    expect([inline(b, 'fill'), inline(b, 'stroke'), inline(a, 'stroke-width')]).toEqual(['', '', ''])
  })

  it('leaves to inheritance what a child took from its parent', () => {
    const { svg, a, b } = drawing('#d1{font-size:20px}')
    inlineDrawingStyle(svg)
    expect([inline(svg, 'font-size'), inline(a, 'font-size'), inline(b, 'font-size')]).toEqual(['20px', '', ''])
    expect(getComputedStyle(a).fontSize).toBe('20px')
  })

  it('keeps a child\'s value where its parent gets another one written', () => {
    const { svg, a } = drawing('#d1 .node{font-size:30px}#d1 .node rect{font-size:16px}')
    inlineDrawingStyle(svg)
    expect(getComputedStyle(a).fontSize).toBe('16px')
  })

  it('writes a value the rules gave over the element\'s own attribute', () => {
    const { svg, a } = drawing('#d1 .node, #d1 .node rect{fill:#ececff}')
    a.setAttribute('fill', 'black')
    inlineDrawingStyle(svg)
    expect(inline(a, 'fill')).toBe('#ececff')
  })

  it('keeps an element\'s own style where it overrode the rules', () => {
    const { svg, a } = drawing('#d1 .node rect{fill:#ececff;stroke:#9370db}', { aStyle: 'fill: red' })
    inlineDrawingStyle(svg)
    expect([inline(a, 'fill'), inline(a, 'stroke')]).toEqual(['red', '#9370db'])
  })

  it.each([
    ['an animation in use', '#d1 .a{animation-name:dash}@keyframes dash{to{stroke-dashoffset:0}}', ['dash']],
    ['an animation nobody uses', '#d1 .a{fill:blue}@keyframes dash{to{stroke-dashoffset:0}}', []],
    ['a pointer rule for an element of the drawing', '#d1 .a:hover{fill:red}', ['.a:hover']],
    ['a pointer rule for no element of it', '#d1 .missing:hover{fill:red}', []],
  ])('with %s, keeps only what cannot be inline in a style element', (_case, rules, kept) => {
    const { svg } = drawing(rules)
    inlineDrawingStyle(svg)
    const left = sheets(svg)
    expect(left.length).toBe(kept.length > 0 ? 1 : 0)
    for (const part of kept) expect(left[0]).toContain(part)
    expect(left.join('')).not.toContain('fill:blue')
  })

  it('leaves a drawing without style elements alone', () => {
    const { svg, a } = drawing('')
    svg.querySelector('style')!.remove()
    inlineDrawingStyle(svg)
    expect([sheets(svg), a.getAttribute('style')]).toEqual([[], null])
  })
})
