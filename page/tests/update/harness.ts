// Shared set-up of the update notice's tests: the host bridge and the network, both faked.
import { vi } from 'vitest'

/** The faked page shell; tests read it back from the mocked module, as the notice sees it. */
export function fakeShell() {
  return { invoke: vi.fn(), getVersion: vi.fn(), openUrl: vi.fn() }
}
export type FakeShell = ReturnType<typeof fakeShell>

/** A reply of the update endpoint. */
export function reply(body: BodyInit, init: ResponseInit = {}): Response {
  return new Response(body, { status: 200, headers: { 'Content-Type': 'application/json' }, ...init })
}

export const documentOf = (value: unknown) => reply(JSON.stringify(value))

/** Host answers: the machine identifier and the named addresses (none by default). */
export function answerHost(
  host: FakeShell,
  {
    machineId = 'abc',
    urls = { update_url: null, download_url: null } as Record<string, unknown>,
    version = '0.9.0',
  } = {},
) {
  host.invoke.mockImplementation(async (cmd: string) => {
    if (cmd === 'get_machine_id') return machineId
    if (cmd === 'get_update_urls') return urls
    throw new Error(`unexpected command ${cmd}`)
  })
  host.getVersion.mockResolvedValue(version)
  host.openUrl.mockResolvedValue(undefined)
}
