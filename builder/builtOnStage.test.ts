// @vitest-environment jsdom
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Box3, Vector3 } from 'three';
import { describe, expect, it } from 'vitest';
import { exportRig, prepareRig } from '../character/rig';
import { installNodeShims } from '../character/testing/models';
import { createHarness } from '../character/testing/stageHarness';
import { PartLibrary } from './parts';
import { buildCharacterFile } from './bake';
import { mergeDesign } from './design';
import { BuilderMaterials } from './materials';

const CONTENT = join(__dirname, '..', 'build', 'content');
// Plain colours only (no clothes, fur or skin): nothing here needs a picture.
const services = {
  parts: new PartLibrary(async (path: string) => {
    const b = readFileSync(join(CONTENT, path));
    const copy = new ArrayBuffer(b.byteLength);
    new Uint8Array(copy).set(b);
    return copy;
  }),
  materials: new BuilderMaterials({
    createCanvas: () => {
      throw new Error('no pictures in this test');
    },
    fetchPicture: async () => {
      throw new Error('no pictures in this test');
    },
    decode: async () => {
      throw new Error('no pictures in this test');
    },
  }),
};

describe.skipIf(!existsSync(join(CONTENT, 'builder')))('a built character on the stage', () => {
  it.each([
    ['biped', { ears: 'wobbly' }, true],
    ['ball', { body: 'ball' }, true],
    ['oneshape', { body: 'oneshape' }, false],
  ])('%s goes through the rig set-up to a two-bone rig', async (_body, design, kept) => {
    installNodeShims();
    const out = await buildCharacterFile(mergeDesign({ top: 'none', bottom: 'none', ...design }), 'Built', services);
    const rig = await prepareRig(await out.file.arrayBuffer(), { headJoint: out.headJoint, bodyPivot: 0, blendWidth: 0.12 }, false);
    expect(Boolean(rig.analysis.preservedRig)).toBe(kept);
    expect(rig.analysis.hadSkeleton).toBe(kept);
    const prepared = new File([await (await exportRig(rig.root, rig.animations)).arrayBuffer()], 'Built-Wobblet.glb', { type: 'model/gltf-binary' });
    rig.dispose();
    const h = createHarness();
    const result = await h.ops.loadModel(prepared, 'externalRig');
    expect(result.animationNames).toEqual(['Ear twitch']);
    expect(h.ops.setRigMode('twoBone').message).toBe('Rig ready: Body → Head.');
    const root = h.context.character.root;
    root.updateMatrixWorld(true);
    const box = new Box3().setFromObject(root, true);
    const height = (box.max.y - box.min.y) / root.parent!.getWorldScale(new Vector3()).y;
    expect(Math.abs(height - 2.25)).toBeLessThanOrEqual(2.25 * 0.00001);
    h.ops.dispose();
  });
});
