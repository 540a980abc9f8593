import type { SelectionRange } from '@codemirror/state'
import { EditorView } from '@codemirror/view'

/** Where a scrolled-to stretch lands, as the library names its scroll strategies. */
export type ScrollStrategy = 'nearest' | 'start' | 'end' | 'center'

/** A horizontal stretch of the window, in pixels. */
export interface Span {
  left: number
  right: number
}

/**
 * How far to scroll right (negative: left) so that `target` shows inside `visible`, `margin`
 * pixels from its edges, the view being `scrolled` pixels from the lines' start. `side` says
 * which end of a target wider than the view stays in sight.
 */
export function sidewaysShift(target: Span, visible: Span, scrolled: number, margin: number, strategy: ScrollStrategy, side: -1 | 1): number {
  switch (strategy) {
    case 'start':
      return target.left - visible.left - margin
    case 'end':
      return target.right - visible.right + margin
    case 'center':
      return (target.left + target.right) / 2 - (visible.left + visible.right) / 2
  }
  const fits = target.right - target.left <= visible.right - visible.left - 2 * margin
  if (target.left < visible.left + margin) {
    // A target that shows with the lines' start shows them from their start.
    if (target.right + scrolled <= visible.right - margin) return -scrolled
    return fits || side < 0 ? target.left - visible.left - margin : target.right - visible.right + margin
  }
  if (target.right > visible.right - margin) {
    return fits || side > 0 ? target.right - visible.right + margin : target.left - visible.left - margin
  }
  return 0
}

/** Where the range's ends are drawn, or null when an end is not drawn. */
function rangeSpan(view: EditorView, range: SelectionRange): Span | null {
  const head = view.coordsAtPos(range.head, range.assoc || (range.head > range.anchor ? -1 : 1))
  if (!head) return null
  const anchor = range.empty ? head : view.coordsAtPos(range.anchor, range.anchor > range.head ? -1 : 1)
  if (!anchor) return null
  return { left: Math.min(head.left, anchor.left), right: Math.max(head.right, anchor.right) }
}

/** The part of the scroller where text shows: without the gutters that stay on top of it. */
function textSpan(view: EditorView): Span {
  const box = view.scrollDOM.getBoundingClientRect()
  let left = box.left
  let right = box.left + view.scrollDOM.clientWidth * view.scaleX
  for (const margins of view.state.facet(EditorView.scrollMargins)) {
    const covered = margins(view)
    if (covered?.left) left = Math.max(left, box.left + covered.left)
    if (covered?.right) right = Math.min(right, box.right - covered.right)
  }
  return { left, right }
}

/** How far the scroller moves sideways to bring the range into view; 0 when it has nowhere to go. */
function rangeShift(view: EditorView, range: SelectionRange, strategy: ScrollStrategy, margin: number): number {
  const scroller = view.scrollDOM
  if (scroller.scrollWidth <= scroller.clientWidth) return 0
  const target = rangeSpan(view, range)
  if (!target) return 0
  return sidewaysShift(target, textSpan(view), scroller.scrollLeft, margin, strategy, range.head < range.anchor ? -1 : 1)
}

const measureKey = {}

/**
 * The editor's scroller hides its horizontal overflow (no scroll bar), and the library scrolls
 * only boxes that may scroll: so whatever it brings into view (the caret, a search match) is
 * brought in sideways here. Scrolling up and down stays the library's.
 */
export const followSelectionSideways = EditorView.scrollHandler.of((view, range, { x, xMargin }) => {
  // The layout can't be read while the library scrolls; its next measuring round reads it.
  view.requestMeasure({
    key: measureKey,
    read: () => rangeShift(view, range, x, xMargin),
    write: (shift) => {
      if (shift) view.scrollDOM.scrollLeft += shift
    },
  })
  return false
})
