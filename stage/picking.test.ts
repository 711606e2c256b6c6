import { describe, expect, it } from 'vitest';
import * as THREE from 'three';
import { faceExtension, faceModuleOf } from '../face';
import { createHeadlessStage, nodeCanvas } from './testing/headlessStage';
import { MeshPicker } from './meshPicker';
import { hoverLabelPoint, pickingExtension, pickingOf } from './picking';

describe('hover label', () => {
  it.each([
    ['inside', 100, 100, { x: 114, y: 114 }],
    ['at the top left corner', -20, -20, { x: 8, y: 8 }],
    ['near the right edge', 630, 100, { x: 640 - 188, y: 114 }],
    ['near the bottom edge', 100, 355, { x: 114, y: 360 - 30 }],
    ['on a surface narrower than the label', 50, 50, { x: 8, y: 64 }],
  ])('%s', (_name, x, y, expected) => {
    const width = _name.startsWith('on a surface') ? 150 : 640;
    expect(hoverLabelPoint(x, y, width, 360)).toEqual(expected);
  });
});

const box = (w: number, h: number, d: number, at: [number, number, number]) => {
  const mesh = new THREE.Mesh(new THREE.BoxGeometry(w, h, d), new THREE.MeshBasicMaterial());
  mesh.position.set(...at);
  return mesh;
};

/** A stage with a visible stand-in character: a body, a hat accessory in front of its top and the face planes in front of its face. */
function pickingStage() {
  const stage = createHeadlessStage({}, [faceExtension, pickingExtension], { createCanvas: nodeCanvas });
  const ctx = stage.context;
  const root = new THREE.Group();
  const head = new THREE.Group();
  head.position.y = 0.6;
  root.add(box(1, 2, 0.5, [0, 0, 0]), head);
  const hat = new THREE.Group();
  hat.userData.accessoryId = 'hat';
  hat.add(box(0.3, 0.3, 0.3, [0, 0.8, 0.5]));
  root.add(hat);
  ctx.replaceCharacterRoot(root, head, 'Head');
  root.add(ctx.nodes.faceReferenceRig);
  const face = faceModuleOf(ctx)!;
  face.insets.pieces.leftEye.anchor.position.set(-0.3, 0.3, 0.4);
  face.insets.pieces.leftEye.anchor.scale.set(1, 1, 1);
  face.insets.pieces.leftEye.anchor.quaternion.identity();
  ctx.scene.updateMatrixWorld(true);
  ctx.measureCharacter();
  const ndcOf = (x: number, y: number, z: number, space: THREE.Object3D = ctx.nodes.manualTransform) => {
    ctx.scene.updateMatrixWorld(true);
    const p = new THREE.Vector3(x, y, z).applyMatrix4(space.matrixWorld).project(ctx.camera);
    return pickingOf(ctx)!.pickNdc(p.x, p.y);
  };
  return { stage, ctx, hat, face, ndcOf, leftEye: face.insets.pieces.leftEye };
}

describe('picking order and skips', () => {
  it('finds the nearest of accessory, face piece and character, skipping what is hidden or outside its cut-out', () => {
    const { stage, hat, face, ndcOf, leftEye } = pickingStage();
    const eye = (u: number, v: number) => {
      const { width, height } = leftEye.mesh.geometry.parameters;
      return ndcOf((u - 0.5) * width, (v - 0.5) * height, 0, leftEye.mesh);
    };
    stage.ops.setInsetsVisible(true);
    stage.ops.setFacePieceMode('cartoon');
    const cases: [string, () => unknown, unknown][] = [
      ['the body', () => ndcOf(0.35, -0.6, 0.25), { kind: 'character', label: '3D character' }],
      ['the hat before the body', () => ndcOf(0, 0.8, 0.65), { kind: 'accessory', id: 'hat', label: 'Accessory' }],
      ['the left eye plane before the body', () => eye(0.5, 0.5), { kind: 'inset', id: 'leftEye', label: 'Left eye' }],
      ['a plane corner in cartoon mode', () => eye(0.04, 0.04), { kind: 'inset', id: 'leftEye', label: 'Left eye' }],
      ['beside the character', () => ndcOf(2, 0, 0), null],
    ];
    for (const [name, pick, expected] of cases) expect(pick(), name).toEqual(expected);

    // In camera mode with a camera picture, only the visible cut-out of a plane counts.
    stage.ops.setFacePieceMode('camera');
    face.insets.setAccepted(true);
    expect(eye(0.5, 0.5)).toMatchObject({ kind: 'inset', id: 'leftEye' });
    expect(eye(0.04, 0.04)).toMatchObject({ kind: 'character' });

    stage.ops.setInsetsVisible(false);
    expect(eye(0.5, 0.5)).toMatchObject({ kind: 'character' });
    hat.visible = false;
    expect(ndcOf(0, 0.8, 0.65)).toMatchObject({ kind: 'character' });
    stage.ops.dispose();
  });

  it('selects, reports and deselects through the setters, and undoes a wheel-like edit in one step', async () => {
    const reports: unknown[] = [];
    const stage = createHeadlessStage({ onCharacterTransformChange: (r) => reports.push(r) }, [pickingExtension]);
    const { ops } = stage;
    ops.selectCharacter();
    expect(reports.at(-1)).toEqual({ position: { x: 0.002, y: -0.481, z: -1.2 }, rotation: { x: 0, y: 0, z: 0 }, scale: 1 });
    expect(pickingOf(stage.context)!.gizmo.object).toBe(stage.context.nodes.characterTransformHandle);
    ops.setCharacterPosition('x', 500);
    ops.nudgeCharacterVertical(2);
    ops.setCharacterScale(9);
    expect(reports.at(-1)).toMatchObject({ position: { x: 100, y: -0.381 }, scale: 3 });
    ops.setTransformMode('rotate');
    expect(pickingOf(stage.context)!.gizmo.getMode()).toBe('rotate');
    expect(reports.at(-1)).toMatchObject({ position: { x: 100 } });
    ops.resetCharacterTransform();
    expect(reports.at(-1)).toEqual({ position: { x: 0.002, y: -0.481, z: -1.2 }, rotation: { x: 0, y: 0, z: 0 }, scale: 1 });
    await ops.undoLastChange();
    expect(stage.context.nodes.manualTransform.scale.x).toBe(3);
    stage.ops.dispose();
  });
});

describe('gizmo drags on the character', () => {
  it('"Size" scales uniformly within 0.25..3 whatever handle is dragged, and the character keeps its place and turn', () => {
    const stage = createHeadlessStage({}, [pickingExtension], { createCanvas: nodeCanvas });
    const ctx = stage.context;
    // A body standing well above its own origin, so that sizing about its centre would shift it.
    const root = new THREE.Group();
    root.add(box(1, 2, 0.5, [0.4, 1.5, 0]));
    ctx.replaceCharacterRoot(root, root, 'Root');
    ctx.measureCharacter();
    const { gizmo } = pickingOf(ctx)!;
    const handle = ctx.nodes.characterTransformHandle;
    const manual = ctx.nodes.manualTransform;
    stage.ops.setCharacterPosition('x', 0.5);
    stage.ops.setCharacterRotation('y', 30);
    stage.ops.setCharacterScale(1.2);
    stage.ops.selectCharacter();
    stage.ops.setTransformMode('scale');
    const place = () => [manual.position.x, manual.position.y, manual.position.z, manual.rotation.x, manual.rotation.y, manual.rotation.z].map((v) => v.toFixed(6));
    const still = place();
    const cases: [string, 'X' | 'Y' | 'Z' | 'XYZ', [number, number, number], number][] = [
      ['X arrow outwards', 'X', [2, 1, 1], 2.4],
      ['Y arrow far outwards', 'Y', [1, 40, 1], 3],
      ['Z arrow far inwards', 'Z', [1, 1, 0.01], 0.25],
      ['X arrow past the centre', 'X', [-3, 1, 1], 0.25],
      ['the centre box', 'XYZ', [1.5, 1.5, 1.5], 1.8],
    ];
    for (const [name, axis, scale, expected] of cases) {
      gizmo.axis = axis;
      gizmo.dispatchEvent({ type: 'mouseDown', mode: 'scale' } as never);
      // Part way first, as a drag goes, then to the end.
      handle.scale.set((scale[0] + 1) / 2, (scale[1] + 1) / 2, (scale[2] + 1) / 2);
      gizmo.dispatchEvent({ type: 'objectChange' } as never);
      handle.scale.set(...scale);
      gizmo.dispatchEvent({ type: 'objectChange' } as never);
      gizmo.dispatchEvent({ type: 'mouseUp', mode: 'scale' } as never);
      expect([manual.scale.x, manual.scale.y, manual.scale.z].map((v) => v.toFixed(6)), name).toEqual(Array(3).fill(expected.toFixed(6)));
      expect(place(), name).toEqual(still);
      stage.ops.setCharacterScale(1.2);
    }
    stage.ops.dispose();
  });
});

describe('posed-vertex ray tests', () => {
  /** A skinned column of two bones: the upper half follows the second bone. */
  function skinnedColumn() {
    const geometry = new THREE.BoxGeometry(0.4, 2, 0.4, 2, 8, 2);
    const position = geometry.getAttribute('position');
    const index: number[] = [];
    const weight: number[] = [];
    for (let i = 0; i < position.count; i++) {
      index.push(position.getY(i) > 0 ? 1 : 0, 0, 0, 0);
      weight.push(1, 0, 0, 0);
    }
    geometry.setAttribute('skinIndex', new THREE.Uint16BufferAttribute(index, 4));
    geometry.setAttribute('skinWeight', new THREE.Float32BufferAttribute(weight, 4));
    const lower = new THREE.Bone();
    const upper = new THREE.Bone();
    upper.position.y = 0;
    lower.add(upper);
    const mesh = new THREE.SkinnedMesh(geometry, new THREE.MeshBasicMaterial());
    mesh.add(lower);
    mesh.bind(new THREE.Skeleton([lower, upper]));
    const space = new THREE.Group();
    space.add(mesh);
    space.updateMatrixWorld(true);
    return { space, mesh, upper };
  }
  const rayAt = (x: number, y: number) => new THREE.Ray(new THREE.Vector3(x, y, 5), new THREE.Vector3(0, 0, -1));

  it('poses once per pose, not per ray nor per move of the whole, and agrees with the engine', () => {
    const { space, mesh, upper } = skinnedColumn();
    const picker = new MeshPicker();
    const near = (x: number, y: number) => picker.intersect(space, space, rayAt(x, y))[0]?.t ?? null;
    expect(near(0, 0.5)).toBeCloseTo(4.8, 5);
    expect(near(0.1, -0.5)).toBeCloseTo(4.8, 5);
    expect(picker.figures.posed).toBe(1);

    space.position.set(1, 0, 0);
    space.updateMatrixWorld(true);
    expect(near(0, 0.5)).toBeNull();
    expect(near(1, 0.5)).toBeCloseTo(4.8, 5);
    expect(picker.figures.posed).toBe(1);

    upper.position.z = 0.5;
    space.updateMatrixWorld(true);
    expect(near(1, 0.5)).toBeCloseTo(4.3, 5);
    expect(picker.figures.posed).toBe(2);
    const engine = new THREE.Raycaster(rayAt(1, 0.5).origin, rayAt(1, 0.5).direction).intersectObject(mesh)[0];
    expect(engine.distance).toBeCloseTo(near(1, 0.5)!, 5);
  });
});
