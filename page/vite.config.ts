import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import type { Plugin } from 'vite'
import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'
import { pageScriptText } from './build/pageScript'

const require = createRequire(import.meta.url)

// The library files that an exported HTML page carries inside itself; they are taken
// from the installed packages at build time and served under /vendor/.
const vendorFiles: Record<string, string> = {
  'vendor/katex.min.css': 'katex/dist/katex.min.css',
  'vendor/katex.min.js': 'katex/dist/katex.min.js',
  'vendor/mermaid.min.js': 'mermaid/dist/mermaid.min.js',
  'vendor/echarts.min.js': 'echarts/dist/echarts.min.js',
  'vendor/github.min.css': '@highlightjs/cdn-assets/styles/github.min.css',
  'vendor/highlight.min.js': '@highlightjs/cdn-assets/highlight.min.js',
}

function vendorAssets(): Plugin {
  return {
    name: 'tolvane-vendor-assets',
    apply: 'build',
    generateBundle() {
      for (const [fileName, module] of Object.entries(vendorFiles)) {
        this.emitFile({ type: 'asset', fileName, source: readFileSync(require.resolve(module)) })
      }
    },
  }
}

// The libraries the page needs from its first paint, each in a chunk of its own that the
// entry document preloads beside the main script; everything else stays loaded on demand.
const startChunks: Record<string, RegExp> = {
  'vendor-vue': /\/node_modules\/(vue|@vue\/[^/]+)\//,
  // With the idle callbacks the editor's library looks for when it loads, so they run before it.
  'vendor-codemirror': /\/node_modules\/(@codemirror\/[^/]+|@lezer\/[^/]+|@marijn\/[^/]+|style-mod|w3c-keyname|crelt)\/|\/src\/idleCallback\.ts$/,
  // The parser only: its plugins are loaded with the documents that need them.
  'vendor-markdown': /\/node_modules\/(markdown-it|linkify-it|mdurl|uc\.micro|punycode\.js|dompurify)\//,
}

function startChunk(id: string): string | undefined {
  for (const [name, pattern] of Object.entries(startChunks)) {
    if (pattern.test(id)) return name
  }
  return undefined
}

export default defineConfig({
  plugins: [vue(), vendorAssets(), pageScriptText()],
  build: {
    target: 'es2022',
    chunkSizeWarningLimit: 8000,
    reportCompressedSize: false,
    rollupOptions: {
      // The second page is the hidden frame in which diagrams are drawn.
      input: { main: 'index.html', diagrams: 'diagram-frame.html' },
      output: { manualChunks: startChunk },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts', 'tests/**/*.test.ts'],
    // No frame loads a page here: diagrams are drawn by the library in the test's own window.
    setupFiles: ['tests/setup/drawingInPage.ts'],
    // Some tests load the diagram or DOCX libraries on first use, which takes seconds on a busy machine.
    testTimeout: 30000,
  },
})
