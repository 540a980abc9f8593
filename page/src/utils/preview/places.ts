// Where the steps of a pass act: the new parts of the page, and the places they change.

/** The elements among `roots` and their descendants that match, in document order. */
export function within(roots: Iterable<Node>, selector: string): Element[] {
  const found: Element[] = []
  for (const root of roots) {
    if (root.nodeType !== Node.ELEMENT_NODE) continue
    const element = root as Element
    if (element.matches(selector)) found.push(element)
    found.push(...element.querySelectorAll(selector))
  }
  return found
}

/** The element that a diagram or chart takes the place of: the code block's wrapper, or the pre. */
export function blockOf(pre: Element): Element {
  const parent = pre.parentElement
  return parent?.classList.contains('code-block-wrapper') ? parent : pre
}

/** The code elements of one language that sit directly in a pre. */
export function fencedCode(roots: Iterable<Node>, language: string): Array<{ code: Element; pre: Element }> {
  return within(roots, `code.language-${language}`)
    .filter((code) => code.parentElement?.tagName === 'PRE')
    .map((code) => ({ code, pre: code.parentElement! }))
}

/** How a step changes the top-level nodes of the page, so that the blocks keep track of them. */
export interface PageEdits {
  replace(old: ChildNode, node: ChildNode): void
  insertAfter(ref: ChildNode, node: ChildNode): void
}

/** Numbers the containers of one kind in document order: "mermaid-0", "mermaid-1", … */
export function numberContainers(root: ParentNode, selector: string, prefix: string, ours: WeakSet<Element>): void {
  let n = 0
  root.querySelectorAll(selector).forEach((element) => {
    if (ours.has(element)) element.id = `${prefix}${n++}`
  })
}
