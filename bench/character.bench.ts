// @vitest-environment jsdom
// Import and auto-rig speed: prepare + export of a ~50k-triangle character (target ≤ 1 s), and
// loadModel of the prepared file onto a stage.
import { test } from 'vitest';
import { Group, Mesh, MeshStandardMaterial } from 'three';
import { exportRig, prepareRig } from '../character/rig';
import { figureGeometry, toGlb } from '../character/testing/models';
import { createHarness } from '../character/testing/stageHarness';

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

test('prepare + export rig and loadModel of a ~50k-triangle character', async () => {
  const scene = new Group();
  const mesh = new Mesh(figureGeometry(1.8, 64, 130), new MeshStandardMaterial());
  mesh.name = 'Dense';
  scene.add(mesh);
  const source = await toGlb(scene);
  const triangles = mesh.geometry.getAttribute('position').count / 3;
  console.log(`source model: ${triangles} triangles, ${(source.byteLength / 1e6).toFixed(2)} MB`);

  // CPU time beside wall time: on a shared machine the wall clock also counts other processes.
  const cpuMs = () => {
    const u = process.cpuUsage();
    return (u.user + u.system) / 1000;
  };
  const prepare: number[] = [];
  const exporting: number[] = [];
  const cpu: number[] = [];
  let prepared: ArrayBuffer | null = null;
  for (let i = 0; i < 5; i++) {
    const c0 = cpuMs();
    const t0 = performance.now();
    const rig = await prepareRig(source, {}, false);
    const t1 = performance.now();
    prepared = await (await exportRig(rig.root, rig.animations)).arrayBuffer();
    const t2 = performance.now();
    cpu.push(cpuMs() - c0);
    rig.dispose();
    prepare.push(t1 - t0);
    exporting.push(t2 - t1);
  }
  const total = prepare.map((p, i) => p + exporting[i]);
  console.log(`prepare rig: ${median(prepare).toFixed(1)} ms (median of 5)`);
  console.log(`export rig: ${median(exporting).toFixed(1)} ms (median of 5)`);
  console.log(`prepare + export rig: ${median(total).toFixed(1)} ms (median of 5, target ≤ 1000 ms)`);
  console.log(`prepare + export rig, CPU time: ${median(cpu).toFixed(1)} ms (median of 5)`);

  const h = createHarness();
  console.log(`machine load average while measuring: ${(await import('node:os')).loadavg()[0].toFixed(1)}`);
  const loads: number[] = [];
  const loadCpu: number[] = [];
  for (let i = 0; i < 5; i++) {
    const file = new File([prepared!], 'Dense-Wobblet.glb', { type: 'model/gltf-binary' });
    const c0 = cpuMs();
    const t0 = performance.now();
    await h.ops.loadModel(file, 'externalRig');
    loads.push(performance.now() - t0);
    loadCpu.push(cpuMs() - c0);
  }
  const plain = new File([source], 'Dense.glb', { type: 'model/gltf-binary' });
  const p0 = performance.now();
  await h.ops.loadModel(plain);
  const plainMs = performance.now() - p0;
  h.ops.dispose();
  console.log(`loadModel (prepared, external rig): ${median(loads).toFixed(1)} ms (median of 5)`);
  console.log(`loadModel (prepared, external rig), CPU time: ${median(loadCpu).toFixed(1)} ms (median of 5)`);
  console.log(`loadModel (unrigged source): ${plainMs.toFixed(1)} ms`);
});
