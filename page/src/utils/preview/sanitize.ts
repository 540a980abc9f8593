import DOMPurify from 'dompurify'
import { COPY_BUTTON_CLASS, COPY_HANDLER } from './codeBlock'

const ALLOWED_TAGS = [
  'p', 'br', 'hr', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'ul', 'ol', 'li', 'strong', 'em', 'code', 'pre',
  'blockquote', 'a', 'img', 'table', 'thead', 'tbody', 'tr', 'th', 'td', 'div', 'span', 'sup', 'sub',
  'del', 'ins', 's', 'input', 'label', 'details', 'section', 'button',
]

const ALLOWED_ATTR = [
  'href', 'title', 'src', 'alt', 'id', 'class', 'style', 'target', 'rel', 'width', 'height', 'type', 'checked',
]

// What in a style could fetch or run something: every function that takes an address, imports,
// fonts and legacy script hooks. A reference to an element of the same page ("url(#id)") loads
// nothing, but only drawings need one.
const ADDRESS_FUNCTIONS = String.raw`image-set\s*\(|cross-fade\s*\(|\bimage\s*\(|\bsrc\s*\(|expression\s*\(|javascript:|vbscript:|@import|@font-face|behavior\s*:|-moz-binding`
const UNSAFE_STYLE = new RegExp(String.raw`url\s*\(|` + ADDRESS_FUNCTIONS, 'i')
const UNSAFE_DRAWING_STYLE = new RegExp(String.raw`url\s*\(\s*(?!['"]?#)|` + ADDRESS_FUNCTIONS, 'i')

/** The style text with its escapes written out, as the style parser reads it. */
function unescapedStyle(style: string): string {
  return style.replace(/\\(?:([0-9a-f]{1,6})[ \t\n\r\f]?|([^]))/gi, (_, hex: string | undefined, other: string | undefined) => {
    if (!hex) return other ?? ''
    const code = parseInt(hex, 16)
    return code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : '\uFFFD'
  })
}

/**
 * Whether a style text (an attribute's or a style element's) can load or run nothing; with
 * `sameDocument`, references to elements of the page itself are allowed.
 */
export function styleLoadsNothing(style: string, { sameDocument = false } = {}): boolean {
  const unsafe = sameDocument ? UNSAFE_DRAWING_STYLE : UNSAFE_STYLE
  return !unsafe.test(style) && !unsafe.test(unescapedStyle(style))
}

function isCopyButton(node: Element): boolean {
  return node.nodeName === 'BUTTON' && node.getAttribute('class') === COPY_BUTTON_CLASS
}

export type Sanitizer = (html: string) => DocumentFragment

/** A sanitiser of the preview's own: the diagram library installs hooks on the shared instance. */
export function createPreviewSanitizer(): Sanitizer {
  const purify = DOMPurify(window)
  purify.addHook('uponSanitizeAttribute', (node, data) => {
    if (data.attrName === 'onclick') {
      if (isCopyButton(node) && data.attrValue === COPY_HANDLER) data.forceKeepAttr = true
      else data.keepAttr = false
    } else if (data.attrName === 'style' && !styleLoadsNothing(data.attrValue)) {
      data.keepAttr = false
    }
  })
  return (html) =>
    purify.sanitize(html, { ALLOWED_TAGS, ALLOWED_ATTR, RETURN_DOM_FRAGMENT: true }) ?? document.createDocumentFragment()
}

/** A drawing as the diagram library made it, passed through a sanitiser of our own again. */
export function createDrawingSanitizer(): Sanitizer {
  const purify = DOMPurify(window)
  return (svg) =>
    purify.sanitize(svg, {
      USE_PROFILES: { html: true, svg: true, svgFilters: true },
      ADD_TAGS: ['foreignobject'],
      ADD_ATTR: ['dominant-baseline'],
      HTML_INTEGRATION_POINTS: { foreignobject: true },
      RETURN_DOM_FRAGMENT: true,
    }) ?? document.createDocumentFragment()
}
