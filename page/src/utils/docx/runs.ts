import { isHiddenPicture } from '../preview/shownPictures'

/** The inline formatting inherited from enclosing elements while runs are built. */
export interface RunStyle {
  bold?: boolean
  italics?: boolean
  strike?: boolean
  underline?: boolean
}

/** One piece of a paragraph's content, before it becomes a run of the document. */
export type Piece =
  | { kind: 'text'; text: string; style: RunStyle }
  | { kind: 'code'; text: string; style: RunStyle }
  | { kind: 'link'; href: string; text: string }
  | { kind: 'image'; src: string; alt: string }
  | { kind: 'break' }
  /** The edge of a block element inside the content: a line break where content follows. */
  | { kind: 'gap' }

// Characters XML 1.0 forbids (controls other than tab, line feed and carriage return; lone
// surrogates; the two non-characters): a document holding one does not open.
const XML_FORBIDDEN =
  /[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]|[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g

/** The text with every character that XML forbids removed. */
export function xmlSafe(text: string): string {
  return text.replace(XML_FORBIDDEN, '')
}

const BLOCK_TAGS = new Set([
  'P', 'DIV', 'LI', 'UL', 'OL', 'BLOCKQUOTE', 'PRE', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'TABLE', 'TR',
  'SECTION', 'DETAILS', 'SUMMARY', 'HR', 'FIGURE', 'ARTICLE', 'MAIN', 'HEADER', 'FOOTER', 'ASIDE', 'NAV',
  'DL', 'DT', 'DD', 'FIGCAPTION', 'ADDRESS',
])
const SKIPPED_TAGS = new Set(['BUTTON', 'SCRIPT', 'STYLE', 'TEMPLATE', 'NOSCRIPT', 'IFRAME', 'SELECT', 'TEXTAREA'])
const HTML_SPACE = /[ \t\n\r\f]+/g

const collapse = (text: string) => text.replace(HTML_SPACE, ' ')

/** The TeX source of a rendered formula, or its shown text when KaTeX left no source. */
function formulaSource(formula: Element): string {
  const source = formula.querySelector('annotation[encoding="application/x-tex"]')
  if (source) return source.textContent ?? ''
  return formula.querySelector('.katex-html')?.textContent ?? formula.textContent ?? ''
}

const isFormula = (element: Element) => element.classList.contains('katex')

/**
 * The text a reader sees in a node: formulas as their TeX source (never KaTeX's MathML and
 * HTML text run together), buttons and scripts left out.
 */
export function readableText(node: Node): string {
  if (node.nodeType === Node.TEXT_NODE) return node.textContent ?? ''
  if (node.nodeType !== Node.ELEMENT_NODE) return ''
  const element = node as Element
  if (SKIPPED_TAGS.has(element.tagName)) return ''
  if (isFormula(element)) return formulaSource(element)
  let text = ''
  for (const child of Array.from(element.childNodes)) text += readableText(child)
  return text
}

/** The node's readable text with white space collapsed and trimmed. */
export function plainText(node: Node): string {
  return collapse(readableText(node)).trim()
}

function styled(tag: string, style: RunStyle): RunStyle | null {
  switch (tag) {
    case 'STRONG':
    case 'B':
      return { ...style, bold: true }
    case 'EM':
    case 'I':
      return { ...style, italics: true }
    case 'DEL':
    case 'S':
    case 'STRIKE':
      return { ...style, strike: true }
    case 'U':
      return { ...style, underline: true }
    default:
      return null
  }
}

/** The source an image shows: the address the page resolved, else its attribute. */
/** A picture the preview shows, as a placeholder; one it hides is written as nothing. */
export function shownPicture(image: Element): Piece[] {
  if (isHiddenPicture(image)) return []
  return [{ kind: 'image', src: imageSource(image), alt: image.getAttribute('alt') ?? '' }]
}

export function imageSource(image: Element): string {
  return (image as HTMLImageElement).currentSrc || image.getAttribute('src') || ''
}

/** The pieces of one node and its descendants; image placeholders stand among them. */
export function domToRunsSync(node: Node, style: RunStyle = {}): Piece[] {
  if (node.nodeType === Node.TEXT_NODE) {
    const text = collapse(node.textContent ?? '')
    return text ? [{ kind: 'text', text, style }] : []
  }
  if (node.nodeType !== Node.ELEMENT_NODE) return []
  const element = node as Element
  const tag = element.tagName.toUpperCase()
  if (SKIPPED_TAGS.has(tag)) return []
  if (isFormula(element)) return [{ kind: 'text', text: collapse(formulaSource(element)).trim(), style }]
  const inner = styled(tag, style)
  if (inner) return childPieces(element, inner)
  switch (tag) {
    case 'CODE':
      return [{ kind: 'code', text: collapse(readableText(element)), style }]
    case 'A': {
      if (element.querySelector('img')) return childPieces(element, style)
      const href = element.getAttribute('href') || '#'
      return [{ kind: 'link', href, text: plainText(element) || href }]
    }
    case 'IMG':
      return shownPicture(element)
    case 'BR':
      return [{ kind: 'break' }]
    case 'INPUT':
      if ((element as HTMLInputElement).type !== 'checkbox') return []
      return [{ kind: 'text', text: element.hasAttribute('checked') || (element as HTMLInputElement).checked ? '☑ ' : '☐ ', style }]
    case 'PRE':
      return [{ kind: 'gap' }, ...preformatted(element, style), { kind: 'gap' }]
  }
  if (BLOCK_TAGS.has(tag) || tag === 'TD' || tag === 'TH') return [{ kind: 'gap' }, ...childPieces(element, style), { kind: 'gap' }]
  return childPieces(element, style)
}

function childPieces(element: Element, style: RunStyle): Piece[] {
  const pieces: Piece[] = []
  for (const child of Array.from(element.childNodes)) pieces.push(...domToRunsSync(child, style))
  return pieces
}

/** Code written inside other content: one code run per line, blank lines kept. */
function preformatted(element: Element, style: RunStyle): Piece[] {
  const pieces: Piece[] = []
  codeLines(readableText(element)).forEach((line, i) => {
    if (i > 0) pieces.push({ kind: 'break' })
    if (line) pieces.push({ kind: 'code', text: line, style })
  })
  return pieces
}

/** The lines of a code text: split at line feeds, blank lines kept, the final line break dropped. */
export function codeLines(text: string): string[] {
  const lines = text.replace(/\r\n?/g, '\n').split('\n')
  if (lines.length > 1 && lines[lines.length - 1] === '') lines.pop()
  return lines
}

// Every white-space character trim() removes, the no-break space among them.
const LEADING_SPACE = /^\s+/
const TRAILING_SPACE = /\s+$/

/** The blank that stands for white space between runs: one space, or the no-break spaces it holds. */
function blank(space: string, style: RunStyle): Piece {
  return { kind: 'text', text: space.replace(HTML_SPACE, '') || ' ', style }
}

/**
 * The pieces as they read: white space between words collapsed to one space (kept between a
 * word and a formatted word), none at the start or end of a line, block edges as line breaks
 * between content.
 */
export function normalisePieces(pieces: Piece[]): Piece[] {
  const out: Piece[] = []
  let space: Piece | null = null
  let lineStart = true
  let pendingBreak = false
  const content = (piece: Piece) => {
    if (pendingBreak) out.push({ kind: 'break' })
    else if (space && !lineStart) out.push(space)
    pendingBreak = false
    space = null
    lineStart = false
    out.push(piece)
  }
  for (const piece of pieces) {
    switch (piece.kind) {
      case 'text': {
        const core = piece.text.trim()
        const lead = LEADING_SPACE.exec(piece.text)?.[0]
        if (lead && !lineStart) space ??= blank(lead, piece.style)
        if (!core) continue
        content({ kind: 'text', text: core, style: piece.style })
        const trail = TRAILING_SPACE.exec(piece.text)?.[0]
        if (trail) space = blank(trail, piece.style)
        break
      }
      case 'break':
        out.push(piece)
        pendingBreak = false
        space = null
        lineStart = true
        break
      case 'gap':
        space = null
        if (!lineStart) pendingBreak = true
        break
      default:
        content(piece)
    }
  }
  while (out.length && out[out.length - 1].kind === 'break') out.pop()
  return out
}

/** The pieces of a paragraph's content: the node's pieces, normalised. */
export function paragraphPieces(node: Node): Piece[] {
  return normalisePieces(domToRunsSync(node))
}

export const hasImages = (pieces: Piece[]) => pieces.some((piece) => piece.kind === 'image')
