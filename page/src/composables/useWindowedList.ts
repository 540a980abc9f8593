// A long list of rows of one height, of which only the rows in and near the view are drawn;
// spacers above and below the drawn rows stand for the rest.
import { computed, nextTick, onUnmounted, ref, watch, type Ref } from 'vue'
import { nextFrame } from '../utils/workSlices'

// Rows drawn beyond each edge of the view, so that scrolling shows drawn rows at once.
const OVERSCAN = 30

export interface WindowedListOptions {
  /** Selector of one drawn row, by which the row height is measured. */
  rowSelector: string
  /** A row's height until one has been drawn and measured. */
  rowHeight: number
}

/** The height of a drawn row, fractions kept: rounding would shift rows far down a long list. */
function heightOf(row: HTMLElement): number {
  return row.getBoundingClientRect().height || row.offsetHeight
}

export function useWindowedList<T>(items: Readonly<Ref<readonly T[]>>, options: WindowedListOptions) {
  /** The scrolling element; bind it with `ref` in the template. */
  const list = ref<HTMLElement | null>(null)
  const rowHeight = ref(options.rowHeight)
  const scrollTop = ref(0)
  const viewHeight = ref(0)
  const overscan = ref(OVERSCAN)

  const shownRange = computed(() => {
    const count = items.value.length
    // Until the view has a height, which rows are in it is not known.
    const reach = viewHeight.value > 0 ? overscan.value : OVERSCAN
    // A list that just became shorter may still report the old scroll position for a moment.
    const first = Math.min(count, Math.max(0, Math.floor(scrollTop.value / rowHeight.value) - reach))
    const last = Math.min(count, Math.ceil((scrollTop.value + viewHeight.value) / rowHeight.value) + reach)
    return { first, last: Math.max(first, last), count }
  })
  const shownItems = computed(() => items.value.slice(shownRange.value.first, shownRange.value.last))
  const spacers = computed(() => ({
    paddingTop: `${shownRange.value.first * rowHeight.value}px`,
    paddingBottom: `${(shownRange.value.count - shownRange.value.last) * rowHeight.value}px`,
  }))

  // Scrolling changes only which rows are drawn, so it reads nothing else.
  function followScroll(): void {
    if (list.value) scrollTop.value = list.value.scrollTop
  }

  /** Takes the list's height and scroll position, and a drawn row's height, from the page. */
  function measure(): void {
    const element = list.value
    if (!element) return
    viewHeight.value = element.clientHeight
    followScroll()
    const row = element.querySelector<HTMLElement>(options.rowSelector)
    const height = row ? heightOf(row) : 0
    if (height > 0) rowHeight.value = height
  }

  /** Scrolls smoothly so that the row at `index`, drawn or not, sits in the middle of the view. */
  function scrollToIndex(index: number): void {
    void nextTick(() => {
      const element = list.value
      if (!element || index < 0) return
      measure()
      const top = index * rowHeight.value - (element.clientHeight - rowHeight.value) / 2
      element.scrollTo({ top: Math.max(0, top), behavior: 'smooth' })
    })
  }

  /**
   * Starts again at the top, for a list whose rows were replaced: the rows in view are drawn
   * first, and those beyond its edges once the window has drawn them.
   */
  function resetScroll(): void {
    scrollTop.value = 0
    overscan.value = 0
    void nextFrame().then(() => {
      overscan.value = OVERSCAN
    })
  }

  let resizeWatch: ResizeObserver | null = null
  // The list element may be made anew (after a load); each new one is measured and watched.
  watch(list, (element) => {
    resizeWatch?.disconnect()
    if (!element) return
    measure()
    if (typeof ResizeObserver !== 'undefined') {
      resizeWatch ??= new ResizeObserver(measure)
      resizeWatch.observe(element)
    }
  }, { flush: 'post' })
  // A list that stays in place measures its rows once new ones are drawn.
  watch(items, measure, { flush: 'post' })
  onUnmounted(() => resizeWatch?.disconnect())

  return { list, shownRange, shownItems, spacers, followScroll, measure, scrollToIndex, resetScroll }
}
