import { afterEach, describe, expect, it, vi } from 'vitest'
import { forgetPictureBoxes, notePictureBoxes, pictureState } from '../../src/utils/preview/shownPictures'
import { putInGroups } from '../../src/utils/preview/blockGroups'

afterEach(() => {
  vi.restoreAllMocks()
  forgetPictureBoxes()
  document.body.replaceChildren()
})

/** A preview 500 px wide holding one box, as the preview holds its boxes, with a picture at `place`, loaded, failed or still loading. */
function preview(place: DOMRect, state: 'loaded' | 'failed' | 'loading' = 'loaded') {
  const root = document.body.appendChild(document.createElement('div'))
  const paragraph = document.createElement('p')
  const image = paragraph.appendChild(document.createElement('img'))
  const fragment = document.createDocumentFragment()
  fragment.append(paragraph)
  putInGroups(root, fragment, null, new Set([paragraph]))
  const box = root.querySelector('.block-group')!
  vi.spyOn(root, 'getBoundingClientRect').mockReturnValue(new DOMRect(0, 0, 500, 600))
  Object.defineProperties(image, {
    complete: { value: state !== 'loading' },
    naturalWidth: { value: state === 'loaded' ? 40 : 0 },
    currentSrc: { value: 'app://page/picture.png' },
  })
  const reads = vi.spyOn(image, 'getBoundingClientRect').mockReturnValue(place)
  vi.spyOn(window, 'getComputedStyle').mockReturnValue({ visibility: 'visible', opacity: '1' } as CSSStyleDeclaration)
  return { root, box, image, reads }
}

describe('pictures the preview shows', () => {
  it.each([
    ['in view', new DOMRect(10, 20, 40, 30), 'loaded', 'shown'],
    ['moved out of sight', new DOMRect(-9999, 20, 40, 30), 'loaded', 'hidden'],
    ['of no size', new DOMRect(10, 20, 0, 0), 'loaded', 'hidden'],
    ['in view after it failed to load', new DOMRect(10, 20, 16, 16), 'failed', 'not-loaded'],
  ] as const)('judges a picture noted %s by its noted box, without reading its box again', (_, place, loading, state) => {
    const { root, box, image, reads } = preview(place, loading)
    notePictureBoxes(box)
    // the box is skipped now: a read would lay it out again
    reads.mockReturnValue(new DOMRect())
    expect([pictureState(image, root), reads.mock.calls.length]).toEqual([state, 1])
  })

  it('places a noted picture by where its box is now, after the text before that box got shorter', () => {
    const { root, box, image, reads } = preview(new DOMRect(10, 5000, 40, 30))
    const holder = vi.spyOn(box, 'getBoundingClientRect').mockReturnValue(new DOMRect(0, 4900, 500, 300))
    const content = vi.spyOn(root, 'scrollHeight', 'get').mockReturnValue(6000)
    notePictureBoxes(box)
    // most of the text before the box was deleted: the box, skipped, now sits near the top
    reads.mockReturnValue(new DOMRect())
    holder.mockReturnValue(new DOMRect(0, 400, 500, 300))
    content.mockReturnValue(1000)
    expect([pictureState(image, root), reads.mock.calls.length]).toEqual(['shown', 1])
  })

  it('reads the box of a picture that was still loading when noted, in a closed section, or once the notes are forgotten', () => {
    const loading = preview(new DOMRect(10, 20, 40, 30), 'loading')
    notePictureBoxes(loading.box)
    pictureState(loading.image, loading.root)
    const folded = preview(new DOMRect(10, 20, 40, 30))
    const section = folded.box.appendChild(document.createElement('details'))
    section.append(folded.image)
    notePictureBoxes(folded.box)
    pictureState(folded.image, folded.root)
    const forgotten = preview(new DOMRect(10, 20, 40, 30))
    notePictureBoxes(forgotten.box)
    forgetPictureBoxes()
    pictureState(forgotten.image, forgotten.root)
    expect([loading, folded, forgotten].map(({ reads }) => reads.mock.calls.length)).toEqual([1, 2, 2])
  })
})
