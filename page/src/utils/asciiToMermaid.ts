// Turns box-drawing art in untagged code blocks into mermaid blocks before the preview parses the
// text. The document itself is never changed; only the text handed to the parser is.

const BOX = new Set('┌└┐┘├┤┬┴┼─│')
const TREE_EXCLUDED = new Set('─┤┼┬┴│')
const ARROWS = new Set('→►▼▲↓↑◄◁▶↔↕')
const COMMENT_ARROW = '←'

export type DiagramKind = 'layered' | 'tree' | 'component' | 'timeline'

/** Lines of the converted text after `line` sit `delta` lines further down than in the source. */
export interface LineShift {
  line: number
  delta: number
}

export interface AsciiConversion {
  text: string
  shifts: LineShift[]
}

const FENCE_OPEN = /^( {0,3})(`{3,}|~{3,})(.*)$/
const FENCE_CLOSE = /^ {0,3}(`{3,}|~{3,})([ \t\r]*)$/
const TREE_LINE = /^\s*((?:│\s*)*)\s*(?:├──|└──)\s*([^\r]+)$/
// A comment starts at a "#" after a blank: "C#-notes.md" is a name, "readme.md  # config" holds one.
const TREE_COMMENT = /\s+#.+$/
// A border line with column junctions: the drawing is a table of cells, not boxes.
const TABLE_BORDER = /^\s*[┌├][^┐┤]*[┬┼]/

const fence = (body: string[]) => ['```mermaid', ...body, '```'].join('\n')

export function hasDiagramChars(lines: string[]): boolean {
  if (lines.length < 3) return false
  const drawn = lines.filter((line) => [...line].some((ch) => BOX.has(ch))).length
  return drawn / lines.length > 0.4
}

function isTreeLine(line: string): boolean {
  const branch = [line.indexOf('├──'), line.indexOf('└──')].filter((at) => at >= 0)
  if (branch.length === 0) return false
  const next = line[Math.min(...branch) + 3]
  return next !== undefined && next !== '\r' && !TREE_EXCLUDED.has(next)
}

export function detectType(lines: string[]): DiagramKind {
  const treeLines = lines.filter(isTreeLine).length
  const separators = lines.some((line) => line.includes('├') && line.includes('┤'))
  const arrows = lines.some((line) => [...line].some((ch) => ARROWS.has(ch)))
  const openings = lines.reduce((count, line) => count + line.split('┌').length - 1, 0)
  if (treeLines / lines.length > 0.2) return 'tree'
  if (openings >= 2) return 'component'
  if (separators && !arrows) return 'layered'
  if (arrows) return 'timeline'
  return 'layered'
}

export function extractContent(line: string): string {
  const first = line.indexOf('│')
  const last = line.lastIndexOf('│')
  if (first < 0 || first === last) return ''
  const inner = line.slice(first + 1, last).trim()
  const note = inner.indexOf(COMMENT_ARROW)
  return note < 0 ? inner : inner.slice(0, note).trim()
}

/**
 * A label as the diagram library shows it as written inside double quotes: a quote becomes the
 * full-width quote, angle brackets entities, and a word joiner after each "_" keeps "__init__"
 * from being read as bold.
 */
export function esc(label: string): string {
  return label
    .replace(/"/g, '\uFF02')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/_/g, '_\u2060')
}

/** Box art whose borders have column junctions (┬ ┼) is a table and stays text. */
export function isTableArt(lines: string[]): boolean {
  return lines.some((line) => TABLE_BORDER.test(line))
}

export function convertLayered(lines: string[]): string | null {
  const layers: string[] = []
  let collected: string[] = []
  for (const raw of lines) {
    const line = raw.trim()
    if (/^[┌├└]/.test(line)) {
      const layer = collected.join('\n').trim()
      if (layer) layers.push(layer)
      collected = []
    } else if (line.includes('│')) {
      const content = extractContent(line)
      if (content) collected.push(content)
    }
  }
  if (layers.length === 0) return null
  const nodes = layers.map((layer, i) => `  L${i + 1}["${esc(layer)}"]`)
  const edges = layers.slice(1).map((_, i) => `  L${i + 1} --> L${i + 2}`)
  return fence(['flowchart TB', ...nodes, ...edges])
}

export function convertTree(lines: string[]): string | null {
  let root = 'root'
  const entries: Array<{ level: number; label: string }> = []
  for (const line of lines) {
    const match = TREE_LINE.exec(line)
    if (match) {
      const label = match[2].trim().replace(TREE_COMMENT, '').trim()
      if (label) entries.push({ level: (match[1].match(/│/g) ?? []).length, label })
    } else if (!/[├└│┌]/.test(line)) {
      root = line.trim() || 'root'
    }
  }
  if (entries.length === 0) return null
  // Nodes are named n0, n1, …: a name such as "[id].tsx" is shown, never read as syntax.
  const node = (label: string, n: number) => `n${n}("${esc(label)}")`
  return fence([
    'mindmap',
    `  ${node(root, 0)}`,
    ...entries.map(({ level, label }, i) => '    '.repeat(level + 1) + node(label, i + 1)),
  ])
}

export function convertTimeline(content: string): string {
  return '```\n' + content.trimEnd() + '\n```'
}

/** The replacement of one untagged block's content, or null when it stays as written. */
function convertBlock(content: string): string | null {
  const lines = content.split('\n')
  if (!hasDiagramChars(lines) || isTableArt(lines)) return null
  switch (detectType(lines)) {
    case 'tree':
      return convertTree(lines)
    case 'timeline':
      return convertTimeline(content)
    default:
      return convertLayered(lines)
  }
}

/** The line without up to `width` leading blanks. */
function unindent(line: string, width: number): string {
  let at = 0
  while (at < width && line[at] === ' ') at++
  return line.slice(at)
}

/** Index of the line that closes the fence opened at `start`, or -1 when it runs to the end. */
function closingFence(lines: string[], start: number, marker: string): number {
  for (let i = start + 1; i < lines.length; i++) {
    const close = FENCE_CLOSE.exec(lines[i])
    if (close && close[1][0] === marker[0] && close[1].length >= marker.length) return i
  }
  return -1
}

/** Converts the drawings and reports how the line numbers moved. */
export function convertAsciiDiagrams(text: string, enabled = true): AsciiConversion {
  if (!enabled || !text.includes('```')) return { text, shifts: [] }
  try {
    const lines = text.split('\n')
    const out: string[] = []
    const shifts: LineShift[] = []
    let delta = 0
    let i = 0
    while (i < lines.length) {
      const open = FENCE_OPEN.exec(lines[i].replace(/\r$/, ''))
      if (!open || (open[2][0] === '`' && open[3].includes('`'))) {
        out.push(lines[i++])
        continue
      }
      const close = closingFence(lines, i, open[2])
      const end = close < 0 ? lines.length - 1 : close
      let converted: string | null = null
      if (close > 0 && open[2][0] === '`' && open[3].trim() === '') {
        try {
          // A file with CR LF line ends draws the same picture as one with LF; the fence's own
          // indent (a block inside a list item) is not part of the drawing.
          const content = lines.slice(i + 1, close).map((line) => unindent(line.replace(/\r$/, ''), open[1].length))
          converted = convertBlock(content.join('\n').trimEnd())
        } catch {
          converted = null
        }
      }
      if (converted === null) {
        out.push(...lines.slice(i, end + 1))
      } else {
        // The new block keeps the fence's indent, so a drawing inside a list item stays in it.
        const replaced = converted.split('\n').map((line) => open[1] + line)
        replaced[replaced.length - 1] += FENCE_CLOSE.exec(lines[close])?.[2] ?? ''
        out.push(...replaced)
        const moved = replaced.length - (close - i + 1)
        if (moved !== 0) {
          delta += moved
          shifts.push({ line: out.length, delta })
        }
      }
      i = end + 1
    }
    return { text: out.join('\n'), shifts }
  } catch {
    return { text, shifts: [] }
  }
}

export function preprocessAsciiDiagrams(text: string, enabled = true): string {
  return convertAsciiDiagrams(text, enabled).text
}

/** The line of the source text that a line of the converted text came from. */
export function sourceLine(line: number, shifts: LineShift[]): number {
  let delta = 0
  for (const shift of shifts) {
    if (line < shift.line) break
    delta = shift.delta
  }
  return line - delta
}
