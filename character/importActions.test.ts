// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { Controller } from '../app/controller';
import { importCharacter, setCharacterSaver, type SavedCharacter } from './importActions';
import { createHarness } from './testing/stageHarness';
import { animatedModel, toGlb, twoBoneFigure, unriggedModel } from './testing/models';

async function setup() {
  const h = createHarness();
  const controller = new Controller({ createStage: () => h.ops, store: null, logger: { warn() {}, error() {} } });
  controller.stage = h.ops;
  return { h, controller };
}

const file = async (bytes: Promise<ArrayBuffer>, name: string) => new File([await bytes], name, { type: 'model/gltf-binary' });

describe('importing a character from the shell', () => {
  it.each([
    ['a still model', () => toGlb(unriggedModel()), 'Added Still.glb to the Character Library', 'Still.glb'],
    ['one loop', () => toGlb(twoBoneFigure({ animated: true }).scene, twoBoneFigure({ animated: true }).animations), 'Added Nod.glb · 1 animation loop playing', 'Nod.glb'],
    ['two loops', () => toGlb(animatedModel().scene, animatedModel().animations), 'Added Twitch.glb · 2 animation loops playing', 'Twitch.glb'],
  ])('%s: saved, reported, and the look reset', async (_, make, status, name) => {
    const { h, controller } = await setup();
    const saved: SavedCharacter[] = [];
    setCharacterSaver(controller, async (_c, character) => void saved.push(character));
    h.ops.setBackgroundColor('#123456', false);
    // A scene look the controller still remembers goes with the stage's.
    controller.update({ coverVisible: true, coverName: 'Shop', backgroundMediaName: 'beach.png', virtualBackground: 'media' });
    await importCharacter(controller, await file(make(), name), { mode: 'standard' });
    expect(controller.getState().statusMessage).toBe(status);
    expect(saved.map((c) => [c.name, c.type])).toEqual([[name.replace('.glb', ''), 'model/gltf-binary']]);
    expect(controller.getState()).toMatchObject({
      modelFileName: name,
      backgroundColor: '#000000',
      coverVisible: false,
      coverName: '',
      backgroundMediaName: '',
      virtualBackground: 'none',
    });
    expect(h.ops.exportCharacterSetup().backgroundColor).toBe('#000000');
    h.ops.dispose();
  });

  it('reports a failed save and a failed load without losing the character on the stage', async () => {
    const { h, controller } = await setup();
    setCharacterSaver(controller, async () => {
      throw new Error('disk full');
    });
    await importCharacter(controller, await file(toGlb(unriggedModel()), 'First.glb'), { mode: 'standard' });
    expect(controller.getState().statusMessage).toBe('Character imported, but could not be saved. Press Save to retry.');
    const root = h.context.character.root;
    const bad = new File([new Uint8Array([1, 2, 3, 4])], 'Bad.glb');
    expect(await importCharacter(controller, bad, { mode: 'standard' })).toBeNull();
    expect(controller.getState().statusMessage).toMatch(/^Could not load this GLB\/GLTF file · /);
    expect(h.context.character.root).toBe(root);
    expect(controller.getState().modelFileName).toBe('First.glb');
    h.ops.dispose();
  });

  it('a prepared file from the setup dialog arrives with the two-bone rig on', async () => {
    const { prepareRig, exportRig } = await import('./rig');
    const rig = await prepareRig(await toGlb(unriggedModel({ markers: true })), {}, false);
    const prepared = new File([await (await exportRig(rig.root, rig.animations)).arrayBuffer()], 'Hero-Wobblet.glb', { type: 'model/gltf-binary' });
    rig.dispose();
    const { h, controller } = await setup();
    await importCharacter(controller, prepared, { mode: 'externalRig', fromDialog: true });
    expect(controller.getState().twoBoneRig).toMatchObject({ mode: 'twoBone', valid: true, message: 'Rig ready: Body → Head.' });
    h.ops.dispose();
  });
});
