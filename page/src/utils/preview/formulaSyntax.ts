import type { MarkdownIt, StateInline } from 'markdown-it'
import { escapeHtml } from './escapeHtml'

const BACKSLASH = 0x5c

/**
 * Keeps "\(" … "\)" on one line as written: no escape, emphasis or typographic replacement
 * reaches the formula, so the formula step gets the text the author typed. A "\(" or "\)" that
 * belongs to no formula is the escaped parenthesis that CommonMark makes of it.
 */
function formulaInline(state: StateInline, silent: boolean): boolean {
  const { src, pos } = state
  if (src.charCodeAt(pos) !== BACKSLASH) return false
  const paren = src[pos + 1]
  if (paren !== '(' && paren !== ')') return false
  let end = -1
  if (paren === '(') {
    const close = src.indexOf('\\)', pos + 2)
    const lineEnd = src.indexOf('\n', pos + 2)
    if (close >= 0 && (lineEnd < 0 || close < lineEnd)) end = close + 2
  }
  if (!silent) {
    if (end < 0) {
      const token = state.push('text_special', '', 0)
      token.content = paren
      token.markup = src.slice(pos, pos + 2)
      token.info = 'escape'
    } else {
      state.push('formula_inline', '', 0).content = src.slice(pos, end)
    }
  }
  state.pos = end < 0 ? pos + 2 : end
  return true
}

export function formulaSyntax(md: MarkdownIt): void {
  md.inline.ruler.before('escape', 'formula_inline', formulaInline)
  md.renderer.rules.formula_inline = (tokens, idx) => escapeHtml(tokens[idx].content)
}
