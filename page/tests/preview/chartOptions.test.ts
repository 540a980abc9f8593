import { describe, expect, it } from 'vitest'
import { makeChartOptionInert } from '../../src/utils/preview/chartOptions'

const inert = (option: unknown) => makeChartOptionInert(JSON.parse(JSON.stringify(option))).option

describe('pictures a chart option names', () => {
  it.each([
    ['a background picture', { backgroundColor: { image: 'http://x/b.png', repeat: 'repeat' } }, { backgroundColor: { repeat: 'repeat' } }],
    ['a graphic picture', { graphic: [{ type: 'image', style: { image: 'http://x/g.png', width: 4 } }] }, { graphic: [{ type: 'image', style: { width: 4 } }] }],
    ['a rich-text background', { title: { textStyle: { rich: { a: { backgroundColor: { image: 'http://x/r.png' } } } } } }, { title: { textStyle: { rich: { a: { backgroundColor: {} } } } } }],
    ['a symbol', { series: [{ type: 'line', symbol: 'image://http://x/s.png' }] }, { series: [{ type: 'line' }] }],
    ['a symbol list', { visualMap: { inRange: { symbol: ['circle', 'image://x/s.png'] } } }, { visualMap: { inRange: { symbol: ['circle', 'none'] } } }],
    ['a legend icon', { legend: { data: [{ name: 'a', icon: 'IMAGE://x/i.png' }] } }, { legend: { data: [{ name: 'a' }] } }],
    ['a fill pattern', { series: [{ itemStyle: { color: { image: '//x/p.png' } } }] }, { series: [{ itemStyle: { color: {} } }] }],
  ])('%s is dropped', (_name, option, expected) => {
    expect(inert(option)).toEqual(expected)
  })

  it.each([
    ['a picture written in', { graphic: [{ type: 'image', style: { image: 'data:image/png;base64,AAAA' } }] }],
    ['a symbol written in', { series: [{ symbol: 'image://data:image/png;base64,AAAA' }] }],
    ['a drawn symbol', { series: [{ symbol: 'path://M0,0L1,1', data: [1] }] }],
  ])('%s stays', (_name, option) => {
    expect(inert(option)).toEqual(option)
  })
})
