import type { MarkdownIt, StateCore, Token } from 'markdown-it'

/**
 * A token list whose `concat` appends in place. The footnote plugin appends each note with
 * `tokens = tokens.concat(note)`, which copies the whole document once per note.
 */
class AppendingTokens extends Array<Token> {
  concat(...items: Array<Token | ConcatArray<Token>>): Token[] {
    for (const item of items) {
      if (Array.isArray(item)) for (const token of item) this.push(token)
      else this.push(item as Token)
    }
    return this
  }
}

/** Runs the footnote plugin's closing rule over a list that appends in place. */
export function linearFootnoteTail(md: MarkdownIt): void {
  // Looked up by the rule's name: a built page renames functions.
  const rules = (md.core.ruler as unknown as { __rules__: Array<{ name: string; fn: (state: StateCore) => void }> }).__rules__
  const rule = rules.find((entry) => entry.name === 'footnote_tail')?.fn
  if (!rule) return
  md.core.ruler.at('footnote_tail', (state: StateCore) => {
    Object.setPrototypeOf(state.tokens, AppendingTokens.prototype)
    try {
      rule(state)
    } finally {
      Object.setPrototypeOf(state.tokens, Array.prototype)
    }
  })
}
