import { build, type Plugin } from 'vite'

const QUERY = '?page-script'

/**
 * `import text from './entry.ts?page-script'` gives the module bundled on its own, with what it
 * imports, as the text of one self-running script: the script that an exported page carries.
 */
export function pageScriptText(): Plugin {
  return {
    name: 'tolvane-page-script',
    enforce: 'pre',
    async resolveId(source, importer) {
      if (!source.endsWith(QUERY)) return null
      const resolved = await this.resolve(source.slice(0, -QUERY.length), importer, { skipSelf: true })
      return resolved ? `\0${resolved.id}${QUERY}` : null
    },
    async load(id) {
      if (!id.startsWith('\0') || !id.endsWith(QUERY)) return null
      const entry = id.slice(1, -QUERY.length)
      this.addWatchFile(entry)
      const output = await build({
        configFile: false,
        logLevel: 'silent',
        build: {
          write: false,
          minify: true,
          target: 'es2020',
          lib: { entry, formats: ['iife'], name: 'tolvanePage' },
        },
      })
      const results = Array.isArray(output) ? output : [output]
      const chunk = results.flatMap((result) => ('output' in result ? result.output : [])).find((item) => item.type === 'chunk')
      if (!chunk || chunk.type !== 'chunk') throw new Error(`no script built from ${entry}`)
      return `export default ${JSON.stringify(chunk.code)}`
    },
  }
}
