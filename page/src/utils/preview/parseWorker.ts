// The preview's parser away from the page's thread: box art, Markdown and code highlighting.
import { initMarkdownIt } from './parser'
import { HighlightMemo, documentChange, parseDocument, textHead } from './parseDocument'
import type { ParserReply, ParserRequest } from './documentParser'

const memo = new HighlightMemo()
const parser = initMarkdownIt()
let latest = 0
// The blocks of the last whole document sent: the page holds them too, and is sent only what changed.
let sent: string[] = []

function reply(message: ParserReply): void {
  postMessage(message)
}

async function answer({ id, request, withHead }: ParserRequest): Promise<void> {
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
addEventListener('message', (event: MessageEvent<ParserRequest>) => {
  answer(event.data).catch((error: unknown) => reply({ id: event.data.id, stage: 'failed', error: String(error) }))
})
