// What each library kind stores: its folder and database store, its payloads with their fixed
// file names, and the members its record keeps (with their types, for reading stored data).
import type { LibraryKind } from './records';

/** One byte payload of a record. */
export interface PayloadSpec {
  /** Record member holding the bytes. */
  blob: string;
  /** record.json member naming the file. */
  fileMember: string;
  /** The only file name the member may name. */
  fileName: string;
  /** Member remembering a built-in source, when the payload may come from one. */
  sourceMember?: string;
  /** Member holding the media type, or the fixed type. */
  typeMember?: string;
  defaultType: string;
  /** The record cannot exist without it. */
  required?: boolean;
  /** Character models are sealed in the container on disk. */
  sealed?: boolean;
  /** A sourced payload writes its file member as "" (else leaves it out). */
  emptyWhenSourced?: boolean;
  /** Without bytes, an existing file is removed (else kept and no longer named). */
  removeWhenAbsent?: boolean;
}

export type MemberType = 'string' | 'number' | 'object' | 'boolean';

export interface KindSpec {
  kind: LibraryKind;
  /** Folder under the application-data folder. */
  folder: string;
  /** Database store. */
  store: string;
  payloads: PayloadSpec[];
  /** Stored members other than id, name, savedAt and the payloads. */
  members: Record<string, MemberType>;
  /** Warning for an unreadable folder, with its path. */
  warning(path: string): string;
}

const thumbnail: PayloadSpec = { blob: 'thumbnailBlob', fileMember: 'thumbnailFile', fileName: 'thumbnail.png', defaultType: 'image/png' };

const glbModel: PayloadSpec = {
  blob: 'modelBlob',
  fileMember: 'modelFile',
  fileName: 'model.glb',
  sourceMember: 'modelSource',
  typeMember: 'modelType',
  defaultType: 'model/gltf-binary',
  required: true,
  emptyWhenSourced: true,
  removeWhenAbsent: true,
};

const galleryMedia: PayloadSpec = {
  blob: 'blob',
  fileMember: 'dataFile',
  fileName: 'media.bin',
  sourceMember: 'source',
  typeMember: 'fileType',
  defaultType: 'application/octet-stream',
  required: true,
  emptyWhenSourced: true,
  removeWhenAbsent: true,
};

const LIBRARY = 'WobbletLibrary';

export const KINDS: Record<LibraryKind, KindSpec> = {
  character: {
    kind: 'character',
    folder: `${LIBRARY}/CharacterAssets`,
    store: 'character-assets',
    payloads: [{ ...glbModel, fileName: 'model.bin', sealed: true }, thumbnail],
    members: { modelName: 'string', modelType: 'string', setup: 'object', dynamicElements: 'object', builder: 'object', backupFile: 'string' },
    warning: (path) => `Skipping unreadable Wobblet character asset ${path}`,
  },
  scene: {
    kind: 'scene',
    folder: `${LIBRARY}/Characters`,
    store: 'characters',
    payloads: [
      { ...glbModel, fileName: 'model.bin' },
      {
        blob: 'backgroundMediaBlob',
        fileMember: 'backgroundMediaFile',
        fileName: 'background-media.bin',
        sourceMember: 'backgroundMediaSource',
        typeMember: 'backgroundMediaType',
        defaultType: 'application/octet-stream',
        removeWhenAbsent: true,
      },
      {
        blob: 'coverImageBlob',
        fileMember: 'coverImageFile',
        fileName: 'cover-image.png',
        sourceMember: 'coverImageSource',
        typeMember: 'coverImageType',
        defaultType: 'image/png',
        removeWhenAbsent: true,
      },
      thumbnail,
    ],
    members: {
      modelName: 'string',
      modelType: 'string',
      backgroundPreset: 'string',
      backgroundMediaName: 'string',
      backgroundMediaType: 'string',
      backgroundLibraryId: 'string',
      coverPreset: 'string',
      coverImageName: 'string',
      coverImageType: 'string',
      coverLibraryId: 'string',
      hotkey: 'string',
      obsSceneName: 'string',
      sceneKind: 'string',
      setup: 'object',
    },
    warning: (path) => `Skipping unreadable Wobblet character folder ${path}`,
  },
  accessory: {
    kind: 'accessory',
    folder: `${LIBRARY}/Accessories`,
    store: 'accessories',
    payloads: [glbModel, thumbnail],
    members: {
      modelName: 'string',
      modelType: 'string',
      dynamicElements: 'object',
      slot: 'string',
      hotkey: 'string',
      colorAdjustment: 'object',
      hairPhysics: 'object',
      dynamicMotion: 'string',
    },
    warning: (path) => `Skipping unreadable Wobblet accessory folder ${path}`,
  },
  'head-hair': {
    kind: 'head-hair',
    folder: `${LIBRARY}/HeadHair`,
    store: 'head-hair',
    payloads: [{ ...glbModel, typeMember: undefined }, thumbnail],
    members: { modelName: 'string', modelType: 'string', mode: 'string', pairId: 'string', colorAdjustment: 'object', hotkey: 'string' },
    warning: (path) => `Skipping unreadable Head-Hair record ${path}`,
  },
  background: {
    kind: 'background',
    folder: `${LIBRARY}/Backgrounds`,
    store: 'media-backgrounds',
    payloads: [galleryMedia],
    members: { fileName: 'string', fileType: 'string' },
    warning: (path) => `Skipping unreadable Wobblet gallery item ${path}`,
  },
  cover: {
    kind: 'cover',
    folder: `${LIBRARY}/Covers`,
    store: 'cover-images',
    payloads: [galleryMedia],
    members: { fileName: 'string', fileType: 'string' },
    warning: (path) => `Skipping unreadable Wobblet gallery item ${path}`,
  },
};

/** Head-hair folders by mode. */
export const HAIR_FOLDERS = { dynamic: 'Dynamic', static: 'Static' } as const;

export const ALL_STORES = Object.values(KINDS).map((k) => k.store);
/** Stores that also get a hotkey index. */
export const HOTKEY_STORES = new Set(['accessories', 'head-hair']);
