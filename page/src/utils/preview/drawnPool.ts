/**
 * Drawings of the previous pass, by source text, so that a pass moves an unchanged diagram or
 * chart into the new content instead of drawing it again.
 */
export class DrawnPool<T> {
  private entries = new Map<string, T[]>()

  take(key: string): T | undefined {
    const list = this.entries.get(key)
    const item = list?.shift()
    if (list && list.length === 0) this.entries.delete(key)
    return item
  }

  add(items: Array<[string, T]>): void {
    for (const [key, item] of items) {
      const list = this.entries.get(key)
      if (list) list.push(item)
      else this.entries.set(key, [item])
    }
  }

  /** Keeps exactly the given drawings (those of the newest pass). */
  replace(items: Array<[string, T]>): void {
    this.entries.clear()
    this.add(items)
  }

  clear(): void {
    this.entries.clear()
  }
}

/** The element that a diagram or chart takes the place of: the code block's wrapper, or the pre. */
export function blockOf(pre: Element): Element {
  const parent = pre.parentElement
  return parent?.classList.contains('code-block-wrapper') ? parent : pre
}

/** The code elements of one language that sit directly in a pre, with their position n. */
export function fencedCode(root: ParentNode, language: string): Array<{ code: Element; pre: Element; n: number }> {
  const found: Array<{ code: Element; pre: Element; n: number }> = []
  root.querySelectorAll(`code.language-${language}`).forEach((code, n) => {
    const pre = code.parentElement
    if (pre?.tagName === 'PRE') found.push({ code, pre, n })
  })
  return found
}
