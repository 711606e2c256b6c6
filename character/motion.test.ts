// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { Box3, Euler, type Object3D, Quaternion, Vector3 } from 'three';
import type { FacePose } from '../stage/records';
import { createHarness, type Harness } from './testing/stageHarness';
import {
  animatedModel,
  facingAwayModel,
  flatModel,
  meshlessModel,
  toGlb,
  twoBoneFigure,
  unriggedModel,
  withRequiredExtension,
} from './testing/models';
import { exportRig, prepareRig } from './rig';
import { characterInfo } from './events';

const glbFile = async (bytes: ArrayBuffer | Promise<ArrayBuffer>, name = 'model.glb') =>
  new File([await bytes], name, { type: 'model/gltf-binary' });

const pose = (p: Partial<FacePose> = {}): FacePose => ({
  yaw: 0,
  pitch: 0,
  roll: 0,
  trackingX: 0,
  trackingY: 0,
  faceSize: 0.3,
  detected: true,
  ...p,
});

/** Feeds the same pose long enough for the filter's glide to settle on it. */
let poseClock = 1000;
function hold(h: Harness, p: FacePose, frames = 12): void {
  for (let i = 0; i < frames; i++) {
    h.ops.setPose(p, (poseClock += 33));
    h.tick(2, 1 / 60);
  }
  h.tick(10, 1 / 60);
}

function worldHeight(root: Object3D): number {
  root.updateMatrixWorld(true);
  const box = new Box3().setFromObject(root, true);
  const scale = root.parent!.getWorldScale(new Vector3()).y;
  return (box.max.y - box.min.y) / scale;
}

const angleBetween = (a: Quaternion, b: Quaternion) => a.angleTo(b);

describe('loading a character onto the stage', () => {
  it('starts with the placeholder state, then normalises any size to 2.25 units on the stage', async () => {
    const h = createHarness();
    expect(h.ops.getTwoBoneRigState()).toEqual({
      mode: 'standard',
      bodyBoneValue: '',
      headBoneValue: '',
      bodyTurn: 0.2,
      headTurn: 1,
      elasticity: 1,
      valid: false,
      message: 'Standard tracking is active.',
    });
    expect(h.ops.getBindingValue()).toBe('Head');
    for (const height of [10, 0.01]) {
      const result = await h.ops.loadModel(await glbFile(toGlb(unriggedModel({ height }))));
      expect(result).toEqual({ bindingName: 'Whole model', bindingValue: '__ROOT__', animationCount: 0, animationNames: [] });
      expect(Math.abs(worldHeight(h.context.character.root) - 2.25)).toBeLessThanOrEqual(2.25 * 0.00001);
      const centre = new Box3().setFromObject(h.context.character.root, true).getCenter(new Vector3());
      const manual = h.context.nodes.manualTransform.position;
      expect(manual.toArray()).toEqual([0.002, -0.481, -1.2]);
      expect(centre.distanceTo(manual)).toBeLessThan(1e-5);
    }
    h.ops.dispose();
  });

  it('turns a model that faces away, and never one whose facing was confirmed', async () => {
    const h = createHarness();
    await h.ops.loadModel(await glbFile(toGlb(facingAwayModel())));
    const turned = h.context.character.root;
    expect(turned.quaternion.angleTo(new Quaternion().setFromEuler(new Euler(0, Math.PI, 0)))).toBeLessThan(1e-6);
    const eye = turned.getObjectByName('EyeL')!.getWorldPosition(new Vector3());
    expect(eye.z).toBeGreaterThan(h.context.nodes.manualTransform.position.z);

    const confirmed = facingAwayModel();
    confirmed.userData.wobbletFacingConfirmed = true;
    await h.ops.loadModel(await glbFile(toGlb(confirmed)));
    expect(h.context.character.root.quaternion.angleTo(new Quaternion())).toBeLessThan(1e-6);
    h.ops.dispose();
  });

  it.each([
    ['truncated', async () => (await toGlb(unriggedModel())).slice(0, 400), /incomplete or damaged/],
    ['not glTF', async () => new TextEncoder().encode('PK\u0003\u0004 zip, not a model').buffer as ArrayBuffer, /not a glTF model/],
    ['no mesh', () => toGlb(meshlessModel()), /^The model has no usable character geometry$/],
    ['zero height', () => toGlb(flatModel()), /^The model has no usable character geometry$/],
    [
      'compressed mesh',
      async () => withRequiredExtension(await toGlb(unriggedModel()), 'KHR_draco_mesh_compression'),
      /KHR_draco_mesh_compression, a compressed format that is not supported/,
    ],
  ])('a %s file fails with a clear message and leaves the previous character in place', async (_, make, message) => {
    const h = createHarness();
    await h.ops.loadModel(await glbFile(toGlb(unriggedModel({ markers: true }))));
    const before = h.context.character.root;
    h.ops.setTrackingMovementMode('free');
    await expect(h.ops.loadModel(await glbFile(make()))).rejects.toThrow(message);
    expect(h.context.character.root).toBe(before);
    expect(before.parent).toBe(h.context.nodes.manualTransform);
    expect(h.context.nodes.faceReferenceRig.parent).toBeTruthy();
    h.ops.dispose();
  });

  it('fails a load that finishes after the stage closed', async () => {
    const h = createHarness();
    const loading = h.ops.loadModel(await glbFile(toGlb(unriggedModel())));
    h.ops.dispose();
    await expect(loading).rejects.toThrow('Scene closed while character was loading');
  });

  it('reloads a prepared file in external-rig mode with a valid two-bone rig at its setup position', async () => {
    const rig = await prepareRig(await toGlb(unriggedModel({ height: 3, markers: true })), { position: { x: 0.1, y: 0, z: 0 } }, false);
    const file = await glbFile((await exportRig(rig.root, rig.animations)).arrayBuffer(), 'Hero-Wobblet.glb');
    rig.dispose();
    const h = createHarness();
    const result = await h.ops.loadModel(file, 'externalRig');
    expect(result.bindingValue).toBe('Head');
    expect(Math.abs(worldHeight(h.context.character.root) - 2.25)).toBeLessThanOrEqual(2.25 * 0.00001);
    expect(characterInfo(h.context)?.hasFaceMarkers).toBe(true);
    const state = h.ops.setRigMode('twoBone');
    expect(state).toMatchObject({ mode: 'twoBone', bodyBoneValue: 'Body', headBoneValue: 'Head', valid: true, message: 'Rig ready: Body → Head.' });
    expect(h.context.nodes.manualTransform.position.x).toBeCloseTo(0.225, 6);
    expect(h.ops.getBoneOptions()).toEqual([
      { value: 'Body', label: 'Body' },
      { value: 'Head', label: 'Head' },
    ]);
    expect(h.ops.getBindingOptions()).toEqual([
      { value: '__ROOT__', label: 'Whole model' },
      { value: 'Head', label: 'Head' },
      { value: 'Body', label: 'Body' },
    ]);

    // The rig travels in the setup record and comes back in full.
    h.ops.setBodyTurn(0.45);
    h.ops.setStretchyElasticity(0.3);
    const setup = h.ops.exportCharacterSetup();
    expect(setup.rig).toEqual({ mode: 'twoBone', bodyBoneValue: 'Body', headBoneValue: 'Head', bodyTurn: 0.45, headTurn: 1, elasticity: 0.3 });
    h.ops.setRigMode('standard');
    h.ops.setBodyTurn(0);
    h.ops.setStretchyElasticity(1);
    h.ops.setBindingByName('__ROOT__');
    h.ops.applyCharacterSetup(setup);
    expect(h.ops.getTwoBoneRigState()).toMatchObject({ mode: 'twoBone', valid: true, bodyTurn: 0.45, elasticity: 0.3 });
    expect(h.ops.getBindingValue()).toBe('Head');
    h.ops.dispose();
  });
});

it('keeps the rig names its own when the source has meshes called Body and Head', async () => {
  const scene = unriggedModel();
  scene.getObjectByName('Figure')!.name = 'Body';
  const head = unriggedModel({ height: 0.2 }).children[0];
  head.name = 'Head';
  head.position.y = 0.9;
  scene.add(head);
  const rig = await prepareRig(await toGlb(scene), {}, false);
  const file = await glbFile((await exportRig(rig.root, rig.animations)).arrayBuffer());
  rig.dispose();
  const h = createHarness();
  const result = await h.ops.loadModel(file, 'externalRig');
  expect(result.bindingValue).toBe('Head');
  expect((h.context.character.binding as { isBone?: boolean }).isBone).toBe(true);
  expect(h.ops.setRigMode('twoBone').message).toBe('Rig ready: Body → Head.');
  h.ops.dispose();
});

describe('head and body motion', () => {
  async function riggedStage(): Promise<Harness> {
    const { scene } = twoBoneFigure();
    const h = createHarness();
    await h.ops.loadModel(await glbFile(toGlb(scene)));
    return h;
  }

  it('turns the head binding by exactly the tracked angles in standard mode, whatever the head turn', async () => {
    const h = await riggedStage();
    const headNode = h.context.character.binding!;
    expect(headNode.name).toBe('Head');
    const rest = headNode.quaternion.clone();
    h.ops.setHeadTurn(1.5);
    hold(h, pose({ yaw: 0.4, pitch: -0.2, roll: 0.1 }));
    const expected = rest.clone().multiply(new Quaternion().setFromEuler(new Euler(-0.2, 0.4, 0.1, 'ZYX')));
    expect(angleBetween(headNode.quaternion, expected)).toBeLessThan(1e-3);
    // The head frame rides on the head.
    expect(angleBetween(h.context.nodes.faceReferenceRig.quaternion, headNode.quaternion)).toBeLessThan(1e-6);
    h.ops.dispose();
  });

  it.each([
    [0, 1],
    [0.6, 1],
    [0.3, 1.5],
  ])('two-bone mode with body turn %s and head turn %s: body turns its share, head ends at rest then yaw × head turn', async (bodyTurn, headTurn) => {
    const h = await riggedStage();
    expect(h.ops.setRigMode('twoBone').valid).toBe(true);
    h.ops.setBodyTurn(bodyTurn);
    h.ops.setHeadTurn(headTurn);
    const body = h.context.character.root.getObjectByName('Body')!;
    const head = h.context.character.root.getObjectByName('Head')!;
    const bodyRest = body.quaternion.clone();
    const headRest = head.quaternion.clone();
    hold(h, pose({ yaw: 0.5 }));
    const bodyTurned = bodyRest.clone().invert().multiply(body.quaternion);
    expect(angleBetween(bodyTurned, new Quaternion().setFromEuler(new Euler(0, 0.5 * bodyTurn, 0)))).toBeLessThan(1e-3);
    const final = body.quaternion.clone().multiply(head.quaternion);
    const wanted = bodyRest.clone().multiply(headRest).multiply(new Quaternion().setFromEuler(new Euler(0, 0.5 * headTurn, 0)));
    expect(angleBetween(final, wanted)).toBeLessThan(1e-3);
    h.ops.dispose();
  });

  it('reports invalid two-bone choices and falls back to the standard path', async () => {
    const h = await riggedStage();
    h.ops.setRigMode('twoBone');
    expect(h.ops.setTwoBoneBodyByName('Head')).toMatchObject({ valid: false, message: 'Body and Head must be two different bones.' });
    expect(h.ops.setTwoBoneHeadByName('Nope')).toMatchObject({ valid: false, message: 'Choose both a Body bone and a Head bone.' });
    h.ops.setTwoBoneBodyByName('Head');
    expect(h.ops.setTwoBoneHeadByName('Body')).toMatchObject({
      valid: false,
      message: 'Body must be a parent/ancestor of Head. Standard tracking is being used for safety.',
    });
    expect(h.ops.setBodyTurn(5).bodyTurn).toBe(0.6);
    expect(h.ops.setHeadTurn(Number.NaN).headTurn).toBe(1);
    const binding = h.context.character.binding!;
    const rest = binding.quaternion.clone();
    hold(h, pose({ yaw: 0.3 }));
    expect(angleBetween(binding.quaternion, rest.clone().multiply(new Quaternion().setFromEuler(new Euler(0, 0.3, 0))))).toBeLessThan(1e-3);
    expect(h.ops.setRigMode('standard').message).toBe('Standard tracking is active.');
    h.ops.dispose();

    const plain = createHarness();
    await plain.ops.loadModel(await glbFile(toGlb(unriggedModel())));
    expect(plain.ops.setRigMode('twoBone').message).toBe('No skeleton bones were found in this model. Standard tracking will be used.');
    expect((plain.ops.setBindingByName as unknown as (v: string) => boolean)('Missing')).toBe(false);
    plain.ops.dispose();
  });

  it('plays animation loops under the tracking without accumulating the tracking rotation', async () => {
    const { scene, animations } = twoBoneFigure({ animated: true });
    const h = createHarness();
    const result = await h.ops.loadModel(await glbFile(toGlb(scene, animations)));
    expect(result).toMatchObject({ animationCount: 1, animationNames: ['Nod'] });
    const head = h.context.character.binding!;
    hold(h, pose({ yaw: 0.3 }));
    const e = new Quaternion().setFromEuler(new Euler(0, 0.3, 0));
    const samples: number[] = [];
    for (let i = 0; i < 40; i++) {
      h.tick(1, 1 / 30);
      // Remove the tracking from the final rotation: what is left must be a frame of the nod.
      const animated = head.quaternion.clone().multiply(e.clone().invert());
      samples.push(animated.angleTo(new Quaternion()));
    }
    // The nod swings between 0 and 30 degrees; tracking never piles up on top of it.
    expect(Math.max(...samples)).toBeLessThan((31 * Math.PI) / 180);
    expect(Math.max(...samples) - Math.min(...samples)).toBeGreaterThan(0.2);
    h.ops.dispose();

    const morph = animatedModel();
    const m = createHarness();
    const r = await m.ops.loadModel(await glbFile(toGlb(morph.scene, morph.animations)));
    expect(r).toMatchObject({ animationCount: 2, animationNames: ['Twitch', 'Sway'] });
    m.ops.dispose();
  });
});

describe('follow, movement modes and tracking loss', () => {
  async function stage(): Promise<Harness> {
    const h = createHarness();
    await h.ops.loadModel(await glbFile(toGlb(twoBoneFigure().scene)));
    return h;
  }
  // Home camera: distance 4.4026, view height 2.8610; aspect 16:9.
  const halfWidth = (2.861 * (1280 / 720)) / 2;

  it.each([
    ['static', 0.04],
    ['free', 1],
  ] as const)('%s mode moves the character by %s of half the view width for a face at the edge', async (mode, gain) => {
    const h = await stage();
    h.ops.setTrackingMovementMode(mode);
    hold(h, pose({ trackingX: 1 }));
    expect(h.context.nodes.followGroup.position.x).toBeCloseTo(halfWidth * gain, 2);
    h.ops.dispose();
  });

  it('zooms with the face size, capped, and keeps the zoom at 1 under a media background in free mode', async () => {
    const h = await stage();
    h.ops.setTrackingMovementMode('free');
    hold(h, pose({ faceSize: 0.2 }));
    hold(h, pose({ faceSize: 0.4 }));
    expect(h.context.nodes.followGroup.scale.x).toBeCloseTo(1 + 0.35 * 0.82, 3);
    h.context.state.virtualBackground = 'media';
    h.tick(1);
    expect(h.context.nodes.followGroup.scale.x).toBeCloseTo(1, 6);
    hold(h, pose({ faceSize: 0.4 }));
    expect(h.context.nodes.followGroup.scale.x).toBeCloseTo(1, 6);
    h.ops.dispose();
  });

  it('stretchy mode: the body lags behind while the neck stretches at most 0.28 × the height', async () => {
    const h = await stage();
    h.ops.setTrackingMovementMode('stretchy');
    hold(h, pose({ trackingX: 0 }));
    const head = h.context.character.binding!;
    const rest = head.position.clone();
    for (let i = 0; i < 3; i++) {
      h.ops.setPose(pose({ trackingX: 1 }), (poseClock += 33));
      h.tick(1, 1 / 60);
    }
    const follow = h.context.nodes.followGroup.position.x;
    expect(follow).toBeGreaterThan(0);
    expect(follow).toBeLessThan(halfWidth * 0.9);
    expect(head.position.distanceTo(rest)).toBeGreaterThan(0);
    const bounds = h.context.character.bounds;
    const height = bounds.max.y - bounds.min.y;
    const worldStretch = head.parent!.localToWorld(head.position.clone()).sub(head.parent!.localToWorld(rest.clone())).length();
    expect(worldStretch).toBeLessThanOrEqual(0.28 * height + 1e-6);
    h.tick(60, 1 / 30); // settles: the body catches up, the neck returns
    expect(h.context.nodes.followGroup.position.x).toBeCloseTo(halfWidth, 2);
    expect(head.position.distanceTo(rest)).toBeLessThan(1e-3);
    h.ops.setTrackingMovementMode('free');
    expect(head.position.distanceTo(rest)).toBeLessThan(1e-9);

    // Elasticity 0: the body follows at once, nothing stretches, only the zoom applies.
    h.ops.setStretchyElasticity(0);
    h.ops.setTrackingMovementMode('stretchy');
    hold(h, pose({ trackingX: 0 }));
    h.ops.setPose(pose({ trackingX: -1 }), (poseClock += 33));
    h.tick(1, 1 / 60);
    expect(h.context.nodes.followGroup.position.x).toBeLessThan(-halfWidth * 0.5);
    expect(head.position.distanceTo(rest)).toBeLessThan(1e-9);
    h.ops.dispose();
  });

  it.each([
    [0.9, true],
    [0.3, false],
  ])('losing the face at trackingX %s glides the character off-screen: %s', async (x, leaves) => {
    const h = await stage();
    h.ops.setTrackingMovementMode('free');
    hold(h, pose({ trackingX: x }));
    const before = h.context.nodes.followGroup.position.x;
    h.ops.setTrackingLost();
    const after = h.context.nodes.followGroup.position.x;
    if (leaves) expect(after).toBeCloseTo(halfWidth * (x + (1.45 - x) * 0.88), 2);
    else expect(after).toBeCloseTo(before, 6);
    for (let i = 0; i < 5; i++) h.ops.setTrackingLost();
    h.tick(5);
    h.ops.setTrackedCharacterVisible(false);
    expect(h.context.nodes.followGroup.visible).toBe(false);
    h.ops.resetFaceFollow();
    h.ops.setTrackedCharacterVisible(true);
    expect(h.context.nodes.followGroup.position.length()).toBe(0);
    expect(h.context.nodes.followGroup.visible).toBe(true);
    h.ops.dispose();
  });

  it('holds the rest pose and the origin offset when no face was ever seen', async () => {
    const h = await stage();
    const head = h.context.character.binding!;
    const rest = head.quaternion.clone();
    h.ops.setPose({ ...pose({ yaw: 0.5 }), detected: false });
    h.ops.setPose(pose({ yaw: Number.NaN }));
    h.tick(30);
    expect(head.quaternion.angleTo(rest)).toBe(0);
    expect(h.context.nodes.followGroup.position.length()).toBe(0);
    h.ops.dispose();
  });
});
