import type { MarkdownIt, StateCore, Token } from 'markdown-it'

// Braces that must stay text are hidden from the attributes plugin behind these two characters
// and put back once it has run. A text that already holds them is left to the plugin as it is.
const OPEN = '\uE000'
const CLOSE = '\uE001'

/** Attributes that the preview keeps besides classes and the id (the sanitiser's own list). */
export const KEPT_ATTRIBUTES = new Set(['title', 'style', 'target', 'rel', 'width', 'height'])

const CLASS = /^\.[A-Za-z_\-][\w\-]*$/
const ID = /^#[^\s#.{}"'=]+$/
const PAIR = /^([A-Za-z_:][\w:.\-]*)=(?:"[^"]*"|'[^']*'|[^\s"'=]+)$/
// One attribute: a run without blanks, quoted values (which may hold blanks) included.
const PARTS = /(?:[^\s"']+|"[^"]*"|'[^']*')+/g

/** Whether the text between a pair of braces is attribute syntax that the preview keeps. */
export function isKeptAttributeList(inner: string): boolean {
  const parts = inner.match(PARTS) ?? []
  if (parts.length === 0) return false
  return parts.every((part) => {
    if (CLASS.test(part) || ID.test(part)) return true
    const pair = PAIR.exec(part)
    if (!pair) return false
    const key = pair[1].toLowerCase()
    return KEPT_ATTRIBUTES.has(key) || /^data-[\w\-]+$/.test(key)
  })
}

/** The text with every brace hidden except those that enclose a kept attribute list. */
export function hideTextBraces(text: string): string {
  if (!text.includes('{') && !text.includes('}')) return text
  let out = ''
  let at = 0
  const group = /\{([^{}\n]*)\}/g
  for (let match = group.exec(text); match; match = group.exec(text)) {
    out += hideAll(text.slice(at, match.index))
    out += isKeptAttributeList(match[1]) ? match[0] : OPEN + match[1] + CLOSE
    at = match.index + match[0].length
  }
  return out + hideAll(text.slice(at))
}

const hideAll = (text: string) => text.replace(/[{}]/g, (brace) => (brace === '{' ? OPEN : CLOSE))
const reveal = (text: string) => text.replace(/[\uE000\uE001]/g, (mark) => (mark === OPEN ? '{' : '}'))
const holdsMarks = (text: string) => text.includes(OPEN) || text.includes(CLOSE)

interface GuardEnv {
  bracesHidden?: boolean
  /** Whether any brace is left for the attributes plugin; without one it has nothing to do. */
  attributesPossible?: boolean
}

function hide(state: StateCore): void {
  const env = state.env as GuardEnv
  env.attributesPossible = true
  if (holdsMarks(state.src)) return
  env.bracesHidden = true
  let possible = false
  for (const token of state.tokens) {
    if (token.type === 'fence') {
      token.info = hideTextBraces(token.info)
      possible ||= token.info.includes('{')
    }
    if (token.type !== 'inline') continue
    token.content = hideTextBraces(token.content)
    possible ||= token.content.includes('{')
    for (const child of token.children ?? []) if (child.type === 'text') child.content = hideTextBraces(child.content)
  }
  env.attributesPossible = possible
}

function revealTokens(tokens: Token[]): void {
  for (const token of tokens) {
    if (holdsMarks(token.content)) token.content = reveal(token.content)
    if (holdsMarks(token.info)) token.info = reveal(token.info)
    if (holdsMarks(token.markup)) token.markup = reveal(token.markup)
    if (token.children) revealTokens(token.children)
  }
}

function show(state: StateCore): void {
  const env = state.env as GuardEnv
  if (!env.bracesHidden) return
  env.bracesHidden = false
  revealTokens(state.tokens)
}

/**
 * A trailing "{…}" becomes attributes only when all of it is syntax the preview keeps (".class",
 * "#id", an allowed key=value); anything else, "{Object}" or "{aix,arm}", stays as text.
 */
export function attributeGuard(md: MarkdownIt): void {
  const rules = (md.core.ruler as unknown as { __rules__: Array<{ name: string; fn: (state: StateCore) => void }> }).__rules__
  const attributes = rules.find((rule) => rule.name === 'curly_attributes')
  // Without the attributes plugin every brace is text already.
  if (!attributes) return
  const takeAttributes = attributes.fn
  // The plugin tries each of its patterns at every token: skipped when no brace is left for it.
  md.core.ruler.at('curly_attributes', (state) => {
    if ((state.env as GuardEnv).attributesPossible !== false) takeAttributes(state)
  })
  md.core.ruler.before('curly_attributes', 'hide_text_braces', hide)
  md.core.ruler.after('curly_attributes', 'show_text_braces', show)
}
