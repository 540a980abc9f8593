import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  LONGEST_REPORT_WAIT_MS,
  TYPING_PAUSE_MS,
  flushEditorReport,
  reportAfterPaint,
} from '../../src/utils/editor/reportAfterPaint'

const nextPaint = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)))

afterEach(() => {
  flushEditorReport()
  vi.unstubAllGlobals()
  vi.useRealTimers()
})

describe('reportAfterPaint', () => {
  it('hands over only the newest report of a reporter, once, after the next frame', async () => {
    const reporter = {}
    const calls: string[] = []
    reportAfterPaint(reporter, () => calls.push('first'))
    reportAfterPaint(reporter, () => calls.push('second'))
    expect(calls).toEqual([])
    await nextPaint()
    await nextPaint()
    expect(calls).toEqual(['second'])
  })

  it('hands over the held report of every reporter when flushed', () => {
    const calls: string[] = []
    reportAfterPaint({}, () => calls.push('one editor'))
    reportAfterPaint({}, () => calls.push('another editor'))
    flushEditorReport()
    flushEditorReport()
    expect(calls).toEqual(['one editor', 'another editor'])
  })

  it('holds a report made after a flush until its own frame', async () => {
    const reporter = {}
    const calls: string[] = []
    reportAfterPaint(reporter, () => calls.push('before'))
    flushEditorReport()
    reportAfterPaint(reporter, () => calls.push('after'))
    expect(calls).toEqual(['before'])
    await nextPaint()
    expect(calls).toEqual(['before', 'after'])
  })

  it('hands a report over after a while in a window that draws no frame', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    vi.stubGlobal('requestAnimationFrame', () => 0)
    const report = vi.fn()
    reportAfterPaint({}, report)
    vi.advanceTimersByTime(249)
    expect(report).not.toHaveBeenCalled()
    vi.advanceTimersByTime(1)
    expect(report).toHaveBeenCalledTimes(1)
  })

  describe('a report that waits for a pause in the typing', () => {
    // A frame is drawn every 16 ms.
    function framesEvery16ms() {
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'performance', 'requestAnimationFrame'] })
    }

    /** Reports every `gap` ms for `duration` ms, then waits long enough for any report; the moments reports were handed over. */
    function typeEvery(gap: number, duration: number): number[] {
      const handedOver: number[] = []
      const reporter = {}
      for (let at = 0; at < duration; at += gap) {
        reportAfterPaint(reporter, () => handedOver.push(at), true)
        vi.advanceTimersByTime(gap)
      }
      vi.advanceTimersByTime(LONGEST_REPORT_WAIT_MS + 100)
      return handedOver
    }

    it.each([
      { case: 'one keystroke', gap: 100, duration: 100, reports: 1 },
      { case: 'typing with gaps shorter than the pause, for 2.5 s', gap: 80, duration: 2500, reports: 3 },
      { case: 'keystrokes further apart than the pause', gap: TYPING_PAUSE_MS + 100, duration: 1500, reports: 5 },
    ])('$case: $reports report(s), the last with the newest edit', ({ gap, duration, reports }) => {
      framesEvery16ms()
      const handedOver = typeEvery(gap, duration)
      expect(handedOver).toHaveLength(reports)
      expect(handedOver.at(-1)).toBe(Math.ceil(duration / gap) * gap - gap)
    })

    it('goes once the typing has paused and a frame has been drawn, not before', () => {
      framesEvery16ms()
      const report = vi.fn()
      reportAfterPaint({}, report, true)
      vi.advanceTimersByTime(TYPING_PAUSE_MS - 1)
      expect(report).not.toHaveBeenCalled()
      vi.advanceTimersByTime(40)
      expect(report).toHaveBeenCalledTimes(1)
    })

    it('is handed over at once when flushed', () => {
      framesEvery16ms()
      const report = vi.fn()
      reportAfterPaint({}, report, true)
      flushEditorReport()
      expect(report).toHaveBeenCalledTimes(1)
      vi.advanceTimersByTime(LONGEST_REPORT_WAIT_MS)
      expect(report).toHaveBeenCalledTimes(1)
    })
  })
})
