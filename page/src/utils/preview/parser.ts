import MarkdownIt from 'markdown-it'
import type { PluginSimple } from 'markdown-it'
import { codeBlockRule } from './codeBlock'
import { formulaSyntax } from './formulaSyntax'

/** What one parse leaves beside the HTML: the source line of each heading, by heading number. */
export interface ParseEnv {
  headingCount: number
  headingLines: Array<number | undefined>
}

export interface ParsedDocument {
  html: string
  headingLines: Array<number | undefined>
}

function spoiler(container: typeof import('markdown-it-container').default): PluginSimple {
  return (md) =>
    container(md as never, 'spoiler', {
      render: (tokens, idx) => (tokens[idx].nesting === 1 ? '<details class="spoiler">\n' : '</details>\n'),
    })
}

// The plugins' own typings name markdown-it's CommonJS build; the instance is the same.
// Each plugin is loaded on demand; one that fails to load or to install is left out.
const pluginLoaders: Array<() => Promise<PluginSimple>> = [
  async () => {
    const { default: taskLists } = await import('markdown-it-task-lists')
    return (md) => taskLists(md, { enabled: true, label: true })
  },
  async () => (await import('markdown-it-footnote')).default as unknown as PluginSimple,
  async () => (await import('markdown-it-attrs')).default as unknown as PluginSimple,
  async () => spoiler((await import('markdown-it-container')).default),
]

function headingRule(md: MarkdownIt): void {
  md.renderer.rules.heading_open = (tokens, idx, options, env: ParseEnv, self) => {
    const token = tokens[idx]
    token.attrSet('id', `heading-${env.headingCount++}`)
    env.headingLines.push(token.map?.[0])
    return self.renderToken(tokens, idx, options)
  }
}

export async function initMarkdownIt(): Promise<MarkdownIt> {
  const md = new MarkdownIt({ html: false, linkify: true, typographer: true })
  const plugins = await Promise.allSettled(pluginLoaders.map((load) => load()))
  for (const plugin of plugins) {
    if (plugin.status !== 'fulfilled') continue
    try {
      md.use(plugin.value)
    } catch {
      // the parser works without it
    }
  }
  formulaSyntax(md)
  headingRule(md)
  codeBlockRule(md)
  return md
}

export function parseMarkdown(md: MarkdownIt, text: string): ParsedDocument {
  const env: ParseEnv = { headingCount: 0, headingLines: [] }
  const html = md.render(text, env)
  return { html, headingLines: env.headingLines }
}
