/** The exported page's own look: always light, whatever the program's theme. */
export const PAGE_STYLE = `
:root {
  --bg: #fafafa; --card: #ffffff; --text: #333333; --heading: #2c3e50; --border: #e1e4e8;
  --code-bg: #f6f8fa; --link: #0366d6; --header-bg: #f6f8fa; --header-text: #57606a;
  --th-bg: #f6f8fa; --even-bg: #fafbfc; --toc-bg: #f8f9fa; --toc-border: #569cd6;
}
* { margin: 0; padding: 0; box-sizing: border-box; }
body {
  /* Latin fonts first: Latin quotes and apostrophes keep Latin widths; Chinese falls through. */
  font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, 'Helvetica Neue', Arial, 'Noto Sans',
    'DejaVu Sans', 'Liberation Sans', 'PingFang SC', 'Microsoft YaHei', 'Noto Sans CJK SC', sans-serif,
    'Noto Color Emoji', 'Apple Color Emoji', 'Segoe UI Emoji';
  line-height: 1.6; color: var(--text); background: var(--bg); padding: 40px 20px;
}
.container {
  max-width: 800px; margin: 0 auto; background: var(--card); padding: 60px;
  box-shadow: 0 2px 8px rgba(0, 0, 0, 0.1); border-radius: 8px;
  /* nothing moves the page sideways: long words wrap, wide blocks scroll in boxes of their own */
  overflow-wrap: break-word; overflow-x: auto;
}
.toc {
  margin-bottom: 2em; padding: 1em 1.5em; background: var(--toc-bg); border-radius: 6px;
  border-left: 4px solid var(--toc-border);
}
.toc-header { display: flex; justify-content: space-between; align-items: center; cursor: pointer; user-select: none; }
.toc-header h2 { font-size: 1.1em; color: var(--heading); margin: 0; border: none; padding: 0; }
.toc-toggle { font-size: 12px; transition: transform 0.2s; }
.toc-toggle.collapsed { transform: rotate(-90deg); }
.toc ul { list-style: none; padding-left: 0; margin-top: 0.5em; overflow: hidden; transition: height 0.3s; }
.toc ul.collapsed { height: 0 !important; margin: 0; }
.toc li { margin: 0.3em 0; }
.toc a { color: var(--link); text-decoration: none; }
.toc a:hover { text-decoration: underline; }
.toc-level-1 { padding-left: 0; font-weight: 600; }
.toc-level-2 { padding-left: 1.2em; }
.toc-level-3 { padding-left: 2.4em; }
.toc-level-4 { padding-left: 3.6em; }
.toc-level-5 { padding-left: 4.8em; }
h1, h2, h3, h4, h5, h6 { margin-top: 1.5em; margin-bottom: 0.5em; font-weight: 600; line-height: 1.2; color: var(--heading); }
h1 { font-size: 2em; border-bottom: 2px solid var(--border); padding-bottom: 0.3em; }
h2 { font-size: 1.5em; border-bottom: 1px solid var(--border); padding-bottom: 0.3em; }
h3 { font-size: 1.25em; }
p { margin: 1em 0; }
a { color: var(--link); text-decoration: none; }
a:hover { text-decoration: underline; }
strong { font-weight: 600; }
em { font-style: italic; }
code {
  background: var(--code-bg); padding: 0.2em 0.4em; border-radius: 3px;
  font-family: 'Consolas', 'Monaco', monospace; font-size: 0.9em; color: var(--text);
}
.code-block-wrapper { margin: 1em 0; border-radius: 8px; overflow: hidden; border: 1px solid var(--border); }
.code-header {
  display: flex; justify-content: space-between; align-items: center; padding: 6px 16px;
  background: var(--header-bg); border-bottom: 1px solid var(--border);
}
.code-lang { font-size: 12px; font-weight: 600; color: var(--header-text); text-transform: uppercase; letter-spacing: 0.5px; }
.code-copy-btn {
  padding: 3px 10px; border: 1px solid var(--border); border-radius: 4px; background: #fff;
  color: #57606a; font-size: 12px; cursor: pointer;
}
.code-copy-btn:hover { background: #f3f4f6; color: #24292f; }
pre { background: var(--code-bg); padding: 16px; overflow-x: auto; margin: 0; }
pre code { background: none; padding: 0; font-size: 0.85em; line-height: 1.5; }
.mermaid, .chart-container, .math-block {
  margin: 20px 0; padding: 20px; border-radius: 6px; text-align: center;
  background: var(--toc-bg); border: 1px solid var(--border); overflow-x: auto;
}
.mermaid svg { max-width: 100%; height: auto; }
.chart-container { width: 100%; height: 400px; }
ul, ol { margin: 1em 0; padding-left: 2em; }
li { margin: 0.5em 0; line-height: 1.6; }
.task-list-item { list-style: none; margin-left: -1.5em; }
.task-list-item input { margin-right: 0.5em; }
.table-scroll { max-width: 100%; overflow-x: auto; margin: 1em 0; }
.table-scroll > table { margin: 0; }
.katex-display { overflow-x: auto; overflow-y: hidden; }
table { border-collapse: collapse; width: 100%; margin: 1em 0; border: 1px solid var(--border); }
th, td { border: 1px solid var(--border); padding: 8px 16px; text-align: left; }
th { background: var(--th-bg); font-weight: 600; }
tr:nth-child(even) { background: var(--even-bg); }
img { max-width: 100%; height: auto; border-radius: 6px; margin: 1em 0; }
hr { border: none; border-top: 2px solid var(--border); margin: 2em 0; }
details.spoiler { margin: 1em 0; padding: 1em; background: var(--toc-bg); border-radius: 6px; }
.footnotes { margin-top: 2em; padding-top: 1em; border-top: 1px solid var(--border); font-size: 0.9em; color: var(--text); }
.footnotes-sep { display: none; }
.footnotes-list { padding-left: 1.5em; }
.footnote-item { margin: 0.3em 0; }
sup a.footnote-ref { color: var(--link); font-weight: 600; text-decoration: none; }
sup a.footnote-ref:hover { text-decoration: underline; }
.footnote-backref { color: var(--link); font-size: 0.85em; margin-left: 4px; }
@media print {
  body { background: white; padding: 0; }
  .container { box-shadow: none; padding: 40px; }
}
`
