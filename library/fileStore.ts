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
// and listing never writes. What was read is kept per item, keyed by the exact record.json text,
// so an unchanged item is not read again.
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
        await this.fs.mkdir(path);
        const entries = await this.fs.readDir(path);
        const folders = entries.filter((e) => e.isDirectory && typeof e.name === 'string' && e.name !== '').map((e) => e.name);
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
      if (cached && cached.text === text) payloads = cached.payloads;
      else {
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
    await this.fs.mkdir(folder);
    const stored: Row = { id: record.id, name: record.name, savedAt: record.savedAt };
    for (const member of Object.keys(spec.members)) if (record[member] !== undefined && record[member] !== null) stored[member] = record[member];
    if (spec.kind === 'head-hair') stored.modelType = 'model/gltf-binary';

    const writes: Promise<void>[] = [];
    const stale: string[] = [];
    for (const p of spec.payloads) {
      const blob = record[p.blob];
      const source = blob instanceof Blob ? sourceOf(blob) : undefined;
      if (blob instanceof Blob && source) {
        if (p.emptyWhenSourced) stored[p.fileMember] = '';
        if (p.sourceMember) stored[p.sourceMember] = source;
        stale.push(p.fileName);
      } else if (blob instanceof Blob) {
        stored[p.fileMember] = p.fileName;
        const path = `${folder}/${p.fileName}`;
        writes.push(
          (async () => {
            if (this.written.get(path) === blob && (await this.fs.exists(path))) return;
            this.written.delete(path);
            const bytes = new Uint8Array(await blob.arrayBuffer());
            await this.fs.writeFile(path, p.sealed ? await sealContainer(bytes) : bytes);
            this.written.set(path, blob);
          })(),
        );
      } else {
        if (p.required) throw new Error(`The ${spec.kind} ${String(record.id)} has no ${p.blob}.`);
        if (p.removeWhenAbsent) stale.push(p.fileName);
      }
    }
    const results = await Promise.allSettled(writes);
    const failed = results.find((r): r is PromiseRejectedResult => r.status === 'rejected');
    if (failed) throw failed.reason;

    this.cache.delete(folder);
    await this.fs.writeTextFile(`${folder}/${RECORD}`, JSON.stringify(stored, null, 2));

    // Only now may files the new record no longer names go.
    await Promise.all(
      stale.map(async (name) => {
        try {
          this.written.delete(`${folder}/${name}`);
          if (await this.fs.exists(`${folder}/${name}`)) await this.fs.remove(`${folder}/${name}`);
        } catch (error) {
          this.warn(`Could not remove the unused file ${folder}/${name}`, error);
        }
      }),
    );
  }

  // -------------------------------------------------------------------------------------------
  // Remove

  remove(kind: LibraryKind, id: string, mode?: unknown): Promise<void> {
    const folder = this.itemFolder(kind, id, mode);
    return this.serial(folder, async () => {
      this.cache.delete(folder);
      for (const path of [...this.written.keys()]) if (path.startsWith(`${folder}/`)) this.written.delete(path);
      if (await this.fs.exists(`${folder}/${RECORD}`)) await this.fs.remove(`${folder}/${RECORD}`);
      if (await this.fs.exists(folder)) await this.fs.remove(folder, true);
    });
  }
}

function typeOf(p: PayloadSpec, stored: Row): string {
  const t = p.typeMember ? stored[p.typeMember] : undefined;
  return typeof t === 'string' && t !== '' ? t : p.defaultType;
}
