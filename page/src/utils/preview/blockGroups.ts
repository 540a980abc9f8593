import { sinceLastInput } from '../userInput'
import { nextFrame } from './slices'

// The page lays out a box's children one after another whatever changed among them. The preview's
// blocks sit in boxes of about fifty blocks each, so a change lays out its own box and the boxes of
// its shelf rather than every block of a long document, and a box out of view is not laid out at all.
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
// A box laid out on its own, as these are, costs its parent's layout more the more such boxes it
// holds, growing with their number squared: 720 empty boxes side by side took 50 ms to lay out at a
// new width, against 3 ms for 180. The boxes sit on shelves (plain boxes) of about this many, so a
// long document's new width lays out a few dozen boxes per shelf.
const SHELF_GROUPS = 32
// The narrowest the preview is taken to be, for an element not laid out (not in the page yet).
const MIN_WIDTH = 300
const groups = new WeakSet<Element>()
const shelves = new WeakSet<Element>()
// After the last shelf, an empty element that stays: a shelf put in or taken out as the preview's
// last child made the page lay out the whole shelf before it again, 35 ms on a 1 MB document.
const ends = new WeakSet<Element>()
const FIRST_SHELF = 'first-shelf'
const LAST_SHELF = 'last-shelf'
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

function newShelf(): HTMLElement {
  const shelf = document.createElement('div')
  shelf.className = 'block-shelf'
  shelves.add(shelf)
  return shelf
}

/** Whether the node is a box, a shelf of boxes or the end of the shelves, which the page adds around the preview's blocks. */
const isHolder = (node: Node) => groups.has(node as Element) || shelves.has(node as Element) || ends.has(node as Element)

const nodesThrough = (node: ChildNode): ChildNode[] => (isHolder(node) ? [...node.childNodes].flatMap(nodesThrough) : [node])
const elementsThrough = (element: Element): Element[] => (isHolder(element) ? [...element.children].flatMap(elementsThrough) : [element])

/** The top-level nodes that the element shows, looking through the shelves and boxes that group them. */
export function shownNodes(root: Element): ChildNode[] {
  return [...root.childNodes].flatMap(nodesThrough)
}

/** The top-level elements that the element shows, looking through the shelves and boxes that group them. */
export function shownBlocks(root: Element): Element[] {
  return [...root.children].flatMap(elementsThrough)
}

/** The element's boxes in order, taken off their shelves. */
function groupsOf(root: Element): Element[] {
  return [...root.children].flatMap((shelf) => (shelves.has(shelf) ? [...shelf.children] : []))
}

/** Whether the box sits on one of the element's shelves. */
function shelvedIn(root: Element, group: Element): boolean {
  const shelf = group.parentElement
  return groups.has(group) && !!shelf && shelves.has(shelf) && shelf.parentNode === root
}

/** The element's last shelf, before the end of the shelves, or null when it has none. */
function lastShelf(root: Element): Element | null {
  const last = root.lastElementChild
  const shelf = last && ends.has(last) ? last.previousElementSibling : last
  return shelf && shelves.has(shelf) ? shelf : null
}

/** The last box of the element, or null when it has none. */
function lastGroup(root: Element): Element | null {
  return lastShelf(root)?.lastElementChild ?? null
}

/** The end of the element's shelves, put in after them when missing. */
function endOf(root: Element): Element {
  const last = root.lastElementChild
  if (last && ends.has(last)) return last
  const end = document.createElement('div')
  end.className = 'block-shelves-end'
  ends.add(end)
  root.append(end)
  return end
}

/**
 * Puts the box on the shelf of `next`, before it, or at the end of the last shelf when `next` is
 * null; a full shelf at the end gets a new one after it, and a shelf grown to twice its size in the
 * middle of the document is split in two.
 */
function shelve(root: Element, group: Element, next: Element | null): void {
  let shelf = next ? next.parentElement : lastShelf(root)
  if (!shelf || !shelves.has(shelf) || (!next && shelf.childElementCount >= SHELF_GROUPS)) {
    shelf = newShelf()
    endOf(root).before(shelf)
  }
  shelf.insertBefore(group, next)
  splitIfFull(shelf)
}

/**
 * Marks the first and the last shelf as such: the blocks at a box's edge take their margins from
 * whether the box is the preview's first or last. Read from the shelf's place among its siblings,
 * a new shelf at the end made the page work out the style of every block on the one before it
 * again, 100 ms on a long document.
 */
function markEndShelves(root: Element): void {
  const first = root.firstElementChild
  const last = lastShelf(root)
  for (const shelf of root.children) {
    if (!shelves.has(shelf)) continue
    shelf.classList.toggle(FIRST_SHELF, shelf === first)
    shelf.classList.toggle(LAST_SHELF, shelf === last)
  }
}

function splitIfFull(shelf: Element): void {
  if (shelf.childElementCount <= 2 * SHELF_GROUPS) return
  const rest = newShelf()
  rest.append(...[...shelf.children].slice(SHELF_GROUPS))
  shelf.after(rest)
}

/** Whether the element is one of the boxes that group a preview's blocks. */
export const isGroup = (node: Node): boolean => groups.has(node as Element)

const measuredIn = (root: Element) => measured.get(root) ?? measured.set(root, new WeakSet()).get(root)!

/** The page's notes of the element's box heights are out of date: its width changed. */
export function forgetHeights(root: Element): void {
  measured.delete(root)
}

/** Whether the node is where `putInGroups` put it: in one of the boxes on the element's shelves. */
export function heldIn(root: Element, node: ChildNode): boolean {
  const group = node.parentElement
  return !!group && shelvedIn(root, group)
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
  const group = before ? before.parentElement! : lastGroup(root)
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
      splitIfFull(group.parentElement!)
      measuredIn(root).delete(group)
    }
  }
  for (const run of runsOf([...fragment.childNodes], starts)) shelve(root, newGroup(run, width), next)
  markEndShelves(root)
}

/** Takes the nodes out of the element's boxes, and with them each box and shelf they leave empty. */
export function removeFromGroups(root: Element, nodes: ChildNode[]): void {
  const touched = new Set(nodes.map((node) => node.parentElement))
  nodes.forEach((node) => node.remove())
  for (const group of touched) {
    if (!group || !groups.has(group)) continue
    if (group.firstChild) {
      measuredIn(root).delete(group)
      continue
    }
    const shelf = group.parentElement
    group.remove()
    if (shelf && shelves.has(shelf) && !shelf.firstChild) shelf.remove()
  }
  markEndShelves(root)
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
  for (const group of groupsOf(root) as HTMLElement[]) {
    // Not while the view moves (moving it back in place would stop a smooth scroll on its way),
    // nor while the user types or clicks.
    for (; root.scrollTop !== top || sinceLastInput() < INPUT_QUIET_MS; top = root.scrollTop) {
      await nextFrame()
      if (!isCurrent()) return
    }
    if (!isCurrent()) return
    const known = measuredIn(root)
    if (known.has(group) || !shelvedIn(root, group)) continue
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
