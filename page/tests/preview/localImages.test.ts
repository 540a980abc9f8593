import './pageEnvironment'
import { beforeEach, describe, expect, it } from 'vitest'
import { documentFolder, imageAddress } from '../../src/utils/preview/localImages'
import { renderText } from './harness'

beforeEach(() => document.body.replaceChildren())

const route = (path: string) => `/__local_image__?path=${encodeURIComponent(path)}`

describe('pictures beside a document', () => {
  it.each([
    ['red.png', '/docs', route('/docs/red.png')],
    ['./img/red.png', '/docs', route('/docs/img/red.png')],
    ['../shared/a b.png', '/docs/guide', route('/docs/shared/a b.png')],
    ['my%20pic.png?raw=true#top', '/docs', route('/docs/my pic.png')],
    ['图/红.png', '/文档', route('/文档/图/红.png')],
    ['/home/me/abs.png', '/docs', route('/home/me/abs.png')],
    ['/home/me/abs.png', null, route('/home/me/abs.png')],
    ['file:///home/me/a%20b.png', null, route('/home/me/a b.png')],
    ['file://localhost/x.png', null, route('/x.png')],
    ['../../../../etc/x.png', '/docs', route('/etc/x.png')],
    ['red.png', null, null],
    ['file://server/share/x.png', '/docs', null],
    ['ftp://host/x.png', '/docs', null],
    ['//cdn.example.com/x.png', '/docs', null],
    ['https://example.com/x.png', '/docs', 'https://example.com/x.png'],
    ['http://example.com/x.png', null, 'http://example.com/x.png'],
    ['data:image/png;base64,AA==', null, 'data:image/png;base64,AA=='],
  ])('%j in %j loads from %j', (src, folder, expected) => {
    expect(imageAddress(src, folder)).toBe(expected)
  })

  it.each([
    ['/home/me/notes.md', '/home/me'],
    ['/notes.md', '/'],
    [null, null],
    ['', null],
  ])('the folder of %j is %j', (path, folder) => {
    expect(documentFolder(path)).toBe(folder)
  })

  it('shows relative, absolute and file: pictures through the host route and leaves web pictures alone', async () => {
    const text = '![a](red.png) ![b](./img/blue.png) ![c](/tmp/abs.png) ![d](file:///tmp/f.png) ![e](https://example.com/e.png)'
    const { root } = await renderText(text, { folder: '/work/doc' })
    expect([...root.querySelectorAll('img')].map((img) => img.getAttribute('src'))).toEqual([
      route('/work/doc/red.png'),
      route('/work/doc/img/blue.png'),
      route('/tmp/abs.png'),
      route('/tmp/f.png'),
      'https://example.com/e.png',
    ])
    // Each routed picture keeps the address the document gave, for an export that cannot write it in.
    expect([...root.querySelectorAll('img')].map((img) => img.getAttribute('data-document-src'))).toEqual([
      'red.png', './img/blue.png', '/tmp/abs.png', 'file:///tmp/f.png', null,
    ])
  })

  it('an untitled document keeps its relative pictures broken, without loading the page in their place', async () => {
    const { root } = await renderText('![alt text](red.png)')
    const img = root.querySelector('img')!
    expect(img.hasAttribute('src')).toBe(false)
    expect(img.getAttribute('alt')).toBe('alt text')
  })

  it('a file: link is no link the page follows', async () => {
    const { root } = await renderText('[x](file:///etc/passwd)')
    expect(root.querySelector('a')?.getAttribute('href') ?? null).toBeNull()
  })
})
