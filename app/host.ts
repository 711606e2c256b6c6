/**
 * Page side of the desktop host bridge.
 *
 * The host injects, before any page script runs, a frozen object `window.wobbletHost`:
 *
 *   wobbletHost.invoke(command: string, args: object): Promise<unknown>
 *   wobbletHost.platform: string   ("linux", "windows", …)
 *   wobbletHost.version: number    (bridge contract version, currently 1)
 *   wobbletHost.globalShortcuts: boolean  (shortcuts can be registered system-wide; false under
 *                                          Wayland, where the page matches hotkeys in the window)
 *
 * `invoke` resolves with the command's JSON result or rejects with an Error whose message is the
 * host's error text. Host-to-page events (global shortcut presses and releases) arrive as a DOM
 * `CustomEvent` named `wobblet-host-event` on `window`, with `detail` = { channel, payload }.
 * Binary file contents cross the bridge as base64 text. Nothing here depends on the web view
 * engine the host uses.
 *
 * In an ordinary browser there is no bridge: `hostAvailable()` is false and every call rejects
 * with `NoHostError` ("no host"), so callers can skip host-only actions or use their fallback.
 */

export const HOST_EVENT = 'wobblet-host-event';

export interface HostBridge {
  readonly version: number;
  readonly platform: string;
  readonly globalShortcuts?: boolean;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
}

export interface HostEventDetail {
  channel: string;
  payload: unknown;
}

declare global {
  interface Window {
    wobbletHost?: HostBridge;
  }
}

/** Rejection of every call made without the desktop host. */
export class NoHostError extends Error {
  constructor(command: string) {
    super(`no host: “${command}” needs the Wobblet desktop app`);
    this.name = 'NoHostError';
  }
}

function bridge(): HostBridge | undefined {
  if (typeof window === 'undefined') return undefined;
  const candidate = window.wobbletHost;
  return candidate && typeof candidate.invoke === 'function' ? candidate : undefined;
}

/** True when the page runs inside the desktop host. */
export function hostAvailable(): boolean {
  return bridge() !== undefined;
}

/** Kept for early callers: same as `hostAvailable()`. */
export function detectHost(): boolean {
  return hostAvailable();
}

/** True when the host registers shortcuts system-wide; false without a host or where it cannot. */
export function hostHasGlobalShortcuts(): boolean {
  return bridge()?.globalShortcuts === true;
}

/** The host's platform name ("linux", "windows"), or undefined without a host. */
export function hostPlatform(): string | undefined {
  return bridge()?.platform;
}

// File calls in flight, and when the last one ended (see hostFileWorkUnderway).
let fileCalls = 0;
let fileCallEndedAt = -Infinity;
/** After a file call ends, the next of a sequence usually starts within this time. */
const FILE_WORK_TAIL_MS = 60;

const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());

/**
 * Whether the page is in the middle of file work with the host: a file call is unanswered, or one
 * ended a moment ago (a save makes several in a row). The stage draws sparingly meanwhile where
 * it rasterises on the CPU, as the answers otherwise wait behind its frames.
 */
export function hostFileWorkUnderway(at: number = now()): boolean {
  return fileCalls > 0 || at - fileCallEndedAt < FILE_WORK_TAIL_MS;
}

/** One raw page-to-host call. Rejects with the host's error text, or NoHostError. */
export async function invokeHost<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const b = bridge();
  if (!b) throw new NoHostError(command);
  const file = command.startsWith('fs_');
  if (file) fileCalls += 1;
  try {
    return (await b.invoke(command, args)) as T;
  } catch (err) {
    if (err instanceof Error) throw err;
    throw new Error(typeof err === 'string' ? err : String(err));
  } finally {
    if (file) {
      fileCalls -= 1;
      fileCallEndedAt = now();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Host commands

export function openExportFolder(): Promise<void> {
  return invokeHost<void>('open_export_folder');
}

/** `browser`: "" for the default handler, or "msedge", "chrome", "firefox", "brave". */
export function openTwitchActivation(url: string, browser = ''): Promise<void> {
  return invokeHost<void>('open_twitch_activation', { url, browser });
}

export function openGoogleCloudConsole(): Promise<void> {
  return invokeHost<void>('open_google_cloud_console');
}

// ---------------------------------------------------------------------------------------------
// File system: every path is relative to one of two base folders.

export enum BaseDirectory {
  /** The per-user application-data folder (the library's file store). */
  AppData = 'AppData',
  /** The user's documents folder; only its "Wobblet" sub-folder is reachable. */
  Document = 'Document',
}

export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

export interface FsOptions {
  baseDir: BaseDirectory;
}

// Engines that have them convert base64 natively, many times faster than a loop.
type NativeBase64 = { fromBase64?: (text: string) => Uint8Array };
type NativeToBase64 = { toBase64?: () => string };

function toBase64(bytes: Uint8Array): string {
  const native = (bytes as unknown as NativeToBase64).toBase64;
  if (typeof native === 'function') return native.call(bytes);
  let out = '';
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) {
    out += String.fromCharCode(...bytes.subarray(i, i + chunk));
  }
  return btoa(out);
}

function fromBase64(text: string): Uint8Array {
  const native = (Uint8Array as unknown as NativeBase64).fromBase64;
  if (typeof native === 'function') return native(text);
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

export function mkdir(path: string, options: FsOptions & { recursive?: boolean }): Promise<void> {
  return invokeHost<void>('fs_mkdir', { path, base: options.baseDir, recursive: options.recursive ?? true });
}

export function readDir(path: string, options: FsOptions): Promise<DirEntry[]> {
  return invokeHost<DirEntry[]>('fs_read_dir', { path, base: options.baseDir });
}

export function readTextFile(path: string, options: FsOptions): Promise<string> {
  return invokeHost<string>('fs_read_text_file', { path, base: options.baseDir });
}

export async function readFile(path: string, options: FsOptions): Promise<Uint8Array> {
  return fromBase64(await invokeHost<string>('fs_read_file', { path, base: options.baseDir }));
}

export function writeFile(path: string, data: Uint8Array | ArrayBuffer, options: FsOptions): Promise<void> {
  const bytes = data instanceof Uint8Array ? data : new Uint8Array(data);
  return invokeHost<void>('fs_write_file', { path, base: options.baseDir, data: toBase64(bytes) });
}

export function writeTextFile(path: string, text: string, options: FsOptions): Promise<void> {
  return invokeHost<void>('fs_write_text_file', { path, base: options.baseDir, text });
}

export function exists(path: string, options: FsOptions): Promise<boolean> {
  return invokeHost<boolean>('fs_exists', { path, base: options.baseDir });
}

export function remove(path: string, options: FsOptions & { recursive?: boolean }): Promise<void> {
  return invokeHost<void>('fs_remove', { path, base: options.baseDir, recursive: options.recursive ?? false });
}

// ---------------------------------------------------------------------------------------------
// Global shortcuts

export type ShortcutState = 'Pressed' | 'Released';

export interface ShortcutEvent {
  shortcut: string;
  state: ShortcutState;
  /** Whether the studio's window had the keyboard focus at the key, where the host can tell. */
  focused?: boolean;
}

export type ShortcutHandler = (event: ShortcutEvent) => void;

const shortcutHandlers = new Map<string, ShortcutHandler>();
let shortcutListening = false;

function onHostEvent(event: Event): void {
  const detail = (event as CustomEvent<HostEventDetail>).detail;
  if (!detail || detail.channel !== 'shortcut') return;
  const payload = detail.payload as Partial<ShortcutEvent> | null;
  if (!payload || typeof payload.shortcut !== 'string') return;
  if (payload.state !== 'Pressed' && payload.state !== 'Released') return;
  const handler = shortcutHandlers.get(payload.shortcut);
  if (!handler) return;
  const delivered: ShortcutEvent = { shortcut: payload.shortcut, state: payload.state };
  if (typeof payload.focused === 'boolean') delivered.focused = payload.focused;
  handler(delivered);
}

function listenForShortcuts(): void {
  if (shortcutListening || typeof window === 'undefined') return;
  window.addEventListener(HOST_EVENT, onHostEvent);
  shortcutListening = true;
}

/**
 * Registers system-wide shortcuts (texts like "Ctrl+Alt+K") with one handler that receives each
 * press and release. Rejects with the host's text when a shortcut is taken or malformed; the
 * shortcuts registered before the refused one stay registered.
 */
export async function registerShortcuts(shortcuts: string[], handler: ShortcutHandler): Promise<void> {
  listenForShortcuts();
  for (const s of shortcuts) shortcutHandlers.set(s, handler);
  try {
    await invokeHost<void>('shortcut_register', { shortcuts });
  } catch (err) {
    // Only those the host actually holds keep a handler.
    for (const s of shortcuts) {
      if (!(await isShortcutRegistered(s).catch(() => false))) shortcutHandlers.delete(s);
    }
    throw err;
  }
}

export function registerShortcut(shortcut: string, handler: ShortcutHandler): Promise<void> {
  return registerShortcuts([shortcut], handler);
}

export async function unregisterShortcuts(shortcuts: string[]): Promise<void> {
  await invokeHost<void>('shortcut_unregister', { shortcuts });
  for (const s of shortcuts) shortcutHandlers.delete(s);
}

export async function unregisterAllShortcuts(): Promise<void> {
  await invokeHost<void>('shortcut_unregister_all');
  shortcutHandlers.clear();
}

export function isShortcutRegistered(shortcut: string): Promise<boolean> {
  return invokeHost<boolean>('shortcut_is_registered', { shortcut });
}

// ---------------------------------------------------------------------------------------------
// Window

export interface PhysicalSize {
  width: number;
  height: number;
}

export type SizeUnit = 'logical' | 'physical';

export function windowInnerSize(): Promise<PhysicalSize> {
  return invokeHost<PhysicalSize>('window_inner_size');
}

export function windowScaleFactor(): Promise<number> {
  return invokeHost<number>('window_scale_factor');
}

export function windowIsResizable(): Promise<boolean> {
  return invokeHost<boolean>('window_is_resizable');
}

export function windowIsMaximized(): Promise<boolean> {
  return invokeHost<boolean>('window_is_maximized');
}

export function windowMaximize(): Promise<void> {
  return invokeHost<void>('window_maximize');
}

export function windowUnmaximize(): Promise<void> {
  return invokeHost<void>('window_unmaximize');
}

export function windowSetSize(width: number, height: number, unit: SizeUnit = 'logical'): Promise<void> {
  return invokeHost<void>('window_set_size', { width, height, unit });
}

export function windowSetResizable(resizable: boolean): Promise<void> {
  return invokeHost<void>('window_set_resizable', { resizable });
}
