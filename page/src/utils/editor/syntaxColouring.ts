import { Facet, Prec, RangeSetBuilder, type Extension } from '@codemirror/state'
import { Decoration, EditorView, ViewPlugin, type DecorationSet, type ViewUpdate } from '@codemirror/view'
import { syntaxTree, type HighlightStyle } from '@codemirror/language'
import { Tree, type TreeBuffer } from '@lezer/common'
import { highlightTree, type Highlighter } from '@lezer/highlight'

/** The styles that colour the editor's syntax; the classes of several add up. */
export const syntaxStyles = Facet.define<Highlighter>()

type Child = Tree | TreeBuffer

/** Index of the first of the node's children that ends at or after `pos` (relative to the node). */
function firstChildEndingFrom(tree: Tree, pos: number): number {
  let low = 0
  let high = tree.children.length
  while (low < high) {
    const middle = (low + high) >> 1
    if (tree.positions[middle] + tree.children[middle].length < pos) low = middle + 1
    else high = middle
  }
  return low
}

/** An unnamed node that only groups its children: the tree's cursor passes through it. */
const isGrouping = (child: Child): child is Tree => child instanceof Tree && child.type.isAnonymous && !child.propValues.length

/** Adds the children of `tree` (starting at `offset`) that reach into from..to, looking through grouping nodes. */
function collectChildren(tree: Tree, offset: number, from: number, to: number, children: Child[], positions: number[]): void {
  for (let i = firstChildEndingFrom(tree, from - offset); i < tree.children.length; i++) {
    const start = offset + tree.positions[i]
    if (start > to) break
    const child = tree.children[i]
    if (isGrouping(child)) collectChildren(child, start, from, to, children, positions)
    else {
      children.push(child)
      positions.push(start)
    }
  }
}

/**
 * The tree's top node holding only the children that reach into from..to. A long document's top
 * node has tens of thousands of children; highlighting from it walks every one before `from`.
 */
export function treeAround(tree: Tree, from: number, to: number): Tree {
  const children: Child[] = []
  const positions: number[] = []
  collectChildren(tree, 0, from, to, children, positions)
  return new Tree(tree.type, children, positions, tree.length, tree.propValues)
}

/** Colours the visible lines from the syntax tree: the library's highlighter, minus its walk from the document's start. */
class SyntaxColourer {
  decorations: DecorationSet
  private tree: Tree
  private decoratedTo: number
  private readonly marks: Record<string, Decoration> = Object.create(null)

  constructor(view: EditorView) {
    this.tree = syntaxTree(view.state)
    this.decorations = this.build(view)
    this.decoratedTo = view.viewport.to
  }

  update(update: ViewUpdate): void {
    const tree = syntaxTree(update.state)
    const styleChange = update.state.facet(syntaxStyles) !== update.startState.facet(syntaxStyles)
    const { viewport } = update.view
    const decoratedTo = update.changes.mapPos(this.decoratedTo, 1)
    // While the parser has not reached the view's end, keep the colours there until it has.
    if (tree.length < viewport.to && !styleChange && tree.type === this.tree.type && decoratedTo >= viewport.to) {
      this.decorations = this.decorations.map(update.changes)
      this.decoratedTo = decoratedTo
    } else if (tree !== this.tree || update.viewportChanged || styleChange) {
      this.tree = tree
      this.decorations = this.build(update.view)
      this.decoratedTo = viewport.to
    }
  }

  private build(view: EditorView): DecorationSet {
    const styles = view.state.facet(syntaxStyles)
    if (!styles.length || !this.tree.length) return Decoration.none
    const builder = new RangeSetBuilder<Decoration>()
    for (const { from, to } of view.visibleRanges) {
      highlightTree(treeAround(this.tree, from, to), styles, (start, end, style) => builder.add(start, end, this.mark(style)), from, to)
    }
    return builder.finish()
  }

  private mark(style: string): Decoration {
    return (this.marks[style] ??= Decoration.mark({ class: style }))
  }
}

export const syntaxColourer = ViewPlugin.fromClass(SyntaxColourer, { decorations: (colourer) => colourer.decorations })

/** Colours the editor's syntax with `style`. */
export function colourSyntax(style: HighlightStyle): Extension {
  return [Prec.high(syntaxColourer), syntaxStyles.of(style), style.module ? EditorView.styleModule.of(style.module) : []]
}
