// Real documents nobody here wrote: the change logs and other Markdown files that ship with the
// page's npm packages, joined until the text reaches the size asked for.
import { readdirSync, readFileSync, statSync } from 'node:fs'
import { join, resolve } from 'node:path'

const MODULES = resolve(import.meta.dirname, '../../page/node_modules')

function markdownFiles(dir = MODULES, found = []) {
  for (const name of readdirSync(dir).sort()) {
    const path = join(dir, name)
    const info = statSync(path, { throwIfNoEntry: false })
    if (info?.isDirectory()) markdownFiles(path, found)
    else if (info?.isFile() && /\.md$/i.test(name)) found.push({ path, size: info.size })
  }
  return found
}

/**
 * At least `bytes` of real Markdown: change logs first (lists, code spans, links), largest first,
 * then the other files; the last line is a heading `endMarker`, by which a rendering is seen whole.
 */
export function realDocument(bytes, endMarker) {
  const files = markdownFiles()
  const changeLogs = files.filter(({ path }) => /(change|history)/i.test(path)).sort((a, b) => b.size - a.size)
  const others = files.filter((file) => !changeLogs.includes(file)).sort((a, b) => b.size - a.size)
  const parts = []
  let size = 0
  for (let round = 0; size < bytes; round++) {
    for (const { path } of [...changeLogs, ...others]) {
      const text = readFileSync(path, 'utf8')
      parts.push(text)
      size += Buffer.byteLength(text) + 2
      if (size >= bytes) break
    }
    if (round > 10) break
  }
  return `${parts.join('\n\n')}\n\n# ${endMarker}\n`
}
