// A deterministic Markdown document of about the given size: headings, paragraphs in two
// scripts, lists, quotes, code blocks and tables, as a long note would hold them.
export function markdownDocument(bytes = 1 << 20) {
  const sections = []
  let size = 0
  for (let n = 1; size < bytes; n++) {
    const section = [
      `## Section ${n}`,
      '',
      `Paragraph ${n} explains the **main point** in plain words, with *emphasis*, \`inline code\` and a [link](https://example.com/${n}).`,
      `这一段用中文写成，第 ${n} 节，包含一些常见的标点符号和汉字，用来测试混合文本。`,
      '',
      `- item one of ${n}`,
      `- item two with a longer line that runs on for a while so that wrapping has something to do in narrow panels`,
      `  - nested item ${n}`,
      '',
      `> A quoted remark number ${n}.`,
      '',
      '```js',
      `function section${n}(x) {`,
      `  return x * ${n} + 1`,
      '}',
      '```',
      '',
      '| Key | Value |',
      '| --- | ----- |',
      `| a${n} | ${n * 3} |`,
      '',
    ].join('\n')
    sections.push(section)
    size += Buffer.byteLength(section) + 1
  }
  return sections.join('\n')
}
