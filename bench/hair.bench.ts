// Hair simulation update speed: five chains of 128 joints (one simulation each, the cap) on a
// moving carrier, at dt 1/60 (2 sub-steps) and 0.05 (6 sub-steps). Target: ≤ 3 ms per update of
// all five at 1/60.
import { test } from 'vitest';
import { Bone, BufferGeometry, Float32BufferAttribute, Group, MeshStandardMaterial, Skeleton, SkinnedMesh, Uint16BufferAttribute, Vector3 } from 'three';
import { HairSimulation } from '../character/hairSim';

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/** A strand of `n` hair bones with a little skinned triangle on each. */
function strand(n: number): Group {
  const model = new Group();
  const bones: Bone[] = [];
  for (let i = 0; i < n; i++) {
    const b = new Bone();
    b.name = i === 0 ? 'Hair' : `Hair.${String(i).padStart(3, '0')}`;
    b.position.set(0.002, i === 0 ? 1 : 0.004, 0.001);
    (bones[i - 1] ?? model).add(b);
    bones.push(b);
  }
  model.updateMatrixWorld(true);
  const pos: number[] = [];
  const idx: number[] = [];
  const w: number[] = [];
  bones.forEach((b, i) => {
    const p = b.getWorldPosition(new Vector3());
    for (const d of [0, 0.001, 0.002]) {
      pos.push(p.x + d, p.y, p.z + d / 2);
      idx.push(i, 0, 0, 0);
      w.push(1, 0, 0, 0);
    }
  });
  const g = new BufferGeometry();
  g.setAttribute('position', new Float32BufferAttribute(pos, 3));
  g.setAttribute('skinIndex', new Uint16BufferAttribute(idx, 4));
  g.setAttribute('skinWeight', new Float32BufferAttribute(w, 4));
  const mesh = new SkinnedMesh(g, new MeshStandardMaterial());
  model.add(mesh);
  model.updateMatrixWorld(true);
  mesh.bind(new Skeleton(bones), mesh.matrixWorld);
  return model;
}

test('simulation update, 5 chains × 128 joints', () => {
  const scene = new Group();
  const carrier = new Group();
  scene.add(carrier);
  const sims = Array.from({ length: 5 }, (_, i) => {
    const model = strand(128);
    model.position.x = i * 0.1;
    carrier.add(model);
    scene.updateMatrixWorld(true);
    const sim = new HairSimulation({ model, previewParent: scene });
    sim.configureAsHeadHair();
    return sim;
  });
  console.log(`joints per simulation: ${sims.map((s) => s.jointCount).join(', ')}`);
  for (const [dt, steps] of [[1 / 60, 2], [0.05, 6]] as const) {
    const times: number[] = [];
    for (let frame = 0; frame < 400; frame++) {
      carrier.rotation.y = Math.sin(frame / 15) * 0.5;
      carrier.position.x = Math.sin(frame / 9) * 0.05;
      const t0 = performance.now();
      for (const sim of sims) {
        sim.restorePose();
        sim.update(dt);
      }
      if (frame >= 50) times.push(performance.now() - t0);
    }
    const ms = median(times);
    const label = dt === 0.05 ? '0.05' : '1/60';
    console.log(`hair update at dt ${label} (${steps} sub-steps), 5 × 128 joints: ${ms.toFixed(3)} ms (median of ${times.length}; target ≤ 3 ms at 1/60)`);
    console.log(`hair update at dt ${label}: ${((ms * 1000) / (5 * 128 * steps)).toFixed(3)} µs per joint sub-step`);
  }
});
