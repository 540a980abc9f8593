import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import Icon, { ICON_NAMES } from '../../src/components/Icon.vue'

const NAMED = [
  'file-plus', 'folder-open', 'save', 'folder-plus', 'upload', 'clock', 'file-text', 'globe', 'inbox',
  'heading-1', 'heading-2', 'heading-3', 'bold', 'italic', 'link', 'image', 'code', 'table', 'git-branch',
  'bar-chart', 'sigma', 'settings', 'check', 'sun', 'moon', 'maximize', 'layout-grid', 'pen-tool', 'eye',
  'folder', 'list',
]

const drawing = (name: string) => mount(Icon, { props: { name } }).get('svg')

describe('Icon', () => {
  it('has exactly the named drawings', () => {
    expect([...ICON_NAMES].sort()).toEqual([...NAMED].sort())
  })

  it.each(NAMED)('draws %s as its own line drawing', (name) => {
    const svg = drawing(name)
    expect(svg.findAll('path, circle, rect').length).toBeGreaterThan(0)
    expect(svg.html()).not.toBe(drawing('no-such-icon').html())
  })

  it.each(['info', '', 'toString', '__proto__'])('draws the circle for the unknown name "%s"', (name) => {
    const shapes = drawing(name).findAll('path, circle, rect')
    expect(shapes.map((s) => [s.element.tagName.toLowerCase(), s.attributes('cx'), s.attributes('cy'), s.attributes('r')]))
      .toEqual([['circle', '12', '12', '10']])
  })

  it('draws strokes in the text colour at the given size, 16 px by default', () => {
    const svg = drawing('bold')
    expect(svg.attributes()).toMatchObject({
      width: '16', height: '16', viewBox: '0 0 24 24', fill: 'none', stroke: 'currentColor',
      'stroke-width': '1.75', 'stroke-linecap': 'round', 'stroke-linejoin': 'round',
    })
    const large = mount(Icon, { props: { name: 'bold', size: 18 } }).get('svg')
    expect([large.attributes('width'), large.attributes('height')]).toEqual(['18', '18'])
  })

  it('draws every icon differently, so no two buttons look alike (the gear is not the sun)', () => {
    const drawings = NAMED.map((name) => drawing(name).html())
    expect(new Set(drawings).size).toBe(NAMED.length)
    const strokes = (name: string) => drawing(name).findAll('path').map((p) => p.attributes('d'))
    expect(strokes('settings').filter((d) => strokes('sun').includes(d))).toEqual([])
  })
})
