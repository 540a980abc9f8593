import { exportFile } from './fileOperations'
import { escapeHtml } from './preview/escapeHtml'
import { copyContent, embedPictures, giveHeadingsIds, outlineEntries, sanitizeContent, type ChartOptionOf, type OutlineEntry } from './htmlExport/pageContent'
import { loadPageLibraries, type PageLibraries } from './htmlExport/pageLibraries'
import { PAGE_STYLE } from './htmlExport/pageStyle'
import PAGE_SCRIPT from './htmlExport/pageScript.ts?page-script'

export { escapeHtml }
export type { OutlineEntry }

/** The page's title: the file name without a final ".html" or ".htm". */
export function pageTitle(fileName: string): string {
  return fileName.replace(/\.html?$/i, '')
}

/** The folding outline of the headings; the shallowest level present is level 1. */
export function generateToc(entries: OutlineEntry[]): string {
  if (entries.length === 0) return ''
  const top = Math.min(...entries.map((entry) => entry.level))
  const items = entries
    .map((entry) => `<li class="toc-level-${entry.level - top + 1}"><a href="#${escapeHtml(entry.id)}">${escapeHtml(entry.title)}</a></li>`)
    .join('\n')
  return (
    '<nav class="toc">\n<div class="toc-header"><h2>目录</h2><span class="toc-toggle">▼</span></div>\n' +
    `<ul>\n${items}\n</ul>\n</nav>\n`
  )
}

/** Script text that cannot end its element early, nor open a comment that swallows its end. */
export function inlineScript(text: string): string {
  return text.replace(/<(\/?script|!--)/gi, '\\x3C$1')
}

export function inlineStyle(text: string): string {
  return text.replace(/<\/style/gi, '<\\/style')
}

export interface PageParts {
  title: string
  toc: string
  content: string
  libraries: PageLibraries
  script: string
}

export function buildHtmlPage({ title, toc, content, libraries, script }: PageParts): string {
  const styles = [libraries.katexCss, libraries.githubCss, PAGE_STYLE].map((css) => `<style>${inlineStyle(css)}</style>`)
  const scripts = [libraries.katexJs, libraries.mermaidJs, libraries.echartsJs, libraries.highlightJs, script].map(
    (js) => `<script>${inlineScript(js)}</script>`,
  )
  return [
    '<!DOCTYPE html>',
    '<html lang="zh-CN">',
    '<head>',
    '<meta charset="UTF-8">',
    '<meta name="viewport" content="width=device-width, initial-scale=1.0">',
    `<title>${escapeHtml(title)}</title>`,
    ...styles,
    '</head>',
    '<body>',
    `<div class="container">\n${toc}${content}\n</div>`,
    ...scripts,
    '</body>',
    '</html>',
    '',
  ].join('\n')
}

/** The current option of the chart drawn in each chart area, as the chart library gives it back. */
async function chartOptionReader(element: Element): Promise<ChartOptionOf> {
  if (!element.querySelector('div.chart-container')) return () => undefined
  const echarts = await import('echarts')
  return (container) => echarts.getInstanceByDom(container as HTMLElement)?.getOption()
}

/**
 * Writes the rendered element as one page that stands alone and saves it through the save
 * dialog: the chosen path, or null when the dialog was cancelled.
 */
export async function exportToHtml(htmlElement: HTMLElement, fileName = 'document.html'): Promise<string | null> {
  const chartOption = await chartOptionReader(htmlElement)
  // Read in one go: a render of the preview from here on changes nothing of what is written.
  const copy = copyContent(htmlElement, chartOption)
  const entries = giveHeadingsIds(copy, outlineEntries(htmlElement))
  await embedPictures(copy)
  const page = buildHtmlPage({
    title: pageTitle(fileName),
    toc: generateToc(entries),
    content: sanitizeContent(copy),
    libraries: await loadPageLibraries(),
    script: PAGE_SCRIPT,
  })
  return exportFile(fileName, new TextEncoder().encode(page), 'html')
}
