import './pageEnvironment'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { forgetHeights, INPUT_QUIET_MS, measureGroups, putInGroups } from '../../src/utils/preview/blockGroups'
import { revealAndScroll } from '../../src/utils/preview/anchors'

afterEach(() => {
  vi.restoreAllMocks()
  document.body.replaceChildren()
})

/**
 * A preview of `count` boxes of paragraphs, each box taken to be `estimate` px tall while skipped
 * and `real` px once laid out. `laidOut` lists the boxes in the order they were laid out.
 */
function preview(count: number, estimate: number, real: number) {
  const root = document.body.appendChild(document.createElement('div'))
  const fragment = document.createDocumentFragment()
  for (let i = 0; i < count * 100; i++) fragment.append(Object.assign(document.createElement('p'), { textContent: `${i}` }))
  putInGroups(root, fragment, null, new Set(fragment.childNodes))
  const boxes = [...root.querySelectorAll<HTMLElement>('.block-group')]
  const laidOut: HTMLElement[] = []
  for (const box of boxes) box.style.containIntrinsicSize = `auto ${estimate}px`
  // Every box is out of view, its content skipped, until it is laid out on purpose.
  for (const box of boxes) box.firstElementChild!.checkVisibility = () => box.style.contentVisibility === 'visible'
  const shown = (box: HTMLElement) => box.style.contentVisibility === 'visible'
  const heightOf = (box: HTMLElement) => (shown(box) ? real : parseFloat(box.style.containIntrinsicSize.split(' ').at(-1)!))
  for (const box of boxes) {
    vi.spyOn(box, 'getBoundingClientRect').mockImplementation(() => {
      if (shown(box)) laidOut.push(box)
      let top = -root.scrollTop
      for (const other of boxes) {
        if (other === box) break
        top += heightOf(other)
      }
      return new DOMRect(0, top, 500, heightOf(box))
    })
  }
  vi.spyOn(root, 'getBoundingClientRect').mockReturnValue(new DOMRect(0, 0, 500, 600))
  return { root, boxes, laidOut }
}

/** Frames that come at once, each noting the boxes' assumed heights and whether they are skipped. */
function recordFrames(boxes: HTMLElement[]): string[][] {
  const seen: string[][] = []
  vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => {
    seen.push(boxes.map((box) => `${box.style.contentVisibility} ${box.style.containIntrinsicSize}`))
    setTimeout(() => callback(performance.now()))
    return 0
  })
  return seen
}

describe('measuring the boxes', () => {
  it('lays out each box once, a frame each, and takes the height it had as its height while skipped', async () => {
    const { root, boxes, laidOut } = preview(3, 1000, 1500)
    const seen = recordFrames(boxes)
    await measureGroups(root, () => true)
    expect(laidOut).toEqual(boxes)
    expect(seen).toEqual([
      ['auto auto 1500px', 'auto auto 1000px', 'auto auto 1000px'],
      ['auto auto 1500px', 'auto auto 1500px', 'auto auto 1000px'],
      ['auto auto 1500px', 'auto auto 1500px', 'auto auto 1500px'],
    ])
    await measureGroups(root, () => true)
    expect([laidOut.length, seen.length]).toEqual([3, 3])
  })

  it('leaves alone a box that the page draws already', async () => {
    const { root, boxes, laidOut } = preview(3, 1000, 1500)
    boxes[0].firstElementChild!.checkVisibility = () => true
    recordFrames(boxes)
    await measureGroups(root, () => true)
    expect(laidOut).toEqual([boxes[1], boxes[2]])
    expect(boxes[0].style.containIntrinsicSize).toBe('auto 1000px')
  })

  it('tells of each box while it is laid out, the one the page draws already included', async () => {
    const { root, boxes } = preview(3, 1000, 1500)
    boxes[0].firstElementChild!.checkVisibility = () => true
    recordFrames(boxes)
    const heard: Array<[number, boolean]> = []
    await measureGroups(root, () => true, (box) => heard.push([boxes.indexOf(box as HTMLElement), box.firstElementChild!.checkVisibility()]))
    expect(heard).toEqual([[0, true], [1, true], [2, true]])
  })

  it('keeps what the reader sees in place when a box above the view turns out taller', async () => {
    const { root, boxes } = preview(3, 1000, 1500)
    root.scrollTop = 2500
    recordFrames(boxes)
    const scrolls: number[] = []
    const scrollTop = vi.spyOn(root, 'scrollTop', 'set').mockImplementation((value) => void scrolls.push(value))
    vi.spyOn(root, 'scrollTop', 'get').mockImplementation(() => scrolls.at(-1) ?? 2500)
    await measureGroups(root, () => true)
    // The first two boxes lie above the view at 2,500 px; the third is in it.
    expect(scrolls).toEqual([3000, 3500])
    scrollTop.mockRestore()
  })

  it('measures again a box whose content changed, and every box once the width changed', async () => {
    const { root, boxes, laidOut } = preview(3, 1000, 1500)
    recordFrames(boxes)
    await measureGroups(root, () => true)
    const paragraph = document.createElement('p')
    paragraph.checkVisibility = () => boxes[1].style.contentVisibility === 'visible'
    const fragment = document.createDocumentFragment()
    fragment.append(paragraph)
    putInGroups(root, fragment, boxes[1].firstChild, new Set([paragraph]))
    laidOut.length = 0
    await measureGroups(root, () => true)
    expect(laidOut).toEqual([boxes[1]])
    laidOut.length = 0
    forgetHeights(root)
    await measureGroups(root, () => true)
    expect(laidOut).toEqual(boxes)
  })

  it('waits while the user types, and lays out the next box only once the keys have been quiet for a moment', async () => {
    const { root, boxes, laidOut } = preview(3, 1000, 1500)
    let clock = -100_000
    vi.spyOn(performance, 'now').mockImplementation(() => clock)
    // A frame every 100 ms; keys are pressed in frames 3 to 6, and again in frame 18.
    let frame = 0
    const layoutsByFrame: number[] = []
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => {
      frame++
      clock += 100
      layoutsByFrame.push(laidOut.length)
      if ((frame >= 3 && frame <= 6) || frame === 18) window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' }))
      setTimeout(() => callback(clock))
      return 0
    })
    window.dispatchEvent(new PointerEvent('pointerdown'))
    await measureGroups(root, () => true)
    expect(laidOut).toEqual(boxes)
    const quietFrames = INPUT_QUIET_MS / 100
    // The first box waits for a quiet stretch after the click and the keys of frames 3 to 6 ...
    expect(layoutsByFrame.indexOf(1)).toBe(6 + quietFrames)
    // ... the second follows a frame later, and the third waits for the key of frame 18.
    expect(layoutsByFrame.indexOf(2)).toBe(6 + quietFrames + 1)
    expect(layoutsByFrame.indexOf(3)).toBe(18 + quietFrames)
  })

  it('stops once a newer pass has begun', async () => {
    const { root, boxes, laidOut } = preview(3, 1000, 1500)
    let current = true
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => {
      current = false
      setTimeout(() => callback(performance.now()))
      return 0
    })
    await measureGroups(root, () => current)
    expect(laidOut).toEqual([boxes[0]])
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
