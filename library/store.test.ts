import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { IDBFactory } from 'fake-indexeddb';
import { fetchLibraryItem, sourceOf } from './builtin';
import { hasContainerMagic } from './container';
import {
  CachedList,
  LibraryStore,
  computeDynamicElements,
  normalizeHairPhysics,
  sortByName,
  type AccessoryRecord,
  type CharacterRecord,
  type HeadHairRecord,
  type SceneRecord,
} from './store';
import { MemoryFs } from './testing/memoryFs';
import { PNG, glb, riggedModel, startAssetServer, type AssetServer } from './testing/assetServer';

let server: AssetServer;
beforeAll(async () => {
  server = await startAssetServer();
});
afterAll(() => server.close());

const bytes = async (blob: Blob | undefined) => (blob ? Array.from(new Uint8Array(await blob.arrayBuffer())) : undefined);
const blob = (data: Uint8Array, type = 'model/gltf-binary') => new Blob([data as Uint8Array<ArrayBuffer>], { type });

interface Harness {
  store: LibraryStore;
  fs: MemoryFs;
  warnings: string[];
}

type Backend = 'file' | 'database';

function harness(backend: Backend, fs = new MemoryFs(), db = new IDBFactory()): Harness {
  const warnings: string[] = [];
  const store = new LibraryStore({
    fs,
    indexedDB: () => db,
    hostAvailable: () => backend === 'file',
    logger: { warn: (m: unknown) => void warnings.push(String(m)) },
  });
  return { store, fs, warnings };
}

const character = (id: string, name: string, extra: Partial<CharacterRecord> = {}): CharacterRecord => ({
  id,
  name,
  savedAt: 100,
  modelName: `${name}.glb`,
  modelType: 'model/gltf-binary',
  modelBlob: blob(riggedModel(name)),
  thumbnailBlob: blob(PNG, 'image/png'),
  setup: { facePieceMode: 'cartoon', accessories: { activeAccessoryIds: { top: 'hat', eyes: null, mouthNeck: null }, fits: {}, colors: {} } },
  ...extra,
});

const accessory = (id: string, name: string, extra: Partial<AccessoryRecord> = {}): AccessoryRecord =>
  ({ id, name, savedAt: 1, modelName: 'a.glb', modelType: 'model/gltf-binary', modelBlob: blob(glb({ asset: { version: '2.0' } })), ...extra }) as AccessoryRecord;

const hair = (id: string, mode: 'dynamic' | 'static'): HeadHairRecord => ({
  id,
  name: 'Curl',
  savedAt: 1,
  modelName: 'curl.glb',
  modelType: 'model/gltf-binary',
  modelBlob: blob(riggedModel('curl')),
  mode,
  pairId: 'hair-pair',
  colorAdjustment: { hue: 10, saturation: 0 },
});

describe.each<Backend>(['file', 'database'])('library store on the %s back end', (backend) => {
  let h: Harness;
  beforeEach(() => {
    h = harness(backend);
  });

  it('keeps characters with payloads, setup and computed dynamic elements, merged with the built-in ones', async () => {
    await h.store.saveCharacter(character('c1', 'Zed'));
    await h.store.saveCharacter(character('c2', 'apple'));
    const list = await h.store.listCharacters();
    expect(list.map((c) => [c.id, c.name, !!c.bundled])).toEqual([
      ['c2', 'apple', false],
      ['bundled:character:banana-glb', 'Banana', true],
      ['bundled:character:pickle-glb', 'Pickle', true],
      ['c1', 'Zed', false],
    ]);
    const zed = list.find((c) => c.id === 'c1')!;
    expect(await bytes(zed.modelBlob)).toEqual(Array.from(riggedModel('Zed')));
    expect(await bytes(zed.thumbnailBlob)).toEqual(Array.from(PNG));
    expect(zed.setup).toEqual(character('c1', 'Zed').setup);
    expect(zed.dynamicElements).toEqual({ version: 1, boneCount: 2, animationCount: 1 });
    const banana = list.find((c) => c.id === 'bundled:character:banana-glb')!;
    expect([banana.modelName, banana.modelType, banana.savedAt, banana.dynamicElements?.boneCount]).toEqual(['banana.glb', 'model/gltf-binary', 0, 2]);
    expect(h.warnings).toContain('Skipping unreadable bundled character /library/characters/gone.glb');
    if (backend === 'file') {
      expect(hasContainerMagic(h.fs.files.get('WobbletLibrary/CharacterAssets/c1/model.bin')!)).toBe(true);
      expect(h.fs.files.get('WobbletLibrary/CharacterAssets/c1/model.bin')![4]).toBe(1);
      const record = h.fs.text('WobbletLibrary/CharacterAssets/c1/record.json');
      expect(record).toContain('\n  "name": "Zed"');
      expect(JSON.parse(record)).toMatchObject({ modelFile: 'model.bin', thumbnailFile: 'thumbnail.png' });
      expect(record).not.toMatch(/Blob/);
    }
  });

  it('stores a payload from a built-in asset by its source and reads it back', async () => {
    const model = await fetchLibraryItem('/library/characters/banana.glb', 'model/gltf-binary');
    await h.store.saveCharacter(character('copy', 'Banana copy', { modelBlob: model }));
    const copy = (await h.store.listCharacters()).find((c) => c.id === 'copy')!;
    expect(await bytes(copy.modelBlob)).toEqual(Array.from(riggedModel('banana')));
    expect(sourceOf(copy.modelBlob)).toBe('/library/characters/banana.glb');
    if (backend === 'file') {
      const record = JSON.parse(h.fs.text('WobbletLibrary/CharacterAssets/copy/record.json'));
      expect([record.modelFile, record.modelSource]).toEqual(['', '/library/characters/banana.glb']);
      expect(h.fs.files.has('WobbletLibrary/CharacterAssets/copy/model.bin')).toBe(false);
    }
  });

  it('skips a record whose source is not a library item or is not installed', async () => {
    for (const [id, source] of [
      ['dots', '/library/../secret.glb'],
      ['outside', '/other/x.glb'],
      ['missing', '/library/characters/not-here.glb'],
    ]) {
      const model = blob(riggedModel(id));
      const { rememberSource } = await import('./builtin');
      rememberSource(model, source);
      await h.store.saveCharacter(character(id, id, { modelBlob: model }));
    }
    const ids = (await h.store.listCharacters()).map((c) => c.id);
    expect(ids.filter((i) => !i.startsWith('bundled:'))).toEqual([]);
    const expected = backend === 'file' ? ['dots', 'outside', 'missing'].map((id) => `Skipping unreadable Wobblet character asset WobbletLibrary/CharacterAssets/${id}`) : Array(3).fill('Skipping a save whose library item is not installed here.');
    for (const w of expected) expect(h.warnings).toContain(w);
  });

  it('loads a scene without background media whose built-in source is missing', async () => {
    const background = blob(PNG, 'image/png');
    const { rememberSource } = await import('./builtin');
    rememberSource(background, '/library/backgrounds/virtual/removed.png');
    const scene: SceneRecord = {
      ...(character('s1', 'Stage') as unknown as SceneRecord),
      sceneKind: 'obs',
      setup: { backgroundColor: '#123456' },
      backgroundMediaBlob: background,
      backgroundMediaType: 'image/png',
      coverImageBlob: blob(PNG, 'image/png'),
    };
    await h.store.saveScene(scene);
    const [loaded] = await h.store.listScenes();
    expect([loaded.id, loaded.backgroundMediaBlob, await bytes(loaded.coverImageBlob)]).toEqual(['s1', undefined, Array.from(PNG)]);
    if (backend === 'file') {
      const record = JSON.parse(h.fs.text('WobbletLibrary/Characters/s1/record.json'));
      expect(record.backgroundMediaSource).toBe('/library/backgrounds/virtual/removed.png');
      expect('backgroundMediaFile' in record).toBe(false);
      expect(h.fs.files.has('WobbletLibrary/Characters/s1/background-media.bin')).toBe(false);
    }
  });

  it('normalises accessories on write and read, keeps hair by mode and galleries with the built-in ones', async () => {
    await h.store.saveAccessory(accessory('a1', 'Hat 10', { slot: 'bogus' as never, hairPhysics: { enabled: 'yes', stiffness: 3, roots: ['a', 'a', 5, 'b'] } as never }));
    await h.store.saveAccessory(accessory('a2', 'Hat 2', { slot: 'eyes', colorAdjustment: { hue: 5, saturation: 2, luminosity: 1 } }));
    const accessories = await h.store.listAccessories();
    expect(accessories.map((a) => [a.name, a.slot, a.colorAdjustment])).toEqual([
      ['Hat 2', 'eyes', { hue: 5, saturation: 2, luminosity: 1 }],
      ['Hat 10', 'top', { hue: 0, saturation: 0 }],
      ['Headphones', 'top', { hue: 0, saturation: 0 }],
    ]);
    expect(accessories[1].hairPhysics).toMatchObject({ enabled: false, stiffness: 1, roots: ['a', 'b'] });

    await h.store.saveHeadHair(hair('hair-d', 'dynamic'));
    await h.store.saveHeadHair(hair('hair-s', 'static'));
    const hairs = await h.store.listHeadHair();
    expect(hairs.map((x) => [x.id, x.mode, x.pairId, !!x.bundled])).toEqual([
      ['hair-d', 'dynamic', 'hair-pair', false],
      ['hair-s', 'static', 'hair-pair', false],
      ['bundled:head-hair:hair-crown-glb:dynamic', 'dynamic', 'bundled:head-hair:hair-crown-glb', true],
    ]);
    if (backend === 'file') expect(h.fs.files.has('WobbletLibrary/HeadHair/Static/hair-s/model.glb')).toBe(true);
    await h.store.removeHeadHair(hairs[1]);
    expect((await h.store.listHeadHair()).map((x) => x.id)).toEqual(['hair-d', 'bundled:head-hair:hair-crown-glb:dynamic']);

    await h.store.backgrounds.save({ id: 'g1', name: 'Attic', savedAt: 1, fileName: 'attic.png', fileType: 'image/png', blob: blob(PNG, 'image/png') });
    expect((await h.store.backgrounds.list()).map((g) => [g.name, g.fileName, g.fileType])).toEqual([
      ['Attic', 'attic.png', 'image/png'],
      ['Beach', 'beach.png', 'image/png'],
    ]);
    expect((await h.store.covers.list()).map((g) => g.id)).toEqual(['bundled:cover:beach-shop-png']);
    await h.store.backgrounds.remove('g1');
    await h.store.removeCharacter('never-saved');
    expect((await h.store.backgrounds.list()).map((g) => g.id)).toEqual(['bundled:background:beach-png']);
  });

  it('refuses built-in items and ids that are not one path segment', async () => {
    const bundledScene = { ...(character('bundled:scene:x', 'S') as unknown as SceneRecord), sceneKind: 'obs', setup: {} };
    const refusals: [string, () => Promise<unknown>, string][] = [
      ['remove character', () => h.store.removeCharacter('bundled:character:banana-glb'), 'Bundled characters are read-only.'],
      ['save scene', () => h.store.saveScene(bundledScene), 'Bundled scenes are read-only. Duplicate the scene before saving changes.'],
      ['save scene marked built-in', () => h.store.saveScene({ ...bundledScene, id: 'mine', bundled: true }), 'Bundled scenes are read-only. Duplicate the scene before saving changes.'],
      ['remove scene', () => h.store.removeScene('bundled:scene:x'), 'Bundled scenes are read-only.'],
      ['remove accessory', () => h.store.removeAccessory('bundled:accessory:headphones-glb:top'), 'Bundled accessories are read-only.'],
      ['save hair', () => h.store.saveHeadHair({ ...hair('hair-x', 'dynamic'), bundled: true }), 'Built-in hair is read-only.'],
      ['remove hair', () => h.store.removeHeadHair({ id: 'bundled:head-hair:hair-crown-glb:dynamic', mode: 'dynamic' }), 'Built-in hair is read-only.'],
      ['remove media', () => h.store.covers.remove('bundled:cover:beach-shop-png'), 'Bundled media is read-only.'],
      ['id with a slash', () => h.store.saveCharacter(character('a/b', 'x')), 'Not a valid library item id: a/b'],
      ['id ..', () => h.store.saveCharacter(character('..', 'x')), 'Not a valid library item id: ..'],
      ['empty id', () => h.store.saveAccessory(accessory('', 'x')), 'Not a valid library item id: '],
      ['backslash id removed', () => h.store.removeCharacter('..\\x'), 'Not a valid library item id: ..\\x'],
    ];
    for (const [what, call, message] of refusals) await expect(call(), what).rejects.toThrow(message);
    if (backend === 'file') expect(h.fs.events.filter((e) => e.op !== 'mkdir')).toEqual([]);
  });

  it('shares one accessory read between overlapping callers and drops a read overtaken by a save', async () => {
    await h.store.saveAccessory(accessory('a1', 'Cap'));
    const opens = countReads(h, backend);
    const [first, second] = await Promise.all([h.store.listAccessories(), h.store.listAccessories()]);
    expect(first).toEqual(second);
    expect(first).not.toBe(second);
    expect(opens()).toBe(1);
    await h.store.listAccessories();
    expect(opens()).toBe(1);

    // A read under way when a save invalidates still answers, but is not kept.
    const before = h.store.listAccessories();
    const saving = h.store.saveAccessory(accessory('a2', 'Visor'));
    expect((await before).length).toBeGreaterThanOrEqual(2);
    await saving;
    expect((await h.store.listAccessories()).map((a) => a.name)).toEqual(['Cap', 'Headphones', 'Visor']);
    // A failed save invalidates too.
    const reads = opens();
    await expect(h.store.saveAccessory(accessory('bad/id', 'x'))).rejects.toThrow();
    await h.store.listAccessories();
    expect(opens()).toBe(reads + 1);
  });
});

/** Counts fresh reads of the accessory list on the back end. */
function countReads(h: Harness, backend: Backend): () => number {
  if (backend === 'file') {
    let n = 0;
    const readDir = h.fs.readDir.bind(h.fs);
    h.fs.readDir = (path: string) => {
      if (path === 'WobbletLibrary/Accessories') n++;
      return readDir(path);
    };
    return () => n;
  }
  let n = 0;
  const original = IDBFactory.prototype.open;
  const store = h.store as unknown as { db: { factory: () => IDBFactory } };
  const factory = store.db.factory();
  factory.open = function (this: IDBFactory, ...args: Parameters<IDBFactory['open']>) {
    n++;
    return original.apply(this, args);
  };
  return () => n;
}

describe('file store', () => {
  const CA = 'WobbletLibrary/CharacterAssets';

  it('writes payloads first, then record.json, then removes files the record no longer names', async () => {
    for (let run = 0; run < 5; run++) {
      const h = harness('file');
      await h.store.saveCharacter(character('c', 'First'));
      const writes = h.fs.events.map((e) => `${e.op} ${e.path}`);
      const record = writes.indexOf(`write ${CA}/c/record.json`);
      expect(record).toBe(writes.length - 1);
      expect(writes.indexOf(`write ${CA}/c/model.bin`)).toBeLessThan(record);
      expect(writes.indexOf(`write ${CA}/c/thumbnail.png`)).toBeLessThan(record);

      h.fs.events.length = 0;
      await h.store.saveCharacter(character('c', 'Second', { modelBlob: await fetchLibraryItem('/library/characters/banana.glb', 'model/gltf-binary'), thumbnailBlob: undefined }));
      expect(h.fs.events.map((e) => `${e.op} ${e.path}`)).toEqual([`write ${CA}/c/record.json`, `remove ${CA}/c/model.bin`]);
      // The thumbnail that was not given again stays on disk, no longer named.
      expect(h.fs.files.has(`${CA}/c/thumbnail.png`)).toBe(true);
      expect('thumbnailFile' in JSON.parse(h.fs.text(`${CA}/c/record.json`))).toBe(false);

      h.fs.events.length = 0;
      await h.store.removeCharacter('c');
      expect(h.fs.events.map((e) => `${e.op} ${e.path}`)).toEqual([`remove ${CA}/c/record.json`, `remove ${CA}/c`]);
    }
  });

  it('runs operations on one item one after another', async () => {
    const h = harness('file');
    const saves = ['A', 'B', 'C', 'D'].map((name) => h.store.saveCharacter(character('same', name, { savedAt: name.charCodeAt(0) })));
    await Promise.all([...saves, h.store.removeCharacter('same'), h.store.saveCharacter(character('same', 'E'))]);
    expect((await h.store.listCharacters()).filter((c) => c.id === 'same').map((c) => c.name)).toEqual(['E']);
  });

  it('skips damaged items with their warning and path, ignores strays, and writes nothing while listing', async () => {
    const h = harness('file');
    await h.store.saveCharacter(character('good', 'Good'));
    await h.store.saveCharacter(character('flipped', 'Flipped'));
    await h.store.saveCharacter(character('plain', 'Plain'));
    await h.store.saveCharacter(character('typed', 'Typed'));
    const flipped = h.fs.files.get(`${CA}/flipped/model.bin`)!;
    flipped[40] ^= 1;
    h.fs.put(`${CA}/plain/model.bin`, riggedModel('plain')); // a model stored without the container
    const good = h.fs.text(`${CA}/good/record.json`);
    h.fs.put(`${CA}/truncated/record.json`, good.slice(0, 30));
    h.fs.put(`${CA}/notobject/record.json`, '[1,2]');
    h.fs.put(`${CA}/noname/record.json`, good.replace('"name": "Good"', '"name": 7'));
    h.fs.put(`${CA}/escape/record.json`, good.replace('"modelFile": "model.bin"', '"modelFile": "../good/model.bin"'));
    h.fs.put(`${CA}/otherthumb/record.json`, good.replace('"thumbnailFile": "thumbnail.png"', '"thumbnailFile": "record.json"'));
    h.fs.put(`${CA}/empty/model.bin`, riggedModel('x'));
    h.fs.put(`${CA}/typed/record.json`, h.fs.text(`${CA}/typed/record.json`).replace('"modelName": "Typed.glb"', '"modelName": 5').replace('"savedAt": 100', '"savedAt": "soon"'));
    h.fs.put(`${CA}/a-plain-file`, 'x');
    h.fs.put(`${CA}/good/.model.bin.tmp-123`, 'half');
    const before = h.fs.snapshot();

    // Read as the next start of the studio does (the store that saved them knows what it wrote).
    const later = harness('file', h.fs);
    const list = (await later.store.listCharacters()).filter((c) => !c.bundled);
    expect(list.map((c) => c.id).sort()).toEqual(['good', 'plain', 'typed']);
    expect(await bytes(list.find((c) => c.id === 'plain')!.modelBlob)).toEqual(Array.from(riggedModel('plain')));
    const typed = list.find((c) => c.id === 'typed')!;
    expect(['modelName' in typed, typed.savedAt]).toEqual([false, 0]);
    for (const id of ['flipped', 'truncated', 'notobject', 'noname', 'escape', 'otherthumb', 'empty']) {
      expect(later.warnings).toContain(`Skipping unreadable Wobblet character asset ${CA}/${id}`);
    }
    expect(h.fs.snapshot()).toBe(before);
  });

  it('reads an item again only when its record.json text changed', async () => {
    const h = harness('file');
    await h.store.saveCharacter(character('c', 'Kept'));
    await h.store.listCharacters();
    h.fs.reads.length = 0;
    await h.store.listCharacters();
    expect(h.fs.reads.filter((p) => p.startsWith(`${CA}/c/`))).toEqual([`${CA}/c/record.json`]);
    h.fs.put(`${CA}/c/record.json`, h.fs.text(`${CA}/c/record.json`).replace('Kept', 'Renamed'));
    h.fs.reads.length = 0;
    const list = await h.store.listCharacters();
    expect(h.fs.reads.filter((p) => p.startsWith(`${CA}/c/`)).sort()).toEqual([`${CA}/c/model.bin`, `${CA}/c/record.json`, `${CA}/c/thumbnail.png`]);
    expect(list.find((c) => c.id === 'c')!.name).toBe('Renamed');
  });

  it('writes a payload again only when it is another blob or its file went missing', async () => {
    const h = harness('file');
    const first = character('c', 'Same');
    await h.store.saveCharacter(first);
    const writes = () => h.fs.events.filter((e) => e.op === 'write').map((e) => e.path);
    const saveAs = async (extra: Partial<CharacterRecord>) => {
      h.fs.events.length = 0;
      await h.store.saveCharacter({ ...first, ...extra });
      return writes();
    };
    expect(await saveAs({ name: 'Renamed' })).toEqual([`${CA}/c/record.json`]);
    h.fs.files.delete(`${CA}/c/model.bin`); // gone behind the store's back
    expect(await saveAs({ name: 'Again' })).toEqual([`${CA}/c/model.bin`, `${CA}/c/record.json`]);
    const other = blob(riggedModel('Other'));
    expect(await saveAs({ modelBlob: other })).toEqual([`${CA}/c/model.bin`, `${CA}/c/record.json`]);
    // A failed write forgets what the file held, so the same blob is written again next time.
    h.fs.failWrites.set(`${CA}/c/model.bin`, 'Cannot write: No space left on device');
    await expect(saveAs({ modelBlob: first.modelBlob })).rejects.toThrow('No space left');
    h.fs.failWrites.clear();
    expect(await saveAs({ modelBlob: other })).toEqual([`${CA}/c/model.bin`, `${CA}/c/record.json`]);
    const [c] = (await h.store.listCharacters()).filter((x) => !x.bundled);
    expect(await bytes(c.modelBlob)).toEqual(Array.from(riggedModel('Other')));
  });

  it('skips the file calls whose answer it knows, and copes when its folders vanish behind its back', async () => {
    const h = harness('file');
    const first = character('c', 'Calls');
    await h.store.saveCharacter(first);
    const callsOf = async (op: () => Promise<unknown>) => {
      h.fs.calls.length = 0;
      await op();
      return h.fs.calls.filter((c) => !c.startsWith('readDir WobbletLibrary/') || c === `readDir ${CA}`).filter((c) => c.includes(CA));
    };
    const banana = await fetchLibraryItem('/library/characters/banana.glb', 'model/gltf-binary');
    const steps: [string, () => Promise<unknown>, string[]][] = [
      ['listing after the save reads the record only', () => h.store.listCharacters(), [`readDir ${CA}`, `readFile ${CA}/c/record.json`]],
      ['saving again makes no folder', () => h.store.saveCharacter({ ...first, name: 'Again' }), [`exists ${CA}/c/model.bin`, `exists ${CA}/c/thumbnail.png`, `writeFile ${CA}/c/record.json`]],
      ['a model from its built-in source removes the file once', () => h.store.saveCharacter({ ...first, modelBlob: banana }), [`exists ${CA}/c/thumbnail.png`, `writeFile ${CA}/c/record.json`, `exists ${CA}/c/model.bin`, `remove ${CA}/c/model.bin`]],
      ['and is not looked for again', () => h.store.saveCharacter({ ...first, name: 'Sourced', modelBlob: banana }), [`exists ${CA}/c/thumbnail.png`, `writeFile ${CA}/c/record.json`]],
    ];
    for (const [name, op, calls] of steps) expect([name, (await callsOf(op)).sort()]).toEqual([name, calls.sort()]);
    // The sourced model is read from its source when listed.
    const [listed] = (await h.store.listCharacters()).filter((c) => !c.bundled);
    expect([listed.name, await bytes(listed.modelBlob)]).toEqual(['Sourced', await bytes(banana)]);

    // The item's folder, then the whole kind's, removed by someone else.
    await h.fs.remove(`${CA}/c`, true);
    await h.store.saveCharacter({ ...first, name: 'Back' });
    expect(JSON.parse(h.fs.text(`${CA}/c/record.json`)).name).toBe('Back');
    expect(Array.from(h.fs.files.get(`${CA}/c/thumbnail.png`)!)).toEqual(await bytes(first.thumbnailBlob));
    await h.fs.remove(CA, true);
    expect((await h.store.listCharacters()).filter((c) => !c.bundled)).toEqual([]);
    await h.store.saveCharacter({ ...first, name: 'Again back' });
    expect((await harness('file', h.fs).store.listCharacters()).filter((c) => !c.bundled).map((c) => c.name)).toEqual(['Again back']);

    // A failed write leaves the file it was replacing: a later save that no longer names it removes it.
    h.fs.failWrites.set(`${CA}/c/model.bin`, 'Cannot write: No space left on device');
    await expect(h.store.saveCharacter({ ...first, modelBlob: blob(riggedModel('Other')) })).rejects.toThrow('No space left');
    h.fs.failWrites.clear();
    await h.store.saveCharacter({ ...first, modelBlob: banana });
    expect(h.fs.files.has(`${CA}/c/model.bin`)).toBe(false);
  });

  it('leaves no record naming a missing file when a payload write fails', async () => {
    const h = harness('file');
    await h.store.saveCharacter(character('c', 'Old'));
    h.fs.failWrites.set(`${CA}/c/model.bin`, 'Cannot write: No space left on device');
    await expect(h.store.saveCharacter(character('c', 'New'))).rejects.toThrow('No space left');
    const [c] = (await h.store.listCharacters()).filter((x) => !x.bundled);
    expect(c.name).toBe('Old');
  });
});

describe('built-in library', () => {
  it('reads the manifest once per run, shared by every list', async () => {
    const h = harness('database');
    const before = server.hits.get('/library/manifest.json') ?? 0;
    await Promise.all([h.store.listCharacters(), h.store.listAccessories(), h.store.listHeadHair(), h.store.backgrounds.list(), h.store.listScenes()]);
    await h.store.listCharacters();
    expect((server.hits.get('/library/manifest.json') ?? 0) - before).toBe(1);
  });

  it.each([
    ['version 2', { version: 2 }, 'Ignoring unsupported Wobblet bundled library manifest.'],
    ['another format', { format: 'other' }, 'Ignoring unsupported Wobblet bundled library manifest.'],
  ])('ignores a manifest with %s', async (_what, change, warning) => {
    const saved = { ...server.manifest };
    Object.assign(server.manifest, change);
    try {
      const h = harness('database');
      expect(await h.store.listCharacters()).toEqual([]);
      expect(await h.store.listAccessories()).toEqual([]);
      expect(h.warnings).toEqual([warning]);
    } finally {
      Object.assign(server.manifest, saved);
    }
  });
});

describe('records', () => {
  it('sorts names with numbers, case and accents, then the newer save first', () => {
    const list = [
      { name: 'Hat 10', savedAt: 1 },
      { name: 'hat 2', savedAt: 1 },
      { name: 'Émile', savedAt: 5 },
      { name: 'emile', savedAt: 9 },
      { name: 'Same', savedAt: 5 },
      { name: 'Same', savedAt: 9 },
      { name: 'Same' },
    ];
    expect(sortByName(list).map((i) => `${i.name}@${i.savedAt ?? '-'}`)).toEqual(['emile@9', 'Émile@5', 'hat 2@1', 'Hat 10@1', 'Same@9', 'Same@5', 'Same@-']);
  });

  it('counts non-core skin joints and animations from the JSON chunk only', () => {
    const json = { nodes: [{ name: 'Armature', children: [1] }, { name: 'mixamorig:Spine2', children: [2] }, { name: 'Ear_L' }, { name: 'Tail' }], skins: [{ joints: [1, 2] }, { joints: [2, 3] }], animations: [{}, {}] };
    const badChunk = glb(json);
    new DataView(badChunk.buffer).setUint32(16, 0x004e4942, true);
    const cases: [string, Uint8Array, [number, number]][] = [
      ['glTF binary', glb(json), [2, 2]],
      ['glTF JSON text', new TextEncoder().encode(JSON.stringify(json)), [2, 2]],
      ['core ancestors', riggedModel('x'), [2, 1]],
      ['first chunk not JSON', badChunk, [0, 0]],
      ['chunk longer than the file', glb(json).subarray(0, 30), [0, 0]],
      ['not a model', Uint8Array.of(1, 2, 3), [0, 0]],
    ];
    for (const [what, data, [boneCount, animationCount]] of cases) expect(computeDynamicElements(data), what).toEqual({ version: 1, boneCount, animationCount });
  });

  it('normalises hair physics', () => {
    expect(normalizeHairPhysics(null)).toEqual({
      enabled: false,
      roots: [],
      stiffness: 0.55,
      damping: 0.65,
      strength: 0.7,
      gravity: 0.12,
      colliderEnabled: true,
      colliderRadius: 0.28,
      colliderCenter: { x: 0, y: -0.18, z: 0 },
    });
    const many = Array.from({ length: 200 }, (_, i) => `b${i % 150}`);
    const n = normalizeHairPhysics({ enabled: true, roots: many, stiffness: -1, damping: Number.NaN, strength: 2, gravity: '0.5', colliderEnabled: 0, colliderRadius: Infinity, colliderCenter: { x: 5, y: -5, z: 0.5 } });
    expect(n).toMatchObject({ enabled: true, stiffness: 0, damping: 0.65, strength: 1, gravity: 0.12, colliderEnabled: true, colliderRadius: 0.28, colliderCenter: { x: 1, y: -1, z: 0.5 } });
    expect(n.roots).toHaveLength(128);
    expect(new Set(n.roots).size).toBe(128);
    expect(normalizeHairPhysics({ enabled: 'true', colliderEnabled: false })).toMatchObject({ enabled: false, colliderEnabled: false });
  });

  it('a cached list keeps no result from a read that an invalidation overtook', async () => {
    let n = 0;
    const gates: (() => void)[] = [];
    const list = new CachedList(async () => {
      const mine = ++n;
      await new Promise<void>((r) => gates.push(r));
      return [{ n: mine }];
    });
    const a = list.get();
    list.invalidate();
    const b = list.get();
    gates.forEach((g) => g());
    expect([await a, await b]).toEqual([[{ n: 1 }], [{ n: 2 }]]);
    gates.length = 0;
    expect(await list.get()).toEqual([{ n: 2 }]);
    expect(n).toBe(2);
  });
});

