// The built-in library: the manifest "/library/manifest.json" among the page's assets, and the
// built-in items it lists, fetched (and decrypted) whenever a list that holds them is read.
import { assetUrl, fetchBuiltIn, fetchPreview } from './builtin';
import {
  GLB_TYPE,
  isPlainObject,
  type AccessoryRecord,
  type CharacterRecord,
  type GalleryItem,
  type HairMode,
  type HeadHairRecord,
  type SceneRecord,
} from './records';
import type { AccessorySlot, CharacterSetup } from '../stage/records';

export const MANIFEST_PATH = '/library/manifest.json';
export const MANIFEST_FORMAT = 'wobblet-bundled-library';

type Entry = Record<string, unknown>;

export interface LibraryManifest {
  format: string;
  version: number;
  generatedAt?: string;
  characters: Entry[];
  accessories: Entry[];
  headHair: Entry[];
  backgrounds: Entry[];
  covers: Entry[];
  scenes: Entry[];
  accessoryTemplates: unknown[];
}

export function emptyManifest(): LibraryManifest {
  return { format: MANIFEST_FORMAT, version: 1, characters: [], accessories: [], headHair: [], backgrounds: [], covers: [], scenes: [], accessoryTemplates: [] };
}

type Warn = (message: string, error?: unknown) => void;

const listOf = (value: unknown): Entry[] => (Array.isArray(value) ? (value as Entry[]) : []);

/** Fetches and checks the manifest; every failure yields the empty one. */
export async function fetchManifest(warn: Warn): Promise<LibraryManifest> {
  let data: unknown;
  try {
    const response = await fetch(assetUrl(MANIFEST_PATH), { cache: 'no-store' });
    if (!response.ok) return emptyManifest();
    data = JSON.parse(await response.text());
  } catch (error) {
    warn('Could not read Wobblet bundled library manifest.', error);
    return emptyManifest();
  }
  if (!isPlainObject(data) || data.format !== MANIFEST_FORMAT || data.version !== 1) {
    warn('Ignoring unsupported Wobblet bundled library manifest.');
    return emptyManifest();
  }
  return {
    format: MANIFEST_FORMAT,
    version: 1,
    generatedAt: typeof data.generatedAt === 'string' ? data.generatedAt : undefined,
    characters: listOf(data.characters),
    accessories: listOf(data.accessories),
    headHair: listOf(data.headHair),
    backgrounds: listOf(data.backgrounds),
    covers: listOf(data.covers),
    scenes: listOf(data.scenes),
    accessoryTemplates: Array.isArray(data.accessoryTemplates) ? data.accessoryTemplates : [],
  };
}

const text = (value: unknown): string | undefined => (typeof value === 'string' && value !== '' ? value : undefined);

/** The last path segment, URL-decoded when possible; "asset.bin" when empty. */
export function fileNameOf(path: string): string {
  const last = path.split('/').pop() ?? '';
  let name = last;
  try {
    name = decodeURIComponent(last);
  } catch {
    /* keep it as it is */
  }
  return name || 'asset.bin';
}

function entryText(entry: unknown, member: string): string {
  if (!isPlainObject(entry) || typeof entry[member] !== 'string' || entry[member] === '') throw new Error(`The entry has no ${member}.`);
  return entry[member] as string;
}

/** Each entry turned into an item, skipping (with a warning) those that fail. */
async function eachEntry<T>(entries: Entry[], build: (entry: Entry) => Promise<T>, warning: (entry: Entry) => string, warn: Warn): Promise<T[]> {
  const items = await Promise.all(
    entries.map(async (entry) => {
      try {
        return await build(entry);
      } catch (error) {
        warn(warning(entry), error);
        return null;
      }
    }),
  );
  return items.filter((i): i is Awaited<T> => i !== null) as T[];
}

const fileOf = (entry: unknown): string => (isPlainObject(entry) && typeof entry.file === 'string' ? entry.file : '');

export function builtInCharacters(manifest: LibraryManifest, warn: Warn): Promise<CharacterRecord[]> {
  return eachEntry(
    manifest.characters,
    async (entry) => {
      const file = entryText(entry, 'file');
      const [model, thumbnail] = await Promise.all([fetchBuiltIn(file, text(entry.type) ?? GLB_TYPE), fetchPreview(text(entry.preview))]);
      const record: CharacterRecord = {
        id: entryText(entry, 'id'),
        name: entryText(entry, 'name'),
        modelName: fileNameOf(file),
        modelType: text(entry.type) ?? (model.type || GLB_TYPE),
        modelBlob: model,
        savedAt: 0,
        bundled: true,
      };
      if (thumbnail) record.thumbnailBlob = thumbnail;
      const folder = text(entry.folder);
      if (folder) record.folder = folder;
      return record;
    },
    (entry) => `Skipping unreadable bundled character ${fileOf(entry)}`,
    warn,
  );
}

const SLOTS = new Set(['top', 'eyes', 'mouthNeck']);

export function builtInAccessories(manifest: LibraryManifest, warn: Warn): Promise<AccessoryRecord[]> {
  return eachEntry(
    manifest.accessories,
    async (entry) => {
      const file = entryText(entry, 'file');
      const [model, thumbnail] = await Promise.all([fetchBuiltIn(file, text(entry.type) ?? GLB_TYPE), fetchPreview(text(entry.preview))]);
      const record: AccessoryRecord = {
        id: entryText(entry, 'id'),
        name: entryText(entry, 'name'),
        modelName: fileNameOf(file),
        modelType: text(entry.type) ?? (model.type || GLB_TYPE),
        modelBlob: model,
        slot: (SLOTS.has(entry.slot as string) ? entry.slot : 'top') as AccessorySlot,
        colorAdjustment: { hue: 0, saturation: 0 },
        savedAt: 0,
        bundled: true,
      };
      if (thumbnail) record.thumbnailBlob = thumbnail;
      return record;
    },
    (entry) => `Skipping unreadable bundled accessory ${fileOf(entry)}`,
    warn,
  );
}

export function builtInHeadHair(manifest: LibraryManifest, warn: Warn): Promise<HeadHairRecord[]> {
  return eachEntry(
    manifest.headHair,
    async (entry) => {
      const file = entryText(entry, 'file');
      const [model, thumbnail] = await Promise.all([fetchBuiltIn(file, text(entry.type) ?? GLB_TYPE), fetchPreview(text(entry.preview))]);
      const record: HeadHairRecord = {
        ...(entry as object),
        id: entryText(entry, 'id'),
        name: entryText(entry, 'name'),
        mode: (entry.mode === 'static' ? 'static' : 'dynamic') as HairMode,
        pairId: text(entry.pairId) ?? entryText(entry, 'id'),
        colorAdjustment: { hue: 0, saturation: 0 },
        modelName: fileNameOf(file),
        modelType: text(entry.type) ?? GLB_TYPE,
        modelBlob: model,
        savedAt: 0,
        bundled: true,
      };
      if (thumbnail) record.thumbnailBlob = thumbnail;
      return record;
    },
    (entry) => `Skipping unreadable bundled Head-Hair model ${fileOf(entry)}`,
    warn,
  );
}

export function builtInGallery(entries: Entry[], warn: Warn): Promise<GalleryItem[]> {
  return eachEntry(
    entries,
    async (entry) => {
      const file = entryText(entry, 'file');
      const blob = await fetchBuiltIn(file, text(entry.type));
      return {
        id: entryText(entry, 'id'),
        name: entryText(entry, 'name'),
        fileName: fileNameOf(file),
        fileType: text(entry.type) ?? (blob.type || 'application/octet-stream'),
        blob,
        savedAt: 0,
        bundled: true,
      };
    },
    (entry) => `Skipping unreadable bundled background ${fileOf(entry)}`,
    warn,
  );
}

/**
 * A path named by a scene description: absolute paths and addresses stay; a relative one is
 * resolved against the description's folder, each segment decoded and encoded again.
 */
export function resolveScenePath(descriptionPath: string, relative: unknown): string | undefined {
  if (typeof relative !== 'string' || relative === '') return undefined;
  if (relative.startsWith('/') || /^[a-z][a-z0-9+.-]*:/i.test(relative)) return relative;
  const folder = descriptionPath.slice(0, descriptionPath.lastIndexOf('/') + 1);
  const segments = relative.split('/').map((segment) => {
    try {
      return encodeURIComponent(decodeURIComponent(segment));
    } catch {
      return encodeURIComponent(segment);
    }
  });
  return folder + segments.join('/');
}

const SCENE_TEXT_MEMBERS = [
  'backgroundPreset',
  'backgroundMediaName',
  'backgroundMediaType',
  'backgroundLibraryId',
  'coverPreset',
  'coverImageName',
  'coverImageType',
  'coverLibraryId',
] as const;

export function builtInScenes(manifest: LibraryManifest, warn: Warn): Promise<SceneRecord[]> {
  return eachEntry(
    manifest.scenes,
    async (entry) => {
      const file = entryText(entry, 'file');
      const response = await fetch(assetUrl(file), { cache: 'no-store' });
      if (!response.ok) throw new Error(`Could not load bundled scene record ${file} (${response.status})`);
      const d = JSON.parse(await response.text()) as unknown;
      if (!isPlainObject(d) || !d.modelFile || !isPlainObject(d.setup)) throw new Error('Bundled scene record is missing modelFile or setup.');
      const modelPath = resolveScenePath(file, d.modelFile);
      if (!modelPath) throw new Error('Bundled scene model path is missing.');
      const modelType = text(d.modelType) ?? GLB_TYPE;
      const optionalMedia = async (member: string, type: string | undefined, message: (path: string) => string): Promise<Blob | undefined> => {
        const path = resolveScenePath(file, d[member]);
        if (!path) return undefined;
        try {
          return await fetchBuiltIn(path, type);
        } catch (error) {
          warn(message(path), error);
          return undefined;
        }
      };
      const [model, thumbnail, background, cover] = await Promise.all([
        fetchBuiltIn(modelPath, modelType),
        fetchPreview(text(entry.preview) ?? resolveScenePath(file, d.thumbnailFile)),
        optionalMedia('backgroundMediaFile', text(d.backgroundMediaType) ?? 'application/octet-stream', (p) => `Bundled scene background is unavailable: ${p}`),
        optionalMedia('coverImageFile', text(d.coverImageType) ?? 'image/png', (p) => `Bundled scene cover is unavailable: ${p}`),
      ]);
      const record: SceneRecord = {
        id: entryText(entry, 'id'),
        name: text(entry.name) ?? text(d.name) ?? 'Built-in scene',
        modelName: text(d.modelName) ?? String(d.modelFile),
        modelType,
        modelBlob: model,
        sceneKind: text(entry.sceneKind) ?? text(d.sceneKind) ?? 'preset',
        setup: d.setup as CharacterSetup,
        savedAt: 0,
        bundled: true,
      };
      for (const member of SCENE_TEXT_MEMBERS) {
        const value = text(d[member]);
        if (value !== undefined) record[member] = value;
      }
      if (thumbnail) record.thumbnailBlob = thumbnail;
      if (background) record.backgroundMediaBlob = background;
      if (cover) record.coverImageBlob = cover;
      return record;
    },
    (entry) => `Skipping unreadable bundled scene ${fileOf(entry)}`,
    warn,
  );
}
