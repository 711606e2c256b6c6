// @vitest-environment jsdom
// Scene save, update, duplicate and delete over a real library store on an in-memory file system,
// the folders new and duplicated scenes are filed into, and loading scenes whose background or
// cover cannot be shown.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { Controller } from '../app/controller';
import { createHarness, type Harness } from '../character/testing/stageHarness';
import { characterExtension } from '../character/motion';
import { backgroundsExtension } from '../stage/backgrounds';
import { toGlb, unriggedModel } from '../character/testing/models';
import { SETTINGS_KEYS } from '../app/settings';
import { holdModel } from './characterActions';
import { folders } from './folders';
import { deleteScene, duplicateScene, installSceneLibrary, loadScene, reloadScenes, saveCurrentScene } from './scenes';
import { configureLibraryStore, listScenes, saveScene, type SceneRecord } from './store';
import { startAssetServer, type AssetServer } from './testing/assetServer';
import { MemoryFs } from './testing/memoryFs';

let server: AssetServer;
let model: Blob;
beforeAll(async () => {
  server = await startAssetServer();
  model = new Blob([new Uint8Array(await toGlb(unriggedModel()))], { type: 'model/gltf-binary' });
});
afterAll(() => server.close());

let h: Harness;
let controller: Controller;
let warnings: string[];
beforeEach(async () => {
  configureLibraryStore({ hostAvailable: () => true, fs: new MemoryFs(), logger: { warn() {} } });
  h = createHarness([characterExtension, backgroundsExtension]);
  warnings = [];
  controller = new Controller({ createStage: () => h.ops, store: null, logger: { warn() {}, error() {} } });
  controller.stage = h.ops;
  installSceneLibrary(controller, { log: { warn: (text: string) => warnings.push(text), error() {} } });
  await h.ops.loadModel(new File([model], 'Bear.glb', { type: 'model/gltf-binary' }));
  holdModel(controller, model, new Uint8Array(await model.arrayBuffer()));
  controller.update({ modelFileName: 'Bear.glb' });
});

const status = () => controller.getState().statusMessage;
const userScenes = async () => (await listScenes()).filter((s) => !s.bundled);

describe('scene library actions', () => {
  it('Save twice keeps one record; Duplicate then Save writes a second and leaves the first; Delete removes it', async () => {
    controller.update({ sceneName: '  Show  ', backgroundColor: '#123456' });
    expect(await controller.saveHandlers.scene()).toBe(true);
    expect(status()).toBe('Saved OBS scene “Show”');
    expect(await controller.saveHandlers.scene()).toBe(true);
    expect(status()).toBe('Updated OBS scene “Show”');
    const [first] = await userScenes();
    expect((await userScenes()).length).toBe(1);
    expect(first).toMatchObject({ name: 'Show', sceneKind: 'obs', modelName: 'Bear.glb', setup: { backgroundColor: '#123456' } });
    expect(controller.getState()).toMatchObject({ activeSceneId: first.id, editContext: 'scene' });

    expect(await duplicateScene(controller, first)).toBe(true);
    expect(status()).toBe('Duplicated “Show” — rename it, then press Save');
    expect(controller.getState()).toMatchObject({ activeSceneId: null, sceneName: 'Show copy' });
    expect((await userScenes()).length).toBe(1);
    await saveCurrentScene(controller);
    expect(status()).toBe('Saved OBS scene “Show copy”');
    const after = await userScenes();
    expect(after.map((s) => s.name).sort()).toEqual(['Show', 'Show copy']);
    expect(after.find((s) => s.id === first.id)!.savedAt).toBe(first.savedAt);

    expect(await deleteScene(controller, first.id)).toBe(true);
    expect(status()).toBe('Scene removed from library');
    expect((await userScenes()).map((s) => s.name)).toEqual(['Show copy']);
    expect(await deleteScene(controller, 'bundled:scene:x')).toBe(false);
    expect(status()).toBe('Built-in scenes are read-only. Duplicate one to make your own copy.');
  });

  it('without a model there is nothing to save', async () => {
    controller.update({ modelBytes: null });
    expect(await saveCurrentScene(controller)).toBe(false);
    expect(status()).toBe('Choose a character before saving the scene');
  });

  const text = (s: string, type: string) => new Blob([new TextEncoder().encode(s)], { type });
  const shown = { visible: true, transform: { x: 0.2, y: -0.4, z: 1, scale: 1.2 } };
  it.each([
    ['background bytes that are not a picture', { backgroundMediaName: 'bad.png', backgroundMediaType: 'image/png', backgroundMediaBlob: text('not a picture', 'image/png') }, { virtualBackground: 'media' }, 'background'],
    ['an empty background file', { backgroundMediaName: 'empty.png', backgroundMediaType: 'image/png', backgroundMediaBlob: new Blob([], { type: 'image/png' }) }, { virtualBackground: 'media' }, 'background'],
    ['background media missing altogether', {}, { virtualBackground: 'media' }, null],
    ['cover bytes that are not a picture', { coverImageName: 'c.png', coverImageType: 'image/png', coverImageBlob: text('nope', 'image/png') }, { coverImage: shown }, 'cover image'],
    ['a cover named but missing', {}, { coverImage: shown }, null],
  ] as const)('a scene with %s loads with that layer off', async (_name, media, setup, warned) => {
    const scene: SceneRecord = {
      id: 'mend',
      name: 'Mend',
      savedAt: 5,
      modelName: 'Bear.glb',
      modelType: 'model/gltf-binary',
      modelBlob: model,
      sceneKind: 'obs',
      ...media,
      setup: { backgroundColor: '#00ff00', ...setup },
    } as SceneRecord;
    await saveScene(scene);
    await reloadScenes(controller);
    expect(await loadScene(controller, (await userScenes())[0])).toBe(true);
    expect(status()).toBe('Loaded scene “Mend”');
    expect(controller.getState()).toMatchObject({ virtualBackground: 'none', coverVisible: false, backgroundColor: '#00ff00', activeSceneId: 'mend', sceneName: 'Mend' });
    expect(h.ops.getVirtualBackgroundMode()).toBe('none');
    expect(h.ops.hasCoverImage()).toBe(false);
    expect(warnings.filter((w) => w.includes('scene “Mend”')).map((w) => (w.includes('cover image') ? 'cover image' : 'background'))).toEqual(warned ? [warned] : []);
  });
});

describe('scenes on the shelf', () => {
  const shows = { id: 'f-shows', name: 'Shows', color: '#299f82' };
  const drafts = { id: 'f-drafts', name: 'Drafts', color: '#6545c8' };
  const folderOf = (id: string) => folders().folderOf('obs-scenes', id);
  beforeEach(() => {
    localStorage.clear();
    sessionStorage.clear();
    localStorage.setItem(SETTINGS_KEYS.assetFolders, JSON.stringify({ folders: { 'obs-scenes': [shows, drafts] }, assignments: {} }));
  });

  it('a new scene lands in the selected folder, an update stays where the user moved it, a saved duplicate joins its source', async () => {
    folders().selectFolder('obs-scenes', drafts.id);
    controller.update({ sceneName: 'Show' });
    await saveCurrentScene(controller);
    const [first] = await userScenes();
    expect(folderOf(first.id)).toBe(drafts.id);

    folders().moveToFolder('obs-scenes', first.id, shows.id);
    await saveCurrentScene(controller);
    expect(status()).toBe('Updated OBS scene “Show”');
    expect(folderOf(first.id)).toBe(shows.id);

    // The copy follows its source, not the selection; after that save the selection counts again.
    expect(await duplicateScene(controller, first)).toBe(true);
    await saveCurrentScene(controller);
    const copy = (await userScenes()).find((s) => s.name === 'Show copy')!;
    expect(folderOf(copy.id)).toBe(shows.id);
    controller.update({ activeSceneId: null, sceneName: 'Third' });
    await saveCurrentScene(controller);
    expect(folderOf((await userScenes()).find((s) => s.name === 'Third')!.id)).toBe(drafts.id);
  });

  it('saving over a built-in scene writes a new scene into the selected folder; with "Unsorted" selected it stays unsorted', async () => {
    folders().selectFolder('obs-scenes', shows.id);
    controller.update({ activeSceneId: 'bundled:scene:studio', sceneName: 'Studio' });
    await saveCurrentScene(controller);
    expect(status()).toBe('Saved OBS scene “Studio”');
    const [mine] = await userScenes();
    expect(mine.id).not.toBe('bundled:scene:studio');
    expect(folderOf(mine.id)).toBe(shows.id);

    folders().selectFolder('obs-scenes', 'unsorted');
    controller.update({ activeSceneId: null, sceneName: 'Loose' });
    await saveCurrentScene(controller);
    expect(folderOf((await userScenes()).find((s) => s.name === 'Loose')!.id)).toBeNull();
  });
});
