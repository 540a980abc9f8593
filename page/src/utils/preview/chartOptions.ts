// A chart block's option object comes from the document. Everything in it that the chart library
// would show as markup or follow as a link is made inert before the library sees it.

type Json = Record<string, unknown>

export interface TitleLink {
  text?: string
  link?: string
  sublink?: string
}

const isObject = (value: unknown): value is Json => typeof value === 'object' && value !== null && !Array.isArray(value)

const DROPPED_KEYS = ['__proto__', 'constructor', 'prototype', 'extraCssText', 'link', 'sublink', 'lang']
const TOOLTIP_DROPPED_KEYS = ['formatter', 'valueFormatter', 'appendTo', 'appendToBody', 'className']

export function webLink(value: unknown): string | undefined {
  if (typeof value !== 'string') return undefined
  try {
    const url = new URL(value)
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : undefined
  } catch {
    return undefined
  }
}

// A picture the chart library would load: a symbol or icon "image://…", a graphic's or a fill
// pattern's "image". Pictures written in the option as data addresses load nothing.
const IMAGE_SYMBOL = /^\s*image:\/\//i
const DATA_ADDRESS = /^\s*data:/i

function loadsPicture(value: unknown): boolean {
  return typeof value === 'string' && IMAGE_SYMBOL.test(value) && !DATA_ADDRESS.test(value.replace(IMAGE_SYMBOL, ''))
}

/** Drops every picture address of one object of the option; a symbol list keeps its places. */
function dropPictures(value: Json): void {
  if (Object.hasOwn(value, 'image') && !(typeof value.image === 'string' && DATA_ADDRESS.test(value.image))) delete value.image
  for (const [key, child] of Object.entries(value)) {
    if (loadsPicture(child)) delete value[key]
    else if (Array.isArray(child)) child.forEach((item, i) => loadsPicture(item) && (child[i] = 'none'))
  }
}

function asList(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [value]
}

/** The title links that stay (http and https only), by title index; taken out of the option. */
function takeTitleLinks(option: Json): TitleLink[] {
  return asList(option.title).map((title) => {
    if (!isObject(title)) return {}
    const found: TitleLink = {
      text: typeof title.text === 'string' ? title.text : undefined,
      link: webLink(title.link),
      sublink: webLink(title.sublink),
    }
    delete title.link
    delete title.sublink
    if (found.link || found.sublink) title.triggerEvent = true
    return found
  })
}

function quietTooltip(tooltip: unknown): void {
  for (const entry of asList(tooltip)) {
    if (!isObject(entry)) continue
    for (const key of TOOLTIP_DROPPED_KEYS) delete entry[key]
    entry.renderMode = 'richText'
  }
}

function quietDataView(toolbox: unknown): void {
  for (const entry of asList(toolbox)) {
    const dataView = isObject(entry) && isObject(entry.feature) ? entry.feature.dataView : undefined
    if (isObject(dataView)) delete dataView.title
  }
}

/** Makes the parsed option inert in place and returns it with the title links that stay. */
export function makeChartOptionInert(parsed: unknown): { option: unknown; titleLinks: TitleLink[] } {
  if (!isObject(parsed)) return { option: parsed, titleLinks: [] }
  const titleLinks = takeTitleLinks(parsed)
  const stack: unknown[] = [parsed]
  while (stack.length > 0) {
    const value = stack.pop()
    if (Array.isArray(value)) {
      for (const item of value) if (typeof item === 'object' && item !== null) stack.push(item)
      continue
    }
    if (!isObject(value)) continue
    for (const key of DROPPED_KEYS) {
      if (Object.hasOwn(value, key)) delete value[key]
    }
    dropPictures(value)
    if ('tooltip' in value) quietTooltip(value.tooltip)
    if ('toolbox' in value) quietDataView(value.toolbox)
    for (const child of Object.values(value)) {
      if (typeof child === 'object' && child !== null) stack.push(child)
    }
  }
  return { option: parsed, titleLinks }
}
