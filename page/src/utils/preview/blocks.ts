import type { MarkdownIt, Token } from 'markdown-it'
import { heldIn, putInGroups, removeFromGroups } from './blockGroups'
import type { Sanitizer } from './sanitize'

/** The source line of each heading, by heading number, beside the rendered blocks. */
export interface RenderedDocument {
  blocks: string[]
  headingLines: Array<number | undefined>
}

export interface ParseEnv {
  headingCount: number
  headingLines: Array<number | undefined>
  /** The folder that relative image paths start from; null for an untitled document. */
  documentFolder: string | null
}

/**
 * Parses the text and renders each top-level block on its own; joined, the blocks are exactly
 * what rendering the whole text gives.
 */
export function renderMarkdownBlocks(md: MarkdownIt, text: string, documentFolder: string | null = null): RenderedDocument {
  const env: ParseEnv = { headingCount: 0, headingLines: [], documentFolder }
  const blocks = renderTokenBlocks(md, md.parse(text, env), env)
  return { blocks, headingLines: env.headingLines }
}

/** Renders parsed tokens one top-level block at a time. */
export function renderTokenBlocks(md: MarkdownIt, tokens: Token[], env: ParseEnv): string[] {
  const blocks: string[] = []
  let start = 0
  let depth = 0
  tokens.forEach((token: Token, i: number) => {
    depth += token.nesting
    if (depth !== 0) return
    blocks.push(md.renderer.render(tokens.slice(start, i + 1), md.options, env))
    start = i + 1
  })
  return blocks
}

/** How many blocks at the start and, after those, at the end the two lists have in common. */
export function matchingEnds(old: string[], html: string[]): { prefix: number; suffix: number } {
  let prefix = 0
  while (prefix < old.length && prefix < html.length && old[prefix] === html[prefix]) prefix++
  let suffix = 0
  while (suffix < old.length - prefix && suffix < html.length - prefix && old[old.length - 1 - suffix] === html[html.length - 1 - suffix]) suffix++
  return { prefix, suffix }
}

// The parser turns NUL into U+FFFD, so no rendered block is ever this text.
const NEVER_RENDERED = '\u0000'

interface Block {
  html: string
  first: ChildNode | null
  last: ChildNode | null
}

/** What one update changed in the page: the nodes it put in and the nodes it took out. */
export interface BlockChange {
  added: Element[]
  removed: ChildNode[]
}

/** An update under way: what it took out, and its next step of blocks to put in. */
export interface BlockUpdate {
  readonly removed: ChildNode[]
  /**
   * Makes the next blocks, as many as fit in `budget` characters of markup (one at least), and
   * holds them back from the page until `show`.
   */
  next(sanitize: Sanitizer, budget: number): Element[]
  /** Puts the blocks held back into the page. */
  show(): void
  /** How many characters of markup the blocks held back were made from. */
  readonly held: number
  readonly done: boolean
  /** The number of blocks still to put in. */
  readonly left: number
}

/** How many blocks from `start` fit in `budget` characters of markup; one at least. */
function blocksWithin(html: string[], start: number, budget: number): number {
  let count = 0
  let size = 0
  while (start + count < html.length && (count === 0 || size + html[start + count].length <= budget)) {
    size += html[start + count].length
    count++
  }
  return count
}

/**
 * The rendered blocks of one element, each with the nodes that show it. An update replaces only
 * the run of blocks that changed; the others, their drawings included, stay as they are.
 */
export class RenderedBlocks {
  private root: Element | null = null
  private blocks: Block[] = []
  // Blocks made and not yet in the page: the page lays out what it takes in before it can paint
  // again, so it takes them in lots that it lays out quickly.
  private held = document.createDocumentFragment()
  private heldSize = 0
  private heldBefore: ChildNode | null = null
  private heldBlocks: Block[] = []
  // The new blocks of the last update by their first and last node, for the steps' changes.
  private edges = new Map<ChildNode, Block[]>()

  /** Whether the element shows blocks of an earlier update. */
  shows(root: Element): boolean {
    return root === this.root && this.blocks.length > 0
  }

  reset(): void {
    this.root = null
    this.blocks = []
    this.edges.clear()
    this.held.replaceChildren()
    this.heldBlocks = []
    this.heldSize = 0
  }

  /** Puts the blocks made so far into the page. */
  show(): void {
    if (this.root && this.held.firstChild) {
      const starts = new Set<ChildNode>()
      for (const block of this.heldBlocks) if (block.first) starts.add(block.first)
      putInGroups(this.root, this.held, this.heldBefore, starts)
    }
    this.heldBlocks = []
    this.heldSize = 0
  }

  update(root: Element, html: string[], sanitize: Sanitizer): BlockChange {
    const update = this.begin(root, html)
    const removed = update.removed
    const added: Element[] = []
    while (!update.done) added.push(...update.next(sanitize, Infinity))
    update.show()
    return { added, removed }
  }

  /**
   * Starts bringing the element to the new blocks: the blocks that changed are taken out at once,
   * their replacements are put in by `next`, a few at a time. Between two steps the blocks
   * describe the page as it is, so a newer update may start from there.
   */
  begin(root: Element, html: string[]): BlockUpdate {
    // The blocks describe the page with what an unfinished update made for it.
    if (root === this.root) this.show()
    const cleared: ChildNode[] = []
    // Another hand changed the page (it never should): start afresh rather than misplace blocks.
    const lost = this.blocks.some((block) => block.first && !heldIn(root, block.first))
    if (root !== this.root || lost) {
      cleared.push(...root.childNodes)
      root.replaceChildren()
      this.reset()
      this.root = root
    }
    const old = this.blocks
    const { prefix, suffix } = matchingEnds(old.map((block) => block.html), html)

    const kept = old.slice(old.length - suffix)
    const before = kept.find((block) => block.first)?.first ?? null
    const removed = old.slice(prefix, old.length - suffix).flatMap(nodesOf)
    removeFromGroups(root, removed)
    removed.push(...cleared)
    this.edges.clear()
    this.heldBefore = before

    const waiting = html.slice(prefix, html.length - suffix)
    const blocks = old.slice(0, prefix).concat(kept)
    this.blocks = blocks
    // Where the next blocks go in the list: after the kept opening and the blocks put in so far.
    let end = prefix
    let at = 0
    const next = (sanitize: Sanitizer, budget: number): Element[] => {
      const count = blocksWithin(waiting, at, budget)
      const added = this.make(waiting.slice(at, at + count), sanitize)
      at += count
      // In place: copying the whole list on every step made a long pass quadratic.
      blocks.splice(end, 0, ...added)
      end += added.length
      this.remember(added)
      return added.flatMap(nodesOf).filter((node): node is Element => node.nodeType === Node.ELEMENT_NODE)
    }
    const heldSize = () => this.heldSize
    return {
      removed,
      next,
      show: () => this.show(),
      get held() {
        return heldSize()
      },
      get done() {
        return at >= waiting.length
      },
      get left() {
        return waiting.length - at
      },
    }
  }

  /** The first and last nodes of the blocks just put in, for the steps' changes. */
  private remember(fresh: Block[]): void {
    this.edges.clear()
    for (const block of fresh) {
      for (const node of new Set([block.first, block.last])) {
        if (node) this.edges.set(node, [...(this.edges.get(node) ?? []), block])
      }
    }
  }

  /** Sanitises the new blocks in one go, each in a wrapper that says where it ends, and holds them back. */
  private make(html: string[], sanitize: Sanitizer): Block[] {
    if (html.length === 0) return []
    const fragment = sanitize(html.map((block) => `<section>${block}</section>`).join(''))
    let groups = [...fragment.childNodes].map((wrapper) => [...wrapper.childNodes])
    let blocks: Block[]
    if (groups.length === html.length && fragment.children.length === html.length) {
      blocks = groups.map((nodes, i) => ({ html: html[i], first: nodes[0] ?? null, last: nodes[nodes.length - 1] ?? null }))
    } else {
      // Blocks that did not stay in their wrappers are shown as one, rendered again next time.
      groups = [[...sanitize(html.join('')).childNodes]]
      const nodes = groups[0]
      blocks = [{ html: NEVER_RENDERED, first: nodes[0] ?? null, last: nodes[nodes.length - 1] ?? null }]
    }
    for (const nodes of groups) for (const node of nodes) this.held.append(node)
    this.heldBlocks.push(...blocks)
    for (const block of html) this.heldSize += block.length
    return blocks
  }

  /** A step puts `node` in the place of a top-level node of a new block. */
  replace(old: ChildNode, node: ChildNode): void {
    old.replaceWith(node)
    const blocks = this.edges.get(old)
    if (!blocks) return
    for (const block of blocks) {
      if (block.first === old) block.first = node
      if (block.last === old) block.last = node
    }
    this.edges.set(node, blocks)
  }

  /** A step puts `node` right after a node of a new block. */
  insertAfter(ref: ChildNode, node: ChildNode): void {
    ref.after(node)
    const blocks = this.edges.get(ref)?.filter((block) => block.last === ref)
    if (!blocks?.length) return
    for (const block of blocks) block.last = node
    this.edges.set(node, blocks)
  }
}

function nodesOf(block: Block): ChildNode[] {
  const nodes: ChildNode[] = []
  for (let node = block.first; node; node = node === block.last ? null : node.nextSibling) nodes.push(node)
  return nodes
}
