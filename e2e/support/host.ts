// Starts the real desktop host (build/wobblet) for end-to-end tests under the current DISPLAY
// (run the tests under `xvfb-run -a … dbus-run-session`), with its own HOME, data, cache and
// documents folders, and talks to it over its test-control switch: evaluate JavaScript in the
// page, wait for loads, take screenshots of the window, close it.
import { spawn, execFile, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { chmod, mkdtemp, mkdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { promisify } from 'node:util';
import { wobbletSetting } from '../../vite.config';

export const HOST_BINARY = resolve(__dirname, '../../build/wobblet');
const execFileP = promisify(execFile);

export interface HostOptions {
  /** Load this address instead of the page from the asset store (test pages). */
  url?: string;
  /** Give the page WebKit's mock camera and microphone (a test pattern, no face). */
  mockCamera?: boolean;
  /** Reuse these folders (e.g. to restart the host on the same data); a fresh one otherwise. */
  root?: string;
  /** Keep the folders after close (always kept when `root` was given). */
  keepData?: boolean;
  /** Extra environment variables for the host. */
  env?: Record<string, string>;
  executable?: string;
  /** How long to wait for the first page load. */
  loadTimeoutMs?: number;
}

export interface HostExit {
  code: number | null;
  signal: NodeJS.Signals | null;
}

export interface HostHandle {
  readonly process: ChildProcess;
  /** X11 window id of the main window (0 on a Wayland display). */
  readonly xid: number;
  /** The isolated folders: HOME, XDG_DATA_HOME, the application-data folder and documents. */
  readonly root: string;
  readonly home: string;
  readonly dataHome: string;
  readonly appData: string;
  readonly documents: string;
  /** Where the page's downloads (recordings handed to the download mechanism) are saved. */
  readonly downloads: string;
  /** The file each download was given, in order of start. */
  readonly downloaded: string[];
  /** Lines the page wrote to its console, and anything else the host printed. */
  readonly output: string[];
  /** Every page load that finished, in order. */
  readonly loads: string[];
  /**
   * Runs `body` as the body of an async function in the page and resolves with its JSON result
   * (use `return`, `await` works). Rejects with the page's exception text.
   */
  evaluate<T = unknown>(body: string, timeoutMs?: number): Promise<T>;
  /** Polls `body` until it returns something truthy; resolves with that value. */
  waitFor<T = unknown>(body: string, options?: { timeoutMs?: number; intervalMs?: number }): Promise<T>;
  /** Waits for the next finished page load (after reloads or navigation). */
  waitForLoad(timeoutMs?: number): Promise<string>;
  /** Saves a PNG of the window and returns its path. */
  screenshot(file: string): Promise<string>;
  /** Resolves when the process ends. */
  readonly exited: Promise<HostExit>;
  /** Ends the host (end of input, then signals) and removes its folders unless kept. */
  close(): Promise<HostExit>;
}

interface Pending {
  resolve(v: unknown): void;
  reject(e: Error): void;
  timer: NodeJS.Timeout;
}

export async function launchHost(options: HostOptions = {}): Promise<HostHandle> {
  if (!process.env.DISPLAY) {
    throw new Error('launchHost needs an X display: run the tests under xvfb-run -a … dbus-run-session');
  }
  const root = options.root ?? (await mkdtemp(join(tmpdir(), 'wobblet-host-')));
  const home = join(root, 'home');
  const dataHome = join(root, 'data');
  const documents = join(home, 'Documents');
  const config = join(root, 'config');
  await Promise.all([mkdir(documents, { recursive: true }), mkdir(dataHome, { recursive: true }), mkdir(config, { recursive: true })]);
  await writeFile(join(config, 'user-dirs.dirs'), `XDG_DOCUMENTS_DIR="$HOME/Documents"\nXDG_DOWNLOAD_DIR="$HOME/Downloads"\n`);

  const args = ['--test-control'];
  if (options.url) args.push('--url', options.url);
  if (options.mockCamera) args.push('--mock-camera');
  const child = spawn(options.executable ?? HOST_BINARY, args, {
    stdio: ['pipe', 'pipe', 'pipe'],
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: dataHome,
      XDG_CONFIG_HOME: config,
      XDG_CACHE_HOME: join(root, 'cache'),
      WEBKIT_DISABLE_DMABUF_RENDERER: '1',
      NO_AT_BRIDGE: '1',
      ...options.env,
    },
  });

  const output: string[] = [];
  const loads: string[] = [];
  const downloaded: string[] = [];
  const pending = new Map<number, Pending>();
  const loadWaiters: Array<(uri: string) => void> = [];
  let nextId = 1;
  let xid = 0;
  let windowSeen: () => void = () => {};
  const windowReady = new Promise<void>((ok) => (windowSeen = ok));

  const exited = new Promise<HostExit>((ok) => {
    child.on('exit', (code, signal) => {
      for (const p of pending.values()) {
        clearTimeout(p.timer);
        p.reject(new Error(`the host exited (${code ?? signal}) during a page call`));
      }
      pending.clear();
      ok({ code, signal });
    });
  });

  createInterface({ input: child.stdout! }).on('line', (line) => {
    if (!line.startsWith('{')) {
      output.push(line);
      return;
    }
    let msg: { id?: number; ok?: boolean; value?: unknown; error?: string; event?: string; uri?: string; xid?: number; path?: string };
    try {
      msg = JSON.parse(line);
    } catch {
      output.push(line);
      return;
    }
    if (msg.event === 'window') {
      xid = msg.xid ?? 0;
      windowSeen();
    } else if (msg.event === 'download') {
      downloaded.push(msg.path ?? '');
    } else if (msg.event === 'load') {
      loads.push(msg.uri ?? '');
      for (const w of loadWaiters.splice(0)) w(msg.uri ?? '');
    } else if (typeof msg.id === 'number' && pending.has(msg.id)) {
      const p = pending.get(msg.id)!;
      pending.delete(msg.id);
      clearTimeout(p.timer);
      if (msg.ok) p.resolve(msg.value);
      else p.reject(new Error(msg.error ?? 'page call failed'));
    } else {
      output.push(line);
    }
  });
  createInterface({ input: child.stderr! }).on('line', (line) => output.push(line));

  const waitForLoad = (timeoutMs = 60_000) =>
    new Promise<string>((ok, fail) => {
      const timer = setTimeout(() => fail(new Error(`no page load within ${timeoutMs} ms\n${output.slice(-20).join('\n')}`)), timeoutMs);
      loadWaiters.push((uri) => {
        clearTimeout(timer);
        ok(uri);
      });
    });

  const evaluate = <T>(body: string, timeoutMs = 30_000): Promise<T> =>
    new Promise<T>((ok, fail) => {
      if (child.exitCode !== null || child.signalCode !== null) {
        fail(new Error('the host is not running'));
        return;
      }
      const id = nextId++;
      const timer = setTimeout(() => {
        pending.delete(id);
        fail(new Error(`page call timed out after ${timeoutMs} ms: ${body.slice(0, 120)}`));
      }, timeoutMs);
      pending.set(id, { resolve: ok as (v: unknown) => void, reject: fail, timer });
      child.stdin!.write(JSON.stringify({ id, eval: body }) + '\n');
    });

  const waitFor = async <T>(body: string, { timeoutMs = 30_000, intervalMs = 100 } = {}): Promise<T> => {
    const deadline = Date.now() + timeoutMs;
    let last: unknown;
    for (;;) {
      last = await evaluate<T>(body);
      if (last) return last as T;
      if (Date.now() > deadline) throw new Error(`timed out waiting for: ${body} (last ${JSON.stringify(last)})`);
      await new Promise((r) => setTimeout(r, intervalMs));
    }
  };

  let closing: Promise<HostExit> | undefined;
  const close = (): Promise<HostExit> => {
    closing ??= (async () => {
      if (child.exitCode === null && child.signalCode === null) {
        child.stdin!.end();
        const kill = (signal: NodeJS.Signals, after: number) =>
          setTimeout(() => {
            if (child.exitCode === null && child.signalCode === null) child.kill(signal);
          }, after);
        const t1 = kill('SIGTERM', 5_000);
        const t2 = kill('SIGKILL', 10_000);
        await exited;
        clearTimeout(t1);
        clearTimeout(t2);
      }
      // the web engine's helper processes may still be writing their storage for a moment after
      // the host has exited: removal retries while the folder refills
      if (!options.root && !options.keepData) await rm(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
      return exited;
    })();
    return closing;
  };

  const firstLoad = waitForLoad(options.loadTimeoutMs ?? 90_000);
  try {
    await Promise.race([
      Promise.all([windowReady, firstLoad]),
      exited.then((e) => {
        throw new Error(`the host exited (${e.code ?? e.signal}) while starting:\n${output.join('\n')}`);
      }),
    ]);
  } catch (err) {
    await close();
    throw err;
  }

  return {
    process: child,
    get xid() {
      return xid;
    },
    root,
    home,
    dataHome,
    appData: join(dataHome, wobbletSetting('WOBBLET_APP_ID')),
    documents,
    downloads: join(home, 'Downloads'),
    downloaded,
    output,
    loads,
    evaluate,
    waitFor,
    waitForLoad,
    async screenshot(file: string) {
      await execFileP('import', ['-window', String(xid), file]);
      return file;
    },
    exited,
    close,
  };
}

/** Runs an X tool (xdotool, xprop, …) on the test display and returns its output. */
export async function x11(tool: string, ...args: string[]): Promise<string> {
  const { stdout } = await execFileP(tool, args);
  return stdout.trim();
}

export interface WaylandDisplay {
  /** Environment that puts a program on this display (GDK_BACKEND, WAYLAND_DISPLAY, XDG_RUNTIME_DIR). */
  readonly env: Record<string, string>;
  close(): Promise<void>;
}

/** Starts a headless Wayland compositor (weston) for programs that must see a Wayland session. */
export async function startWayland(): Promise<WaylandDisplay> {
  const runtime = await mkdtemp(join(tmpdir(), 'wobblet-wayland-'));
  await chmod(runtime, 0o700);
  const socket = 'wayland-wobblet';
  const child = spawn('weston', ['--backend=headless-backend.so', `--socket=${socket}`, '--idle-time=0', '--width=1920', '--height=1200'], {
    stdio: ['ignore', 'ignore', 'pipe'],
    env: { ...process.env, XDG_RUNTIME_DIR: runtime },
  });
  let log = '';
  child.stderr!.on('data', (d) => (log += d));
  const exited = new Promise<void>((ok) => child.on('exit', () => ok()));
  const deadline = Date.now() + 15_000;
  while (!existsSync(join(runtime, socket))) {
    if (child.exitCode !== null || Date.now() > deadline) {
      child.kill('SIGKILL');
      throw new Error(`weston did not start:\n${log}`);
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  return {
    env: { GDK_BACKEND: 'wayland', WAYLAND_DISPLAY: socket, XDG_RUNTIME_DIR: runtime },
    async close() {
      if (child.exitCode === null) child.kill('SIGTERM');
      await exited;
      await rm(runtime, { recursive: true, force: true });
    },
  };
}

/** Opens a folder of the Character Library's shelf in the host's page (built-in Banana and Pickle come in "Snacks"). */
export const showCharacterFolder = (host: HostHandle, name: string) =>
  host.evaluate(`
    const chip = [...document.querySelectorAll('.shelf[data-scope=characters] .shelf-chip')].find((b) => b.textContent.trim() === ${JSON.stringify(name)});
    if (!chip) throw new Error('no folder chip ' + ${JSON.stringify(name)});
    chip.click();
    return true;`);
