import { describe, expect, it } from 'vitest';
import { Box3, Float32BufferAttribute, Vector3 } from 'three';
import { preciseBox, vertexPositions } from './names';
import { twoBoneFigure } from './testing/models';

describe('posed vertex positions', () => {
  it.each([
    ['rest pose', false, false],
    ['turned and stretched bones', true, false],
    ['bones and a morph target', true, true],
  ])('match the engine vertex by vertex: %s', (_, posed, morphed) => {
    const { scene } = twoBoneFigure({ foreignRoot: true });
    const mesh = scene.getObjectByName('SkinnedFigure') as import('three').SkinnedMesh;
    if (posed) {
      scene.getObjectByName('Head')!.rotation.set(0.3, 0.8, -0.2);
      scene.getObjectByName('Body')!.scale.set(1.1, 0.9, 1.2);
      scene.getObjectByName('Hips')!.position.set(0.2, 0.1, -0.3);
    }
    if (morphed) {
      const count = mesh.geometry.getAttribute('position').count;
      const offsets = new Float32Array(count * 3).map((_, i) => (i % 3 === 1 ? 0.05 : 0.01));
      mesh.geometry.morphAttributes.position = [new Float32BufferAttribute(offsets, 3)];
      mesh.geometry.morphTargetsRelative = true;
      mesh.updateMorphTargets();
      mesh.morphTargetInfluences![0] = 0.7;
    }
    scene.position.set(1, 2, 3);
    scene.updateMatrixWorld(true);
    const ours = vertexPositions(mesh);
    const v = new Vector3();
    let worst = 0;
    for (let i = 0; i < ours.length / 3; i++) {
      mesh.getVertexPosition(i, v);
      worst = Math.max(worst, Math.abs(v.x - ours[i * 3]), Math.abs(v.y - ours[i * 3 + 1]), Math.abs(v.z - ours[i * 3 + 2]));
    }
    expect(worst).toBeLessThan(1e-5);
    const engine = new Box3().setFromObject(scene, true);
    const box = preciseBox(scene);
    expect(box.min.distanceTo(engine.min)).toBeLessThan(1e-5);
    expect(box.max.distanceTo(engine.max)).toBeLessThan(1e-5);
  });
});
