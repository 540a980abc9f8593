import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushEditorReport, reportAfterPaint } from '../../src/utils/editor/reportAfterPaint'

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
})
