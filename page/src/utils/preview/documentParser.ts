import type { MarkdownIt } from 'markdown-it'
import { initMarkdownIt } from './parser'
import {
  HighlightMemo,
  changedDocument,
  parseDocument,
  textChange,
  textHead,
  type DocumentChange,
  type ParseRequest,
  type ParsedDocument,
  type TextChange,
} from './parseDocument'

export interface ParserRequest {
  id: number
  // The text comes as what changed since the last request: copying a long text to the worker
  // on every edit held the page for longer than parsing it there saved.
  request: Omit<ParseRequest, 'text'> & { change: TextChange }
  /** Whether to render the text's opening part first (the page shows nothing of it yet). */
  withHead: boolean
}

export type ParserReply =
  | { id: number; stage: 'ready' | 'dropped' }
  | { id: number; stage: 'head'; document: ParsedDocument }
  // A whole document comes as what changed since the last one: a long text crosses only once.
  | { id: number; stage: 'full'; change: DocumentChange }
  | { id: number; stage: 'failed'; error: string }

/** A parse under way: its opening part (for a long text) and then the whole document. */
export interface ParseJob {
  /** Resolves with the document's opening part, or null when there is none to show first. */
  head: Promise<ParsedDocument | null>
  /** Resolves with the whole document, or null when a newer request took its place. */
  full: Promise<ParsedDocument | null>
}

export interface DocumentParser {
  ready: Promise<void>
  /** `withHead`: render the opening part of a long text first, for a page that shows nothing yet. */
  parse(request: ParseRequest, withHead?: boolean): ParseJob
  dispose(): void
}

/** Parses on the page's own thread (no worker, or the worker could not start). */
export function createInlineParser(): DocumentParser {
  const memo = new HighlightMemo()
  let md: MarkdownIt | null = null
  const ready = initMarkdownIt().then((parser) => {
    md = parser
  })
  function parse(request: ParseRequest, withHead = false): ParseJob {
    const head = ready.then(() => {
      const text = withHead ? textHead(request.text) : null
      return text === null ? null : parseDocument(md!, { ...request, text }, memo)
    })
    const full = head.then(() => parseDocument(md!, request, memo))
    return { head, full }
  }
  return { ready, parse, dispose: () => {} }
}

interface Waiting {
  request: ParseRequest
  withHead: boolean
  head: (document: ParsedDocument | null) => void
  full: (document: ParsedDocument | null) => void
}

/**
 * Parses in a worker. Each request's opening part and whole document come back as the worker
 * makes them; a request the worker skipped for a newer one gives null. When the worker fails,
 * the waiting requests and every later one are parsed on the page's thread.
 */
export function createWorkerParser(start: () => Worker): DocumentParser {
  const waiting = new Map<number, Waiting>()
  let inline: DocumentParser | null = null
  let lastId = 0
  let worker: Worker | null = null
  // The blocks of the last whole document the worker sent, and the last text it was sent.
  let known: string[] = []
  let sentText = ''
  let markReady = () => {}
  const ready = new Promise<void>((resolve) => {
    markReady = resolve
  })

  function fallBack(): void {
    worker?.terminate()
    worker = null
    inline ??= createInlineParser()
    void inline.ready.then(markReady)
    for (const [id, entry] of [...waiting]) {
      waiting.delete(id)
      const job = inline.parse(entry.request, entry.withHead)
      void job.head.then(entry.head)
      void job.full.then(entry.full)
    }
  }

  function onReply({ data }: MessageEvent<ParserReply>): void {
    if (data.stage === 'ready') return markReady()
    const document = data.stage === 'full' ? changedDocument(known, data.change) : null
    if (document) known = document.blocks
    const entry = waiting.get(data.id)
    if (!entry) return
    // The request stays waiting and is parsed again on the page's thread.
    if (data.stage === 'failed') return fallBack()
    if (data.stage === 'head') return entry.head(data.document)
    waiting.delete(data.id)
    entry.head(null)
    entry.full(document)
  }

  try {
    worker = start()
    worker.addEventListener('message', onReply)
    worker.addEventListener('error', fallBack)
  } catch {
    fallBack()
  }

  function parse(request: ParseRequest, withHead = false): ParseJob {
    if (!worker) return (inline ??= createInlineParser()).parse(request, withHead)
    const id = ++lastId
    let head = (_: ParsedDocument | null) => {}
    let full = (_: ParsedDocument | null) => {}
    const job: ParseJob = {
      head: new Promise((resolve) => (head = resolve)),
      full: new Promise((resolve) => (full = resolve)),
    }
    waiting.set(id, { request, withHead, head, full })
    const { text, ...rest } = request
    worker.postMessage({ id, request: { ...rest, change: textChange(sentText, text) }, withHead } satisfies ParserRequest)
    sentText = text
    return job
  }

  function dispose(): void {
    worker?.terminate()
    worker = null
    for (const entry of waiting.values()) {
      entry.head(null)
      entry.full(null)
    }
    waiting.clear()
  }

  return { ready, parse, dispose }
}

/** The preview's parser in a worker of its own. */
export function createPreviewWorkerParser(): DocumentParser {
  return createWorkerParser(() => new Worker(new URL('./parseWorker.ts', import.meta.url), { type: 'module' }))
}
