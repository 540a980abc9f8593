// A probe for the stall benchmark (STALL_PROBE=N): in the page, every style or box read, every node
// put in or taken out, and every task (timer, frame, message) that takes N ms or longer is recorded
// with the time it ended, how long it took and where it was called from; so are the changes of the
// page outside the overlay, font loads and focus moves. A long gap of the heartbeat can so be put
// down to the step that held the thread, or, when no script step took long, to the engine's own
// work (style and layout).

/** Runs in the page: wraps the readers and the task entry points. */
export function installProbe(threshold) {
  const found = (window.__probe = [])
  const record = (what, started) => {
    const took = performance.now() - started
    if (took < threshold) return
    const stack = (new Error().stack ?? '').split('\n').slice(2, 7).map((line) => line.replace(/app:\/\/[^/]*\//, '').trim()).join(' < ')
    found.push(`${Math.round(performance.now())} ${Math.round(took)} ms ${what} @ ${stack}`)
  }
  const timed = (what, fn) =>
    function (...args) {
      const started = performance.now()
      try {
        return fn.apply(this, args)
      } finally {
        record(what, started)
      }
    }
  const wrapMethod = (proto, name, label) => {
    const original = proto[name]
    if (typeof original === 'function') proto[name] = timed(label, original)
  }
  const wrapGetter = (proto, name, label) => {
    const described = Object.getOwnPropertyDescriptor(proto, name)
    if (!described?.get) return
    Object.defineProperty(proto, name, { ...described, get: timed(label, described.get) })
  }
  // a node put in or taken out: taking out one whose drawing is still under way waits for that drawing
  for (const name of ['insertBefore', 'appendChild', 'removeChild', 'replaceChild']) wrapMethod(Node.prototype, name, name)
  wrapMethod(Element.prototype, 'remove', 'remove')
  wrapMethod(Element.prototype, 'getBoundingClientRect', 'getBoundingClientRect')
  wrapMethod(Element.prototype, 'getClientRects', 'getClientRects')
  wrapMethod(Element.prototype, 'setAttribute', 'setAttribute')
  wrapMethod(Element.prototype, 'removeAttribute', 'removeAttribute')
  wrapMethod(CSSStyleDeclaration.prototype, 'getPropertyValue', 'computed getPropertyValue')
  for (const name of ['offsetWidth', 'offsetHeight', 'offsetTop', 'offsetLeft']) wrapGetter(HTMLElement.prototype, name, name)
  for (const name of ['scrollHeight', 'scrollWidth', 'scrollTop', 'clientHeight', 'clientWidth']) wrapGetter(Element.prototype, name, name)
  wrapGetter(HTMLElement.prototype, 'innerText', 'innerText')
  wrapGetter(HTMLImageElement.prototype, 'currentSrc', 'currentSrc')
  wrapGetter(HTMLImageElement.prototype, 'complete', 'complete')
  wrapGetter(HTMLImageElement.prototype, 'naturalWidth', 'naturalWidth')
  const style = Object.getOwnPropertyDescriptor(CSSStyleDeclaration.prototype, 'backgroundColor')
  if (style?.get) wrapGetter(CSSStyleDeclaration.prototype, 'backgroundColor', 'computed backgroundColor')
  for (const name of ['visibility', 'opacity']) wrapGetter(CSSStyleDeclaration.prototype, name, `computed ${name}`)
  // tasks: each callback timed as a whole
  const wrapCallback = (label, callback) => (typeof callback === 'function' ? timed(label, callback) : callback)
  const setTimeoutOriginal = window.setTimeout
  window.setTimeout = (callback, ...rest) => setTimeoutOriginal(wrapCallback('task: timeout', callback), ...rest)
  const setIntervalOriginal = window.setInterval
  window.setInterval = (callback, ...rest) => setIntervalOriginal(wrapCallback('task: interval', callback), ...rest)
  const frameOriginal = window.requestAnimationFrame
  window.requestAnimationFrame = (callback) => frameOriginal(wrapCallback('task: frame', callback))
  for (const proto of [MessagePort.prototype, Worker.prototype]) {
    const described = Object.getOwnPropertyDescriptor(proto, 'onmessage')
    if (!described?.set) continue
    const label = proto === Worker.prototype ? 'task: worker message' : 'task: port message'
    Object.defineProperty(proto, 'onmessage', { ...described, set(callback) { described.set.call(this, wrapCallback(label, callback)) } })
  }
  // a message posted to a worker is copied on the way: a long document's blocks, pictures and all
  wrapMethod(Worker.prototype, 'postMessage', 'worker postMessage')
  // a message's data is copied out of the message when first read: for a long document, the whole of it
  wrapGetter(MessageEvent.prototype, 'data', 'message data')
  // every change of the page outside the overlay: one that touches the preview makes its next layout long
  const name = (node) => (node instanceof Element ? `${node.tagName}.${[...node.classList].join('.')}` : node?.nodeName)
  new MutationObserver((changes) => {
    for (const change of changes) {
      if (change.target instanceof Element && change.target.closest('.export-progress-overlay')) continue
      const what = change.type === 'attributes' ? `@${change.attributeName}` : `+${change.addedNodes.length}-${change.removedNodes.length} ${[...change.addedNodes, ...change.removedNodes].map(name).join(',').slice(0, 80)}`
      found.push(`${Math.round(performance.now())} mutation ${name(change.target)} ${what}`)
    }
  }).observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true })
  // font loads and focus moves: each can make the engine restyle and lay out the whole page
  for (const type of ['loading', 'loadingdone', 'loadingerror']) {
    document.fonts.addEventListener(type, (event) => found.push(`${Math.round(performance.now())} fonts ${type} ${event.fontfaces.map((face) => `${face.family} ${face.weight} ${face.style}`).join(', ')}`))
  }
  document.addEventListener('focusin', (event) => found.push(`${Math.round(performance.now())} focus ${name(event.target)}`), true)
  // style sheet edits through the object model, which the mutation observer does not see
  for (const method of ['insertRule', 'deleteRule', 'replace', 'replaceSync']) {
    const original = CSSStyleSheet.prototype[method]
    if (typeof original !== 'function') continue
    CSSStyleSheet.prototype[method] = function (...args) {
      found.push(`${Math.round(performance.now())} sheet ${method} ${name(this.ownerNode)} ${String(args[0]).slice(0, 60)}`)
      return original.apply(this, args)
    }
  }
  // what the page's thread did just before a long gap: the gap's end is logged by the heartbeat
  const postOriginal = Worker.prototype.postMessage
  Worker.prototype.postMessage = timed('worker postMessage', postOriginal)
}
