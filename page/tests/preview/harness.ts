import './pageEnvironment'
import { flushPromises } from '@vue/test-utils'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { shownNodes } from '../../src/utils/preview/blockGroups'
import type { SourceHeading } from '../../src/utils/preview/headings'
import { createPreviewRenderer } from '../../src/utils/preview/renderPass'

/** The markup the element shows, without the boxes that group its blocks. */
export function shownMarkup(root: Element): string {
  const box = document.createElement('div')
  box.append(...shownNodes(root).map((node) => node.cloneNode(true)))
  return box.innerHTML
}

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
