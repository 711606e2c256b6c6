// The database back end, used only when the page runs without the host: the object database
// "character-face-studio", version 5, one store of whole records (payloads included) per kind,
// keyed by id. Every operation opens the database, runs one transaction and closes it.
import { sourceOf } from './builtin';
import { ALL_STORES, HOTKEY_STORES, KINDS } from './kinds';
import { isPlainObject, type LibraryKind } from './records';

export const DATABASE_NAME = 'character-face-studio';
export const DATABASE_VERSION = 5;

type Row = Record<string, unknown>;

const requestError = (request: IDBRequest | IDBOpenDBRequest) => request.error ?? new Error('IndexedDB request failed');

function openDatabase(factory: IDBFactory): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    let request: IDBOpenDBRequest;
    try {
      request = factory.open(DATABASE_NAME, DATABASE_VERSION);
    } catch (error) {
      reject(error);
      return;
    }
    request.onupgradeneeded = () => {
      const db = request.result;
      for (const name of ALL_STORES) {
        if (db.objectStoreNames.contains(name)) continue;
        const store = db.createObjectStore(name, { keyPath: 'id' });
        store.createIndex('savedAt', 'savedAt');
        store.createIndex('name', 'name');
        if (HOTKEY_STORES.has(name)) store.createIndex('hotkey', 'hotkey');
      }
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(requestError(request));
    request.onblocked = () => reject(new Error('IndexedDB request failed'));
  });
}

/** Runs one transaction on one store; resolves with `work`'s result when the transaction completes. */
async function transact<T>(factory: IDBFactory, storeName: string, mode: IDBTransactionMode, work: (store: IDBObjectStore) => IDBRequest | null, pick: (request: IDBRequest | null) => T): Promise<T> {
  const db = await openDatabase(factory);
  try {
    return await new Promise<T>((resolve, reject) => {
      let failure: unknown = null;
      const tx = db.transaction(storeName, mode);
      let request: IDBRequest | null = null;
      try {
        request = work(tx.objectStore(storeName));
      } catch (error) {
        reject(error);
        try {
          tx.abort();
        } catch {
          /* already finished */
        }
        return;
      }
      if (request) {
        request.onerror = () => {
          failure = requestError(request!);
        };
      }
      tx.oncomplete = () => resolve(pick(request));
      tx.onerror = () => reject(failure ?? tx.error ?? new Error('IndexedDB transaction failed'));
      tx.onabort = () => reject(failure ?? tx.error ?? new Error('IndexedDB transaction was aborted'));
    });
  } finally {
    db.close();
  }
}

export class DbStore {
  constructor(private readonly factory: () => IDBFactory) {}

  list(kind: LibraryKind): Promise<Row[]> {
    return transact(this.factory(), KINDS[kind].store, 'readonly', (store) => store.getAll(), (request) => {
      const rows = (request?.result ?? []) as unknown[];
      return rows.filter(isPlainObject).map((row) => ({ ...row }));
    });
  }

  /** Puts the whole record; a payload from a built-in asset is stored empty with its source. */
  save(kind: LibraryKind, record: Row): Promise<void> {
    const row: Row = { ...record };
    delete row.bundled;
    for (const p of KINDS[kind].payloads) {
      if (!p.sourceMember) continue;
      const blob = row[p.blob];
      const source = blob instanceof Blob ? sourceOf(blob) : undefined;
      if (blob instanceof Blob && source) {
        row[p.blob] = new Blob([], { type: blob.type });
        row[p.sourceMember] = source;
      } else delete row[p.sourceMember];
    }
    return transact(this.factory(), KINDS[kind].store, 'readwrite', (store) => store.put(row), () => undefined);
  }

  remove(kind: LibraryKind, id: string): Promise<void> {
    return transact(this.factory(), KINDS[kind].store, 'readwrite', (store) => store.delete(id), () => undefined);
  }
}
