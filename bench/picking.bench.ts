// Pointer picking speed. In Node: a 50k-triangle skinned character, picked with a new pose before
// every pick (the stage's posed-vertex picker against the engine's own ray casting on the same
// model) and picked again with the pose unchanged. In Chromium: one pick on the opening bear (the
// shelf search figures are in shelves.bench.ts). Needs build/page for the Chromium part.
import { test } from 'vitest';
import * as THREE from 'three';
import { launchChromium } from '../e2e/support/browser';
import { startStaticServer } from '../e2e/support/server';
import { MeshPicker } from '../stage/meshPicker';

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/** A sphere of about 50k triangles skinned to a chain of 24 bones along y. */
function skinnedCharacter() {
  const geometry = new THREE.SphereGeometry(1, 160, 160);
  const position = geometry.getAttribute('position');
  const bones: THREE.Bone[] = [];
  for (let i = 0; i < 24; i++) {
    const bone = new THREE.Bone();
    bone.position.y = i === 0 ? -1 : 2 / 23;
    if (i > 0) bones[i - 1].add(bone);
    bones.push(bone);
  }
  const index: number[] = [];
  const weight: number[] = [];
  for (let v = 0; v < position.count; v++) {
    const f = ((position.getY(v) + 1) / 2) * 23;
    const a = Math.min(22, Math.floor(f));
    const w = f - a;
    index.push(a, a + 1, 0, 0);
    weight.push(1 - w, w, 0, 0);
  }
  geometry.setAttribute('skinIndex', new THREE.Uint16BufferAttribute(index, 4));
  geometry.setAttribute('skinWeight', new THREE.Float32BufferAttribute(weight, 4));
  const mesh = new THREE.SkinnedMesh(geometry, new THREE.MeshBasicMaterial());
  mesh.add(bones[0]);
  mesh.bind(new THREE.Skeleton(bones));
  const root = new THREE.Group();
  root.add(mesh);
  root.updateMatrixWorld(true);
  return { root, mesh, bones, triangles: (geometry.index!.count / 3) | 0 };
}

test('50k-triangle skinned character: posed-vertex picker against the engine', () => {
  const { root, mesh, bones, triangles } = skinnedCharacter();
  const picker = new MeshPicker();
  const raycaster = new THREE.Raycaster();
  let k = 0;
  const newPose = () => {
    k += 1;
    for (const b of bones) b.rotation.z = 0.02 * Math.sin(k + b.id);
    root.updateMatrixWorld(true);
  };
  const ray = () => raycaster.setFromCamera(new THREE.Vector2(0.01 * Math.sin(k), 0.01 * Math.cos(k)), camera);
  const camera = new THREE.PerspectiveCamera(36, 16 / 9, 0.01, 100);
  camera.position.set(0, 0, 5);
  camera.updateMatrixWorld(true);
  const runs = 15;
  const stock: number[] = [];
  const posed: number[] = [];
  const unchanged: number[] = [];
  for (let i = 0; i < runs; i++) {
    newPose();
    ray();
    let t = performance.now();
    raycaster.intersectObject(mesh, false);
    stock.push(performance.now() - t);
    newPose();
    ray();
    t = performance.now();
    picker.intersect(root, root, raycaster.ray);
    posed.push(performance.now() - t);
    ray();
    t = performance.now();
    picker.intersect(root, root, raycaster.ray);
    unchanged.push(performance.now() - t);
  }
  console.log(`skinned character triangles: ${triangles}`);
  console.log(`engine intersectObject, new pose each pick: ${median(stock).toFixed(2)} ms (median of ${runs})`);
  console.log(`posed-vertex pick, new pose each pick: ${median(posed).toFixed(2)} ms (median of ${runs}; ${(median(posed) / median(stock)).toFixed(2)} × the engine, target ≤ 0.5)`);
  console.log(`posed-vertex pick, pose unchanged: ${median(unchanged).toFixed(2)} ms (median of ${runs}; target ≤ 5 ms)`);
}, 300_000);

test('Chromium: opening bear pick', async () => {
  const server = await startStaticServer();
  const browser = await launchChromium();
  try {
    const context = await browser.newContext({ viewport: { width: 1366, height: 800 } });
    const page = await context.newPage();
    await page.goto(server.url);
    await page.waitForFunction(() => window.__wobblet?.context?.character.placeholder === false, undefined, { timeout: 60_000 });
    const bear = await page.evaluate(() => {
      const picking = window.__wobblet!.picking!;
      const out: number[] = [];
      for (let i = 0; i < 30; i++) {
        const t = performance.now();
        picking.pickNdc(0.02 * Math.sin(i), -0.2 + 0.02 * Math.cos(i));
        out.push(performance.now() - t);
      }
      return out;
    });
    console.log(`opening bear pick: ${median(bear).toFixed(2)} ms (median of ${bear.length})`);
    await context.close();
  } finally {
    await browser.close();
    await server.close();
  }
}, 300_000);
