// Deterministic documents for the preview benchmarks.

const chart = (n) =>
  JSON.stringify({
    title: { text: `Chart ${n}` },
    tooltip: { trigger: 'axis' },
    xAxis: { type: 'category', data: ['Mon', 'Tue', 'Wed', 'Thu', 'Fri'] },
    yAxis: { type: 'value' },
    series: [{ type: n % 2 ? 'bar' : 'line', data: [n, n + 3, n * 2, 7, n % 5] }],
  })

const diagram = (n) => [`flowchart LR`, `  A${n}[Start ${n}] --> B${n}{Check ${n}}`, `  B${n} -->|yes| C${n}[Done]`, `  B${n} -->|no| A${n}`].join('\n')

/** One section of prose, lists, a quote, code, a table, a task list, a footnote and a formula. */
function section(n) {
  return [
    `## Section ${n}`,
    '',
    `Paragraph ${n} explains the **main point** in plain words, with *emphasis*, \`inline code\`, ~~a correction~~ and a [link](https://example.com/${n}). "Quotes" -- and (c) signs -- get typographic treatment.`,
    `这一段用中文写成，第 ${n} 节，包含一些常见的标点符号和汉字，用来测试混合文本。`,
    '',
    `- item one of ${n}`,
    `- item two with a longer line that runs on for a while so that wrapping has something to do`,
    `  1. nested item ${n}`,
    '',
    `- [x] finished task ${n}`,
    `- [ ] open task ${n}`,
    '',
    `> A quoted remark number ${n}, with a note[^n${n}].`,
    '',
    '```js',
    `function section${n}(x) {`,
    `  const items = [1, 2, 3].map((v) => v * ${n})`,
    `  return items.reduce((a, b) => a + b, x) // total`,
    '}',
    '```',
    '',
    '```python',
    `def section_${n}(x):`,
    `    return [v * ${n} for v in range(x)]`,
    '```',
    '',
    '| Key | Value | Note |',
    '| --- | ----: | ---- |',
    `| a${n} | ${n * 3} | first |`,
    `| b${n} | ${n * 7} | second |`,
    '',
    n % 10 === 0 ? `The formula \\(x_${n} = \\sqrt{a^2 + b^2}\\) appears now and then.\n` : '',
    `[^n${n}]: Footnote of section ${n}.`,
    '',
  ].join('\n')
}

/** About `bytes` of mixed Markdown without diagrams or charts. */
export function mixedDocument(bytes = 1 << 20) {
  const parts = ['# Benchmark document', '']
  let size = 0
  for (let n = 1; size < bytes; n++) {
    const text = section(n)
    parts.push(text)
    size += Buffer.byteLength(text) + 1
  }
  return parts.join('\n')
}

/** Prose with the given numbers of diagrams and charts spread through it. */
export function drawingDocument({ diagrams = 100, charts = 20, withDrawings = true } = {}) {
  const parts = ['# Drawings', '']
  const blocks = diagrams + charts
  for (let i = 0; i < blocks; i++) {
    parts.push(section(i + 1))
    if (!withDrawings) continue
    parts.push(i < diagrams ? `\`\`\`mermaid\n${diagram(i)}\n\`\`\`\n` : `\`\`\`chart\n${chart(i)}\n\`\`\`\n`)
  }
  return parts.join('\n')
}

/** The text after typing one character into the first paragraph. */
export function oneCharacterEdit(text) {
  const at = text.indexOf('explains')
  return `${text.slice(0, at)}x${text.slice(at)}`
}
