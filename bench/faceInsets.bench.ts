// @vitest-environment jsdom
// Face insets on a rigged ~50k-triangle character: one fit pass (surface snapshot + three pieces),
// a skin-follow attachment, and the per-frame skin follow of the three pieces.
import { test } from 'vitest';
import { Group, Mesh, MeshStandardMaterial } from 'three';
import { exportRig, prepareRig } from '../character/rig';
import { figureGeometry, toGlb } from '../character/testing/models';
import { createFaceStage, glbFile } from '../face/testing/faceStage';

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

test('fit pass and skin follow on a rigged ~50k-triangle character', async () => {
  const scene = new Group();
  const mesh = new Mesh(figureGeometry(1.8, 64, 130), new MeshStandardMaterial());
  mesh.name = 'Dense';
  scene.add(mesh);
  const rig = await prepareRig(await toGlb(scene), {}, false);
  const prepared = await (await exportRig(rig.root, rig.animations)).arrayBuffer();
  rig.dispose();
  const stage = createFaceStage();
  await stage.ops.loadModel(await glbFile(prepared));
  const { insets } = stage.face;
  let triangles = 0;
  stage.context.character.root.traverse((n) => {
    const g = (n as Mesh).geometry;
    if (g) triangles += (g.index ? g.index.count : g.getAttribute('position').count) / 3;
  });
  console.log(`character: ${triangles} triangles, skinned`);

  const fits: number[] = [];
  for (let i = 0; i < 7; i++) {
    const t0 = performance.now();
    insets.fitPass();
    fits.push(performance.now() - t0);
  }
  const fitted = Object.values(insets.pieces).filter((p) => p.fit.on > 0).length;
  console.log(`fit pass (snapshot + three pieces): ${median(fits).toFixed(1)} ms (median of 7, target ≤ 60 ms; ${fitted} of 3 fitted)`);

  const attach: number[] = [];
  for (let i = 0; i < 7; i++) {
    const t0 = performance.now();
    insets.followSkin(true);
    attach.push((performance.now() - t0) / 3);
  }
  console.log(`skin-follow attachment: ${median(attach).toFixed(1)} ms per piece (median of 7, target ≤ 20 ms)`);

  const frames = 2000;
  insets.followSkin();
  const t0 = performance.now();
  for (let i = 0; i < frames; i++) insets.followSkin();
  const perFrame = (performance.now() - t0) / frames;
  console.log(`per-frame skin follow of three pieces: ${perFrame.toFixed(4)} ms (mean of ${frames}, target ≤ 0.05 ms)`);
  stage.ops.dispose();
}, 300_000);
