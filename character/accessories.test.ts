// @vitest-environment jsdom
// Accessories and hair on the stage, with the real generated library (build/page/library/).
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import { Box3, Euler, Matrix4, type Object3D, Quaternion, type SkinnedMesh, Vector3 } from 'three';
import type { AccessoryAttachment, FacePose, HeadHairMode } from '../stage/records';
import { openContainer } from '../library/container';
import { accessoriesOf, accessoryExtension } from './accessories';
import { characterInfo } from './events';
import { characterMotionOf, characterExtension } from './motion';
import type { HairSimulation } from './hairSim';
import { preciseBox, worldVertexPositions } from './names';
import { createHarness, type Harness } from './testing/stageHarness';
import { prefixedHumanoid, toGlb } from './testing/models';

const PAGE = join(__dirname, '..', 'build', 'page');
const served = (path: string) => join(PAGE, decodeURIComponent(path.slice(1)));
const opened = new Map<string, Uint8Array<ArrayBuffer>>();
/** A built-in file, opened from its container here (the test runner's crypto answers in another realm). */
const builtIn = (path: string) => new File([opened.get(path)!], decodeURIComponent(path.split('/').pop()!), { type: 'model/gltf-binary' });

interface Item {
  id: string;
  name: string;
  file: string;
  slot?: string;
  mode?: HeadHairMode;
}
let items: Item[] = [];

beforeAll(async () => {
  if (!existsSync(served('/library/manifest.json'))) throw new Error('build/page/library is missing: run `make build` first');
  const m = JSON.parse(readFileSync(served('/library/manifest.json'), 'utf8'));
  items = [...m.accessories, ...m.headHair];
  for (const path of ['/opening/opening-bear.glb', ...items.map((i) => i.file)]) {
    opened.set(path, new Uint8Array(await openContainer(readFileSync(served(path)))));
  }
});

const attachmentOf = (item: Item): AccessoryAttachment => (item.slot === 'mouthNeck' ? 'body' : 'head');

async function wear(h: Harness, item: Item): Promise<void> {
  if (item.mode) await h.ops.loadHeadHair(item.id, builtIn(item.file), item.mode, true);
  else await h.ops.loadAccessory(item.id, builtIn(item.file), true, attachmentOf(item));
}

async function bear(): Promise<Harness> {
  const h = createHarness([characterExtension, accessoryExtension]);
  await h.ops.loadModel(builtIn('/opening/opening-bear.glb'));
  h.tick(2);
  return h;
}

const pose = (yaw: number): FacePose => ({ yaw, pitch: 0, roll: 0, trackingX: 0, trackingY: 0, faceSize: 0.3, detected: true });
let poseClock = 1000;
function holdPose(h: Harness, yaw: number): void {
  for (let i = 0; i < 40; i++) {
    h.ops.setPose(pose(yaw), (poseClock += 33));
    h.tick(2, 1 / 60);
  }
}

/** World box of the character's vertices skinned mostly to the named bone. */
function boneBox(root: Object3D, bone: string): Box3 {
  root.updateMatrixWorld(true);
  const box = new Box3();
  root.traverse((n) => {
    const mesh = n as SkinnedMesh;
    if (!mesh.isSkinnedMesh) return;
    const j = mesh.skeleton.bones.findIndex((b) => b.name === bone);
    const idx = mesh.geometry.getAttribute('skinIndex');
    const w = mesh.geometry.getAttribute('skinWeight');
    const p = worldVertexPositions(mesh);
    for (let i = 0; i < idx.count; i++) {
      let share = 0;
      for (let k = 0; k < 4; k++) if (idx.getComponent(i, k) === j) share += w.getComponent(i, k);
      if (share > 0.5) box.expandByPoint(new Vector3(p[i * 3], p[i * 3 + 1], p[i * 3 + 2]));
    }
  });
  return box;
}

const maxDiff = (a: Matrix4, b: Matrix4) => Math.max(...a.elements.map((v, i) => Math.abs(v - b.elements[i])));

describe('fitting the built-in accessories and hair', () => {
  it('on the opening bear: head items overlap the head and sit centred on it, body items overlap the body', async () => {
    const h = await bear();
    const root = h.context.character.root;
    const head = boneBox(root, 'Head');
    const body = preciseBox(root);
    const headWidth = head.max.x - head.min.x;
    const rows: string[] = [];
    const failures: string[] = [];
    for (const item of items) {
      await wear(h, item);
      const wrapper = accessoriesOf(h.context)!.wrapperOf(item.id)!;
      const box = preciseBox(wrapper);
      const centre = box.getCenter(new Vector3());
      const target = attachmentOf(item) === 'head' ? head : body;
      const offset = Math.abs(centre.x - head.getCenter(new Vector3()).x);
      rows.push(`${item.name.padEnd(28)} ${item.mode ?? item.slot}: x offset ${(offset / headWidth).toFixed(3)} of the head width`);
      if (!box.intersectsBox(target)) failures.push(`${item.id} does not overlap the ${attachmentOf(item)}`);
      if (attachmentOf(item) === 'head' && offset > 0.1 * headWidth) failures.push(`${item.id} is off centre by ${offset}`);
      h.ops.setAccessoryVisible(item.id, false, false);
    }
    console.info(rows.join('\n'));
    expect(failures).toEqual([]);
    expect(rows).toHaveLength(29); // 19 accessories, 5 hair styles in two forms
  }, 120_000);

  it('on a third-party humanoid: every item lands where the source alignment puts it and rides on its bone', async () => {
    const h = createHarness([characterExtension, accessoryExtension]);
    const file = new File([await toGlb(prefixedHumanoid(1.75))], 'Humanoid.glb', { type: 'model/gltf-binary' });
    await h.ops.loadModel(file);
    const rig = characterMotionOf(h.context)!.rig;
    expect(h.ops.setRigMode('twoBone').valid).toBe(true);
    const bones = rig.twoBoneBones()!;
    // The loader drops the colon from node names: "rig:Head" arrives as "rigHead".
    expect([bones.body.name, bones.head.name]).toEqual(['rigSpine', 'rigHead']);
    h.tick(1);
    const A = characterInfo(h.context)!.accessorySourceAlignment;
    const p = new Vector3();
    const s = new Vector3();
    A.decompose(p, new Quaternion(), s);
    const expected = h.context.nodes.manualTransform.matrixWorld.clone().multiply(new Matrix4().compose(p, new Quaternion(), s));
    const acc = accessoriesOf(h.context)!;
    const offsets = new Map<string, Matrix4>();
    const bone = (item: Item) => (attachmentOf(item) === 'head' ? bones.head : bones.body);
    const failures: string[] = [];
    for (const item of items) {
      await wear(h, item);
      h.context.scene.updateMatrixWorld(true);
      const w = acc.wrapperOf(item.id)!;
      const d = maxDiff(w.matrixWorld, expected);
      if (d > 1e-5) failures.push(`${item.id} is ${d} away from its aligned place`);
      offsets.set(item.id, bone(item).matrixWorld.clone().invert().multiply(w.matrixWorld));
    }
    holdPose(h, (40 * Math.PI) / 180);
    h.context.scene.updateMatrixWorld(true);
    expect(bones.head.getWorldQuaternion(new Quaternion()).angleTo(new Quaternion())).toBeGreaterThan(0.3);
    for (const item of items) {
      const now = bone(item).matrixWorld.clone().invert().multiply(acc.wrapperOf(item.id)!.matrixWorld);
      const d = maxDiff(now, offsets.get(item.id)!);
      if (d > 1e-5) failures.push(`${item.id} slid ${d} against ${bone(item).name}`);
    }
    expect(failures).toEqual([]);
  }, 120_000);

  it('a hat moved and sized onto the humanoid head keeps that fit, stored with and without its space', async () => {
    const h = createHarness([characterExtension, accessoryExtension]);
    const file = new File([await toGlb(prefixedHumanoid(1.75))], 'Humanoid.glb', { type: 'model/gltf-binary' });
    await h.ops.loadModel(file);
    const hat = items.find((i) => i.name === 'Bandit Hat')!;
    await wear(h, hat);
    expect(h.ops.selectAccessory(hat.id)).toBe(true);
    const acc = accessoriesOf(h.context)!;
    const w = acc.wrapperOf(hat.id)!;
    const head = boneBox(h.context.character.root, 'rigHead');
    // Put it on the head: its bottom to the upper half of the head, then half its size.
    h.ops.setAccessoryScale('x', 0.5);
    expect(h.ops.getAccessoryTransform(hat.id)!.scale).toEqual({ x: 0.5, y: 0.5, z: 0.5 });
    h.context.scene.updateMatrixWorld(true);
    let box = preciseBox(w);
    const lift = head.getCenter(new Vector3()).y - box.min.y;
    const parentScale = w.parent!.getWorldScale(new Vector3()).y;
    h.ops.setAccessoryPosition('y', w.position.y + lift / parentScale);
    h.context.scene.updateMatrixWorld(true);
    box = preciseBox(w);
    expect(box.intersectsBox(head)).toBe(true);
    const fit = h.ops.getAccessoryTransform(hat.id)!;
    expect(fit.space).toBe('head-source-delta');
    const placed = w.matrixWorld.clone();

    // Reloading the character refits to the default; the stored fit brings it back.
    await h.ops.loadModel(new File([await toGlb(prefixedHumanoid(1.75))], 'Humanoid.glb', { type: 'model/gltf-binary' }));
    h.ops.setAccessoryVisible(hat.id, true, false);
    h.context.scene.updateMatrixWorld(true);
    expect(maxDiff(w.matrixWorld, placed)).toBeGreaterThan(1e-3);
    expect(h.ops.applyAccessoryTransform(hat.id, fit)).toBe(true);
    h.context.scene.updateMatrixWorld(true);
    expect(maxDiff(w.matrixWorld, placed)).toBeLessThan(1e-6);

    // The same fit written in the head frame's own space (no `space`) lands in the same place.
    const group = w.parent!;
    const inFrame = group.matrix.clone().multiply(w.matrix);
    const pos = new Vector3();
    const q = new Quaternion();
    const sc = new Vector3();
    inFrame.decompose(pos, q, sc);
    const e = new Euler().setFromQuaternion(q, 'XYZ');
    h.ops.resetAccessoryTransform(hat.id, false);
    const deg = 180 / Math.PI;
    h.ops.applyAccessoryTransform(hat.id, {
      position: { x: pos.x, y: pos.y, z: pos.z },
      rotation: { x: e.x * deg, y: e.y * deg, z: e.z * deg },
      scale: { x: sc.x, y: sc.y, z: sc.z },
    });
    h.context.scene.updateMatrixWorld(true);
    expect(maxDiff(w.matrixWorld, placed)).toBeLessThan(1e-6);
    expect(h.ops.applyAccessoryTransform('nothing', fit)).toBe(false);
  }, 60_000);
});

// ---- swinging hair ------------------------------------------------------------------------------

const DEG = 180 / Math.PI;
const QUIFF = '/library/head-hair/Dynamic/hair_quiff.glb';

async function quiffOnBear(): Promise<{ h: Harness; sim: HairSimulation; frame: Object3D; head: Object3D }> {
  const h = await bear();
  await h.ops.loadHeadHair('quiff', builtIn(QUIFF), 'dynamic', true);
  const sim = accessoriesOf(h.context)!.simulationOf('quiff')!;
  expect(sim.jointCount).toBeGreaterThan(3);
  h.tick(120, 1 / 60);
  return { h, sim, frame: h.context.nodes.faceReferenceRig, head: h.context.character.binding! };
}

/** Each joint's segment direction in the head frame, as the last update left it. */
function directions(sim: HairSimulation, frame: Object3D): Vector3[] {
  const inv = frame.matrixWorld.clone().invert();
  return sim.tips().map((t) => t.tail.clone().sub(t.origin).transformDirection(inv));
}
const deviationFrom = (rest: Vector3[], now: Vector3[]) => Math.max(...now.map((d, i) => d.angleTo(rest[i])));

/** Turns the head and its frame together by `yaw` about the vertical. */
function turnHead(head: Object3D, frame: Object3D, rest: Quaternion, yaw: number, pitch = 0): void {
  head.quaternion.copy(rest).multiply(new Quaternion().setFromEuler(new Euler(pitch, yaw, 0)));
  frame.quaternion.copy(head.quaternion);
}

/** Deviation after each tick for `seconds` after a 0.5 rad yaw step, at `rate` ticks a second. */
async function stepResponse(rate: number, seconds: number): Promise<number[]> {
  const { h, sim, frame, head } = await quiffOnBear();
  const rest = directions(sim, frame);
  const q0 = head.quaternion.clone();
  turnHead(head, frame, q0, 0.5);
  const out: number[] = [];
  for (let i = 0; i < seconds * rate; i++) {
    h.tick(1, 1 / rate);
    out.push(deviationFrom(rest, directions(sim, frame)));
  }
  return out;
}

describe('swinging hair (Hair Quiff on the bear, hand-driven clock)', () => {
  it('a 0.5 rad head turn swings the strands, which settle within 1 degree in 3 s; 30 and 60 ticks a second agree', async () => {
    const at60 = await stepResponse(60, 4);
    const at30 = await stepResponse(30, 4);
    const peak = Math.max(...at60);
    const lastAbove = at60.findLastIndex((d) => d > 1 / DEG);
    console.info(`peak deviation ${(peak * DEG).toFixed(2)} degrees; within 1 degree from ${((lastAbove + 1) / 60).toFixed(2)} s`);
    expect(peak * DEG).toBeGreaterThanOrEqual(5);
    expect((lastAbove + 1) / 60).toBeLessThanOrEqual(3);
    const gap = Math.max(...at30.map((d, i) => Math.abs(d - at60[i * 2 + 1])));
    console.info(`largest gap between the 30 and 60 ticks a second curves: ${((gap / peak) * 100).toFixed(1)} % of the peak`);
    expect(gap).toBeLessThanOrEqual(0.15 * peak);
  }, 60_000);

  it('over a jerky sequence with a teleport no tip enters the sphere and no strand passes 60 degrees unless the sphere pushed it', async () => {
    const { h, sim, frame, head } = await quiffOnBear();
    const q0 = head.quaternion.clone();
    const violations: string[] = [];
    let checked = 0;
    let pushed = 0;
    const update = sim.update.bind(sim);
    sim.update = (dt: number) => {
      update(dt);
      const { centre, radius } = sim.collider();
      for (const t of sim.tips()) {
        if (!t.initialised) continue;
        checked++;
        const outside = t.origin.distanceTo(centre) > radius;
        const onSphere = Math.abs(t.tail.distanceTo(centre) - radius) < 1e-6;
        if (onSphere) pushed++;
        if (outside && t.tail.distanceTo(centre) < radius - 1e-6) violations.push(`${t.bone.name} inside the sphere`);
        const bend = t.tail.clone().sub(t.origin).angleTo(t.target.clone().sub(t.origin));
        if (!onSphere && bend > Math.PI / 3 + 1e-6) violations.push(`${t.bone.name} bent ${bend * DEG} degrees`);
      }
    };
    let seed = 7;
    const random = () => ((seed = (seed * 16807) % 2147483647) / 2147483647) * 2 - 1;
    const manual = h.context.nodes.manualTransform;
    for (let i = 0; i < 240; i++) {
      turnHead(head, frame, q0, random() * 1.2, random() * 0.6);
      if (i === 120) manual.position.x += 3; // a teleport
      h.tick(1, i % 7 === 0 ? 0.05 : 1 / 60);
    }
    console.info(`${checked} joint steps checked, ${pushed} on the sphere`);
    expect(checked).toBeGreaterThan(1000);
    expect(violations.slice(0, 5)).toEqual([]);
  }, 60_000);

  it('hiding resets the strands and showing them again starts exactly at rest', async () => {
    const { h, sim, frame, head } = await quiffOnBear();
    turnHead(head, frame, head.quaternion.clone(), 0.5);
    h.tick(10, 1 / 60);
    expect(Math.max(...sim.tips().map((t) => t.tail.distanceTo(t.target)))).toBeGreaterThan(1e-3);
    h.ops.setAccessoryVisible('quiff', false);
    h.tick(1, 1 / 60);
    expect(sim.tips().every((t) => !t.initialised)).toBe(true);
    h.ops.setAccessoryVisible('quiff', true);
    h.tick(1, 1 / 60);
    const bends = sim.tips().map((t) => t.tail.clone().sub(t.origin).angleTo(t.target.clone().sub(t.origin)));
    expect(Math.max(...bends)).toBeLessThan(1e-4);
  }, 60_000);

  it('the static form never moves; a dynamic load of a file without bones fails and leaves nothing', async () => {
    const h = await bear();
    const staticFile = '/library/head-hair/Static/hair_quiff.glb';
    expect(await h.ops.loadHeadHair('quiff-static', builtIn(staticFile), 'static', true)).toBe(true);
    expect(h.ops.isHeadHair('quiff-static')).toBe(true);
    expect(h.ops.getAccessoryHairState('quiff-static')).toBeNull();
    expect(h.ops.getAccessoryAnimationCount('quiff-static')).toBe(0);
    const wrapper = accessoriesOf(h.context)!.wrapperOf('quiff-static')!;
    const frame = h.context.nodes.faceReferenceRig;
    // Every vertex, seen from the head frame.
    const local = () => {
      h.context.scene.updateMatrixWorld(true);
      const inv = frame.matrixWorld.clone().invert();
      const out: number[] = [];
      wrapper.traverse((n) => {
        if ((n as SkinnedMesh).isMesh) {
          const p = worldVertexPositions(n as SkinnedMesh);
          for (let i = 0; i < p.length; i += 3) out.push(...new Vector3(p[i], p[i + 1], p[i + 2]).applyMatrix4(inv).toArray());
        }
      });
      return out;
    };
    const before = local();
    turnHead(h.context.character.binding!, frame, h.context.character.binding!.quaternion.clone(), 0.5);
    h.tick(30, 1 / 60);
    const after = local();
    expect(before.length).toBeGreaterThan(100);
    expect(Math.max(...after.map((v, i) => Math.abs(v - before[i])))).toBeLessThan(1e-5);

    await expect(h.ops.loadHeadHair('not-dynamic', builtIn(staticFile), 'dynamic', true)).rejects.toThrow('Dynamic hair needs movable skinned bones.');
    expect(h.ops.hasAccessory('not-dynamic')).toBe(false);
  }, 60_000);
});

describe('loading', () => {
  it('two quick requests for the same accessory read its file once; a closed stage refuses', async () => {
    const h = await bear();
    let reads = 0;
    const bytes = opened.get(items[0].file)!;
    const file = new File([bytes], 'hat.glb');
    const read = file.arrayBuffer.bind(file);
    file.arrayBuffer = () => {
      reads++;
      return read();
    };
    const [a, b] = await Promise.all([h.ops.loadAccessory('hat', file, false), h.ops.loadAccessory('hat', file, true)]);
    expect([a, b, reads, h.ops.getActiveAccessoryId()]).toEqual([true, true, 1, 'hat']);
    h.ops.dispose();
    await expect(h.ops.loadAccessory('other', new File([bytes], 'x.glb'))).rejects.toThrow('Scene closed while accessory was loading');
  }, 60_000);
});
