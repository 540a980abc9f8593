// happy-dom answers "" from Node.prototype's own nodeName getter and defines the real one on each
// subclass; the sanitiser reads the base getter, as it may in a browser. Let the base getter
// answer like a browser's does.
Object.defineProperty(Node.prototype, 'nodeName', {
  configurable: true,
  get(this: Node) {
    for (let proto = Object.getPrototypeOf(this); proto && proto !== Node.prototype; proto = Object.getPrototypeOf(proto)) {
      const getter = Object.getOwnPropertyDescriptor(proto, 'nodeName')?.get
      if (getter) return getter.call(this)
    }
    return ''
  },
})

// The page is a standards-mode document (KaTeX refuses to render in quirks mode); happy-dom does
// not say so.
if (!('compatMode' in document)) Object.defineProperty(document, 'compatMode', { configurable: true, value: 'CSS1Compat' })
