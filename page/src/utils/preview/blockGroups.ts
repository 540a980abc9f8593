import { sinceLastInput } from '../userInput'
import { nextFrame } from './slices'

// The page lays out a box's children one after another whatever changed among them. The preview's
// blocks sit in boxes of about fifty blocks each, so a change lays out its own box and the list of
// boxes rather than every block of a long document, and a box out of view is not laid out at all.
const GROUP_NODES = 100
const GROUP_LIMIT = 2 * GROUP_NODES
// A box holding a few very long blocks is cut short too: it is laid out all at once.
const GROUP_CHARACTERS = 15_000
// Until a box has been laid out, the page takes it to be as tall as its text and blocks make it at
// the preview's width: on long real documents that guess is within a tenth of the real height with
// this area per character of text and this height per block.
const AREA_PER_CHARACTER = 320
const HEIGHT_PER_BLOCK = 35
// Boxes are measured only once the user has left the keys, the mouse and the wheel alone this long:
// a box can take tens of milliseconds to lay out, and a key pressed meanwhile would wait for it.
export const INPUT_QUIET_MS = 1000
// The narrowest the preview is taken to be, for an element not laid out (not in the page yet).
const MIN_WIDTH = 300
const groups = new WeakSet<Element>()
// The boxes whose height the page knows since their content last changed, by preview.
const measured = new WeakMap<Element, WeakSet<Element>>()

/** A run of top-level nodes and the length of their text. */
interface Run {
  nodes: ChildNode[]
  characters: number
}

const textLength = (node: ChildNode) => node.textContent?.length ?? 0

/** A box for the run, with the height the page assumes for it while it is out of view. */
function newGroup({ nodes, characters }: Run, width: number): HTMLElement {
  const group = document.createElement('div')
  group.className = 'block-group'
  group.append(...nodes)
  let height = (characters * AREA_PER_CHARACTER) / width
  for (const node of nodes) if (node.nodeType === Node.ELEMENT_NODE) height += HEIGHT_PER_BLOCK
  // Laid out on its own even while made visible to be measured, as it always is when drawn: the
  // outer margins of its first and last blocks stay inside it and count in the height it is given.
  group.style.cssText = `content-visibility: auto; contain: layout; contain-intrinsic-size: auto ${Math.round(height)}px;`
  groups.add(group)
  return group
}

/** The top-level nodes that the element shows, looking through the boxes that group them. */
export function shownNodes(root: Element): ChildNode[] {
  return [...root.childNodes].flatMap((node) => (groups.has(node as Element) ? [...node.childNodes] : [node]))
}

/** The top-level elements that the element shows, looking through the boxes that group them. */
export function shownBlocks(root: Element): Element[] {
  return [...root.children].flatMap((element) => (groups.has(element) ? [...element.children] : [element]))
}

/** Whether the element is one of the boxes that group a preview's blocks. */
export const isGroup = (node: Node): boolean => groups.has(node as Element)

const measuredIn = (root: Element) => measured.get(root) ?? measured.set(root, new WeakSet()).get(root)!

/** The page's notes of the element's box heights are out of date: its width changed. */
export function forgetHeights(root: Element): void {
  measured.delete(root)
}

/** Whether the node is where `putInGroups` put it: in one of the element's boxes. */
export function heldIn(root: Element, node: ChildNode): boolean {
  const group = node.parentElement
  return !!group && groups.has(group) && group.parentNode === root
}

/** The nodes cut into runs of at most a box's worth, each run starting at a block's first node. */
function runsOf(nodes: ChildNode[], starts: ReadonlySet<ChildNode>): Run[] {
  const runs: Run[] = []
  let run: Run = { nodes: [], characters: 0 }
  for (const node of nodes) {
    if (run.nodes.length > 0 && starts.has(node) && (run.nodes.length >= GROUP_NODES || run.characters >= GROUP_CHARACTERS)) {
      runs.push(run)
      run = { nodes: [], characters: 0 }
    }
    run.nodes.push(node)
    run.characters += textLength(node)
  }
  if (run.nodes.length > 0) runs.push(run)
  return runs
}

/**
 * Puts the nodes of `fragment` into the element before `before` (at the end when null), `before`
 * being a block's first node: into the box at that place while it stays small, else in boxes of
 * their own, that box split around them. `starts` holds the first node of each block in
 * `fragment`; a block's nodes always share one box.
 */
export function putInGroups(root: Element, fragment: DocumentFragment, before: ChildNode | null, starts: ReadonlySet<ChildNode>): void {
  const group = before ? before.parentElement! : root.lastElementChild
  if (group && group.childNodes.length + fragment.childNodes.length <= GROUP_LIMIT) {
    group.insertBefore(fragment, before)
    measuredIn(root).delete(group)
    return
  }
  const width = Math.max(root.clientWidth, MIN_WIDTH)
  let next: Element | null = null
  if (group && before) {
    next = group
    if (before.previousSibling) {
      const moved: ChildNode[] = []
      for (let node: ChildNode | null = before; node; node = node.nextSibling) moved.push(node)
      next = newGroup({ nodes: moved, characters: moved.reduce((sum, node) => sum + textLength(node), 0) }, width)
      group.after(next)
      measuredIn(root).delete(group)
    }
  }
  for (const run of runsOf([...fragment.childNodes], starts)) root.insertBefore(newGroup(run, width), next)
}

/** Takes the nodes out of the element's boxes, and with them each box they leave empty. */
export function removeFromGroups(root: Element, nodes: ChildNode[]): void {
  const touched = new Set(nodes.map((node) => node.parentElement))
  nodes.forEach((node) => node.remove())
  for (const group of touched) {
    if (!group || !groups.has(group)) continue
    if (group.firstChild) measuredIn(root).delete(group)
    else group.remove()
  }
}

/** Whether the page skips the box's content (the box is out of view and not laid out). */
function skipped(group: Element): boolean {
  const first = group.firstElementChild
  return !first || typeof first.checkVisibility !== 'function' || !first.checkVisibility({ contentVisibilityAuto: true })
}

/**
 * Lays out each box of the element once, a box a frame, so that the page knows the real height of
 * every box from then on, whether or not it has been in view: a scroll bar's end is the
 * document's end. Waits while the user is typing, clicking or scrolling. Stops when `isCurrent`
 * turns false; a box is measured again only once its content or the element's width has changed.
 * `laidOut` hears of each box while it is laid out.
 */
export async function measureGroups(root: Element, isCurrent: () => boolean, laidOut: (group: Element) => void = () => undefined): Promise<void> {
  let top = root.scrollTop
  for (const group of [...root.children] as HTMLElement[]) {
    // Not while the view moves (moving it back in place would stop a smooth scroll on its way),
    // nor while the user types or clicks.
    for (; root.scrollTop !== top || sinceLastInput() < INPUT_QUIET_MS; top = root.scrollTop) {
      await nextFrame()
      if (!isCurrent()) return
    }
    if (!isCurrent()) return
    const known = measuredIn(root)
    if (!groups.has(group) || known.has(group) || group.parentNode !== root) continue
    known.add(group)
    // A box that the page draws now is laid out already, and its height is noted as it is drawn.
    if (!skipped(group)) {
      laidOut(group)
      continue
    }
    const before = group.getBoundingClientRect()
    const above = before.bottom <= root.getBoundingClientRect().top
    // Laid out at once and skipped again in the same task: the box is never drawn, and the height
    // it had becomes the one it is taken to have while skipped.
    group.style.contentVisibility = 'visible'
    const height = group.getBoundingClientRect().height
    laidOut(group)
    group.style.contentVisibility = 'auto'
    group.style.containIntrinsicSize = `auto ${height}px`
    // A box above the view that turns out taller or shorter moves the view by as much, so what
    // the reader sees stays where it was.
    if (above) {
      root.scrollTop += height - before.height
      top = root.scrollTop
    }
    await nextFrame()
  }
}
