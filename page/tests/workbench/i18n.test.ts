import { afterEach, describe, expect, it } from 'vitest'
import { detectLocale, getLocale, i18n, LOCALE_STORAGE_KEY, setLocale } from '../../src/i18n'
import zhCN from '../../src/i18n/locales/zh-CN'
import en from '../../src/i18n/locales/en'
import { newDocumentText, welcomeDocument } from '../../src/i18n/welcome'

type Texts = { [key: string]: string | Texts }

function flatten(texts: Texts, prefix = ''): Map<string, string> {
  const result = new Map<string, string>()
  for (const [name, value] of Object.entries(texts)) {
    const key = prefix + name
    if (typeof value === 'string') result.set(key, value)
    else for (const [k, v] of flatten(value, `${key}.`)) result.set(k, v)
  }
  return result
}

const t = (key: string, values?: Record<string, unknown>) => i18n.global.t(key, values ?? {})

afterEach(() => {
  setLocale('zh-CN')
  localStorage.clear()
})

// The texts users meet most, as the catalogue must hold them.
const SHOWN_TEXTS: Array<[key: string, zh: string, en: string]> = [
  ['app.name', '托尔万Scrivla', 'Tolvane Scrivla'],
  ['toolbar.newFile', '新建', 'New'],
  ['toolbar.openFile', '打开', 'Open'],
  ['toolbar.save', '保存', 'Save'],
  ['toolbar.saveAs', '另存为', 'Save As'],
  ['toolbar.exportDocx', '导出 DOCX', 'Export DOCX'],
  ['toolbar.recentFiles', '最近文件', 'Recent Files'],
  ['toolbar.noRecentFiles', '无最近文件', 'No recent files'],
  ['toolbar.heading1', '一级标题', 'Heading 1'],
  ['toolbar.code', '代码块', 'Code Block'],
  ['toolbar.settings', '编辑器设置', 'Editor Settings'],
  ['toolbar.lineWrapping', '自动换行', 'Word Wrap'],
  ['toolbar.switchToDark', '切换到暗色', 'Switch to Dark'],
  ['toolbar.fullscreen', '全屏模式', 'Fullscreen'],
  ['mermaid.label', 'Mermaid 图表', 'Mermaid Diagrams'],
  ['mermaid.flowStructure', '流程与结构', 'Flow & Structure'],
  ['mermaid.projectManage', '项目与管理', 'Project & Management'],
  ['mermaid.git', 'Git 分支图', 'Git Graph'],
  ['mermaid.echarts', '统计图表 (ECharts)', 'Charts (ECharts)'],
  ['chart.multiLine', '多系列折线图', 'Multi-line Chart'],
  ['math.nthRoot', 'n 次方根', 'Nth Root'],
  ['sidebar.outline', '大纲', 'Outline'],
  ['sidebar.files', '文件', 'Files'],
  ['emptyState.noDoc', '没有打开的文档', 'No open document'],
  ['emptyState.newDoc', '新建文档', 'New Document'],
  ['newFile.content', '开始编写你的文字...', 'Start writing...'],
  ['settings.language', '语言', 'Language'],
  ['status.unsaved', '*未保存', '*Unsaved'],
  ['status.autoSave', '自动保存：', 'Auto Saved: '],
  ['status.characters', '字符', 'Characters'],
  ['status.readingTime', '阅读', 'Read'],
  ['status.minutes', '分钟', 'min'],
  ['messages.htmlExportSuccess', 'HTML 导出成功！', 'HTML exported successfully!'],
  ['messages.previewNotReady', '预览区域未就绪，请稍后再试', 'Preview not ready, please try again later'],
  ['messages.exportPreparing', '正在准备导出…', 'Preparing export…'],
  ['about.title', '关于', 'About'],
  ['about.appName', '托尔万 Scrivla', 'Tolvane Scrivla'],
  ['about.allRightsReserved', '保留所有权利。', 'All rights reserved.'],
]

describe('catalogue', () => {
  it('holds the same keys in both languages, in 17 groups', () => {
    const zhKeys = [...flatten(zhCN).keys()]
    expect(zhKeys.length).toBeGreaterThanOrEqual(181)
    expect(Object.keys(zhCN)).toHaveLength(17)
    expect([...flatten(en as Texts).keys()]).toEqual(zhKeys)
  })

  it.each(SHOWN_TEXTS)('%s reads %j in Chinese and %j in English', (key, zh, english) => {
    setLocale('zh-CN')
    expect(t(key)).toBe(zh)
    setLocale('en')
    expect(t(key)).toBe(english)
  })

  it.each([
    ['zh-CN', 'messages.openFileFailed', '打开文件失败: E@{x}|$'],
    ['en', 'messages.openFileFailed', 'Failed to open file: E@{x}|$'],
    ['zh-CN', 'messages.docxExportFailed', 'DOCX 导出失败: E@{x}|$'],
    ['en', 'messages.saveAsFailed', 'Save as failed: E@{x}|$'],
  ] as const)('%s %s takes a failure text with the message signs in it unchanged', (locale, key, text) => {
    setLocale(locale)
    expect(t(key, { error: 'E@{x}|$' })).toBe(text)
  })

  it.each([
    ['zh-CN', 'status.autoSave', '自动保存：'],
    ['en', 'status.autoSave', 'Auto Saved: '],
    ['en', 'welcome.inlineFormula', 'Inline formula: '],
    ['zh-CN', 'messages.exportPreparing', '正在准备导出…'],
    ['en', 'fileExplorer.loading', 'Loading...'],
    ['zh-CN', 'math.exponent', '上标（幂）'],
    ['en', 'about.copyrightEn', ''],
    ['zh-CN', 'about.appName', '托尔万 Scrivla'],
  ] as const)('%s %s reads %j', (locale, key, text) => {
    setLocale(locale)
    expect(t(key)).toBe(text)
  })

  it.each([
    ['zh-CN', '保存文件失败: disk full'],
    ['en', 'Failed to save file: disk full'],
  ] as const)('puts the error text once into the %s save failure', (locale, text) => {
    setLocale(locale)
    expect(t('messages.saveFileFailed', { error: 'disk full' })).toBe(text)
  })

  it('keeps the month lists valid JSON arrays of six names', () => {
    expect(JSON.parse(zhCN.welcome.months)).toEqual(['1月', '2月', '3月', '4月', '5月', '6月'])
    expect(JSON.parse(en.welcome.months)).toEqual(['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun'])
  })

  it('falls back to Chinese, then to the key itself', () => {
    i18n.global.mergeLocaleMessage('zh-CN', { extra: { onlyChinese: '只有中文' } })
    setLocale('en')
    expect(t('extra.onlyChinese')).toBe('只有中文')
    expect(t('nowhere.key')).toBe('nowhere.key')
  })
})

describe('language choice', () => {
  it.each([
    ['stored en wins over a Chinese web view', 'en', 'zh-CN', ['zh-CN'], 'en'],
    ['stored zh-CN wins over an English web view', 'zh-CN', 'en-US', ['en-US'], 'zh-CN'],
    ['Taiwanese Chinese', null, 'zh-TW', ['zh-TW'], 'zh-CN'],
    ['script subtag', null, 'zh-Hant-HK', [], 'zh-CN'],
    ['British English', null, 'en-GB', ['en-GB'], 'en'],
    ['Japanese', null, 'ja', ['ja'], 'en'],
    ['empty language', null, '', [], 'en'],
    ['empty primary tag, Chinese first in the list', null, '', ['zh-SG', 'en'], 'zh-CN'],
    ['stored value outside the two codes is ignored', 'en-US', 'zh-CN', [], 'zh-CN'],
  ] as const)('%s', (_name, stored, language, languages, expected) => {
    expect(detectLocale(stored, language, languages)).toBe(expected)
  })

  it('switches at once and stores the choice', () => {
    setLocale('en')
    expect(getLocale()).toBe('en')
    expect(t('toolbar.save')).toBe('Save')
    expect(localStorage.getItem(LOCALE_STORAGE_KEY)).toBe('en')
    setLocale('zh-CN')
    expect(t('toolbar.save')).toBe('保存')
    expect(localStorage.getItem(LOCALE_STORAGE_KEY)).toBe('zh-CN')
  })
})

const WELCOME_ZH = `# 欢迎使用 托尔万Scrivla

## 功能特色
- ✅ 实时预览
- ✅ Markdown 语法高亮
- ✅ 思维导图（Mermaid）
- ✅ 统计图表（ECharts）
- ✅ 数学公式（KaTeX）
- ✅ 表格导出 Excel
- ✅ 导出 DOCX
- ✅ 多标签页支持
- ✅ HTML 导出

## 快速开始
### 基础语法

**粗体文本** 和 *斜体文本*

- 列表项 1
- 列表项 2
- 列表项 3

### 思维导图示例

\`\`\`mermaid
mindmap
  root((托尔万Scrivla))
    核心功能
      编辑器
      预览
      导出
    高级功能
      思维导图
      统计图表
      数学公式
\`\`\`

### 统计图表示例

\`\`\`chart
{
  "title": {
    "text": "月度销售额"
  },
  "xAxis": {
    "type": "category",
    "data": ["1月", "2月", "3月", "4月", "5月", "6月"]
  },
  "yAxis": {
    "type": "value"
  },
  "series": [{
    "data": [120, 190, 300, 400, 250, 350],
    "type": "bar"
  }]
}
\`\`\`

### 数学公式示例

行内公式：\\(E = mc^2\\)

\`\`\`math
\\int_0^1 x^2 dx
\`\`\`

### 表格示例

| 姓名 | 年龄 | 城市 |
|------|------|------|
| 张三 | 25   | Beijing |
| 李四 | 30   | Shanghai |
| 王五 | 28   | Guangzhou |
`

const WELCOME_EN = `# Welcome to Tolvane Scrivla

## Features
- ✅ Live Preview
- ✅ Markdown Syntax Highlighting
- ✅ Diagrams (Mermaid)
- ✅ Charts (ECharts)
- ✅ Math Formulas (KaTeX)
- ✅ Export Table to Excel
- ✅ Export DOCX
- ✅ Multi-tab Support
- ✅ Export HTML

## Quick Start
### Basic Syntax

**Bold text** and *italic text*

- List item 1
- List item 2
- List item 3

### Mind Map Example

\`\`\`mermaid
mindmap
  root((Tolvane Scrivla))
    Core Features
      Editor
      Preview
      Export
    Advanced Features
      Mind Map
      Charts
      Math Formulas
\`\`\`

### Chart Example

\`\`\`chart
{
  "title": {
    "text": "Monthly Sales"
  },
  "xAxis": {
    "type": "category",
    "data": ["Jan", "Feb", "Mar", "Apr", "May", "Jun"]
  },
  "yAxis": {
    "type": "value"
  },
  "series": [{
    "data": [120, 190, 300, 400, 250, 350],
    "type": "bar"
  }]
}
\`\`\`

### Math Formula Example

Inline formula: \\(E = mc^2\\)

\`\`\`math
\\int_0^1 x^2 dx
\`\`\`

### Table Example

| Name | Age | City |
|------|------|------|
| Alice | 25   | Beijing |
| Bob | 30   | Shanghai |
| Charlie | 28   | Guangzhou |
`

describe('document texts', () => {
  it.each([
    ['zh-CN', WELCOME_ZH],
    ['en', WELCOME_EN],
  ] as const)('welcome document in %s, line for line', (locale, expected) => {
    setLocale(locale)
    const text = welcomeDocument((key) => t(key))
    expect(text.split('\n')).toEqual(expected.split('\n'))
    expect(text.split('\n')).toHaveLength(74)
    const chart = text.split('```chart\n')[1].split('\n```')[0]
    expect(JSON.parse(chart).xAxis.data).toHaveLength(6)
  })

  it.each([
    ['zh-CN', '# 新建文档\n\n开始编写你的文字...'],
    ['en', '# New Document\n\nStart writing...'],
  ] as const)('new document in %s', (locale, expected) => {
    setLocale(locale)
    expect(newDocumentText((key) => t(key))).toBe(expected)
  })
})
