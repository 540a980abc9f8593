import './pageEnvironment'
import { flushPromises } from '@vue/test-utils'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import type { SourceHeading } from '../../src/utils/preview/headings'
import { createPreviewRenderer } from '../../src/utils/preview/renderPass'

export const fixture = (name: string) => readFileSync(join(__dirname, '../fixtures', name), 'utf8')

export interface Rendered {
  root: HTMLElement
  headings: SourceHeading[]
  links: string[]
}

/** One complete render pass of a text into an element of the page. */
export async function renderText(
  markdown: string,
  { convertArt = true, dark = false, folder = null as string | null } = {},
): Promise<Rendered> {
  const root = document.createElement('div')
  document.body.append(root)
  let headings: SourceHeading[] = []
  const links: string[] = []
  const renderer = createPreviewRenderer({
    diagramTheme: () => (dark ? 'dark' : 'default'),
    onHeadings: (reported) => {
      headings = reported
    },
    openLink: (url) => links.push(url),
  })
  await renderer.ready
  await renderer.render(root, markdown, convertArt, folder)
  await flushPromises()
  return { root, headings, links }
}
