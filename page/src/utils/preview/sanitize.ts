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

// Styles may not fetch or run anything: no url(), no legacy script hooks.
const UNSAFE_STYLE = /url\s*\(|expression\s*\(|javascript:|vbscript:|@import|behavior\s*:|-moz-binding/i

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
    } else if (data.attrName === 'style' && UNSAFE_STYLE.test(data.attrValue)) {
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
