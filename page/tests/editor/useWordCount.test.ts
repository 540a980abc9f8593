import { describe, expect, it } from 'vitest'
import { nextTick, ref } from 'vue'
import { LARGE_TEXT, countText, rememberCounts, useWordCount } from '../../src/composables/useWordCount'
import type { WordCountStats } from '../../src/types'

const chinese = (n: number) => '中'.repeat(n)
const asciiWords = (n: number) => Array(n).fill('word').join(' ')

describe('countText', () => {
  const cases: [string, string, Partial<WordCountStats>][] = [
    ['empty text', '', { characters: 0, charactersNoSpaces: 0, words: 0, chineseChars: 0, paragraphs: 0, lines: 1, readingTime: 1 }],
    ['400 Chinese characters', chinese(400), { chineseChars: 400, readingTime: 1 }],
    ['401 Chinese characters', chinese(401), { chineseChars: 401, readingTime: 2 }],
    ['200 words', asciiWords(200), { words: 200, readingTime: 1 }],
    ['201 words', asciiWords(201), { words: 201, readingTime: 2 }],
    ['200 Chinese characters plus 100 words', `${chinese(200)}\n${asciiWords(100)}`, { chineseChars: 200, words: 100, readingTime: 1 }],
    ['mixed sentence', 'Hello, world 世界', { words: 2, chineseChars: 2, characters: 15, charactersNoSpaces: 13 }],
    ['emoji outside the BMP', '\u{1F600}', { characters: 2, charactersNoSpaces: 2, words: 0, chineseChars: 0, paragraphs: 1 }],
    ['CR LF line ends', 'one\r\ntwo\r\n', { characters: 10, charactersNoSpaces: 6, words: 2, paragraphs: 2, lines: 3 }],
    ['blank middle line', 'a\n   \nb', { paragraphs: 2, lines: 3 }],
    ['trailing line feed', 'a\nb\n', { lines: 3, paragraphs: 2 }],
    ['runs of ASCII letters only', "don't abc123def café naïve", { words: 7 }],
    ['letters beyond ASCII are not words', 'Ａｂｃ ÄÖÜ', { words: 0, paragraphs: 1 }],
    ['range ends at U+9FA5', '\u4e00\u9fa5\u9fa6\u3400\uff0c。', { chineseChars: 2 }],
    ['every listed whitespace', '\t\n\v\f\r \u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000\ufeffx', { charactersNoSpaces: 1 }],
    ['a line of only exotic spaces is blank', '\u3000\u00a0\ufeff\nx', { paragraphs: 1 }],
    ['zero-width space is not whitespace', '\u200b', { charactersNoSpaces: 1, paragraphs: 1 }],
  ]

  it.each(cases)('%s', (_name, text, expected) => {
    expect(countText(text)).toMatchObject(expected)
  })
})

describe('useWordCount', () => {
  it('follows the text it is given', async () => {
    const text = ref('')
    const { stats } = useWordCount(text)
    expect(stats.value.words).toBe(0)
    text.value = 'two words'
    await nextTick()
    expect(stats.value).toMatchObject({ words: 2, characters: 9, paragraphs: 1 })
  })

  it('accepts a getter', () => {
    const tab = ref<{ content: string } | null>(null)
    const { stats } = useWordCount(() => tab.value?.content ?? '')
    expect(stats.value.lines).toBe(1)
    tab.value = { content: '甲\n乙' }
    expect(stats.value).toMatchObject({ chineseChars: 2, lines: 2 })
  })
})

describe('useWordCount on a large text', () => {
  const large = (word: string) => `${word} `.repeat(Math.ceil(LARGE_TEXT / (word.length + 1)) + 1)
  const nextPaint = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)))

  it('counts a text at once when it first becomes large', () => {
    const text = ref('short')
    const { stats } = useWordCount(text)
    text.value = large('abc')
    expect(stats.value).toEqual(countText(text.value))
  })

  it('counts the latest of several quick edits once they are painted', async () => {
    const text = ref(large('abc'))
    const { stats } = useWordCount(text)
    const first = stats.value
    expect(first).toEqual(countText(text.value))

    text.value += 'one'
    text.value += ' two'
    expect(stats.value).toBe(first)
    await nextPaint()
    expect(stats.value).toEqual(countText(text.value))
    expect(stats.value.words).toBe(first.words + 2)
  })

  it('takes counts reported with the text at once instead of counting it', () => {
    const text = ref(large('abc'))
    const { stats } = useWordCount(text)
    const edited = `${text.value}def`
    const reported = { ...countText(edited), words: 7 }
    rememberCounts(edited, reported)
    text.value = edited
    expect(stats.value).toEqual(reported)
  })

  it('is exact again as soon as the text is short', () => {
    const text = ref(large('abc'))
    const { stats } = useWordCount(text)
    text.value = 'a b'
    expect(stats.value.words).toBe(2)
  })
})
