// The library store: list, save and remove for every kind, over the file store when the desktop
// host is present and over the page's object database otherwise (chosen on every call). Lists
// are the user's items plus the built-in ones, sorted by name. Built-in items are never written.
import { t } from '../app/i18n';
import { hostAvailable as detectHost } from '../app/host';
import { fetchLibraryItem } from './builtin';
import { DbStore } from './dbStore';
import { FileStore, hostFs, isSingleSegment, type LibraryFs } from './fileStore';
import { KINDS } from './kinds';
import {
  builtInAccessories,
  builtInCharacters,
  builtInGallery,
  builtInHeadHair,
  builtInScenes,
  fetchManifest,
  type LibraryManifest,
} from './manifest';
import {
  ACCESSORY_SLOTS,
  dynamicElementsOf,
  isBundledId,
  isPlainObject,
  normalizeHairPhysics,
  sortByName,
  storedColorOrDefault,
  storedDynamicElements,
  type AccessoryRecord,
  type CharacterRecord,
  type GalleryItem,
  type HeadHairRecord,
  type LibraryKind,
  type SceneRecord,
} from './records';

export * from './records';
export { fetchBuiltIn, fetchLibraryItem, fetchPreview, sourceOf, namedPayloadFile, retypedPayload } from './builtin';
export { openContainer, sealContainer } from './container';
export type { LibraryManifest } from './manifest';
export type { LibraryFs } from './fileStore';

type Row = Record<string, unknown>;

export interface LibraryStoreOptions {
  /** File operations of the file store (the host's by default). */
  fs?: LibraryFs;
  /** The object database factory (the page's by default). */
  indexedDB?: () => IDBFactory;
  /** Whether the file store is used; decided on every call. */
  hostAvailable?: () => boolean;
  logger?: Pick<Console, 'warn'>;
}

/**
 * A list read through a cache: overlapping reads share one read; invalidation clears the list
 * and moves the generation on, so a read that started earlier still answers its callers but is
 * not kept. Callers get a fresh copy every time.
 */
export class CachedList<T extends object> {
  private value: T[] | null = null;
  private pending: Promise<T[]> | null = null;
  private generation = 0;

  constructor(private readonly read: () => Promise<T[]>) {}

  async get(): Promise<T[]> {
    let list = this.value;
    if (!list) {
      if (!this.pending) {
        const generation = this.generation;
        const pending = this.read().then(
          (result) => {
            if (this.generation === generation) this.value = result;
            if (this.pending === pending) this.pending = null;
            return result;
          },
          (error: unknown) => {
            if (this.pending === pending) this.pending = null;
            throw error;
          },
        );
        this.pending = pending;
      }
      list = await this.pending;
    }
    return list.map((item) => ({ ...item }));
  }

  invalidate(): void {
    this.value = null;
    this.pending = null;
    this.generation++;
  }
}

export interface Gallery {
  list(): Promise<GalleryItem[]>;
  save(item: GalleryItem): Promise<void>;
  remove(id: string): Promise<void>;
}

export class LibraryStore {
  private readonly files: FileStore;
  private readonly db: DbStore;
  private readonly useHost: () => boolean;
  private readonly log: Pick<Console, 'warn'>;
  private manifest: Promise<LibraryManifest> | null = null;
  private readonly accessoryCache: CachedList<AccessoryRecord>;
  private readonly hairCache: CachedList<HeadHairRecord>;
  readonly backgrounds: Gallery;
  readonly covers: Gallery;

  constructor(options: LibraryStoreOptions = {}) {
    this.log = options.logger ?? console;
    const warn = (message: string, error?: unknown) => (error === undefined ? this.log.warn(message) : this.log.warn(message, error));
    this.files = new FileStore(options.fs ?? hostFs(), warn);
    this.db = new DbStore(options.indexedDB ?? (() => globalThis.indexedDB));
    this.useHost = options.hostAvailable ?? detectHost;
    this.accessoryCache = new CachedList(() => this.readAccessories());
    this.hairCache = new CachedList(() => this.readHeadHair());
    this.backgrounds = this.gallery('background', 'backgrounds');
    this.covers = this.gallery('cover', 'covers');
  }

  private warn = (message: string, error?: unknown): void => {
    if (error === undefined) this.log.warn(message);
    else this.log.warn(message, error);
  };

  // -------------------------------------------------------------------------------------------
  // Built-in library

  /** The built-in manifest, read once per run (the empty one when it cannot be read). */
  readManifest(): Promise<LibraryManifest> {
    this.manifest ??= fetchManifest(this.warn);
    return this.manifest;
  }

  // -------------------------------------------------------------------------------------------
  // Back ends

  /** The user's records of a kind, read from the back end in use. */
  private async userRows(kind: LibraryKind): Promise<Row[]> {
    if (this.useHost()) return this.files.list(kind);
    const rows = await this.db.list(kind);
    const out = await Promise.all(rows.map((row) => this.restoreSources(kind, row)));
    return out.filter((r): r is Row => r !== null);
  }

  /** Database records: payloads stored by source are fetched again; defective rows are skipped. */
  private async restoreSources(kind: LibraryKind, row: Row): Promise<Row | null> {
    const spec = KINDS[kind];
    if (typeof row.id !== 'string' || typeof row.name !== 'string') {
      this.warn(spec.warning(String(row.id)));
      return null;
    }
    for (const p of spec.payloads) {
      const source = p.sourceMember ? row[p.sourceMember] : undefined;
      if (typeof source === 'string' && source !== '') {
        const typeValue = p.typeMember ? row[p.typeMember] : undefined;
        try {
          row[p.blob] = await fetchLibraryItem(source, typeof typeValue === 'string' && typeValue ? typeValue : 'application/octet-stream');
        } catch (error) {
          if (p.required) {
            this.warn('Skipping a save whose library item is not installed here.', error);
            return null;
          }
          delete row[p.blob];
        }
      } else if (p.required && !(row[p.blob] instanceof Blob)) {
        this.warn(spec.warning(row.id));
        return null;
      }
    }
    if (typeof row.savedAt !== 'number' || !Number.isFinite(row.savedAt)) row.savedAt = 0;
    row.bundled = false;
    return row;
  }

  private async writeRow(kind: LibraryKind, record: Row): Promise<void> {
    if (!isSingleSegment(record.id)) {
      const id = String(record.id);
      throw new Error(t(`Not a valid library item id: ${id}`));
    }
    if (typeof record.name !== 'string') throw new Error(t('A library item needs a name.'));
    const row: Row = { ...record, savedAt: typeof record.savedAt === 'number' && Number.isFinite(record.savedAt) ? record.savedAt : Date.now() };
    delete row.bundled;
    if (this.useHost()) await this.files.save(kind, row);
    else await this.db.save(kind, row);
  }

  private async removeRow(kind: LibraryKind, id: string, mode?: unknown): Promise<void> {
    if (!isSingleSegment(id)) throw new Error(t(`Not a valid library item id: ${id}`));
    if (this.useHost()) await this.files.remove(kind, id, mode);
    else await this.db.remove(kind, id);
  }

  // -------------------------------------------------------------------------------------------
  // Characters

  async listCharacters(): Promise<CharacterRecord[]> {
    const [rows, builtIn] = await Promise.all([this.userRows('character'), this.readManifest().then((m) => builtInCharacters(m, this.warn))]);
    const list = [...(rows as unknown as CharacterRecord[]), ...builtIn];
    await Promise.all(list.map(async (c) => (c.dynamicElements = storedDynamicElements(c.dynamicElements) ?? (await dynamicElementsOf(c.modelBlob)))));
    return sortByName(list);
  }

  async saveCharacter(record: CharacterRecord): Promise<void> {
    if (isBundledId(record.id)) throw new Error(t('Bundled characters are read-only.'));
    const row: Row = { ...record };
    row.dynamicElements = storedDynamicElements(record.dynamicElements) ?? (await dynamicElementsOf(record.modelBlob));
    await this.writeRow('character', row);
  }

  async removeCharacter(id: string): Promise<void> {
    if (isBundledId(id)) throw new Error(t('Bundled characters are read-only.'));
    await this.removeRow('character', id);
  }

  // -------------------------------------------------------------------------------------------
  // Scenes

  async listScenes(): Promise<SceneRecord[]> {
    const [rows, builtIn] = await Promise.all([this.userRows('scene'), this.readManifest().then((m) => builtInScenes(m, this.warn))]);
    return sortByName([...(rows as unknown as SceneRecord[]), ...builtIn]);
  }

  async saveScene(record: SceneRecord): Promise<void> {
    if (record.bundled || isBundledId(record.id)) throw new Error(t('Bundled scenes are read-only. Duplicate the scene before saving changes.'));
    await this.writeRow('scene', { ...record });
  }

  async removeScene(id: string): Promise<void> {
    if (isBundledId(id)) throw new Error(t('Bundled scenes are read-only.'));
    await this.removeRow('scene', id);
  }

  // -------------------------------------------------------------------------------------------
  // Accessories (cached)

  listAccessories(): Promise<AccessoryRecord[]> {
    return this.accessoryCache.get();
  }

  private async readAccessories(): Promise<AccessoryRecord[]> {
    const [rows, builtIn] = await Promise.all([this.userRows('accessory'), this.readManifest().then((m) => builtInAccessories(m, this.warn))]);
    const list = [...rows.map((r) => normalizeAccessory(r)), ...builtIn];
    await Promise.all(list.map(async (a) => (a.dynamicElements = storedDynamicElements(a.dynamicElements) ?? (await dynamicElementsOf(a.modelBlob)))));
    return sortByName(list);
  }

  async saveAccessory(record: AccessoryRecord): Promise<void> {
    try {
      if (isBundledId(record.id)) throw new Error(t('Bundled accessories are read-only.'));
      const row = normalizeAccessory({ ...record }) as unknown as Row;
      row.dynamicElements = storedDynamicElements(record.dynamicElements) ?? (await dynamicElementsOf(record.modelBlob));
      await this.writeRow('accessory', row);
    } finally {
      this.accessoryCache.invalidate();
    }
  }

  async removeAccessory(id: string): Promise<void> {
    try {
      if (isBundledId(id)) throw new Error(t('Bundled accessories are read-only.'));
      await this.removeRow('accessory', id);
    } finally {
      this.accessoryCache.invalidate();
    }
  }

  invalidateAccessories(): void {
    this.accessoryCache.invalidate();
  }

  // -------------------------------------------------------------------------------------------
  // Head-hair (cached)

  listHeadHair(): Promise<HeadHairRecord[]> {
    return this.hairCache.get();
  }

  private async readHeadHair(): Promise<HeadHairRecord[]> {
    const [rows, builtIn] = await Promise.all([this.userRows('head-hair'), this.readManifest().then((m) => builtInHeadHair(m, this.warn))]);
    const user = rows.map((r) => ({
      ...r,
      mode: r.mode === 'static' ? 'static' : 'dynamic',
      pairId: typeof r.pairId === 'string' ? r.pairId : (r.id as string),
      modelType: 'model/gltf-binary',
      colorAdjustment: storedColorOrDefault(r.colorAdjustment),
      bundled: false,
    })) as unknown as HeadHairRecord[];
    return sortByName([...user, ...builtIn]);
  }

  async saveHeadHair(record: HeadHairRecord): Promise<void> {
    try {
      if (record.bundled || isBundledId(record.id)) throw new Error(t('Built-in hair is read-only.'));
      await this.writeRow('head-hair', { ...record, modelType: 'model/gltf-binary', mode: record.mode === 'static' ? 'static' : 'dynamic' });
    } finally {
      this.hairCache.invalidate();
    }
  }

  async removeHeadHair(record: Pick<HeadHairRecord, 'id' | 'mode' | 'bundled'>): Promise<void> {
    try {
      if (record.bundled || isBundledId(record.id)) throw new Error(t('Built-in hair is read-only.'));
      await this.removeRow('head-hair', record.id, record.mode);
    } finally {
      this.hairCache.invalidate();
    }
  }

  invalidateHeadHair(): void {
    this.hairCache.invalidate();
  }

  // -------------------------------------------------------------------------------------------
  // Galleries

  private gallery(kind: 'background' | 'cover', list: 'backgrounds' | 'covers'): Gallery {
    return {
      list: async () => {
        const [rows, builtIn] = await Promise.all([this.userRows(kind), this.readManifest().then((m) => builtInGallery(m[list], this.warn))]);
        return sortByName([...(rows as unknown as GalleryItem[]), ...builtIn]);
      },
      save: async (item) => {
        if (isBundledId(item.id)) throw new Error(t('Bundled media is read-only.'));
        await this.writeRow(kind, { ...item });
      },
      remove: async (id) => {
        if (isBundledId(id)) throw new Error(t('Bundled media is read-only.'));
        await this.removeRow(kind, id);
      },
    };
  }
}

/** An accessory as every read and write keeps it: a slot, a colour, normalised hair physics. */
function normalizeAccessory(row: Row): AccessoryRecord {
  const out: Row = { ...row };
  out.slot = ACCESSORY_SLOTS.includes(row.slot as never) ? row.slot : 'top';
  out.colorAdjustment = storedColorOrDefault(row.colorAdjustment);
  if (isPlainObject(row.hairPhysics)) out.hairPhysics = normalizeHairPhysics(row.hairPhysics);
  else delete out.hairPhysics;
  return out as unknown as AccessoryRecord;
}

// ---------------------------------------------------------------------------------------------
// The page's store

let current: LibraryStore | null = null;

/** The store the page uses (created on first use). */
export function libraryStore(): LibraryStore {
  current ??= new LibraryStore();
  return current;
}

/** Replaces the page's store (a fresh run: new manifest read, empty caches). */
export function configureLibraryStore(options: LibraryStoreOptions = {}): LibraryStore {
  current = new LibraryStore(options);
  return current;
}

export const readManifest = () => libraryStore().readManifest();
export const listCharacters = () => libraryStore().listCharacters();
export const saveCharacter = (record: CharacterRecord) => libraryStore().saveCharacter(record);
export const removeCharacter = (id: string) => libraryStore().removeCharacter(id);
export const listScenes = () => libraryStore().listScenes();
export const saveScene = (record: SceneRecord) => libraryStore().saveScene(record);
export const removeScene = (id: string) => libraryStore().removeScene(id);
export const listAccessories = () => libraryStore().listAccessories();
export const saveAccessory = (record: AccessoryRecord) => libraryStore().saveAccessory(record);
export const removeAccessory = (id: string) => libraryStore().removeAccessory(id);
export const invalidateAccessories = () => libraryStore().invalidateAccessories();
export const listHeadHair = () => libraryStore().listHeadHair();
export const saveHeadHair = (record: HeadHairRecord) => libraryStore().saveHeadHair(record);
export const removeHeadHair = (record: Pick<HeadHairRecord, 'id' | 'mode' | 'bundled'>) => libraryStore().removeHeadHair(record);
export const invalidateHeadHair = () => libraryStore().invalidateHeadHair();
/** The background gallery: list, save(item), remove(id). */
export const backgroundGallery: Gallery = {
  list: () => libraryStore().backgrounds.list(),
  save: (item) => libraryStore().backgrounds.save(item),
  remove: (id) => libraryStore().backgrounds.remove(id),
};
/** The cover image gallery: list, save(item), remove(id). */
export const coverGallery: Gallery = {
  list: () => libraryStore().covers.list(),
  save: (item) => libraryStore().covers.save(item),
  remove: (id) => libraryStore().covers.remove(id),
};
