import './pageEnvironment'
import { describe, expect, it } from 'vitest'
import mermaid from 'mermaid'
import { mermaidConfig } from '../../src/utils/preview/diagrams'
import { fixture } from './harness'

// The real diagram library, with the preview's settings: a document's directives and front
// matter pass through the library's own config handling, which must keep our locks.
const blocks = [...fixture('hostile/mermaid-directives.md').matchAll(/```mermaid\n([\s\S]*?)```/g)].map((m) => m[1].trim())

describe('a document\'s diagram directives', () => {
  it.each(blocks.map((block, i) => [i, block]))('block %i cannot loosen security, labels, styles or the sanitiser', async (_i, block) => {
    mermaid.initialize(mermaidConfig('default'))
    await mermaid.parse(block as string).catch(() => undefined)
    const config = mermaid.mermaidAPI.getConfig()
    expect(config.securityLevel).toBe('strict')
    expect(config.htmlLabels).toBe(false)
    expect(config.flowchart?.htmlLabels).toBe(false)
    expect(config.themeCSS ?? '').not.toContain('javascript')
    expect(config.themeCSS ?? '').not.toContain('background')
    expect(config.dompurifyConfig ?? {}).toEqual({})
    expect(config.secure).toEqual(mermaidConfig('default').secure)
  })
})
