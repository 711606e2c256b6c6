// @vitest-environment jsdom
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { Controller } from '../app/controller';
import { importCharacter } from '../character/importActions';
import { createHarness, type Harness } from '../character/testing/stageHarness';
import { toGlb, unriggedModel } from '../character/testing/models';
import { sourceOf } from './builtin';
import { currentPayload, deleteCharacter, duplicateCharacter, installCharacterLibrary, mergeSetups, reloadCharacters, saveCurrentCharacter, useCharacter } from './characterActions';
import { configureLibraryStore, listCharacters, saveCharacter, type CharacterRecord } from './store';
import { startAssetServer, type AssetServer } from './testing/assetServer';
import { MemoryFs } from './testing/memoryFs';

let server: AssetServer;
let model: Uint8Array;
beforeAll(async () => {
  server = await startAssetServer();
  // The built-in models here are placeholders: real ones for the stage to load.
  const { sealContainer } = await import('./container');
  model = new Uint8Array(await toGlb(unriggedModel()));
  server.assets.set('/library/characters/banana.glb', { type: 'application/octet-stream', body: await sealContainer(model) });
  server.assets.set('/library/characters/pickle.glb', { type: 'application/octet-stream', body: await sealContainer(model) });
});
afterAll(() => server.close());

let h: Harness;
let controller: Controller;
let fs: MemoryFs;
beforeEach(() => {
  // The file store over memory (jsdom's Blobs cannot go into a database the way a browser's do).
  fs = new MemoryFs();
  configureLibraryStore({ hostAvailable: () => true, fs, logger: { warn() {} } });
  h = createHarness();
  controller = new Controller({ createStage: () => h.ops, store: null, logger: { warn() {}, error() {} } });
  controller.stage = h.ops;
  installCharacterLibrary(controller);
});

const byName = async (name: string) => (await listCharacters()).find((c) => c.name === name)!;
const status = () => controller.getState().statusMessage;
const userItems = async () => (await listCharacters()).filter((c) => !c.bundled);

describe('character library actions', () => {
  it('an import is saved once: it becomes the active item, and Save then updates it', async () => {
    controller.update({ accessoryFits: { old: { position: { x: 1, y: 0, z: 0 }, rotation: { x: 0, y: 0, z: 0 }, scale: 1 } } });
    const file = new File([model as Uint8Array<ArrayBuffer>], 'Still.glb', { type: 'model/gltf-binary' });
    await importCharacter(controller, file, { mode: 'standard' });
    expect(status()).toBe('Added Still.glb to the Character Library');
    const [imported] = await userItems();
    expect(controller.getState()).toMatchObject({ activeCharacterId: imported.id, characterName: 'Still', editContext: 'character', accessoryFits: {} });
    expect(imported.setup?.accessories?.fits).toEqual({});

    controller.update({ characterName: '  Renamed  ' });
    fs.events.length = 0;
    expect(await controller.saveHandlers.character()).toBe(true);
    expect(status()).toBe('Updated character “Renamed”');
    // The model is handed over as the same blob each time, so the update does not write it again.
    expect(fs.events.some((e) => e.op === 'write' && e.path.endsWith('/model.bin'))).toBe(false);
    expect((await userItems()).map((c) => [c.id, c.name])).toEqual([[imported.id, 'Renamed']]);
    expect(controller.hasUnsavedChanges()).toBe(false);
    // Bytes that came without a payload get one blob, kept for the next save.
    controller.update({ modelBytes: new Uint8Array(model) });
    expect(currentPayload(controller)).toBe(currentPayload(controller));
  });

  it('a built character arrives in cartoon mode with its design and rig; editing it replaces the same record', async () => {
    const file = (name: string) => new File([model as Uint8Array<ArrayBuffer>], name, { type: 'model/gltf-binary' });
    const rig = { bodyPivot: 0, headJoint: 0.4, blendWidth: 0.12, rotation: { x: 0, y: 0, z: 0 }, position: { x: 0, y: 0, z: 0 } };
    const built = { name: 'Piggy', eyeStyle: 'anime', mouthStyle: 'kawaii', design: { body: 'ball', nose: 'pig' } };
    await importCharacter(controller, file('Piggy.glb'), { mode: 'externalRig', rigOptions: rig, built });
    const [first] = await userItems();
    expect(first).toMatchObject({ name: 'Piggy', builder: { design: { body: 'ball', nose: 'pig' }, rig: { bodyPivot: 0, headJoint: 0.4, blendWidth: 0.12 } } });
    expect(first.setup).toMatchObject({ facePieceMode: 'cartoon', cartoonEyeStyle: 'anime', cartoonMouthStyle: 'kawaii' });
    expect(status()).toBe('Added Piggy.glb to the Character Library');

    // Edited: the same id, the new design; an unknown id to replace makes a new record instead.
    await importCharacter(controller, file('Piggy.glb'), { mode: 'externalRig', rigOptions: rig, built: { ...built, name: 'Pig two', design: { body: 'ball', ears: 'fox' }, replaceId: first.id } });
    expect(status()).toBe('Updated “Pig two” in the Character Library');
    expect((await userItems()).map((c) => [c.id, c.name, (c.builder?.design as { ears?: string }).ears])).toEqual([[first.id, 'Pig two', 'fox']]);
    await importCharacter(controller, file('Other.glb'), { mode: 'externalRig', rigOptions: rig, built: { ...built, name: 'Other', replaceId: 'gone' } });
    expect((await userItems()).length).toBe(2);
  });

  it('a built-in character is saved as a user copy that keeps the built-in model by its source', async () => {
    await reloadCharacters(controller);
    await useCharacter(controller, await byName('Banana'));
    expect(status()).toBe('Using “Banana”');
    expect(controller.getState()).toMatchObject({ activeCharacterId: 'bundled:character:banana-glb', characterName: 'Banana', modelFileName: 'banana.glb' });
    await saveCurrentCharacter(controller);
    expect(status()).toBe('Saved character “Banana”');
    const [copy] = await userItems();
    expect(copy.id).not.toMatch(/^bundled:/);
    expect(controller.getState().activeCharacterId).toBe(copy.id);
    expect(sourceOf(copy.modelBlob)).toBe('/library/characters/banana.glb');
    // The source is kept, not the bytes.
    const record = JSON.parse(fs.text(`WobbletLibrary/CharacterAssets/${copy.id}/record.json`));
    expect([record.modelFile, record.modelSource]).toEqual(['', '/library/characters/banana.glb']);
    expect(fs.files.has(`WobbletLibrary/CharacterAssets/${copy.id}/model.bin`)).toBe(false);
  });

  it('remembers the worn items per character and saves them back unchanged', async () => {
    const fit = { position: { x: 0.1, y: 0.2, z: 0 }, rotation: { x: 0, y: 5, z: 0 }, scale: { x: 1, y: 1, z: 1 }, hairPhysics: { enabled: true, roots: ['Hair'], stiffness: 0.5, damping: 0.65, strength: 0.7, gravity: 0.12, colliderEnabled: true, colliderRadius: 0.28, colliderCenter: { x: 0, y: -0.18, z: 0 } } };
    const accessories = { activeAccessoryIds: { top: 'hat', eyes: null, mouthNeck: 'scarf' }, fits: { hat: fit }, colors: { hat: { hue: 20, saturation: 5, luminosity: 0 } } };
    const headHair = { activeId: 'hair-1', fits: { 'hair-1': fit }, colors: {} };
    const banana = await byName('Banana');
    await saveCharacter({ ...banana, id: 'dressed', name: 'Dressed', bundled: false, savedAt: 1, setup: { facePieceMode: 'cartoon', cartoonMouthStyle: 'funny', accessories, headHair } } as CharacterRecord);
    await reloadCharacters(controller);
    await useCharacter(controller, await byName('Dressed'));
    expect(controller.getState()).toMatchObject({ activeAccessoryIds: accessories.activeAccessoryIds, accessoryFits: { hat: fit }, activeHairId: 'hair-1', facePieceMode: 'cartoon', mouthStyle: 'sprite' });
    await saveCurrentCharacter(controller);
    expect(status()).toBe('Updated character “Dressed”');
    const saved = await byName('Dressed');
    expect([saved.setup?.accessories, saved.setup?.headHair]).toEqual([accessories, headHair]);
  });

  it('in the character context a used character gets a black, cover-less look; in a scene it keeps the scene', async () => {
    await reloadCharacters(controller);
    h.ops.setBackgroundColor('#336699', false);
    controller.update({ activeSceneId: 'scene-1', sceneName: 'Show' });
    await useCharacter(controller, await byName('Banana'));
    expect(h.ops.exportCharacterSetup().backgroundColor).toBe('#000000');
    expect(controller.getState()).toMatchObject({ backgroundColor: '#000000', coverVisible: false, activeSceneId: null, sceneName: '', editContext: 'character' });

    // A scene is being edited (set directly: scene saving is not part of this library yet).
    h.ops.setBackgroundColor('#336699', false);
    h.ops.setCharacterPosition('x', 0.4);
    h.ops.setCharacterRotation('y', 30);
    controller.update({ editContext: 'scene', activeSceneId: 'scene-1' });
    await useCharacter(controller, await byName('Pickle'));
    expect(status()).toBe('Replaced the scene character with “Pickle” and retained the scene layout');
    const setup = h.ops.exportCharacterSetup();
    expect(setup.backgroundColor).toBe('#336699');
    expect(setup.objectTransform?.position.x).toBeCloseTo(0.4);
    expect(controller.getState()).toMatchObject({ editContext: 'scene', activeSceneId: 'scene-1', activeCharacterId: 'bundled:character:pickle-glb' });
  });

  it('merges a character into a scene: the scene look and position, the character rotation', () => {
    const scene = { backgroundColor: '#123456', virtualBackground: 'media' as const, realTimeShadows: false as const, objectTransform: { position: { x: 1, y: 2, z: 3 }, rotation: { x: 0, y: 90, z: 0 }, scale: 2 } };
    const character = { backgroundColor: '#000000', objectTransform: { position: { x: 9, y: 9, z: 9 }, rotation: { x: 0, y: 15, z: 0 }, scale: 1 }, headHair: { activeId: 'h', fits: {}, colors: {} } };
    const merged = mergeSetups(character, scene);
    expect(merged).toMatchObject({ backgroundColor: '#123456', virtualBackground: 'media', backgroundTransform: { scale: 1, x: 0, y: 0 }, coverImage: { visible: false }, headHair: { activeId: 'h' } });
    expect(merged.objectTransform).toEqual({ position: { x: 1, y: 2, z: 3 }, rotation: { x: 0, y: 15, z: 0 }, scale: 2 });
    expect('lighting' in merged).toBe(false);
    expect(mergeSetups({}, {}).objectTransform).toBeUndefined();
  });

  it('duplicates, deletes user items only, and clears the active item it deletes', async () => {
    await reloadCharacters(controller);
    const banana = await byName('Banana');
    await duplicateCharacter(controller, banana, 'Banana 2');
    expect(status()).toBe('Duplicated character “Banana” as “Banana 2”');
    const copy = await byName('Banana 2');
    expect([copy.bundled, sourceOf(copy.modelBlob), controller.getState().characters.some((c) => c.name === 'Banana 2')]).toEqual([false, '/library/characters/banana.glb', true]);

    await deleteCharacter(controller, banana);
    expect(status()).toBe('Built-in characters are read-only. Duplicate one to make your own copy.');
    await useCharacter(controller, copy);
    await deleteCharacter(controller, { ...copy, backupFile: '../../etc/passwd' });
    expect(status()).toBe('Removed “Banana 2” from the Character Library');
    expect(controller.getState()).toMatchObject({ activeCharacterId: null, characterName: '' });
    expect(await userItems()).toEqual([]);
    expect(controller.getState().modelBytes).not.toBeNull();
  });

  it('reports what it cannot do', async () => {
    const empty = new Controller({ createStage: () => h.ops, store: null, logger: { warn() {}, error() {} } });
    empty.stage = h.ops;
    expect(await saveCurrentCharacter(empty)).toBe(false);
    expect(empty.getState().statusMessage).toBe('Import or choose a character first');
    await useCharacter(controller, { ...(await byName('Banana')), modelBlob: new Blob([Uint8Array.of(1, 2, 3)]) });
    expect(status()).toBe('Could not load this character');
  });
});
