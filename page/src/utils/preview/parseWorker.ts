// The preview's parser away from the page's thread: box art, Markdown and code highlighting.
import { initMarkdownIt } from './parser'
import { HighlightMemo, changedText, documentChange, parseDocument, textHead, type ParseRequest } from './parseDocument'
import type { ParserReply, ParserRequest } from './documentParser'

const memo = new HighlightMemo()
const parser = initMarkdownIt()
let latest = 0
// The blocks of the last whole document sent: the page holds them too, and is sent only what changed.
let sent: string[] = []
// The text of the last request: each request brings only what changed since.
let text = ''

function reply(message: ParserReply): void {
  postMessage(message)
}

async function answer(id: number, request: ParseRequest, withHead: boolean): Promise<void> {
  latest = id
  const md = await parser
  // Requests that arrived meanwhile are read before this one is parsed.
  await new Promise((resolve) => setTimeout(resolve))
  if (id !== latest) return reply({ id, stage: 'dropped' })
  const head = withHead ? textHead(request.text) : null
  if (head !== null) {
    reply({ id, stage: 'head', document: parseDocument(md, { ...request, text: head }, memo) })
    // The opening part is sent on its way before the long parse of the whole text.
    await new Promise((resolve) => setTimeout(resolve))
    if (id !== latest) return reply({ id, stage: 'dropped' })
  }
  const document = parseDocument(md, request, memo)
  reply({ id, stage: 'full', change: documentChange(sent, document) })
  sent = document.blocks
}

void parser.then(() => reply({ id: 0, stage: 'ready' }))
addEventListener('message', ({ data }: MessageEvent<ParserRequest>) => {
  // Every request's change is taken in as it arrives, also of those skipped for a newer one.
  const { change, ...rest } = data.request
  text = changedText(text, change)
  answer(data.id, { ...rest, text }, data.withHead).catch((error: unknown) => reply({ id: data.id, stage: 'failed', error: String(error) }))
})
