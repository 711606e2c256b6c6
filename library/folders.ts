// Asset folders: a light layer over the library lists. Each shelf scope has its own folders (a name
// and a colour), and an item sits in at most one folder per scope; "Unsorted" holds the rest.
// Folders and assignments live in the settings store, never in the library records. Every write
// raises the window notification `wobblet-asset-folders`, so every shelf reads the store again.
// Built-in items are filed into folders named by the built-in library once; after that the user's
// changes stand.
import { ASSET_FOLDER_SELECTION_PREFIX, SETTINGS_KEYS, browserSessionStore, browserSettingsStore, type KeyValueStore } from '../app/settings';

export type ShelfScope = 'characters' | 'accessories' | 'head-hair-dynamic' | 'head-hair-static' | 'backgrounds' | 'covers' | 'obs-scenes';

export const SHELF_SCOPES: readonly ShelfScope[] = ['characters', 'accessories', 'head-hair-dynamic', 'head-hair-static', 'backgrounds', 'covers', 'obs-scenes'];

export interface AssetFolder {
  id: string;
  name: string;
  color: string;
}

export interface FolderStore {
  /** Scope → its folders, in stored order. */
  folders: Record<string, AssetFolder[]>;
  /** "{scope}:{item id}" → folder id. */
  assignments: Record<string, string>;
}

export const FOLDERS_EVENT = 'wobblet-asset-folders';
export const UNSORTED = 'unsorted';
export const FOLDER_NAME_MAX = 48;
export const FOLDER_COLORS = ['#a22b9e', '#ef694c', '#367fcf', '#299f82', '#dfa92d', '#6545c8', '#32c6b9', '#3757d6'] as const;
export const BUILT_IN_FOLDER_COLORS = ['#dfa92d', '#ef694c', '#a22b9e'] as const;
export const BUILT_IN_FOLDER_PREFIX = 'bundled-folder:';

const COLOR = /^#[0-9a-f]{6}$/i;
const DARK_TEXT_ON = new Set(['#dfa92d', '#32c6b9']);

/** The text colour of a chip in the given colour. */
export const chipTextColor = (color: string): string => (DARK_TEXT_ON.has(color.toLowerCase()) ? '#432c10' : '#ffffff');

/** The shelf scope of a hair item's mode. */
export const hairScope = (mode: unknown): ShelfScope => (mode === 'static' ? 'head-hair-static' : 'head-hair-dynamic');

/** A scope's label in accessible texts. */
export const scopeLabel = (scope: ShelfScope): string =>
  scope === 'head-hair-dynamic' ? 'Dynamic hair' : scope === 'head-hair-static' ? 'Static hair' : scope;

/** A folder name as stored: trimmed and cut to 48 characters. */
export const folderName = (name: string): string => name.trim().slice(0, FOLDER_NAME_MAX);

const assignmentKey = (scope: string, id: string) => `${scope}:${id}`;
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** The stored folder store read member by member; anything that is not one reads as empty. */
export function parseFolderStore(text: string | null): FolderStore {
  const empty: FolderStore = { folders: {}, assignments: {} };
  if (text === null) return empty;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return empty;
  }
  if (!isObject(value) || !isObject(value.folders) || !isObject(value.assignments)) return empty;
  const folders: Record<string, AssetFolder[]> = {};
  for (const [scope, list] of Object.entries(value.folders)) {
    if (!Array.isArray(list)) continue;
    const seen = new Set<string>();
    folders[scope] = list.flatMap((f): AssetFolder[] => {
      if (!isObject(f) || typeof f.id !== 'string' || !f.id || seen.has(f.id)) return [];
      seen.add(f.id);
      const name = typeof f.name === 'string' ? f.name.slice(0, FOLDER_NAME_MAX) : '';
      const color = typeof f.color === 'string' && COLOR.test(f.color) ? f.color : FOLDER_COLORS[0];
      return [{ id: f.id, name, color }];
    });
  }
  const assignments: Record<string, string> = {};
  for (const [key, folder] of Object.entries(value.assignments)) if (typeof folder === 'string') assignments[key] = folder;
  return { folders, assignments };
}

export interface FolderEnvironment {
  /** The persisted settings store. */
  store: KeyValueStore | null;
  /** The short-lived store, emptied when the program ends. */
  session: KeyValueStore | null;
  /** Tells every shelf that the store changed. */
  notify(): void;
}

/** A built-in item with its built-in folder name, if any. */
export interface BuiltInEntry {
  id: string;
  folder?: unknown;
}

export interface Folders {
  readFolders(): FolderStore;
  updateFolders(change: (store: FolderStore) => void): boolean;
  /** The scope's folders, in stored order. */
  foldersOf(scope: ShelfScope): AssetFolder[];
  /** The folder an item sits in (an existing one), or null for "Unsorted". */
  folderOf(scope: ShelfScope, itemId: string): string | null;
  /** The scope's effective selection: an existing folder's id, or "unsorted". */
  selectedFolder(scope: ShelfScope): string;
  selectFolder(scope: ShelfScope, folderId: string): void;
  /** Puts the item into a folder of the scope, or into "Unsorted" with null (or an unknown folder). */
  moveToFolder(scope: ShelfScope, itemId: string, folderId: string | null): boolean;
  fileIntoSelectedFolder(scope: ShelfScope, itemId: string): boolean;
  copyFolderAssignment(scope: ShelfScope, sourceId: string, copyId: string): boolean;
  renameFolder(scope: ShelfScope, folderId: string, name: string): boolean;
  recolorFolder(scope: ShelfScope, folderId: string, color: string): boolean;
  /** Removes the folder and its assignments (the items fall back to "Unsorted") and selects "Unsorted". */
  deleteFolder(scope: ShelfScope, folderId: string): boolean;
  fileBuiltInItems(scope: ShelfScope, entries: readonly BuiltInEntry[]): boolean;
}

export function createFolders(env: FolderEnvironment): Folders {
  const read = (key: string): string | null => {
    try {
      return env.store?.getItem(key) ?? null;
    } catch {
      return null;
    }
  };
  const write = (key: string, value: string): boolean => {
    if (!env.store) return false;
    try {
      env.store.setItem(key, value);
      return true;
    } catch {
      return false;
    }
  };

  const readFolders = () => parseFolderStore(read(SETTINGS_KEYS.assetFolders));

  const updateFolders = (change: (store: FolderStore) => void): boolean => {
    const current = readFolders();
    const copy: FolderStore = {
      folders: Object.fromEntries(Object.entries(current.folders).map(([scope, list]) => [scope, list.map((f) => ({ ...f }))])),
      assignments: { ...current.assignments },
    };
    change(copy);
    let text: string;
    try {
      text = JSON.stringify(copy);
    } catch {
      return false;
    }
    if (!write(SETTINGS_KEYS.assetFolders, text)) return false;
    env.notify();
    return true;
  };

  const foldersOf = (scope: ShelfScope) => readFolders().folders[scope] ?? [];
  const existsIn = (store: FolderStore, scope: string, folderId: string) => (store.folders[scope] ?? []).some((f) => f.id === folderId);

  const folderOf = (scope: ShelfScope, itemId: string): string | null => {
    const store = readFolders();
    const folder = store.assignments[assignmentKey(scope, itemId)];
    return folder !== undefined && existsIn(store, scope, folder) ? folder : null;
  };

  const selectionKey = (scope: ShelfScope) => ASSET_FOLDER_SELECTION_PREFIX + scope;
  const readSelection = (scope: ShelfScope): string | null => {
    try {
      return env.session?.getItem(selectionKey(scope)) ?? null;
    } catch {
      return null;
    }
  };
  const writeSelection = (scope: ShelfScope, value: string) => {
    try {
      env.session?.setItem(selectionKey(scope), value);
    } catch {
      // Not kept: the shelf shows it until the page goes.
    }
  };
  const selectedFolder = (scope: ShelfScope): string => {
    const stored = readSelection(scope);
    const effective = stored && stored !== 'all' && stored !== UNSORTED && existsIn(readFolders(), scope, stored) ? stored : UNSORTED;
    if (stored !== effective) writeSelection(scope, effective);
    return effective;
  };
  const selectFolder = (scope: ShelfScope, folderId: string) => {
    writeSelection(scope, folderId === UNSORTED || existsIn(readFolders(), scope, folderId) ? folderId : UNSORTED);
  };

  const moveToFolder = (scope: ShelfScope, itemId: string, folderId: string | null) =>
    updateFolders((store) => {
      const key = assignmentKey(scope, itemId);
      if (folderId !== null && existsIn(store, scope, folderId)) store.assignments[key] = folderId;
      else delete store.assignments[key];
    });

  const editFolder = (scope: ShelfScope, folderId: string, edit: (f: AssetFolder) => void) => {
    if (!existsIn(readFolders(), scope, folderId)) return false;
    return updateFolders((store) => {
      const folder = (store.folders[scope] ?? []).find((f) => f.id === folderId);
      if (folder) edit(folder);
    });
  };

  return {
    readFolders,
    updateFolders,
    foldersOf,
    folderOf,
    selectedFolder,
    selectFolder,
    moveToFolder,
    fileIntoSelectedFolder(scope, itemId) {
      const selected = selectedFolder(scope);
      return selected !== UNSORTED && moveToFolder(scope, itemId, selected);
    },
    copyFolderAssignment(scope, sourceId, copyId) {
      const folder = folderOf(scope, sourceId);
      return folder !== null && moveToFolder(scope, copyId, folder);
    },
    renameFolder(scope, folderId, name) {
      const next = folderName(name);
      return next !== '' && editFolder(scope, folderId, (f) => void (f.name = next));
    },
    recolorFolder(scope, folderId, color) {
      return COLOR.test(color) && editFolder(scope, folderId, (f) => void (f.color = color.toLowerCase()));
    },
    deleteFolder(scope, folderId) {
      const done = updateFolders((store) => {
        store.folders[scope] = (store.folders[scope] ?? []).filter((f) => f.id !== folderId);
        const prefix = `${scope}:`;
        for (const [key, folder] of Object.entries(store.assignments)) if (key.startsWith(prefix) && folder === folderId) delete store.assignments[key];
      });
      if (done) writeSelection(scope, UNSORTED);
      return done;
    },
    fileBuiltInItems(scope, entries) {
      let handled: string[];
      const text = read(SETTINGS_KEYS.bundledFolders);
      if (text === null) handled = [];
      else {
        try {
          const value: unknown = JSON.parse(text);
          if (!Array.isArray(value)) return false;
          handled = value.filter((k): k is string => typeof k === 'string');
        } catch {
          return false;
        }
      }
      const done = new Set(handled);
      const pending = entries
        .filter((e) => typeof e.folder === 'string' && e.folder.trim() !== '' && !done.has(assignmentKey(scope, e.id)))
        .sort((a, b) => (a.folder as string).localeCompare(b.folder as string, undefined, { sensitivity: 'base' }));
      if (!pending.length) return false;
      const wrote = updateFolders((store) => {
        const list = (store.folders[scope] ??= []);
        for (const entry of pending) {
          const name = folderName(entry.folder as string);
          const id = BUILT_IN_FOLDER_PREFIX + name.toLowerCase();
          const folderKey = assignmentKey(scope, id);
          if (!done.has(folderKey)) {
            if (!list.some((f) => f.id === id)) {
              const builtIn = list.filter((f) => f.id.startsWith(BUILT_IN_FOLDER_PREFIX)).length;
              list.push({ id, name, color: BUILT_IN_FOLDER_COLORS[builtIn % BUILT_IN_FOLDER_COLORS.length] });
            }
            done.add(folderKey);
          }
          const itemKey = assignmentKey(scope, entry.id);
          if (store.assignments[itemKey] === undefined && list.some((f) => f.id === id)) store.assignments[itemKey] = id;
          done.add(itemKey);
        }
      });
      if (wrote) write(SETTINGS_KEYS.bundledFolders, JSON.stringify([...done]));
      return wrote;
    },
  };
}

let pageFolders: Folders | null = null;

/** The page's folders: the browser's stores and the window notification. */
export function folders(): Folders {
  pageFolders ??= createFolders({
    store: browserSettingsStore(),
    session: browserSessionStore(),
    notify: () => {
      if (typeof window !== 'undefined') window.dispatchEvent(new Event(FOLDERS_EVENT));
    },
  });
  return pageFolders;
}

export const readFolders = () => folders().readFolders();
export const updateFolders = (change: (store: FolderStore) => void) => folders().updateFolders(change);
export const fileIntoSelectedFolder = (scope: ShelfScope, id: string) => folders().fileIntoSelectedFolder(scope, id);
export const copyFolderAssignment = (scope: ShelfScope, sourceId: string, copyId: string) => folders().copyFolderAssignment(scope, sourceId, copyId);
export const fileBuiltInItems = (scope: ShelfScope, entries: readonly BuiltInEntry[]) => folders().fileBuiltInItems(scope, entries);
