import './pageEnvironment'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { forgetHeights, measureGroups, putInGroups } from '../../src/utils/preview/blockGroups'
import { revealAndScroll } from '../../src/utils/preview/anchors'

afterEach(() => {
  vi.restoreAllMocks()
  document.body.replaceChildren()
})

/** A preview of `count` boxes of paragraphs, each box `estimate` px tall until laid out and `real` px after. */
function preview(count: number, estimate: number, real: number) {
  const root = document.body.appendChild(document.createElement('div'))
  const fragment = document.createDocumentFragment()
  for (let i = 0; i < count * 100; i++) fragment.append(Object.assign(document.createElement('p'), { textContent: `${i}` }))
  putInGroups(root, fragment, null, new Set(fragment.childNodes))
  const boxes = [...root.children] as HTMLElement[]
  // Every box is out of view, its content skipped, until it is laid out on purpose.
  for (const box of boxes) box.firstElementChild!.checkVisibility = () => box.style.contentVisibility === 'visible'
  const heightOf = (box: HTMLElement) => (box.style.contentVisibility === 'visible' || box.dataset.laidOut ? real : estimate)
  for (const box of boxes) {
    vi.spyOn(box, 'getBoundingClientRect').mockImplementation(() => {
      let top = -root.scrollTop
      for (const other of boxes) {
        if (other === box) break
        top += heightOf(other)
      }
      return new DOMRect(0, top, 500, heightOf(box))
    })
  }
  vi.spyOn(root, 'getBoundingClientRect').mockReturnValue(new DOMRect(0, 0, 500, 600))
  return { root, boxes }
}

/** Frames that come at once, each noting how the boxes were shown when it was asked for. */
function recordFrames(boxes: HTMLElement[]): string[][] {
  const shown: string[][] = []
  vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => {
    shown.push(boxes.map((box) => box.style.contentVisibility))
    setTimeout(() => callback(performance.now()))
    return 0
  })
  return shown
}

describe('measuring the boxes', () => {
  it('lays out each box once, a frame each, and leaves it to be skipped again', async () => {
    const { root, boxes } = preview(3, 1000, 1500)
    const shown = recordFrames(boxes)
    await measureGroups(root, () => true)
    expect(shown).toEqual([
      ['visible', 'auto', 'auto'],
      ['auto', 'visible', 'auto'],
      ['auto', 'auto', 'visible'],
    ])
    await measureGroups(root, () => true)
    expect(shown).toHaveLength(3)
  })

  it('leaves alone a box that the page draws already', async () => {
    const { root, boxes } = preview(3, 1000, 1500)
    boxes[0].firstElementChild!.checkVisibility = () => true
    const shown = recordFrames(boxes)
    await measureGroups(root, () => true)
    expect(shown).toEqual([
      ['auto', 'visible', 'auto'],
      ['auto', 'auto', 'visible'],
    ])
  })

  it('keeps what the reader sees in place when a box above the view turns out taller', async () => {
    const { root, boxes } = preview(3, 1000, 1500)
    root.scrollTop = 2500
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => {
      for (const box of boxes) if (box.style.contentVisibility === 'visible') box.dataset.laidOut = 'yes'
      setTimeout(() => callback(performance.now()))
      return 0
    })
    const scrolls: number[] = []
    const scrollTop = vi.spyOn(root, 'scrollTop', 'set').mockImplementation((value) => void scrolls.push(value))
    vi.spyOn(root, 'scrollTop', 'get').mockImplementation(() => scrolls.at(-1) ?? 2500)
    await measureGroups(root, () => true)
    // The first two boxes lie above the view at 2,500 px; the third is in it.
    expect(scrolls).toEqual([3000, 3500])
    scrollTop.mockRestore()
  })

  it('measures again a box whose content changed, and every box once the width changed', async () => {
    const { root, boxes } = preview(3, 1000, 1500)
    let measured: HTMLElement[] = []
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => {
      measured.push(...boxes.filter((box) => box.style.contentVisibility === 'visible'))
      setTimeout(() => callback(performance.now()))
      return 0
    })
    await measureGroups(root, () => true)
    const paragraph = document.createElement('p')
    paragraph.checkVisibility = () => boxes[1].style.contentVisibility === 'visible'
    const fragment = document.createDocumentFragment()
    fragment.append(paragraph)
    putInGroups(root, fragment, boxes[1].firstChild, new Set([paragraph]))
    measured = []
    await measureGroups(root, () => true)
    expect(measured).toEqual([boxes[1]])
    measured = []
    forgetHeights(root)
    await measureGroups(root, () => true)
    expect(measured).toEqual(boxes)
  })

  it('stops once a newer pass has begun', async () => {
    const { root, boxes } = preview(3, 1000, 1500)
    let current = true
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => {
      current = false
      setTimeout(() => callback(performance.now()))
      return 0
    })
    await measureGroups(root, () => current)
    expect(boxes.map((box) => box.style.contentVisibility)).toEqual(['auto', 'auto', 'auto'])
    expect(window.requestAnimationFrame).toHaveBeenCalledTimes(1)
  })
})

describe('following a link to a far heading', () => {
  /** A scroller whose heading moves `moves` px further down the first time the view has travelled to it. */
  function farHeading(moves: number) {
    const scroller = document.body.appendChild(document.createElement('div'))
    scroller.style.overflowY = 'auto'
    const heading = scroller.appendChild(document.createElement('h2'))
    let place = 10_000
    let top = 0
    Object.defineProperties(scroller, {
      scrollHeight: { value: 100_000 },
      clientHeight: { value: 600 },
      scrollTop: { get: () => top, set: (value: number) => (top = value) },
    })
    vi.spyOn(scroller, 'getBoundingClientRect').mockReturnValue(new DOMRect(0, 0, 500, 600))
    vi.spyOn(heading, 'getBoundingClientRect').mockImplementation(() => new DOMRect(0, place - top, 500, 30))
    const scrolled = vi.fn(() => {
      top = place
      place += moves
      moves = 0
    })
    heading.scrollIntoView = scrolled
    return { scroller, heading, scrolled }
  }

  it.each([
    ['goes again to a heading that moved while the view travelled', 3000, false, 2],
    ['stays when the heading did not move', 0, false, 1],
    ['leaves the view to a reader who took it over', 3000, true, 1],
  ])('%s', async (_name, moves, reader, scrolls) => {
    const { scroller, heading, scrolled } = farHeading(moves)
    revealAndScroll(heading)
    if (reader) scroller.dispatchEvent(new Event('wheel'))
    await vi.waitFor(() => expect(scrolled).toHaveBeenCalledTimes(scrolls))
    await new Promise((resolve) => setTimeout(resolve, 300))
    expect(scrolled).toHaveBeenCalledTimes(scrolls)
    expect(scrolled).toHaveBeenCalledWith({ behavior: 'smooth', block: 'start' })
  })
})
