// A drawing's own style element is a style sheet of the whole page: putting one in or taking it out
// makes the engine restyle every element of a long preview (seconds), while inline styles touch
// only the drawing. So the look its rules give is written into each element's inline style.

const SVG_NS = 'http://www.w3.org/2000/svg'
// Rules that apply only while the reader points at or focuses something cannot be written inline.
const INTERACTIVE = /:(?:hover|focus|focus-within|focus-visible|active)\b/g

// Properties an element takes from its parent unless something sets them on it.
const INHERITED = new Set([
  'color', 'cursor', 'direction', 'dominant-baseline', 'fill', 'fill-opacity', 'fill-rule', 'font-family',
  'font-size', 'font-stretch', 'font-style', 'font-variant', 'font-weight', 'letter-spacing', 'line-height',
  'marker-end', 'marker-mid', 'marker-start', 'paint-order', 'stroke', 'stroke-dasharray', 'stroke-dashoffset',
  'stroke-linecap', 'stroke-linejoin', 'stroke-miterlimit', 'stroke-opacity', 'stroke-width', 'text-anchor',
  'text-rendering', 'visibility', 'white-space', 'word-spacing',
])

type Styled = Element & ElementCSSInlineStyle

/** The rules, with those inside conditional groups taken out of their group. */
function styleRules(rules: Iterable<CSSRule>): CSSRule[] {
  // A style rule is a grouping rule too, for the rules nested in it.
  return [...rules].flatMap((rule) => (rule instanceof CSSGroupingRule && !(rule instanceof CSSStyleRule) ? styleRules(rule.cssRules) : [rule]))
}

/** The properties the rules set, as long-hand names; custom properties are resolved where used. */
function declaredProperties(rules: CSSRule[]): string[] {
  const names = new Set<string>()
  for (const rule of rules) {
    if (!(rule instanceof CSSStyleRule)) continue
    for (let i = 0; i < rule.style.length; i++) {
      const name = rule.style[i]
      if (!name.startsWith('--')) names.add(name)
    }
  }
  return [...names]
}

function matchesSome(root: Element, selector: string): boolean {
  try {
    return root.matches(selector) || root.querySelector(selector) !== null
  } catch {
    return false
  }
}

/** The rules that must stay a style sheet: interactive ones that apply here, and the animations in use. */
function rulesKept(rules: CSSRule[], svg: Element, animations: Set<string>): string[] {
  return rules.flatMap((rule) => {
    if (rule instanceof CSSKeyframesRule) return animations.has(rule.name) ? [rule.cssText] : []
    if (!(rule instanceof CSSStyleRule) || !INTERACTIVE.test(rule.selectorText)) return []
    INTERACTIVE.lastIndex = 0
    return matchesSome(svg, rule.selectorText.replace(INTERACTIVE, '')) ? [rule.cssText] : []
  })
}

/**
 * Writes the look that the drawing's style elements give its elements into their inline styles
 * and removes those elements, keeping only what cannot be inline (animations in use and rules for
 * pointing or focus) in one style element. The drawing must be in a document, laid out.
 */
export function inlineDrawingStyle(svg: SVGSVGElement): void {
  const view = svg.ownerDocument.defaultView
  const sheets = [...svg.querySelectorAll('style')]
  if (!view || sheets.length === 0) return
  const rules = styleRules(sheets.flatMap((style) => (style.sheet ? [...style.sheet.cssRules] : [])))
  const properties = declaredProperties(rules)
  const elements = [svg, ...svg.querySelectorAll('*')].filter((element) => element.localName !== 'style') as Styled[]
  const valuesNow = () => elements.map((element) => {
    const computed = view.getComputedStyle(element)
    return properties.map((name) => computed.getPropertyValue(name))
  })
  const wanted = valuesNow()
  const animation = properties.indexOf('animation-name')
  const animations = new Set(animation < 0 ? [] : wanted.flatMap((values) => values[animation].split(/\s*,\s*/)))
  const kept = rulesKept(rules, svg, animations)
  sheets.forEach((style) => style.remove())
  // Read all at once: the engine restyles the drawing once, not once per element written.
  const plain = valuesNow()
  const parentOf = new Map<Element, number>(elements.map((element, i) => [element, i]))
  elements.forEach((element, i) => {
    const parent = element.parentElement ? parentOf.get(element.parentElement) : undefined
    properties.forEach((name, j) => {
      // An element that took the value from its parent takes the parent's new value, else keeps its own.
      const inherits = parent !== undefined && INHERITED.has(name) && !element.hasAttribute(name) &&
        element.style.getPropertyValue(name) === '' && plain[i][j] === plain[parent][j]
      const left = inherits ? wanted[parent!][j] : plain[i][j]
      if (left !== wanted[i][j]) element.style.setProperty(name, wanted[i][j])
    })
  })
  if (kept.length === 0) return
  const style = svg.ownerDocument.createElementNS(SVG_NS, 'style')
  style.textContent = kept.join('\n')
  svg.prepend(style)
}
