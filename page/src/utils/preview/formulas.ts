import katex from 'katex'
import { plainErrorBox } from './errorBox'
import { fencedCode } from './places'

const INLINE_FORMULA = /\\\((.*?)\\\)/g
const INLINE_FORMULA_SOURCE = /\\\(.*?\\\)/

// Code, drawings and formulas already rendered are never scanned for formulas.
const LEFT_ALONE = new Set(['CODE', 'PRE', 'svg', 'SCRIPT', 'STYLE', 'TEXTAREA'])
const LEFT_ALONE_CLASSES = ['mermaid', 'chart-container', 'katex', 'code-block-wrapper']

export function hasInlineFormula(source: string): boolean {
  return INLINE_FORMULA_SOURCE.test(source)
}

function isLeftAlone(element: Element): boolean {
  return LEFT_ALONE.has(element.tagName) || LEFT_ALONE_CLASSES.some((name) => element.classList.contains(name))
}

function formulaTextNodes(roots: Iterable<Node>): Text[] {
  const found: Text[] = []
  const stack: Node[] = [...roots].reverse()
  while (stack.length > 0) {
    const node = stack.pop()!
    if (node.nodeType === Node.TEXT_NODE) {
      if ((node as Text).data.includes('\\(')) found.push(node as Text)
      continue
    }
    if (node.nodeType === Node.ELEMENT_NODE && isLeftAlone(node as Element)) continue
    // The browser finds a formula's opening in a whole subtree faster than a walk through it.
    if (!(node.textContent ?? '').includes('\\(')) continue
    for (let child = node.lastChild; child; child = child.previousSibling) stack.push(child)
  }
  return found
}

/** KaTeX's output for one formula, or null when it throws. */
function renderFormula(tex: string): Node[] | null {
  const holder = document.createElement('span')
  try {
    katex.render(tex, holder, { throwOnError: false })
  } catch {
    return null
  }
  return [...holder.childNodes]
}

/** Each formula block becomes KaTeX's output in place of its pre; the header stays. */
function renderFormulaBlocks(roots: Iterable<Node>): void {
  for (const { code, pre } of fencedCode(roots, 'math')) {
    const div = document.createElement('div')
    div.style.margin = '20px 0'
    try {
      katex.render(code.textContent ?? '', div, { displayMode: false, throwOnError: false })
    } catch {
      div.replaceChildren(plainErrorBox('数学公式渲染错误'))
    }
    pre.replaceWith(div)
  }
}

/** A text node with formulas becomes a span of text nodes and KaTeX's output. */
function renderInlineFormulas(roots: Iterable<Node>): void {
  for (const node of formulaTextNodes(roots)) {
    const span = document.createElement('span')
    let last = 0
    let replaced = false
    for (const match of node.data.matchAll(INLINE_FORMULA)) {
      const rendered = renderFormula(match[1])
      if (!rendered) continue
      span.append(node.data.slice(last, match.index), ...rendered)
      last = match.index + match[0].length
      replaced = true
    }
    if (!replaced) continue
    span.append(node.data.slice(last))
    node.replaceWith(span)
  }
}

export function renderMath(roots: Node[]): void {
  renderFormulaBlocks(roots)
  renderInlineFormulas(roots)
}
