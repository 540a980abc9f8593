import type { MarkdownIt, Token } from 'markdown-it'
import { convertAsciiDiagrams, type LineShift } from '../asciiToMermaid'
import { matchingEnds, renderTokenBlocks, type ParseEnv } from './blocks'
import type { FenceMeta } from './codeBlock'
import { highlightedMarkup, highlightKey } from './highlight'

/** What a pass asks the parser for. */
export interface ParseRequest {
  text: string
  convertArt: boolean
  documentFolder: string | null
}

/** A document parsed and rendered block by block, with its code's highlighting. */
export interface ParsedDocument {
  blocks: string[]
  headingLines: Array<number | undefined>
  /** How the box-art conversion moved the lines. */
  shifts: LineShift[]
}

/**
 * A text as the part that differs from an earlier one: the earlier text's first `kept` and last
 * `keptEnd` characters stay, `text` goes between them.
 */
export interface TextChange {
  kept: number
  keptEnd: number
  text: string
}

/** What turns the text `before` into `after`. */
export function textChange(before: string, after: string): TextChange {
  const shorter = Math.min(before.length, after.length)
  let kept = 0
  while (kept < shorter && before.charCodeAt(kept) === after.charCodeAt(kept)) kept++
  let keptEnd = 0
  while (keptEnd < shorter - kept && before.charCodeAt(before.length - 1 - keptEnd) === after.charCodeAt(after.length - 1 - keptEnd)) keptEnd++
  return { kept, keptEnd, text: after.slice(kept, after.length - keptEnd) }
}

/** The text that `change` makes of the text `before`. */
export function changedText(before: string, change: TextChange): string {
  return before.slice(0, change.kept) + change.text + before.slice(before.length - change.keptEnd)
}

/**
 * A document as the blocks that differ from an earlier one: the earlier document's first `kept`
 * and last `keptEnd` blocks stay, `blocks` go between them.
 */
export interface DocumentChange extends Omit<ParsedDocument, 'blocks'> {
  kept: number
  keptEnd: number
  blocks: string[]
}

/** What turns the blocks `before` into `document`. */
export function documentChange(before: string[], document: ParsedDocument): DocumentChange {
  const { prefix, suffix } = matchingEnds(before, document.blocks)
  const blocks = document.blocks.slice(prefix, document.blocks.length - suffix)
  return { ...document, kept: prefix, keptEnd: suffix, blocks }
}

/** The document that `change` makes of the blocks `before`. */
export function changedDocument(before: string[], change: DocumentChange): ParsedDocument {
  const { kept, keptEnd, blocks, ...rest } = change
  return { ...rest, blocks: before.slice(0, kept).concat(blocks, before.slice(before.length - keptEnd)) }
}

// A parser lives as long as its page; its highlighting is kept for the next passes, up to about
// 16 million characters of code, oldest out first.
const HIGHLIGHT_BUDGET = 16_000_000

/** Highlighting of code blocks, each block's markup made once and kept while it is asked for. */
export class HighlightMemo {
  private entries = new Map<string, string | null>()
  private size = 0

  markup(language: string, text: string): string | null {
    const key = highlightKey(language, text)
    let html = this.entries.get(key)
    if (html === undefined) {
      html = highlightedMarkup(language, text)
      this.entries.set(key, html)
      this.size += key.length
      this.evict()
    }
    return html
  }

  private evict(): void {
    for (const key of this.entries.keys()) {
      if (this.size <= HIGHLIGHT_BUDGET) break
      this.entries.delete(key)
      this.size -= key.length
    }
  }
}

function fenceLanguage(token: Token): string {
  return token.info.trim().split(/\s+/)[0] ?? ''
}

/** Colours the code of every fenced block in a language highlight.js knows. */
function highlightFences(tokens: Token[], memo: HighlightMemo): void {
  for (const token of tokens) {
    if (token.type !== 'fence') continue
    const language = fenceLanguage(token)
    if (language) token.meta = { ...(token.meta ?? {}), highlighted: memo.markup(language, token.content) } satisfies FenceMeta
  }
}

/** Box-art conversion, parsing, highlighting and rendering by block: the pass's work without a page. */
export function parseDocument(md: MarkdownIt, request: ParseRequest, memo: HighlightMemo): ParsedDocument {
  const { text, shifts } = convertAsciiDiagrams(request.text, request.convertArt)
  const env: ParseEnv = { headingCount: 0, headingLines: [], documentFolder: request.documentFolder }
  const tokens = md.parse(text, env)
  highlightFences(tokens, memo)
  const blocks = renderTokenBlocks(md, tokens, env)
  return { blocks, headingLines: env.headingLines, shifts }
}

// The first part of a long text is rendered on its own first, so the first screen shows early.
const HEAD_LENGTH = 24_000
const FENCE = /^ {0,3}(`{3,}|~{3,})/

/**
 * The opening part of the text up to a blank line outside code fences after about `HEAD_LENGTH`
 * characters, or null when the text is not much longer than that.
 */
export function textHead(text: string, length = HEAD_LENGTH): string | null {
  if (text.length < length * 2) return null
  let fence: string | null = null
  let at = 0
  while (at < text.length) {
    const end = text.indexOf('\n', at)
    if (end < 0) return null
    const line = text.slice(at, end)
    const marker = FENCE.exec(line)?.[1]
    if (marker && (fence === null || (marker[0] === fence[0] && marker.length >= fence.length))) fence = fence === null ? marker : null
    else if (fence === null && at >= length && line.trim() === '') return text.slice(0, end + 1)
    at = end + 1
  }
  return null
}
