import { describe, expect, it } from 'vitest'
import { defaultHighlightStyle } from '@codemirror/language'
import { EditorState } from '@codemirror/state'
import { oneDarkHighlightStyle } from '@codemirror/theme-one-dark'
import { THEME_VARIABLES } from '../../src/composables/useTheme'
import { ACTIVE_LINE_TINT, lightHighlightStyle, syntaxTheme } from '../../src/utils/editor/editorTheme'
import { syntaxStyles } from '../../src/utils/editor/syntaxColouring'

type Rgb = [number, number, number]

/** #rgb or #rrggbb as [r, g, b]. */
function hex(colour: string): Rgb {
  const digits = colour.slice(1)
  const pairs = digits.length === 3 ? [...digits].map((d) => d + d) : digits.match(/../g)!
  return pairs.map((pair) => parseInt(pair, 16)) as Rgb
}

/** An rgba() colour laid over an opaque one. */
function over(rgba: string, below: Rgb): Rgb {
  const [r, g, b, a] = rgba.match(/[\d.]+/g)!.map(Number)
  return [r, g, b].map((c, i) => c * a + below[i] * (1 - a)) as Rgb
}

/** The contrast ratio of two opaque colours, as accessibility guidelines define it. */
function contrast(a: Rgb, b: Rgb): number {
  const luminance = (colour: Rgb) =>
    colour
      .map((c) => (c / 255 <= 0.03928 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4))
      .reduce((sum, c, i) => sum + c * [0.2126, 0.7152, 0.0722][i], 0)
  const [lighter, darker] = [luminance(a), luminance(b)].sort((x, y) => y - x)
  return (lighter + 0.05) / (darker + 0.05)
}

const pageBackground = hex(THEME_VARIABLES.light.find(([name]) => name === '--bg-color')![1])
const BACKGROUNDS: [string, Rgb][] = [
  ['white', [255, 255, 255]],
  ['the light page', pageBackground],
  ["the caret's line", over(ACTIVE_LINE_TINT, pageBackground)],
]
const colours = lightHighlightStyle.specs.flatMap((spec) => (typeof spec.color === 'string' ? [spec.color] : []))

describe('the light syntax colours', () => {
  it('are the library default style, with the same tags and looks', () => {
    expect(lightHighlightStyle.specs).toHaveLength(defaultHighlightStyle.specs.length)
    lightHighlightStyle.specs.forEach((spec, i) => {
      const { color: _own, ...look } = spec
      const { color: _default, ...defaultLook } = defaultHighlightStyle.specs[i]
      expect(look).toEqual(defaultLook)
    })
    expect(colours.length).toBeGreaterThan(10)
  })

  describe.each(BACKGROUNDS)('on %s', (_name, background) => {
    it.each(colours)('%s reads at 4.5:1 or more', (colour) => {
      expect(contrast(hex(colour), background)).toBeGreaterThanOrEqual(4.5)
    })
  })
})

describe('the syntax theme', () => {
  const stylesFor = (choice: 'light' | 'dark' | 'system', effective: 'light' | 'dark') =>
    EditorState.create({ extensions: syntaxTheme(choice, effective) }).facet(syntaxStyles)

  it.each([
    ['light', 'light', lightHighlightStyle],
    ['system', 'light', lightHighlightStyle],
    ['system', 'dark', null],
    ['dark', 'dark', oneDarkHighlightStyle],
    ['dark', 'light', oneDarkHighlightStyle],
  ] as const)('for the choice "%s" on a %s page', (choice, effective, style) => {
    const styles = stylesFor(choice, effective)
    expect(styles).toHaveLength(style ? 1 : 0)
    if (style) expect(styles[0]).toBe(style)
  })
})
