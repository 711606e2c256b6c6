// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import {
  BaseDirectory,
  HOST_EVENT,
  NoHostError,
  hostAvailable,
  hostFileWorkUnderway,
  invokeHost,
  openTwitchActivation,
  readFile,
  registerShortcuts,
  unregisterAllShortcuts,
  windowSetSize,
  writeFile,
  type HostBridge,
  type ShortcutEvent,
} from './host';

/** A bridge with the host's contract: JSON in, JSON out, errors as rejections with a text. */
function installBridge(handler: (command: string, args: Record<string, unknown>) => unknown) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const bridge: HostBridge = Object.freeze({
    version: 1,
    platform: 'linux',
    invoke: async (command: string, args: Record<string, unknown> = {}) => {
      const copy = JSON.parse(JSON.stringify(args)) as Record<string, unknown>;
      calls.push([command, copy]);
      return handler(command, copy);
    },
  });
  Object.defineProperty(window, 'wobbletHost', { value: bridge, configurable: true });
  return calls;
}

function emit(payload: unknown, channel = 'shortcut') {
  window.dispatchEvent(new CustomEvent(HOST_EVENT, { detail: { channel, payload } }));
}

afterEach(() => {
  delete (window as { wobbletHost?: unknown }).wobbletHost;
});

describe('host client', () => {
  it('reports no host in an ordinary browser and rejects every call', async () => {
    expect(hostAvailable()).toBe(false);
    await expect(invokeHost('open_export_folder')).rejects.toBeInstanceOf(NoHostError);
    await expect(readFile('x', { baseDir: BaseDirectory.AppData })).rejects.toThrow(/no host/);
    await expect(registerShortcuts(['Ctrl+K'], () => {})).rejects.toThrow(/no host/);
  });

  it('sends typed arguments and turns host error texts into Errors', async () => {
    const calls = installBridge((command) => {
      if (command === 'open_twitch_activation') throw 'Invalid Twitch activation URL';
      return undefined;
    });
    expect(hostAvailable()).toBe(true);
    await expect(openTwitchActivation('http://x')).rejects.toThrow(new Error('Invalid Twitch activation URL'));
    await windowSetSize(1280, 780);
    expect(calls).toEqual([
      ['open_twitch_activation', { url: 'http://x', browser: '' }],
      ['window_set_size', { width: 1280, height: 780, unit: 'logical' }],
    ]);
  });

  it('tells when file work with the host is underway: a file call unanswered or just ended, failed ones too', async () => {
    const answers: Array<() => void> = [];
    installBridge((command) => new Promise<void>((ok, fail) => answers.push(command === 'fs_remove' ? () => fail('Cannot remove x') : ok)));
    expect(hostFileWorkUnderway(performance.now() + 1000)).toBe(false);
    const other = invokeHost('window_maximize');
    expect(hostFileWorkUnderway(performance.now() + 1000)).toBe(false);
    const write = invokeHost('fs_write_text_file', { path: 'a', base: 'AppData', text: '' });
    const remove = invokeHost('fs_remove', { path: 'b', base: 'AppData' }).catch((e: Error) => e.message);
    await new Promise((r) => setTimeout(r, 0));
    answers[0]();
    await other;
    expect(hostFileWorkUnderway(performance.now() + 1000)).toBe(true);
    answers[1]();
    await write;
    expect(hostFileWorkUnderway(performance.now() + 1000)).toBe(true);
    answers[2]();
    expect(await remove).toBe('Cannot remove x');
    const ended = performance.now();
    expect([hostFileWorkUnderway(ended), hostFileWorkUnderway(ended + 1000)]).toEqual([true, false]);
  });

  it('carries bytes through the bridge unchanged', async () => {
    const files = new Map<string, string>();
    installBridge((command, args) => {
      if (command === 'fs_write_file') files.set(String(args.path), String(args.data));
      if (command === 'fs_read_file') return files.get(String(args.path));
      return undefined;
    });
    for (const size of [0, 1, 2, 3, 100_003]) {
      const bytes = new Uint8Array(size).map((_, i) => (i * 131 + size) & 255);
      await writeFile(`f${size}`, bytes, { baseDir: BaseDirectory.AppData });
      expect(files.get(`f${size}`)).toBe(Buffer.from(bytes).toString('base64'));
      expect(Array.from(await readFile(`f${size}`, { baseDir: BaseDirectory.AppData }))).toEqual(Array.from(bytes));
    }
  });

  it('routes shortcut presses and releases to the handler of the registered text', async () => {
    const registered = new Set<string>();
    installBridge((command, args) => {
      if (command === 'shortcut_register') {
        for (const s of args.shortcuts as string[]) {
          if (s === 'Ctrl+Alt+T') throw 'The shortcut Ctrl+Alt+T is already taken by another program';
          registered.add(s);
        }
      }
      if (command === 'shortcut_is_registered') return registered.has(String(args.shortcut));
      if (command === 'shortcut_unregister_all') registered.clear();
      return undefined;
    });
    const seen: ShortcutEvent[] = [];
    await registerShortcuts(['Ctrl+Alt+K'], (e) => seen.push(e));
    await expect(registerShortcuts(['Ctrl+Alt+J', 'Ctrl+Alt+T'], (e) => seen.push({ ...e, state: e.state }))).rejects.toThrow(/already taken/);

    emit({ shortcut: 'Ctrl+Alt+K', state: 'Pressed' });
    emit({ shortcut: 'Ctrl+Alt+K', state: 'Released' });
    emit({ shortcut: 'Ctrl+Alt+J', state: 'Pressed', focused: true });
    emit({ shortcut: 'Ctrl+Alt+J', state: 'Pressed', focused: 'yes' }); // a focus that is no boolean is left out
    emit({ shortcut: 'Ctrl+Alt+T', state: 'Pressed' }); // refused: no handler kept
    emit({ shortcut: 'Ctrl+Alt+K', state: 'Held' }); // malformed events are dropped
    emit(null);
    emit({ shortcut: 'Ctrl+Alt+K', state: 'Pressed' }, 'other');
    expect(seen).toEqual([
      { shortcut: 'Ctrl+Alt+K', state: 'Pressed' },
      { shortcut: 'Ctrl+Alt+K', state: 'Released' },
      { shortcut: 'Ctrl+Alt+J', state: 'Pressed', focused: true },
      { shortcut: 'Ctrl+Alt+J', state: 'Pressed' },
    ]);

    await unregisterAllShortcuts();
    emit({ shortcut: 'Ctrl+Alt+K', state: 'Pressed' });
    expect(seen).toHaveLength(4);
  });
});
