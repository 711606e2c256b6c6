// An in-memory file system with the host's semantics (atomic writes, recursive mkdir, errors for
// missing paths) whose calls finish in random order, as the host's thread pool lets them.
import type { FsEntry, LibraryFs } from '../fileStore';

export interface FsEvent {
  op: 'mkdir' | 'write' | 'remove';
  path: string;
}

export class MemoryFs implements LibraryFs {
  readonly dirs = new Set<string>(['']);
  readonly files = new Map<string, Uint8Array>();
  /** Effects in the order they happened. */
  readonly events: FsEvent[] = [];
  readonly reads: string[] = [];
  /** Every call, as "op path", in the order they were made. */
  readonly calls: string[] = [];
  /** Calls that fail: path → message. */
  readonly failWrites = new Map<string, string>();

  constructor(private readonly random = Math.random) {}

  /** Waits a random number of timer turns, so calls started together finish in any order. */
  private async turn(): Promise<void> {
    const n = Math.floor(this.random() * 4);
    for (let i = 0; i < n; i++) await new Promise((r) => setTimeout(r, 0));
  }

  private parent(path: string): string {
    const i = path.lastIndexOf('/');
    return i < 0 ? '' : path.slice(0, i);
  }

  async mkdir(path: string): Promise<void> {
    this.calls.push(`mkdir ${path}`);
    await this.turn();
    const parts = path.split('/');
    for (let i = 1; i <= parts.length; i++) {
      const p = parts.slice(0, i).join('/');
      if (this.files.has(p)) throw new Error(`Cannot create folder ${path}: a file is in the way`);
      if (!this.dirs.has(p)) {
        this.dirs.add(p);
        this.events.push({ op: 'mkdir', path: p });
      }
    }
  }

  async readDir(path: string): Promise<FsEntry[]> {
    this.calls.push(`readDir ${path}`);
    await this.turn();
    if (!this.dirs.has(path)) throw new Error(`Cannot list folder ${path}: No such file or directory`);
    const names = new Map<string, boolean>();
    for (const d of this.dirs) if (d !== path && this.parent(d) === path) names.set(d.slice(path.length + 1), true);
    for (const f of this.files.keys()) if (this.parent(f) === path) names.set(f.slice(path.length + 1), false);
    return [...names].sort().map(([name, isDirectory]) => ({ name, isDirectory }));
  }

  async readFile(path: string): Promise<Uint8Array> {
    this.calls.push(`readFile ${path}`);
    await this.turn();
    this.reads.push(path);
    const bytes = this.files.get(path);
    if (!bytes) throw new Error(`Cannot read ${path}: No such file or directory`);
    return bytes.slice();
  }

  async readTextFile(path: string): Promise<string> {
    return new TextDecoder().decode(await this.readFile(path));
  }

  async writeFile(path: string, bytes: Uint8Array): Promise<void> {
    this.calls.push(`writeFile ${path}`);
    await this.turn();
    const failure = this.failWrites.get(path);
    if (failure) throw new Error(failure);
    if (!this.dirs.has(this.parent(path))) throw new Error(`Cannot write ${path}: No such file or directory`);
    if (this.dirs.has(path)) throw new Error(`Cannot write ${path}: it is a folder`);
    this.files.set(path, bytes.slice());
    this.events.push({ op: 'write', path });
  }

  writeTextFile(path: string, text: string): Promise<void> {
    return this.writeFile(path, new TextEncoder().encode(text));
  }

  async exists(path: string): Promise<boolean> {
    this.calls.push(`exists ${path}`);
    await this.turn();
    return this.dirs.has(path) || this.files.has(path);
  }

  async remove(path: string, recursive = false): Promise<void> {
    this.calls.push(`remove ${path}`);
    await this.turn();
    if (this.files.delete(path)) {
      this.events.push({ op: 'remove', path });
      return;
    }
    if (!this.dirs.has(path)) throw new Error(`Cannot remove ${path}: No such file or directory`);
    const inside = (p: string) => p.startsWith(`${path}/`);
    if (!recursive && ([...this.dirs].some(inside) || [...this.files.keys()].some(inside))) throw new Error(`Cannot remove ${path}: Directory not empty`);
    for (const f of [...this.files.keys()]) if (inside(f)) this.files.delete(f);
    for (const d of [...this.dirs]) if (inside(d)) this.dirs.delete(d);
    this.dirs.delete(path);
    this.events.push({ op: 'remove', path });
  }

  /** Everything on "disk", for comparing before and after. */
  snapshot(): string {
    const files = [...this.files].map(([p, b]) => `${p}:${Array.from(b).join(',')}`);
    return JSON.stringify([[...this.dirs].sort(), files.sort()]);
  }

  text(path: string): string {
    return new TextDecoder().decode(this.files.get(path));
  }

  put(path: string, bytes: Uint8Array | string): void {
    const parts = path.split('/');
    for (let i = 1; i < parts.length; i++) this.dirs.add(parts.slice(0, i).join('/'));
    this.files.set(path, typeof bytes === 'string' ? new TextEncoder().encode(bytes) : bytes.slice());
  }
}
