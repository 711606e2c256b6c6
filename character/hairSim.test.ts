import { describe, expect, it } from 'vitest';
import {
  AnimationClip,
  AnimationMixer,
  Bone,
  BufferGeometry,
  Float32BufferAttribute,
  Group,
  MeshStandardMaterial,
  QuaternionKeyframeTrack,
  Skeleton,
  SkinnedMesh,
  Uint16BufferAttribute,
  Vector3,
} from 'three';
import { HairSimulation, MAX_JOINTS, normaliseHairSettings, structuralExclusions } from './hairSim';

type BoneSpec = [name: string, parent: string | null, y: number, x?: number];

/** Bones from a list (parents first) and a skinned mesh with a small triangle on every bone. */
function rigged(specs: BoneSpec[]): { model: Group; bones: Map<string, Bone> } {
  const model = new Group();
  const bones = new Map<string, Bone>();
  for (const [name, parent, y, x = 0] of specs) {
    const b = new Bone();
    b.name = name;
    b.position.set(x, y, 0);
    (parent ? bones.get(parent)! : model).add(b);
    bones.set(name, b);
  }
  model.updateMatrixWorld(true);
  const list = [...bones.values()];
  const pos: number[] = [];
  const idx: number[] = [];
  const w: number[] = [];
  list.forEach((b, i) => {
    const p = b.getWorldPosition(new Vector3());
    for (const [dx, dy] of [[0, 0], [0.01, 0], [0, 0.01]]) {
      pos.push(p.x + dx, p.y + dy, p.z);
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
  mesh.bind(new Skeleton(list), mesh.matrixWorld);
  return { model, bones };
}

const chain = (prefix: string, parent: string | null, n: number, x = 0): BoneSpec[] =>
  Array.from({ length: n }, (_, i) => [`${prefix}${i === 0 ? '' : `.${String(i).padStart(3, '0')}`}`, i === 0 ? parent : `${prefix}${i === 1 ? '' : `.${String(i - 1).padStart(3, '0')}`}`, 0.1, i === 0 ? x : 0]);

const names = (sim: HairSimulation) => sim.tips().map((t) => t.bone.name);

describe('settings', () => {
  it.each([
    ['nothing', undefined, {}],
    ['out of range and not numbers', { stiffness: 4, damping: -1, strength: NaN, gravity: '0.5', colliderRadius: 2 }, { stiffness: 1, damping: 0, strength: 0.7, gravity: 0.12, colliderRadius: 1 }],
    ['flags only from booleans', { enabled: 'yes', colliderEnabled: 0 }, { enabled: false, colliderEnabled: true }],
    ['roots: text, distinct', { roots: ['bone:1', 3, 'bone:1', 'bone:2'] }, { roots: ['bone:1', 'bone:2'] }],
    ['centre clamped per axis', { colliderCenter: { x: 5, y: 'a', z: -3 } }, { colliderCenter: { x: 1, y: -0.18, z: -1 } }],
  ])('%s', (_name, input, expected) => {
    const s = normaliseHairSettings(input);
    expect(s).toMatchObject(expected);
    expect(Object.keys(s)).toHaveLength(9);
  });

  it('keeps at most 128 roots', () => {
    expect(normaliseHairSettings({ roots: Array.from({ length: 200 }, (_, i) => `bone:${i}`) }).roots).toHaveLength(MAX_JOINTS);
  });
});

describe('which bones swing', () => {
  const scene = new Group();
  // name, bones, how it is configured, expected simulated bones (or joint count)
  const rows: [string, BoneSpec[], 'hair' | 'accessory' | 'accessory-no-skip', string[] | number][] = [
    ['head hair: the topmost hair bone is the root', [['Head', null, 1], ['Hair_Root', 'Head', 0.1], ['Hair_Root.001', 'Hair_Root', 0.1]], 'hair', ['Hair_Root', 'Hair_Root.001']],
    // "Root" is a structural word too, so as an accessory the whole chain stays rigid.
    ['accessory: Head, what is above it and Root-named bones are excluded', [['Head', null, 1], ['Hair_Root', 'Head', 0.1], ['Hair_Root.001', 'Hair_Root', 0.1]], 'accessory', 0],
    ['accessory: a hair chain under Head swings, Head does not', [['Neck', null, 1], ['Head', 'Neck', 0.1], ['Hair', 'Head', 0.1], ['Hair.001', 'Hair', 0.1]], 'accessory', ['Hair', 'Hair.001']],
    ['head hair without hair names: every top-level chain', [['A', null, 1], ['A1', 'A', 0.1], ['B', null, 1, 0.2], ['B1', 'B', 0.1]], 'hair', ['A', 'A1', 'B', 'B1']],
    ['accessory with only Head and Spine bones: nothing', [['Spine', null, 1], ['Head', 'Spine', 0.3]], 'accessory', 0],
    ['accessory skips the ancestors of hair roots', [['Cap', null, 1], ['Tassel_hair', 'Cap', 0.1], ['Tassel_hair.001', 'Tassel_hair', 0.1]], 'accessory', ['Tassel_hair', 'Tassel_hair.001']],
    ['character bones keep the ancestors of hair roots', [['Cap', null, 1], ['Tassel_hair', 'Cap', 0.1], ['Tassel_hair.001', 'Tassel_hair', 0.1]], 'accessory-no-skip', ['Cap', 'Tassel_hair', 'Tassel_hair.001']],
    ['at most 128 joints, the rest rigid', chain('Hair', null, 140), 'hair', MAX_JOINTS],
  ];
  it.each(rows)('%s', (_name, specs, use, expected) => {
    const { model } = rigged(specs);
    scene.add(model);
    const sim =
      use === 'hair'
        ? new HairSimulation({ model, previewParent: scene })
        : new HairSimulation({ model, previewParent: scene, excluded: structuralExclusions(model), motionSource: () => scene });
    const state = use === 'hair' ? sim.configureAsHeadHair() : sim.configureAsDynamicAccessory(use === 'accessory');
    if (typeof expected === 'number') {
      expect(state.jointCount).toBe(expected);
      expect(state.truncated).toBe(expected === MAX_JOINTS);
    } else expect(names(sim)).toEqual(expected);
    expect(state.bones.every((b, i) => b.key === `bone:${i}`)).toBe(true);
    sim.release();
  });
});

/** Angle of a joint's simulated tip from its rest target, seen from its origin. */
const deviation = (sim: HairSimulation) =>
  Math.max(0, ...sim.tips().map((t) => t.tail.clone().sub(t.origin).angleTo(t.target.clone().sub(t.origin))));

describe('stepping', () => {
  function swinging() {
    const scene = new Group();
    const carrier = new Group();
    scene.add(carrier);
    const { model, bones } = rigged([['Head', null, 1], ...chain('Hair', 'Head', 4)]);
    carrier.add(model);
    scene.updateMatrixWorld(true);
    const sim = new HairSimulation({ model, previewParent: scene });
    sim.configureAsHeadHair();
    return { scene, carrier, model, bones, sim };
  }

  it('strength 0 does nothing: an animated bone keeps the pose its loop gave it', () => {
    const { model, bones, sim } = swinging();
    sim.configure({ ...sim.getSettings(), strength: 0 });
    const clip = new AnimationClip('Wag', 1, [
      new QuaternionKeyframeTrack('Hair.quaternion', [0, 0.5, 1], [0, 0, 0, 1, 0, 0, 0.3827, 0.9239, 0, 0, 0, 1]),
    ]);
    const mixer = new AnimationMixer(model);
    mixer.clipAction(clip).play();
    for (let i = 0; i < 20; i++) {
      sim.restorePose();
      mixer.update(1 / 60);
      const animated = bones.get('Hair')!.quaternion.clone();
      sim.update(1 / 60);
      expect(bones.get('Hair')!.quaternion.angleTo(animated)).toBe(0);
    }
  });

  it('a jump of more than half the model size restarts at rest; a non-finite step restarts instead of spreading', () => {
    const { carrier, scene, sim } = swinging();
    for (let i = 0; i < 10; i++) {
      sim.restorePose();
      carrier.position.x += 0.01;
      scene.updateMatrixWorld(true);
      sim.update(1 / 60);
    }
    expect(deviation(sim)).toBeGreaterThan(0.001);
    sim.restorePose();
    carrier.position.x += 50;
    scene.updateMatrixWorld(true);
    sim.update(1 / 60);
    expect(deviation(sim)).toBeLessThan(1e-4);
    sim.restorePose();
    carrier.position.x = NaN;
    sim.update(1 / 60);
    expect(sim.tips().every((t) => !t.initialised || Number.isFinite(t.tail.x))).toBe(true);
    carrier.position.x = 0;
    scene.updateMatrixWorld(true);
    sim.restorePose();
    sim.update(1 / 60);
    expect(sim.tips().every((t) => t.initialised && Number.isFinite(t.tail.x))).toBe(true);
  });

  it('a dynamic accessory chain follows its own loop without lag and swings when its frame moves', () => {
    const scene = new Group();
    const frame = new Group();
    scene.add(frame);
    const { model, bones } = rigged([['Cap', null, 1], ...chain('Tassel', 'Cap', 3)]);
    frame.add(model);
    scene.updateMatrixWorld(true);
    const sim = new HairSimulation({ model, previewParent: scene, excluded: structuralExclusions(model), motionSource: () => frame });
    sim.configureAsDynamicAccessory(true);
    const cap = bones.get('Cap')!;
    // The cap (above the chain) turns by its own animation: the chain is carried at once.
    for (let i = 0; i < 30; i++) {
      sim.restorePose();
      cap.quaternion.setFromAxisAngle(new Vector3(0, 0, 1), i * 0.02);
      sim.update(1 / 60);
      expect(deviation(sim)).toBeLessThan(1e-3);
    }
    // The frame turns: that motion swings the chain.
    let peak = 0;
    for (let i = 0; i < 30; i++) {
      sim.restorePose();
      frame.quaternion.setFromAxisAngle(new Vector3(0, 0, 1), Math.min(i, 5) * 0.1);
      sim.update(1 / 60);
      peak = Math.max(peak, deviation(sim));
    }
    expect(peak).toBeGreaterThan(0.02);
  });

  it('a strand swung into its sphere stops on it, and never bends past 60 degrees where the sphere did not push it', () => {
    const scene = new Group();
    const carrier = new Group();
    scene.add(carrier);
    // A horizontal strand along +x with the sphere just below its middle.
    const { model } = rigged([['Hair', null, 1], ['Hair.001', 'Hair', 0, 0.1], ['Hair.002', 'Hair.001', 0, 0.1], ['Hair.003', 'Hair.002', 0, 0.1]]);
    carrier.add(model);
    scene.updateMatrixWorld(true);
    const sim = new HairSimulation({ model, previewParent: scene });
    sim.configure({ enabled: true, stiffness: 0.2, damping: 0.1, strength: 1, gravity: 1, colliderRadius: 0.12, colliderCenter: { x: 0.145, y: -0.15, z: 0 } });
    let pushed = 0;
    const problems: string[] = [];
    let seed = 3;
    const random = () => ((seed = (seed * 16807) % 2147483647) / 2147483647) * 2 - 1;
    for (let i = 0; i < 400; i++) {
      sim.restorePose();
      // Held still for a while (it sags onto the sphere), then shaken.
      const shake = i < 100 ? 0 : 1;
      carrier.position.set(random() * 0.05 * shake, random() * 0.08 * shake, random() * 0.05 * shake);
      carrier.rotation.z = random() * 0.6 * shake;
      scene.updateMatrixWorld(true);
      sim.update(i % 5 === 0 ? 0.05 : 1 / 60);
      const { centre, radius } = sim.collider();
      for (const t of sim.tips()) {
        const d = t.tail.distanceTo(centre);
        const onSphere = Math.abs(d - radius) < 1e-6;
        if (onSphere) pushed++;
        if (t.origin.distanceTo(centre) > radius && d < radius - 1e-6) problems.push(`${t.bone.name} inside`);
        const bend = t.tail.clone().sub(t.origin).angleTo(t.target.clone().sub(t.origin));
        if (!onSphere && bend > Math.PI / 3 + 1e-6) problems.push(`${t.bone.name} bent ${bend}`);
      }
    }
    expect(problems.slice(0, 5)).toEqual([]);
    expect(pushed).toBeGreaterThan(10);
  });

  it('release puts the pose and the culling flags back and removes the preview', () => {
    const { scene, model, bones, sim } = swinging();
    const mesh = model.children.find((c) => (c as SkinnedMesh).isSkinnedMesh) as SkinnedMesh;
    const rest = bones.get('Hair')!.quaternion.clone();
    expect(mesh.frustumCulled).toBe(false);
    sim.setPreview(true);
    expect(scene.getObjectByName('WobbletHairColliderPreview')?.visible).toBe(true);
    sim.setPreviewSuppressed(true);
    expect(scene.getObjectByName('WobbletHairColliderPreview')?.visible).toBe(false);
    bones.get('Head')!.parent!.position.x = 0.2;
    scene.updateMatrixWorld(true);
    sim.update(1 / 60);
    sim.release();
    expect(bones.get('Hair')!.quaternion.equals(rest)).toBe(true);
    expect(mesh.frustumCulled).toBe(true);
    expect(scene.getObjectByName('WobbletHairColliderPreview')).toBeUndefined();
  });
});

