// @vitest-environment jsdom
// The generated characters go onto the stage through the page's own loadModel, like a prepared
// rig import: normalised height, head binding, face markers and a valid Body/Head rig.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Box3 } from 'three';
import { describe, expect, it } from 'vitest';
import { characterInfo } from '../../character/events';
import { createHarness } from '../../character/testing/stageHarness';

const CONTENT = join(__dirname, '..', '..', 'build', 'content');
const FILES = ['/opening/opening-bear.glb', '/library/characters/banana.glb', '/library/characters/Bear-pink.glb', '/library/characters/pickle.glb'];

const file = (path: string) => {
  const bytes = readFileSync(join(CONTENT, path.slice(1)));
  return new File([bytes], path.slice(path.lastIndexOf('/') + 1), { type: 'model/gltf-binary' });
};

describe('generated characters through loadModel', () => {
  it.each(FILES)('%s loads in external-rig form with its three markers and a valid Body/Head rig', async (path) => {
    const h = createHarness();
    try {
      const result = await h.ops.loadModel(file(path), 'externalRig');
      expect(result.bindingValue).toBe('Head');
      const box = new Box3().setFromObject(h.context.character.root, true);
      expect(Math.abs(box.max.y - box.min.y - 2.25)).toBeLessThanOrEqual(2.25 * 0.00001);
      expect(characterInfo(h.context)?.hasFaceMarkers).toBe(true);
      for (const name of ['EyeL', 'EyeR', 'Mouth']) expect(h.context.character.root.getObjectByName(name), name).toBeDefined();
      expect(h.ops.setRigMode('twoBone')).toMatchObject({ valid: true, bodyBoneValue: 'Body', headBoneValue: 'Head', message: 'Rig ready: Body → Head.' });
    } finally {
      h.ops.dispose();
    }
  });

  it('the opening bear also loads as an ordinary file, as at start-up', async () => {
    const h = createHarness();
    try {
      const result = await h.ops.loadModel(file('/opening/opening-bear.glb'));
      expect(result.bindingValue).toBe('Head');
      expect(characterInfo(h.context)?.hasFaceMarkers).toBe(true);
    } finally {
      h.ops.dispose();
    }
  });
});
