// A real document with diagrams: the joined corpus documents of bench/stalls, with the diagrams
// that the diagram library's own read-me shows, and charts, spread evenly through it.
import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { realDocument } from '../stalls/documents.mjs'

const README = resolve(import.meta.dirname, '../../page/node_modules/mermaid/README.md')
const FENCE = /^(\s*`{3,}\s*)mermaid\b/gim

/** The diagram sources of the library's read-me, in order. */
export function readmeDiagrams() {
  const text = readFileSync(README, 'utf8')
  return [...text.matchAll(/^```mermaid\n([\s\S]*?)^```/gm)].map((match) => match[1].trim())
}

/** Offsets of the heading lines that stand outside code blocks. */
function headingOffsets(text) {
  const offsets = []
  let fence = null
  let offset = 0
  for (const line of text.split('\n')) {
    const mark = /^\s{0,3}(`{3,}|~{3,})/.exec(line)?.[1]
    if (fence === null && mark) fence = mark[0]
    else if (fence !== null && mark?.[0] === fence) fence = null
    else if (fence === null && /^#{1,6} /.test(line)) offsets.push(offset)
    offset += line.length + 1
  }
  return offsets
}

/** A bar chart of a week's numbers, the `n`th of the document. */
function chart(n) {
  const days = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun']
  return JSON.stringify({
    title: { text: `Chart ${n}` },
    tooltip: {},
    xAxis: { type: 'category', data: days },
    yAxis: { type: 'value' },
    series: [{ type: 'bar', data: days.map((_, i) => ((n + 3) * (i + 7)) % 23) }],
  }, null, 2)
}

/**
 * At least `bytes` of real Markdown ending in the heading `endMarker`, holding exactly `count`
 * diagrams (the read-me's, in turn) and `charts` charts before headings spread evenly through
 * it; the corpus's own diagram blocks are shown as code.
 */
export function documentWithDiagrams(bytes, count, endMarker, { charts = 0 } = {}) {
  const text = realDocument(bytes, endMarker).replace(FENCE, '$1text')
  const diagrams = readmeDiagrams()
  const blocks = [
    ...Array.from({ length: count }, (_, i) => `\`\`\`mermaid\n${diagrams[i % diagrams.length]}\n\`\`\`\n\n`),
    ...Array.from({ length: charts }, (_, i) => `\`\`\`chart\n${chart(i)}\n\`\`\`\n\n`),
  ]
  const headings = headingOffsets(text)
  const parts = []
  let from = 0
  for (let i = 0; i < blocks.length; i++) {
    const spot = Math.floor(((i + 0.5) * text.length) / blocks.length)
    const at = headings.find((offset) => offset >= Math.max(spot, from)) ?? text.length
    parts.push(text.slice(from, at), blocks[i])
    from = at
  }
  parts.push(text.slice(from))
  return parts.join('')
}
