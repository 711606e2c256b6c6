import { describe, expect, it } from 'vitest';
import { ASSET_FOLDER_SELECTION_PREFIX, SETTINGS_KEYS, type KeyValueStore } from '../app/settings';
import { chipTextColor, createFolders, parseFolderStore, type FolderStore } from './folders';

function memory(entries: Record<string, string> = {}, failWrites = false) {
  const data = new Map(Object.entries(entries));
  const store: KeyValueStore = {
    getItem: (k) => data.get(k) ?? null,
    setItem: (k, v) => {
      if (failWrites) throw new Error('quota');
      data.set(k, v);
    },
  };
  return { data, store };
}

function setup(stored: Partial<FolderStore> | string | null = null, options: { failWrites?: boolean; handled?: string } = {}) {
  const entries: Record<string, string> = {};
  if (stored !== null) entries[SETTINGS_KEYS.assetFolders] = typeof stored === 'string' ? stored : JSON.stringify({ folders: {}, assignments: {}, ...stored });
  if (options.handled !== undefined) entries[SETTINGS_KEYS.bundledFolders] = options.handled;
  const persistent = memory(entries, options.failWrites);
  const session = memory();
  let notices = 0;
  const folders = createFolders({ store: persistent.store, session: session.store, notify: () => (notices += 1) });
  return { folders, persistent: persistent.data, session: session.data, notices: () => notices };
}

const snacks = { id: 'bundled-folder:snacks', name: 'Snacks', color: '#dfa92d' };
const red = { id: 'f-red', name: 'Red', color: '#ef694c' };

describe('folder store', () => {
  it.each([
    ['absent', null],
    ['not JSON', '{oops'],
    ['a list', '[1,2]'],
    ['folders as a list', JSON.stringify({ folders: [], assignments: {} })],
    ['no assignments', JSON.stringify({ folders: {} })],
    ['null', 'null'],
  ])('%s reads as empty', (_name, text) => {
    expect(parseFolderStore(text)).toEqual({ folders: {}, assignments: {} });
  });

  it('keeps well-formed folders and assignments, cutting names and dropping what cannot be a folder', () => {
    const text = JSON.stringify({
      folders: { characters: [snacks, { id: 7 }, { id: 'long', name: 'x'.repeat(60), color: 'red' }, snacks], accessories: 'nope' },
      assignments: { 'characters:a': 'bundled-folder:snacks', 'characters:b': 3 },
    });
    expect(parseFolderStore(text)).toEqual({
      folders: { characters: [snacks, { id: 'long', name: 'x'.repeat(48), color: '#a22b9e' }] },
      assignments: { 'characters:a': 'bundled-folder:snacks' },
    });
  });

  it('writes a changed copy and notifies; a failed write changes nothing and raises no notification', () => {
    const ok = setup({ folders: { characters: [snacks] } });
    expect(ok.folders.updateFolders((s) => void (s.assignments['characters:pickle'] = snacks.id))).toBe(true);
    expect(ok.notices()).toBe(1);
    expect(ok.folders.folderOf('characters', 'pickle')).toBe(snacks.id);

    const failing = setup({ folders: { characters: [snacks] } }, { failWrites: true });
    expect(failing.folders.updateFolders((s) => void (s.assignments['characters:pickle'] = snacks.id))).toBe(false);
    expect(failing.notices()).toBe(0);
    expect(failing.folders.folderOf('characters', 'pickle')).toBeNull();
  });

  it.each([
    ['missing', undefined, 'unsorted'],
    ['"all"', 'all', 'unsorted'],
    ['a deleted folder', 'gone', 'unsorted'],
    ['an existing folder', 'f-red', 'f-red'],
  ])('a stored selection of %s reads as %s and is written back', (_name, stored, expected) => {
    const { folders, session } = setup({ folders: { covers: [red] } });
    if (stored !== undefined) session.set(`${ASSET_FOLDER_SELECTION_PREFIX}covers`, stored);
    expect(folders.selectedFolder('covers')).toBe(expected);
    expect(session.get(`${ASSET_FOLDER_SELECTION_PREFIX}covers`)).toBe(expected);
  });

  it('moves, files new items and copies into existing folders of the same scope only', () => {
    const { folders } = setup({ folders: { characters: [snacks, red], accessories: [red] }, assignments: { 'characters:banana': snacks.id, 'characters:ghost': 'gone' } });
    expect(folders.folderOf('characters', 'ghost')).toBeNull();
    folders.moveToFolder('characters', 'pickle', red.id);
    expect(folders.folderOf('characters', 'pickle')).toBe(red.id);
    folders.moveToFolder('characters', 'pickle', 'no-such-folder');
    expect(folders.folderOf('characters', 'pickle')).toBeNull();

    expect(folders.fileIntoSelectedFolder('characters', 'new-1')).toBe(false);
    folders.selectFolder('characters', red.id);
    expect(folders.fileIntoSelectedFolder('characters', 'new-2')).toBe(true);
    expect(folders.folderOf('characters', 'new-2')).toBe(red.id);

    expect(folders.copyFolderAssignment('characters', 'banana', 'banana-copy')).toBe(true);
    expect(folders.folderOf('characters', 'banana-copy')).toBe(snacks.id);
    expect(folders.copyFolderAssignment('characters', 'unsorted-one', 'its-copy')).toBe(false);
    expect(folders.folderOf('accessories', 'banana')).toBeNull();
  });

  it('renames (trimmed, cut to 48, never blank), recolours, and deletes keeping the items', () => {
    const { folders, session } = setup({
      folders: { characters: [snacks, red], accessories: [snacks] },
      assignments: { 'characters:banana': snacks.id, 'characters:apple': red.id, 'accessories:hat': snacks.id },
    });
    folders.renameFolder('characters', snacks.id, `  ${'n'.repeat(60)}  `);
    expect(folders.foldersOf('characters')[0].name).toBe('n'.repeat(48));
    expect(folders.renameFolder('characters', snacks.id, '   ')).toBe(false);
    folders.recolorFolder('characters', red.id, '#32C6B9');
    expect(folders.foldersOf('characters')[1].color).toBe('#32c6b9');
    expect(folders.recolorFolder('characters', red.id, 'teal')).toBe(false);

    folders.selectFolder('characters', snacks.id);
    folders.deleteFolder('characters', snacks.id);
    expect(folders.foldersOf('characters').map((f) => f.id)).toEqual([red.id]);
    expect(folders.folderOf('characters', 'banana')).toBeNull();
    expect(folders.folderOf('characters', 'apple')).toBe(red.id);
    expect(folders.folderOf('accessories', 'hat')).toBe(snacks.id);
    expect(session.get(`${ASSET_FOLDER_SELECTION_PREFIX}characters`)).toBe('unsorted');
  });

  it.each([
    ['#dfa92d', '#432c10'],
    ['#32C6B9', '#432c10'],
    ['#a22b9e', '#ffffff'],
    ['#3757d6', '#ffffff'],
  ])('a chip on %s has text %s', (colour, text) => {
    expect(chipTextColor(colour)).toBe(text);
  });
});

describe('filing built-in items', () => {
  const fruit = [
    { id: 'bundled:character:banana-glb', folder: 'Snacks' },
    { id: 'bundled:character:bear-pink-glb' },
    { id: 'bundled:character:pickle-glb', folder: ' Snacks ' },
  ];

  it('creates each named folder once, files its items, and leaves the rest unsorted', () => {
    const { folders, persistent } = setup();
    expect(folders.fileBuiltInItems('characters', fruit)).toBe(true);
    expect(folders.foldersOf('characters')).toEqual([snacks]);
    expect(folders.folderOf('characters', 'bundled:character:banana-glb')).toBe(snacks.id);
    expect(folders.folderOf('characters', 'bundled:character:pickle-glb')).toBe(snacks.id);
    expect(folders.folderOf('characters', 'bundled:character:bear-pink-glb')).toBeNull();
    expect(JSON.parse(persistent.get(SETTINGS_KEYS.bundledFolders)!).sort()).toEqual([
      'characters:bundled-folder:snacks',
      'characters:bundled:character:banana-glb',
      'characters:bundled:character:pickle-glb',
    ]);
  });

  it('lets the user’s later changes stand: a move sticks and a deleted folder does not come back', () => {
    const { folders } = setup();
    folders.fileBuiltInItems('characters', fruit);
    folders.moveToFolder('characters', 'bundled:character:pickle-glb', null);
    expect(folders.fileBuiltInItems('characters', fruit)).toBe(false);
    expect(folders.folderOf('characters', 'bundled:character:pickle-glb')).toBeNull();

    folders.deleteFolder('characters', snacks.id);
    folders.fileBuiltInItems('characters', [...fruit, { id: 'bundled:character:carrot-glb', folder: 'snacks' }]);
    expect(folders.foldersOf('characters')).toEqual([]);
    expect(folders.folderOf('characters', 'bundled:character:banana-glb')).toBeNull();
    expect(folders.folderOf('characters', 'bundled:character:carrot-glb')).toBeNull();
  });

  it('colours built-in folders in turn, in order of their names ignoring case and accents', () => {
    const { folders } = setup({ folders: { covers: [red] } });
    folders.fileBuiltInItems('covers', [
      { id: 'd', folder: 'Zoo' },
      { id: 'c', folder: 'Ébène' },
      { id: 'b', folder: 'beach' },
      { id: 'a', folder: 'City' },
    ]);
    expect(folders.foldersOf('covers').map((f) => [f.name, f.color])).toEqual([
      ['Red', '#ef694c'],
      ['beach', '#dfa92d'],
      ['City', '#ef694c'],
      ['Ébène', '#a22b9e'],
      ['Zoo', '#dfa92d'],
    ]);
    expect(folders.folderOf('covers', 'c')).toBe('bundled-folder:ébène');
  });

  it.each([['{broken'], ['{"a":1}']])('does nothing at all when the handled list reads %s', (handled) => {
    const { folders, persistent, notices } = setup(null, { handled });
    expect(folders.fileBuiltInItems('characters', fruit)).toBe(false);
    expect(persistent.has(SETTINGS_KEYS.assetFolders)).toBe(false);
    expect(persistent.get(SETTINGS_KEYS.bundledFolders)).toBe(handled);
    expect(notices()).toBe(0);
  });

  it('keeps the handled list unchanged when the folder store cannot be written', () => {
    const { folders, persistent } = setup(null, { failWrites: true });
    expect(folders.fileBuiltInItems('characters', fruit)).toBe(false);
    expect(persistent.has(SETTINGS_KEYS.bundledFolders)).toBe(false);
  });
});
