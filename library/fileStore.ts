// The file back end: one folder per item under the application-data folder, reached through the
// host's file-system service. The host runs file calls in parallel, so every ordering that
// matters is awaited here:
//   save    mkdir → payload files (together) → all done → record.json → stale payloads removed
//   remove  record.json → the folder
// A kill at any moment therefore leaves either the previous record (naming files that still
// exist) or the new record with its files. Operations on one item run one after another.
//
// Reading trusts nothing on disk: the id is the folder name, a record must be an object with a
// text name, file members may only name the kind's own files, wrongly typed members are dropped,
// and listing never writes. What was read or written is kept per item, keyed by the exact
// record.json text, so an unchanged item is not read again (listing right after a save reads its
// record only).
//
// Each file call is a round trip to the host that waits its turn behind the stage's drawing, so
// the store skips the calls whose answer it already knows: folders it made or listed are not made
// again (a write that finds its folder gone makes it and tries again), a payload file is not
// written again from the blob it was last written from, and a file this store removed or never
// wrote in a folder it cleaned is not looked for.
import * as host from '../app/host';
import { fetchLibraryItem, sourceOf } from './builtin';
import { openContainer, sealContainer } from './container';
import { HAIR_FOLDERS, KINDS, type KindSpec, type PayloadSpec } from './kinds';
import { isPlainObject, type HairMode, type LibraryKind } from './records';

export interface FsEntry {
  name: string;
  isDirectory: boolean;
}

/** The file operations the store needs; paths are relative to the application-data folder. */
export interface LibraryFs {
  /** Creates the folder with all missing parents. */
  mkdir(path: string): Promise<void>;
  readDir(path: string): Promise<FsEntry[]>;
  readFile(path: string): Promise<Uint8Array>;
  readTextFile(path: string): Promise<string>;
  writeFile(path: string, bytes: Uint8Array): Promise<void>;
  writeTextFile(path: string, text: string): Promise<void>;
  exists(path: string): Promise<boolean>;
  remove(path: string, recursive?: boolean): Promise<void>;
}

/** The host's file-system service on the application-data folder. */
export function hostFs(): LibraryFs {
  const o = { baseDir: host.BaseDirectory.AppData };
  return {
    mkdir: (path) => host.mkdir(path, { ...o, recursive: true }),
    readDir: (path) => host.readDir(path, o),
    readFile: (path) => host.readFile(path, o),
    readTextFile: (path) => host.readTextFile(path, o),
    writeFile: (path, bytes) => host.writeFile(path, bytes, o),
    writeTextFile: (path, text) => host.writeTextFile(path, text, o),
    exists: (path) => host.exists(path, o),
    remove: (path, recursive = false) => host.remove(path, { ...o, recursive }),
  };
}

type Row = Record<string, unknown>;
type Warn = (message: string, error?: unknown) => void;

/** An id usable as a folder name: one path segment. */
export function isSingleSegment(id: unknown): id is string {
  return typeof id === 'string' && id !== '' && id !== '.' && id !== '..' && !/[/\\\0]/.test(id);
}

interface CachedItem {
  text: string;
  payloads: Record<string, Blob | undefined>;
  /** Payloads still to be read: those a save left to their built-in source. */
  unread?: Set<string>;
}

const RECORD = 'record.json';
/** Items read at the same time while listing. */
const READ_PARALLEL = 12;

export class FileStore {
  private cache = new Map<string, CachedItem>();
  private chains = new Map<string, Promise<unknown>>();
  /**
   * The blob each payload file was last written from. Blobs never change, so saving the same blob
   * to the same file again (a scene updated with the same character and background) can skip the
   * bytes, which are the slow part of a save.
   */
  private written = new Map<string, Blob>();
  /** Folders known to exist: made or listed by this store and not removed by it since. */
  private made = new Set<string>();
  /**
   * Item folders whose files this store knows: it saved them and removed every file their record
   * no longer named. The files there are exactly those in `written`.
   */
  private clean = new Set<string>();

  constructor(
    private readonly fs: LibraryFs,
    private readonly warn: Warn,
  ) {}

  /** Folders of a kind (head-hair: one per mode). */
  private kindFolders(spec: KindSpec): { path: string; mode?: HairMode }[] {
    if (spec.kind !== 'head-hair') return [{ path: spec.folder }];
    return (Object.keys(HAIR_FOLDERS) as HairMode[]).map((mode) => ({ path: `${spec.folder}/${HAIR_FOLDERS[mode]}`, mode }));
  }

  itemFolder(kind: LibraryKind, id: string, mode?: unknown): string {
    const spec = KINDS[kind];
    if (kind !== 'head-hair') return `${spec.folder}/${id}`;
    return `${spec.folder}/${mode === 'static' ? HAIR_FOLDERS.static : HAIR_FOLDERS.dynamic}/${id}`;
  }

  /** Makes the folder unless this store knows it exists. */
  private async ensureFolder(path: string): Promise<void> {
    if (this.made.has(path)) return;
    await this.fs.mkdir(path);
    // Made with all its parents.
    for (let at = path; at !== ''; at = at.includes('/') ? at.slice(0, at.lastIndexOf('/')) : '') this.made.add(at);
  }

  /**
   * Runs `op` in a folder this store believes exists; if it fails there because the folder it only
   * believed in (not made just now) is gone, makes it and runs `op` once more.
   */
  private async inFolder<T>(path: string, op: () => Promise<T>): Promise<T> {
    const assumed = this.made.has(path);
    await this.ensureFolder(path);
    try {
      return await op();
    } catch (error) {
      if (!assumed || (await this.fs.exists(path).catch(() => true))) throw error;
      this.forgetFolder(path);
      await this.ensureFolder(path);
      return op();
    }
  }

  /** Forgets what this store knew about a folder and everything below it. */
  private forgetFolder(path: string): void {
    const below = (p: string) => p === path || p.startsWith(`${path}/`);
    for (const p of [...this.made]) if (below(p)) this.made.delete(p);
    for (const p of [...this.clean]) if (below(p)) this.clean.delete(p);
    for (const p of [...this.written.keys()]) if (below(p)) this.written.delete(p);
  }

  /** Runs `op` after every earlier operation on the same folder has ended. */
  private serial<T>(key: string, op: () => Promise<T>): Promise<T> {
    const before = this.chains.get(key) ?? Promise.resolve();
    const run = before.then(op, op);
    const tail = run.catch(() => undefined);
    this.chains.set(key, tail);
    void tail.then(() => {
      if (this.chains.get(key) === tail) this.chains.delete(key);
    });
    return run;
  }

  // -------------------------------------------------------------------------------------------
  // List

  async list(kind: LibraryKind): Promise<Row[]> {
    const spec = KINDS[kind];
    const out: Row[] = [];
    await Promise.all(
      this.kindFolders(spec).map(async ({ path, mode }) => {
        const entries = await this.inFolder(path, () => this.fs.readDir(path));
        const folders = entries.filter((e) => e.isDirectory && typeof e.name === 'string' && e.name !== '').map((e) => e.name);
        for (const name of folders) this.made.add(`${path}/${name}`);
        const read = (name: string) => this.serial(`${path}/${name}`, () => this.readItem(spec, `${path}/${name}`, name, mode));
        // Items read before need only their record: all at once. Items read for the first time
        // carry their payloads: a bounded number at a time, enough to keep the host's workers
        // busy without holding every payload of a large library in flight at once.
        const known = folders.filter((name) => this.cache.has(`${path}/${name}`));
        const fresh = folders.filter((name) => !this.cache.has(`${path}/${name}`));
        const rows: (Row | null)[] = [];
        let next = 0;
        const worker = async () => {
          while (next < fresh.length) rows.push(await read(fresh[next++]));
        };
        await Promise.all([
          ...known.map(async (name) => rows.push(await read(name))),
          ...Array.from({ length: Math.min(READ_PARALLEL, fresh.length) }, worker),
        ]);
        for (const row of rows) if (row) out.push(row);
      }),
    );
    return out;
  }

  private async readItem(spec: KindSpec, folder: string, id: string, mode?: HairMode): Promise<Row | null> {
    // An item not read before has its own files read together with its record (the names are
    // fixed; the record decides below which of them count).
    const early = this.cache.has(folder) ? null : this.readOwnFiles(spec, folder);
    try {
      const text = await this.fs.readTextFile(`${folder}/${RECORD}`);
      let stored: unknown;
      try {
        stored = JSON.parse(text);
      } catch {
        throw new Error(`${RECORD} is not JSON`);
      }
      if (!isPlainObject(stored) || typeof stored.name !== 'string') throw new Error(`${RECORD} has no name`);
      const row: Row = { id, name: stored.name, savedAt: typeof stored.savedAt === 'number' && Number.isFinite(stored.savedAt) ? stored.savedAt : 0 };
      for (const [member, type] of Object.entries(spec.members)) {
        const value = stored[member];
        if (type === 'object' ? isPlainObject(value) : typeof value === type) row[member] = value;
      }
      const cached = this.cache.get(folder);
      let payloads: Record<string, Blob | undefined>;
      if (cached && cached.text === text) {
        payloads = cached.payloads;
        if (cached.unread) {
          const read = await this.readPayloads(spec, folder, stored, undefined, cached.unread);
          payloads = { ...payloads, ...read.payloads };
          if (read.complete) this.cache.set(folder, { text, payloads });
        }
      } else {
        const read = await this.readPayloads(spec, folder, stored, early ? await early : undefined);
        payloads = read.payloads;
        if (read.complete) this.cache.set(folder, { text, payloads });
        else this.cache.delete(folder);
      }
      for (const [member, blob] of Object.entries(payloads)) if (blob) row[member] = blob;
      if (spec.kind === 'head-hair') {
        row.mode = mode;
        row.modelType = 'model/gltf-binary';
      }
      row.bundled = false;
      return row;
    } catch (error) {
      this.warn(spec.warning(folder), error);
      return null;
    }
  }

  /** The kind's own files of one folder, each read or failed. */
  private async readOwnFiles(spec: KindSpec, folder: string): Promise<Map<string, Promise<Uint8Array>>> {
    const files = new Map<string, Promise<Uint8Array>>();
    for (const p of spec.payloads) {
      const read = this.fs.readFile(`${folder}/${p.fileName}`);
      read.catch(() => undefined);
      files.set(p.fileName, read);
    }
    return files;
  }

  private async readPayloads(
    spec: KindSpec,
    folder: string,
    stored: Row,
    early?: Map<string, Promise<Uint8Array>>,
    only?: ReadonlySet<string>,
  ): Promise<{ payloads: Record<string, Blob | undefined>; complete: boolean }> {
    // Every file member must name the kind's own file (or nothing) before anything is read.
    for (const p of spec.payloads) {
      const named = stored[p.fileMember];
      if (named !== undefined && named !== '' && named !== p.fileName) throw new Error(`${p.fileMember} names ${String(named)}`);
    }
    let complete = true;
    const payloads: Record<string, Blob | undefined> = {};
    await Promise.all(
      spec.payloads.map(async (p) => {
        if (only && !only.has(p.blob)) return;
        const type = typeOf(p, stored);
        const source = p.sourceMember ? stored[p.sourceMember] : undefined;
        try {
          if (typeof source === 'string' && source !== '') {
            payloads[p.blob] = await fetchLibraryItem(source, type);
          } else if (stored[p.fileMember] === p.fileName) {
            const bytes = await (early?.get(p.fileName) ?? this.fs.readFile(`${folder}/${p.fileName}`));
            const plain = p.sealed ? await openContainer(bytes) : bytes;
            payloads[p.blob] = new Blob([plain as Uint8Array<ArrayBuffer>], { type });
          } else if (p.required) {
            throw new Error(`${p.fileMember} names no file`);
          }
        } catch (error) {
          if (p.required) throw error;
          complete = false;
        }
      }),
    );
    return { payloads, complete };
  }

  // -------------------------------------------------------------------------------------------
  // Save

  save(kind: LibraryKind, record: Row): Promise<void> {
    const folder = this.itemFolder(kind, record.id as string, record.mode);
    return this.serial(folder, () => this.write(KINDS[kind], folder, record));
  }

  private async write(spec: KindSpec, folder: string, record: Row): Promise<void> {
    const stored: Row = { id: record.id, name: record.name, savedAt: record.savedAt };
    for (const member of Object.keys(spec.members)) if (record[member] !== undefined && record[member] !== null) stored[member] = record[member];
    if (spec.kind === 'head-hair') stored.modelType = 'model/gltf-binary';

    const files: { path: string; blob: Blob; sealed: boolean }[] = [];
    const stale: string[] = [];
    // What a read of the new record would give, so listing right after the save need not read it.
    const payloads: Record<string, Blob | undefined> = {};
    const unread = new Set<string>();
    // Whether every payload file's state is known afterwards (written, or gone).
    let known = true;
    for (const p of spec.payloads) {
      const blob = record[p.blob];
      const source = blob instanceof Blob ? sourceOf(blob) : undefined;
      if (blob instanceof Blob && source) {
        if (p.emptyWhenSourced) stored[p.fileMember] = '';
        if (p.sourceMember) stored[p.sourceMember] = source;
        stale.push(p.fileName);
        // Read from its source again when listed: the source may be gone from this installation.
        unread.add(p.blob);
      } else if (blob instanceof Blob) {
        stored[p.fileMember] = p.fileName;
        files.push({ path: `${folder}/${p.fileName}`, blob, sealed: p.sealed === true });
        const type = typeOf(p, stored);
        payloads[p.blob] = blob.type === type ? blob : blob.slice(0, blob.size, type);
      } else {
        if (p.required) throw new Error(`The ${spec.kind} ${String(record.id)} has no ${p.blob}.`);
        if (p.removeWhenAbsent) stale.push(p.fileName);
        else known = false;
      }
    }
    const text = JSON.stringify(stored, null, 2);

    // Until this save has ended well, the folder's files are not known (a failed write may leave
    // the file it was replacing).
    const wasClean = this.clean.delete(folder);
    this.cache.delete(folder);
    await this.inFolder(folder, async () => {
      const results = await Promise.allSettled(
        files.map(async ({ path, blob, sealed }) => {
          if (this.written.get(path) === blob && (await this.fs.exists(path))) return;
          this.written.delete(path);
          const bytes = new Uint8Array(await blob.arrayBuffer());
          await this.fs.writeFile(path, sealed ? await sealContainer(bytes) : bytes);
          this.written.set(path, blob);
        }),
      );
      const failed = results.find((r): r is PromiseRejectedResult => r.status === 'rejected');
      if (failed) throw failed.reason;
      await this.fs.writeTextFile(`${folder}/${RECORD}`, text);
    });

    // Only now may files the new record no longer names go. In a folder this store cleaned, a file
    // it did not write since is not there.
    let removedAll = true;
    await Promise.all(
      stale.map(async (name) => {
        const path = `${folder}/${name}`;
        try {
          if (wasClean && !this.written.has(path)) return;
          this.written.delete(path);
          if (await this.fs.exists(path)) await this.fs.remove(path);
        } catch (error) {
          removedAll = false;
          this.warn(`Could not remove the unused file ${path}`, error);
        }
      }),
    );
    if (known && removedAll) this.clean.add(folder);
    this.cache.set(folder, unread.size ? { text, payloads, unread } : { text, payloads });
  }

  // -------------------------------------------------------------------------------------------
  // Remove

  remove(kind: LibraryKind, id: string, mode?: unknown): Promise<void> {
    const folder = this.itemFolder(kind, id, mode);
    return this.serial(folder, async () => {
      this.cache.delete(folder);
      this.forgetFolder(folder);
      if (await this.fs.exists(`${folder}/${RECORD}`)) await this.fs.remove(`${folder}/${RECORD}`);
      if (await this.fs.exists(folder)) await this.fs.remove(folder, true);
    });
  }
}

function typeOf(p: PayloadSpec, stored: Row): string {
  const t = p.typeMember ? stored[p.typeMember] : undefined;
  return typeof t === 'string' && t !== '' ? t : p.defaultType;
}
