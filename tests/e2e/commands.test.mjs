// The program's own commands, called by the page through the real bridge, and the watcher's
// "fs-change" events reaching the page.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import {
  appendFileSync, chmodSync, existsSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, readlinkSync,
  renameSync, rmSync, symlinkSync, truncateSync, unlinkSync, utimesSync, writeFileSync,
} from 'node:fs'
import { hostname } from 'node:os'
import { join, relative } from 'node:path'
import { Session, makeProfile } from './lib/webdriver.mjs'

const MACHINE_KEY = 'HKEY_LOCAL_MACHINE\\Software\\Tolvane\\Scrivla'
const LOCALE_KEY = 'HKEY_CURRENT_USER\\Control Panel\\International'
const text = (value) => ({ type: 1, string: value })
const REGISTRY = { [MACHINE_KEY]: { MachineId: text('machine 7') }, [LOCALE_KEY]: { LocaleName: text('zh-CN') } }

/** Runs the calls one after the other in the page; each gives {ok: value} or {err: error}. */
function outcomes(session, calls) {
  return session.execute(async (calls) => {
    const out = []
    for (const [cmd, args] of calls) {
      out.push(await window.__TOLVANE_IPC__.invoke(cmd, args).then((ok) => ({ ok }), (err) => ({ err })))
    }
    return out
  }, calls)
}

async function call(session, cmd, args = {}) {
  return (await outcomes(session, [[cmd, args]]))[0]
}

/** Makes one call per case, as `toCall` builds it, and compares each outcome with the case's last item. */
async function assertTable(session, cases, toCall) {
  assert.deepEqual(await outcomes(session, cases.map(toCall)), cases.map((c) => c.at(-1)))
}

const appError = (code, message) => ({ err: { code, message } })
const notFound = (argument) => appError('NOT_FOUND', `路径不存在: ${argument}`)
const alreadyExists = (what) => appError('ALREADY_EXISTS', `文件或目录已存在: ${what}`)
const invalidInput = (message) => appError('INVALID_INPUT', message)
const ioError = (message) => appError('IO_ERROR', message)
const rejection = (command, key, detail) => ({ err: `invalid args \`${key}\` for command \`${command}\`: ${detail}` })
const missingKey = (command, key) => rejection(command, key, `command ${command} missing required key ${key}`)
const wrongType = (command, key, found) => rejection(command, key, `invalid type: ${found}, expected a string`)

/** 128-bit FNV-1a of the UTF-8 bytes, as 32 lower-case hexadecimal digits. */
function fnv1a128(value) {
  let hash = 0x6c62272e07bb014262b821756295c58dn
  const prime = 0x0000000001000000000000000000013bn
  for (const byte of Buffer.from(value, 'utf8')) hash = ((hash ^ BigInt(byte)) * prime) & ((1n << 128n) - 1n)
  return hash.toString(16).padStart(32, '0')
}

/** Sets the last-write time of a file or of a link itself, in whole or fractional seconds. */
function setTime(path, seconds) {
  execFileSync('touch', ['-h', '-m', '-d', `@${seconds}`, path])
}

describe('the commands through the bridge', () => {
  let profile
  let session
  let root

  before(async () => {
    profile = makeProfile({ registry: REGISTRY })
    // LANG comes before LC_ALL; LC_ALL keeps the process's own locale usable.
    profile.env.LANG = 'de_DE.UTF-8'
    profile.env.LC_ALL = 'C.UTF-8'
    profile.env.LC_MESSAGES = undefined
    root = join(profile.root, 'files')
    mkdirSync(root)
    session = await Session.start(profile)
  })
  after(async () => {
    await session?.close()
    profile?.dispose()
  })

  describe('dispatch', () => {
    test('a name that is not exactly one of the eleven is not found, with the name as sent', async () => {
      const names = ['List_directory', 'list_directory ', ' get_machine_id', 'listdirectory', 'get_machine', 'GET_SYSTEM_LOCALE', '']
      const results = await outcomes(session, names.map((name) => [name, { dirPath: root }]))
      assert.deepEqual(results, names.map((name) => ({ err: `Command ${name} not found` })))
    })

    test('a bad argument is rejected with the key, the command and what was found', async () => {
      const cases = [
        ['list_directory', {}, missingKey('list_directory', 'dirPath')],
        ['list_directory', ['dirPath'], missingKey('list_directory', 'dirPath')],
        ['list_directory', 'dirPath', missingKey('list_directory', 'dirPath')],
        ['list_directory', { dirpath: root }, missingKey('list_directory', 'dirPath')],
        ['save_theme', { theme: 1 }, wrongType('save_theme', 'theme', 'integer `1`')],
        ['get_parent_dir', { path: null }, wrongType('get_parent_dir', 'path', 'null')],
        ['delete_file', { filePath: [root] }, wrongType('delete_file', 'filePath', 'sequence')],
        ['rename_file', { oldPath: true, newName: 'x' }, wrongType('rename_file', 'oldPath', 'boolean `true`')],
        ['rename_file', { oldPath: root, newName: false }, wrongType('rename_file', 'newName', 'boolean `false`')],
        ['create_directory', { parentPath: -3, dirName: 'x' }, wrongType('create_directory', 'parentPath', 'integer `-3`')],
        ['create_directory', { parentPath: 1.5, dirName: 'x' }, wrongType('create_directory', 'parentPath', 'floating point `1.5`')],
        ['create_directory', { parentPath: root, dirName: { name: 'x' } }, wrongType('create_directory', 'dirName', 'map')],
        ['watch_directory', { dirPath: -0.25 }, wrongType('watch_directory', 'dirPath', 'floating point `-0.25`')],
        ['watch_directory', { dirPath: 1e23 }, wrongType('watch_directory', 'dirPath', 'floating point `100000000000000000000000`')],
        ['move_file', {}, missingKey('move_file', 'source')],
        ['move_file', { destDir: root }, missingKey('move_file', 'source')],
      ]
      await assertTable(session, cases, ([cmd, args]) => [cmd, args])
    })

    test('a rejected call runs nothing: the source stays where it was', async () => {
      const source = join(root, 'stays.md')
      writeFileSync(source, 'x')
      assert.deepEqual(await call(session, 'move_file', { source }), missingKey('move_file', 'destDir'))
      assert.deepEqual(await call(session, 'create_directory', { dirName: 'never', parentPath: 7 }),
        wrongType('create_directory', 'parentPath', 'integer `7`'))
      assert.ok(existsSync(source))
      assert.ok(!existsSync(join(root, 'never')))
    })

    test('raw bytes are refused for a text argument and accepted by the commands that take none', async () => {
      const results = await session.execute(async () => {
        const ipc = window.__TOLVANE_IPC__
        const decode = (buffer) => JSON.parse(new TextDecoder().decode(buffer))
        const run = (cmd) => ipc.invokeBytes(cmd, {}, new Uint8Array([1])).then((ok) => ({ ok: decode(ok) }), (err) => ({ err }))
        return [await run('list_directory'), await run('save_theme'), await run('get_system_locale'),
          await run('get_machine_id'), await run('unwatch_directory'), await run('list_directory_')]
      })
      assert.deepEqual(results, [
        rejection('list_directory', 'dirPath', 'command list_directory expected a value for key dirPath but the IPC call used a bytes payload'),
        rejection('save_theme', 'theme', 'command save_theme expected a value for key theme but the IPC call used a bytes payload'),
        { ok: 'zh-CN' },
        { ok: 'machine 7' },
        { ok: null },
        { err: 'Command list_directory_ not found' },
      ])
    })

    test('deeply nested and huge payloads get one reply each and the bridge keeps answering', async () => {
      const results = await session.execute(async () => {
        const run = (cmd, args) => window.__TOLVANE_IPC__.invoke(cmd, args).then((ok) => ({ ok }), (err) => ({ err }))
        let array = 'x'
        let object = {}
        for (let i = 0, inner = object; i < 5000; i++, inner = inner.a) {
          array = [array]
          inner.a = {}
        }
        const huge = `/${'x'.repeat(4 * 1024 * 1024)}`
        const long = await run('list_directory', { dirPath: huge })
        return [
          await run('list_directory', { dirPath: array }),
          await run('list_directory', { dirPath: object }),
          await run('list_directory', array),
          [long.err.code, long.err.message === `路径不存在: ${huge}`],
          await run('get_parent_dir', { path: `${huge}/y` }).then((r) => r.ok === huge),
        ]
      })
      assert.deepEqual(results, [
        wrongType('list_directory', 'dirPath', 'sequence'),
        wrongType('list_directory', 'dirPath', 'map'),
        missingKey('list_directory', 'dirPath'),
        ['NOT_FOUND', true],
        true,
      ])
      assert.deepEqual(await call(session, 'get_machine_id'), { ok: 'machine 7' })
    })

    test('a member named app is ignored and the empty string reaches the body', async () => {
      assert.deepEqual(await call(session, 'save_theme', { app: 'not a handle', theme: 'light' }), { ok: null })
      assert.deepEqual(await call(session, 'list_directory', { dirPath: '' }), notFound(''))
      assert.deepEqual(await call(session, 'get_parent_dir', { path: '' }), { ok: null })
    })
  })

  describe('list_directory', () => {
    let dir
    before(() => {
      dir = join(root, 'listing')
      mkdirSync(dir)
      mkdirSync(join(dir, 'src'))
      mkdirSync(join(dir, '.git'))
      writeFileSync(join(dir, '.env'), 'SECRET=1')
      const files = {
        'Zeta.md': 'zeta', 'alpha.md': 'a', abc: '', 'abc.md': 'abc', 'abc-2.md': 'abc 2', 'Report.TXT': 'report',
        'archive.tar.gz': 'gz', 'trailing.': '', 'quote"back\\slash\nline\u0001.md': 'odd', '中文 ÉCOLE.MD': '中文',
      }
      for (const [name, content] of Object.entries(files)) writeFileSync(join(dir, name), content)
      writeFileSync(Buffer.from(`${dir}/b\xff.md`, 'latin1'), 'bad')
      writeFileSync(join(dir, 'big.bin'), '')
      truncateSync(join(dir, 'big.bin'), 5 * 2 ** 30)
      symlinkSync('src', join(dir, 'link-to-src'))
      const times = {
        'alpha.md': '-1', abc: '0.9', 'abc.md': '1', 'abc-2.md': '1700000000.75', 'Zeta.md': '4102444800', 'link-to-src': '1234567890',
      }
      for (const [name, seconds] of Object.entries(times)) setTime(join(dir, name), seconds)
      mkdirSync(join(root, 'hidden-only'))
      mkdirSync(join(root, 'hidden-only', '.git'))
      writeFileSync(join(root, 'hidden-only', '.env'), '')
    })

    /** The entry as the listing must give it; size and time default to what the system reports. */
    function entry(name, ext, fields = {}) {
      const status = lstatSync(join(dir, name))
      return {
        name, path: `${dir}/${name}`, is_dir: status.isDirectory(), ext,
        size: status.size, modified: Math.floor(status.mtimeMs / 1000), ...fields,
      }
    }

    test('directories first, then files by lower-cased name, hidden names and names not in UTF-8 left out, every field as the system has it', async () => {
      const expected = [
        entry('src', ''),
        entry('abc', '', { size: 0, modified: 0 }),
        entry('abc-2.md', 'md', { size: 5, modified: 1700000000 }),
        entry('abc.md', 'md', { size: 3, modified: 1 }),
        entry('alpha.md', 'md', { size: 1, modified: 0 }),
        entry('archive.tar.gz', 'gz'),
        entry('big.bin', 'bin', { size: 5368709120 }),
        entry('link-to-src', '', { is_dir: false, size: 3, modified: 1234567890 }),
        entry('quote"back\\slash\nline\u0001.md', 'md'),
        entry('Report.TXT', 'txt'),
        entry('trailing.', ''),
        entry('Zeta.md', 'md', { modified: 4102444800 }),
        entry('中文 ÉCOLE.MD', 'md', { size: 6 }),
      ]
      assert.deepEqual(await call(session, 'list_directory', { dirPath: dir }), { ok: expected })
      const keys = await session.execute(async (dir) =>
        (await window.__TOLVANE_IPC__.invoke('list_directory', { dirPath: dir })).map((e) => Object.keys(e).join()), dir)
      assert.ok(keys.every((k) => k === 'name,path,is_dir,ext,size,modified'))
    })

    test('a trailing separator is not doubled and a folder of hidden names lists as empty', async () => {
      const listed = await call(session, 'list_directory', { dirPath: `${dir}/` })
      assert.equal(listed.ok[0].path, `${dir}/src`)
      assert.deepEqual(await call(session, 'list_directory', { dirPath: join(root, 'hidden-only') }), { ok: [] })
    })

    test('a name that is not UTF-8 is left out, so no row names another file', async () => {
      const folder = join(root, 'names')
      mkdirSync(folder)
      writeFileSync(Buffer.concat([Buffer.from(`${folder}/note`), Buffer.from([0xff]), Buffer.from('.md')]), 'not text')
      writeFileSync(join(folder, 'note\uFFFD.md'), 'text')
      const listed = await call(session, 'list_directory', { dirPath: folder })
      assert.deepEqual(listed.ok.map((entry) => [entry.name, entry.path]), [['note\uFFFD.md', join(folder, 'note\uFFFD.md')]])
      const read = await call(session, 'plugin:fs|read_dir', { path: folder })
      assert.deepEqual(read.ok.map((entry) => entry.name), ['note\uFFFD.md'])
    })

    test('a missing path, a file and a dangling link are refused', async () => {
      symlinkSync(join(root, 'nowhere'), join(root, 'dangling'))
      const cases = [
        [join(root, 'missing'), notFound(join(root, 'missing'))],
        [join(dir, 'abc.md'), invalidInput('路径不是目录')],
        [join(root, 'dangling'), notFound(join(root, 'dangling'))],
        [join(dir, 'abc.md', 'below'), notFound(join(dir, 'abc.md', 'below'))],
        [`${dir}\0/src`, notFound(`${dir}\0/src`)],
      ]
      await assertTable(session, cases, ([dirPath]) => ['list_directory', { dirPath }])
    })
  })

  describe('file and directory changes', () => {
    let dir
    before(() => {
      dir = join(root, 'changes')
      mkdirSync(dir)
    })

    test('rename_file renames inside the directory and refuses what it must', async () => {
      writeFileSync(join(dir, 'notes.md'), 'notes')
      writeFileSync(join(dir, 'plan.md'), 'plan')
      const cases = [
        [join(dir, 'notes.md'), 'draft.md', { ok: join(dir, 'draft.md') }],
        [join(dir, 'draft.md'), 'plan.md', alreadyExists('plan.md')],
        [join(dir, 'draft.md'), 'draft.md', alreadyExists('draft.md')],
        [join(dir, 'draft.md'), '', alreadyExists('')],
        [join(dir, 'gone.md'), 'x.md', notFound(join(dir, 'gone.md'))],
        ['', 'x.md', notFound('')],
        ['/', 'x', invalidInput('无法确定父目录')],
        [join(dir, 'draft.md'), '../escaped.md', invalidInput('无效的名称: 必须是单个文件或目录名')],
        [join(dir, 'draft.md'), 'cut\0.md', invalidInput('无效的名称: 必须是单个文件或目录名')],
        [`${join(dir, 'draft.md')}\0.old`, 'x.md', notFound(`${join(dir, 'draft.md')}\0.old`)],
        [join(dir, 'draft.md'), '..', alreadyExists('..')],
      ]
      await assertTable(session, cases, ([oldPath, newName]) => ['rename_file', { oldPath, newName }])
      assert.equal(readFileSync(join(dir, 'draft.md'), 'utf8'), 'notes')
      assert.equal(readFileSync(join(dir, 'plan.md'), 'utf8'), 'plan')
      assert.ok(!existsSync(join(dir, 'notes.md')))
      assert.ok(!existsSync(join(root, 'escaped.md')))
    })

    test('rename_file does not replace a dangling link under the new name', async () => {
      writeFileSync(join(dir, 'keep.md'), 'keep')
      symlinkSync(join(dir, 'no-target'), join(dir, 'taken.md'))
      assert.deepEqual(await call(session, 'rename_file', { oldPath: join(dir, 'keep.md'), newName: 'taken.md' }), alreadyExists('taken.md'))
      assert.equal(readlinkSync(join(dir, 'taken.md')), join(dir, 'no-target'))
      assert.ok(existsSync(join(dir, 'keep.md')))
    })

    test('move_file moves into another directory and refuses what it must', async () => {
      const into = join(dir, 'into')
      mkdirSync(into)
      writeFileSync(join(dir, 'move-me.md'), 'moving')
      writeFileSync(join(dir, 'plain-file'), '')
      const cases = [
        [join(dir, 'move-me.md'), into, { ok: join(into, 'move-me.md') }],
        [join(into, 'move-me.md'), into, alreadyExists(join(into, 'move-me.md'))],
        [join(into, 'move-me.md'), `${dir}/`, { ok: join(dir, 'move-me.md') }],
        [join(dir, 'move-me.md'), join(dir, 'plain-file'), invalidInput('目标目录不存在')],
        [join(dir, 'move-me.md'), join(dir, 'missing'), invalidInput('目标目录不存在')],
        ['/', into, invalidInput('无法确定文件名')],
        [join(dir, 'move-me.md'), `${into}\0`, invalidInput('目标目录不存在')],
        [join(dir, 'gone.md'), into, notFound(join(dir, 'gone.md'))],
      ]
      await assertTable(session, cases, ([source, destDir]) => ['move_file', { source, destDir }])
      assert.equal(readFileSync(join(dir, 'move-me.md'), 'utf8'), 'moving')
    })

    test('move_file to another file system fails with the system text and copies nothing', async (t) => {
      const other = mkdtempSync('/dev/shm/tolvane-e2e-')
      t.after(() => rmSync(other, { recursive: true, force: true }))
      if (lstatSync(other).dev === lstatSync(dir).dev) return t.skip('/dev/shm is on the same file system here')
      writeFileSync(join(dir, 'stay.md'), 'stay')
      assert.deepEqual(await call(session, 'move_file', { source: join(dir, 'stay.md'), destDir: other }),
        ioError('Invalid cross-device link (os error 18)'))
      assert.ok(existsSync(join(dir, 'stay.md')))
      assert.ok(!existsSync(join(other, 'stay.md')))
    })

    test('create_directory makes exactly one directory', async () => {
      writeFileSync(join(dir, 'a-file'), '')
      symlinkSync(join(dir, 'nowhere'), join(dir, 'dangling-dir'))
      const cases = [
        [dir, 'made', { ok: join(dir, 'made') }],
        [`${dir}/`, 'made-too', { ok: join(dir, 'made-too') }],
        [dir, 'made', alreadyExists('made')],
        [dir, 'a-file', alreadyExists('a-file')],
        [dir, '', alreadyExists('')],
        [dir, 'dangling-dir', ioError('File exists (os error 17)')],
        [join(dir, 'missing'), 'child', ioError('No such file or directory (os error 2)')],
        [dir, 'a/b', invalidInput('无效的名称: 必须是单个文件或目录名')],
        [dir, 'made\0more', invalidInput('无效的名称: 必须是单个文件或目录名')],
      ]
      await assertTable(session, cases, ([parentPath, dirName]) => ['create_directory', { parentPath, dirName }])
      assert.ok(lstatSync(join(dir, 'made')).isDirectory())
      assert.ok(!existsSync(join(dir, 'missing')))
    })

    test('delete_file removes a file and a whole tree but never what a link points to', async () => {
      const outside = join(root, 'outside')
      mkdirSync(outside)
      writeFileSync(join(outside, 'precious.md'), 'keep me')
      const tree = join(dir, 'tree')
      mkdirSync(join(tree, 'deep', 'deeper'), { recursive: true })
      writeFileSync(join(tree, 'deep', 'deeper', 'leaf.md'), '')
      writeFileSync(join(tree, 'read-only.md'), '')
      chmodSync(join(tree, 'read-only.md'), 0o444)
      symlinkSync(outside, join(tree, 'deep', 'to-outside'))
      symlinkSync(outside, join(dir, 'top-link'))
      writeFileSync(join(dir, 'single.md'), '')
      mkdirSync(join(dir, 'sub'))
      const cases = [
        [join(dir, 'single.md'), { ok: null }],
        [tree, { ok: null }],
        [`${join(dir, 'top-link')}/`, { ok: null }],
        [join(dir, 'single.md'), notFound(join(dir, 'single.md'))],
        [`${join(dir, 'sub')}/..`, invalidInput('无法确定文件名')],
        [`${join(dir, 'sub')}\0`, notFound(`${join(dir, 'sub')}\0`)],
      ]
      await assertTable(session, cases, ([filePath]) => ['delete_file', { filePath }])
      for (const gone of ['single.md', 'tree', 'top-link']) assert.ok(!existsSync(join(dir, gone)) && !isLink(join(dir, gone)), gone)
      assert.equal(readFileSync(join(outside, 'precious.md'), 'utf8'), 'keep me')
      assert.ok(existsSync(join(dir, 'sub')))
    })

    test('get_parent_dir follows the component rules and never fails', async () => {
      const cases = [
        ['/docs/a.md', '/docs'], ['/docs/', '/'], ['/docs', '/'], ['/', null], ['', null], ['a.md', ''],
        ['/docs/../a.md', '/docs/..'], ['/a/./b', '/a'], ['/a//b//', '/a'], ['docs/a.md', 'docs'], ['./a.md', '.'],
      ]
      await assertTable(session, cases.map(([path, parent]) => [path, { ok: parent }]), ([path]) => ['get_parent_dir', { path }])
    })
  })

  describe('save_theme', () => {
    const themeFile = () => join(profile.home, '.tolvane-md-theme.json')

    test('writes the one-member object to the home folder, exactly as given', async () => {
      for (const [theme, content] of [['dark', '{"theme":"dark"}'], ['a"b\\c\n深', '{"theme":"a\\"b\\\\c\\n深"}']]) {
        assert.deepEqual(await call(session, 'save_theme', { theme }), { ok: null })
        assert.equal(readFileSync(themeFile(), 'utf8'), content)
      }
    })

    test('a failed write answers the system text as a plain string', async () => {
      rmSync(themeFile())
      mkdirSync(join(themeFile(), 'inside'), { recursive: true })
      try {
        assert.deepEqual(await call(session, 'save_theme', { theme: 'dark' }), { err: 'Is a directory (os error 21)' })
      } finally {
        rmSync(themeFile(), { recursive: true })
      }
    })
  })

  describe('registry and environment', () => {
    after(() => profile.setRegistry(REGISTRY))

    test('the registry values win while they are present', async () => {
      assert.deepEqual(await outcomes(session, [['get_system_locale', {}], ['get_machine_id', { ignored: 1 }]]),
        [{ ok: 'zh-CN' }, { ok: 'machine 7' }])
    })

    test('without usable registry values: LANG, and the hash of user and host name', async () => {
      const derived = fnv1a128(`tester@${hostname()}`)
      const stores = [
        {},
        { [MACHINE_KEY]: { MachineId: text('') }, [LOCALE_KEY]: { LocaleName: text('') } },
        { [MACHINE_KEY]: { MachineId: { type: 4, dword: 7 } }, [LOCALE_KEY]: { LocaleName: { type: 4, dword: 7 } } },
      ]
      for (const store of stores) {
        profile.setRegistry(store)
        const results = await outcomes(session, [['get_system_locale', {}], ['get_machine_id', {}], ['get_machine_id', []]])
        assert.deepEqual(results, [{ ok: 'de_DE.UTF-8' }, { ok: derived }, { ok: derived }], JSON.stringify(store))
      }
      assert.match(derived, /^[0-9a-f]{32}$/)
    })
  })

  describe('the directory watcher', () => {
    let watched
    let other

    before(async () => {
      watched = join(root, 'watched')
      other = join(root, 'other')
      mkdirSync(watched)
      mkdirSync(other)
      await session.execute(() => {
        window.__fsEvents = []
        window.__TOLVANE_IPC__.listen('fs-change', (payload) => window.__fsEvents.push(payload))
      })
    })
    after(() => call(session, 'unwatch_directory'))

    /** Waits for an event with this kind and path, then takes every event gathered so far. */
    async function eventsUntil(kind, path) {
      await session.waitFor((kind, path) => window.__fsEvents.some((e) => e.kind === kind && e.paths[0] === path), { args: [kind, path] })
      return session.execute(() => window.__fsEvents.splice(0))
    }
    const event = (kind, path) => ({ kind, paths: [path] })

    test('unwatch_directory with nothing watched completes with null', async () => {
      assert.deepEqual(await outcomes(session, [['unwatch_directory', {}], ['unwatch_directory', { dirPath: 1 }]]), [{ ok: null }, { ok: null }])
    })

    test('create, modify, attribute change, rename and delete each reach the page in order', async () => {
      assert.deepEqual(await call(session, 'watch_directory', { dirPath: watched }), { ok: null })
      const file = join(watched, 'new.txt')
      const renamed = join(watched, 'b.txt')
      const steps = [
        [() => writeFileSync(file, ''), [event('Create(Any)', file)]],
        [() => appendFileSync(file, 'more'), [event('Modify(Any)', file)]],
        [() => chmodSync(file, 0o600), [event('Modify(Any)', file)]],
        [() => renameSync(file, renamed), [event('Modify(Name(From))', file), event('Modify(Name(To))', renamed)]],
        [() => unlinkSync(renamed), [event('Remove(Any)', renamed)]],
      ]
      for (const [change, expected] of steps) {
        change()
        const last = expected.at(-1)
        assert.deepEqual(await eventsUntil(last.kind, last.paths[0]), expected, String(change))
      }
    })

    test('moves in and out are creations and removals; names arrive as text', async () => {
      const cases = [
        [() => writeFileSync(join(other, 'in.md'), ''), null],
        [() => renameSync(join(other, 'in.md'), join(watched, 'in.md')), event('Create(Any)', join(watched, 'in.md'))],
        [() => renameSync(join(watched, 'in.md'), join(other, 'out.md')), event('Remove(Any)', join(watched, 'in.md'))],
        [() => writeFileSync(join(watched, 'q"uote\\\n.md'), ''), event('Create(Any)', join(watched, 'q"uote\\\n.md'))],
        [() => writeFileSync(Buffer.from(`${watched}/bad\xff.md`, 'latin1'), ''), event('Create(Any)', `${watched}/bad\uFFFD.md`)],
      ]
      for (const [change, expected] of cases) {
        change()
        if (expected) assert.deepEqual(await eventsUntil(expected.kind, expected.paths[0]), [expected])
      }
    })

    test('changes inside a subdirectory give no event below it', async () => {
      const sub = join(watched, 'sub')
      mkdirSync(sub)
      writeFileSync(join(sub, 'deep.md'), 'deep')
      unlinkSync(join(sub, 'deep.md'))
      const marker = join(watched, 'marker-sub')
      writeFileSync(marker, '')
      assert.deepEqual(await eventsUntil('Create(Any)', marker), [event('Create(Any)', sub), event('Create(Any)', marker)])
    })

    test('watching another directory stops the first; unwatching stops all', async () => {
      assert.deepEqual(await call(session, 'watch_directory', { dirPath: other }), { ok: null })
      writeFileSync(join(watched, 'unseen-1.md'), '')
      writeFileSync(join(other, 'seen.md'), '')
      assert.deepEqual(await eventsUntil('Create(Any)', join(other, 'seen.md')), [event('Create(Any)', join(other, 'seen.md'))])

      assert.deepEqual(await call(session, 'unwatch_directory'), { ok: null })
      writeFileSync(join(other, 'unseen-2.md'), '')
      assert.deepEqual(await call(session, 'watch_directory', { dirPath: `${watched}/` }), { ok: null })
      writeFileSync(join(watched, 'seen-2.md'), '')
      assert.deepEqual(await eventsUntil('Create(Any)', join(watched, 'seen-2.md')), [event('Create(Any)', join(watched, 'seen-2.md'))])
    })

    test('a path that is not a directory is refused and the previous watch is stopped', async () => {
      writeFileSync(join(root, 'a-file'), '')
      const cases = [join(root, 'a-file'), join(root, 'missing'), '', `${watched}\0`]
      for (const dirPath of cases) {
        assert.deepEqual(await call(session, 'watch_directory', { dirPath: watched }), { ok: null })
        assert.deepEqual(await call(session, 'watch_directory', { dirPath }), invalidInput('无效的目录路径'), dirPath)
        writeFileSync(join(watched, `unseen-${cases.indexOf(dirPath)}.txt`), '')
      }
      assert.deepEqual(await call(session, 'watch_directory', { dirPath: other }), { ok: null })
      writeFileSync(join(other, 'sentinel.md'), '')
      assert.deepEqual(await eventsUntil('Create(Any)', join(other, 'sentinel.md')), [event('Create(Any)', join(other, 'sentinel.md'))])
    })

    test('a relative path gives events with absolute paths against the program\'s folder', async () => {
      const cwd = readlinkSync(`/proc/${session.pid}/cwd`)
      const dirPath = relative(cwd, watched)
      assert.ok(!dirPath.startsWith('/'))
      assert.deepEqual(await call(session, 'watch_directory', { dirPath }), { ok: null })
      writeFileSync(join(watched, 'relative.md'), '')
      const expected = `${cwd === '/' ? '' : cwd}/${dirPath}/relative.md`
      assert.deepEqual(await eventsUntil('Create(Any)', expected), [event('Create(Any)', expected)])
    })
  })
})

function isLink(path) {
  try {
    return lstatSync(path).isSymbolicLink()
  } catch {
    return false
  }
}
