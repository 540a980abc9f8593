import MarkdownIt from 'markdown-it'
import type { PluginSimple } from 'markdown-it'
import type { ParseEnv } from './blocks'
import { attributeGuard } from './attributeGuard'
import { codeBlockRule } from './codeBlock'
import { linearFootnoteTail } from './footnoteTail'
import { formulaSyntax } from './formulaSyntax'
import { localImages } from './localImages'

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
  async () => {
    const footnote = (await import('markdown-it-footnote')).default as unknown as PluginSimple
    return (md) => {
      footnote(md)
      linearFootnoteTail(md)
    }
  },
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

/** Each table sits in a box of its own that scrolls sideways, so a wide table never moves the page. */
function tableScrollBox(md: MarkdownIt): void {
  md.renderer.rules.table_open = (tokens, idx, options, _env, self) =>
    `<div class="table-scroll">${self.renderToken(tokens, idx, options)}`
  md.renderer.rules.table_close = (tokens, idx, options, _env, self) => `${self.renderToken(tokens, idx, options)}</div>\n`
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
  attributeGuard(md)
  formulaSyntax(md)
  headingRule(md)
  codeBlockRule(md)
  localImages(md)
  tableScrollBox(md)
  return md
}
