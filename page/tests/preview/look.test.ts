import './pageEnvironment'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { beforeEach, describe, expect, it } from 'vitest'
import { shownBlocks } from '../../src/utils/preview/blockGroups'
import { renderText } from './harness'

const styles = readFileSync(join(__dirname, '../../src/components/Preview.vue'), 'utf8').split('<style')[1]

/** The declarations of the rule whose selector is exactly `selector`. */
function rule(selector: string): string {
  const at = styles.indexOf(`${selector} {`)
  return at < 0 ? '' : styles.slice(at, styles.indexOf('}', at))
}

function contrast(a: string, b: string): number {
  const luminance = (hex: string) => {
    const [r, g, bl] = [1, 3, 5].map((i) => {
      const c = parseInt(hex.slice(i, i + 2), 16) / 255
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4
    })
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl
  }
  const [high, low] = [luminance(a), luminance(b)].sort((x, y) => y - x)
  return (high + 0.05) / (low + 0.05)
}

beforeEach(() => document.body.replaceChildren())

describe('the look of the rendered view', () => {
  it.each([
    ['the dark page', '#2d2d2d'],
    ['an even table row', '#353535'],
    ['a spoiler', '#3c3c3c'],
  ])('gives links on %s a contrast of 4.5 or more', (_place, background) => {
    const dark = /color:\s*(#[0-9a-f]{6})/i.exec(rule('.preview-dark :deep(a)'))?.[1]
    const light = /var\(--preview-link, (#[0-9a-f]{6})\)/i.exec(rule('.preview-container :deep(a)'))![1]
    expect(contrast(dark ?? light, background)).toBeGreaterThanOrEqual(4.5)
  })

  it('never scrolls the preview sideways and wraps long words', () => {
    const container = rule('.preview-container')
    expect(container).toMatch(/overflow-x:\s*hidden/)
    expect(container).toMatch(/overflow-wrap:\s*break-word/)
  })

  it('clips code blocks to their rounded corners without making each a box that scrolls', () => {
    const wrapper = rule('.preview-container :deep(.code-block-wrapper)')
    expect(wrapper).toMatch(/border-radius:\s*8px/)
    expect(wrapper).toMatch(/overflow:\s*clip/)
  })

  it('puts each table in a box that scrolls sideways, the export button after the table inside it', async () => {
    const { root } = await renderText('| a | b |\n|---|---|\n| 1 | 2 |\n')
    const box = shownBlocks(root)[0]
    expect(box.className).toBe('table-scroll')
    expect(box.firstElementChild!.tagName).toBe('TABLE')
    expect(box.firstElementChild!.nextElementSibling!.className).toBe('table-export-container')
    expect(rule('.preview-container :deep(.table-scroll)')).toMatch(/overflow-x:\s*auto/)
  })
})
