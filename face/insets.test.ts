// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import * as THREE from 'three';
import { toGlb, unriggedModel } from '../character/testing/models';
import { FIT_OFF, fitPiece, snapshotSurface } from './fit';
import { defaultLayout, PLANE_SIZE } from './layout';
import { attachToSkin, followMatrix } from './skinFollow';
import { createFaceStage, glbFile } from './testing/faceStage';

const box = (w: number, h: number, d: number, x: number, y: number, z: number, name = '') => {
  const m = new THREE.Mesh(new THREE.BoxGeometry(w, h, d), new THREE.MeshBasicMaterial());
  m.position.set(x, y, z);
  m.name = name;
  return m;
};

describe('default layout', () => {
  // A figure 2 high: body 0..1.5, head 1.5..2 (named as the row says), 0.6 wide.
  it.each([
    ['Head_geo', true],
    ['Skull', false],
    ['face.001', true],
    ['Forehead', false],
  ])('a head mesh named %s is used as the head box: %s', (name, used) => {
    const root = new THREE.Group();
    root.add(box(0.6, 1.5, 0.4, 0, 0.75, 0, 'Body'), box(0.5, 0.5, 0.5, 0, 1.75, 0, name));
    root.updateMatrixWorld(true);
    const bounds = new THREE.Box3().setFromObject(root);
    const plan = defaultLayout(root, bounds, false);
    expect(plan.usedHead).toBe(used);
    const eye = plan.points[0].world;
    const mouth = plan.points[2].world;
    if (used) {
      expect(eye.y).toBeCloseTo(2 - 0.42 * 0.5, 6);
      expect(mouth.y).toBeCloseTo(2 - 0.7 * 0.5, 6);
      expect(eye.x).toBeCloseTo(Math.min(Math.max(0.72 * 0.5, 0.24), 0.72 * 0.6) / 4, 6);
      expect(eye.z).toBeCloseTo(0.25 + 0.008, 6);
    } else {
      expect(eye.y).toBeCloseTo(0.75 * 2, 6);
      expect(mouth.y).toBeCloseTo(0.64 * 2, 6);
      expect(eye.z).toBeCloseTo(0.25 + 0.008, 6);
    }
    // The character's left eye sits on its left (+x), the right eye mirrored.
    expect(plan.points[1].world.x).toBeCloseTo(-eye.x, 6);
  });
});

describe('named markers', () => {
  it('cross the eyes, make the pieces marker-relative and store offsets from the markers', async () => {
    const stage = createFaceStage();
    await stage.ops.loadModel(await glbFile(toGlb(unriggedModel({ height: 1, markers: true }))));
    const root = stage.context.character.root;
    const at = (name: string) => root.getObjectByName(name)!.getWorldPosition(new THREE.Vector3());
    const anchor = (piece: string) => stage.face.insets.pieces[piece as 'leftEye'].anchor.getWorldPosition(new THREE.Vector3());
    // The character's left eye goes to its "right" marker and the other way round.
    expect(anchor('leftEye').distanceTo(at('EyeR'))).toBeLessThan(1e-5);
    expect(anchor('rightEye').distanceTo(at('EyeL'))).toBeLessThan(1e-5);
    expect(anchor('mouth').distanceTo(at('Mouth'))).toBeLessThan(1e-5);
    const setup = stage.ops.exportCharacterSetup();
    expect(setup.markerRelativeInsets).toEqual(['leftEye', 'rightEye', 'mouth']);
    expect(setup.insets!.leftEye!.position).toEqual({ x: 0, y: 0, z: 0 });
    stage.ops.selectInset('leftEye');
    const home = stage.face.insets.pieces.leftEye.anchor.position.clone();
    stage.ops.setSelectedPosition('x', home.x + 0.02);
    expect(stage.ops.exportCharacterSetup().insets!.leftEye!.position.x).toBeCloseTo(0.02, 6);
    // The same offset lands on the marker of another copy of the character.
    const other = createFaceStage();
    await other.ops.loadModel(await glbFile(toGlb(unriggedModel({ height: 1, markers: true }))));
    other.ops.applyCharacterSetup(stage.ops.exportCharacterSetup());
    expect(other.face.insets.pieces.leftEye.anchor.position.x).toBeCloseTo(home.x + 0.02, 6);
  });

  it('size a plane from wobbletInsetWidth and shrink the camera picture to the eye distance', async () => {
    const stage = createFaceStage();
    const model = unriggedModel({ height: 1, markers: true });
    for (const name of ['Eye.L', 'Eye.R', 'Mouth']) model.getObjectByName(name)!.userData.wobbletInsetWidth = 0.05;
    await stage.ops.loadModel(await glbFile(toGlb(model)));
    const { pieces } = stage.face.insets;
    const height = 2.25; // every character is normalised to this height on the stage
    for (const p of Object.values(pieces)) {
      const worldWidth = PLANE_SIZE[p.piece].width * p.anchor.getWorldScale(new THREE.Vector3()).x;
      expect(worldWidth).toBeCloseTo(0.05 * height, 5);
    }
    const d = pieces.leftEye.anchor.getWorldPosition(new THREE.Vector3()).distanceTo(pieces.rightEye.anchor.getWorldPosition(new THREE.Vector3()));
    expect(pieces.leftEye.cameraSize).toBeCloseTo(Math.min(1, Math.max(0.2, (0.75 * d) / (0.05 * height))), 6);
    expect(pieces.mouth.cameraSize).toBeCloseTo(Math.min(1, Math.max(0.2, (0.85 * d) / (0.05 * height))), 6);
    expect(pieces.leftEye.uniforms.insetCameraSize.value).toBe(pieces.leftEye.cameraSize);
  });
});

describe('fit to face', () => {
  // A flat face at z = 0 and a plane 0.28 × 0.16 of unit scale at the given depth.
  const flatFace = () => {
    const face = new THREE.Mesh(new THREE.PlaneGeometry(4, 4, 8, 8), new THREE.MeshBasicMaterial());
    const root = new THREE.Group();
    root.add(face);
    return snapshotSurface(root);
  };
  const plane = (gapHalfWidths: number) => ({
    matrixWorld: new THREE.Matrix4().makeTranslation(0, 0, gapHalfWidths * 0.14),
    halfWidth: 0.14,
    halfHeight: 0.08,
    scaleX: 1,
    scaleY: 1,
    mouth: false,
  });

  it.each([
    // gap (rest half widths), fit mode, centre depth of the picture
    [0.3, 1, 0.3 - 0.03],
    [1.5, 1, 1.5 - 0.03], // second attempt: recentred with offset 1.2
    [-0.02, 2, 0], // slightly behind: the clamped fit may only move the picture back
  ])('a plane %s half widths in front of a flat face', (gap, on, depth) => {
    const fit = fitPiece(flatFace(), plane(gap))!;
    expect(fit.on).toBe(on);
    expect(fit.a[0]).toBeCloseTo(depth, 6);
    expect([...fit.a.slice(1), ...fit.b].every((c) => Math.abs(c) < 1e-6)).toBe(true);
  });

  it('leaves a plane with nothing under it flat, and the stage fits all three pieces after a load', async () => {
    expect(fitPiece([], plane(0.3))).toBeNull();
    const stage = createFaceStage();
    await stage.ops.loadModel(await glbFile(toGlb(unriggedModel({ height: 1 }))));
    stage.tick(16);
    expect(Object.values(stage.face.insets.pieces).map((p) => p.fit)).toEqual([FIT_OFF, FIT_OFF, FIT_OFF]);
    for (let i = 0; i < 40; i++) stage.tick(20); // past the 600 ms pass
    expect(Object.values(stage.face.insets.pieces).every((p) => p.fit.on > 0)).toBe(true);
    stage.ops.setInsetFaceFit(false);
    expect(Object.values(stage.face.insets.pieces).every((p) => p.fit.on === 0 && p.uniforms.insetFitOn.value === 0)).toBe(true);
  });

  it('draws the mouth placeholder unbent: the fit reaches the mouth only with a camera picture or in cartoon mode', async () => {
    const stage = createFaceStage();
    await stage.ops.loadModel(await glbFile(toGlb(unriggedModel({ height: 1 }))));
    const { insets } = stage.face;
    const drawn = () => Object.values(insets.pieces).map((p) => p.uniforms.insetFitOn.value);
    const fitted = () => Object.values(insets.pieces).map((p) => p.fit.on);
    stage.ops.setFacePieceMode('camera');
    for (let i = 0; i < 40; i++) stage.tick(20);
    const [left, right, mouth] = fitted();
    expect(Math.min(left, right, mouth)).toBeGreaterThan(0);
    // Steps: (what happens, the switch each plane draws with).
    const steps: [string, () => void, number[]][] = [
      ['camera mode, no picture yet', () => {}, [left, right, 0]],
      ['a camera picture is accepted', () => insets.setAccepted(true), [left, right, mouth]],
      ['the camera stops', () => stage.ops.showInsetPlaceholders(), [left, right, 0]],
      ['cartoon mode', () => stage.ops.setFacePieceMode('cartoon'), [left, right, mouth]],
      ['back to camera, still no picture', () => stage.ops.setFacePieceMode('camera'), [left, right, 0]],
      ['a refit while the placeholder shows', () => insets.fitPass(), [left, right, 0]],
      ['the fit switched off', () => stage.ops.setInsetFaceFit(false), [0, 0, 0]],
    ];
    for (const [what, act, expected] of steps) {
      act();
      expect([what, ...drawn()]).toEqual([what, ...expected]);
    }
    // The placeholder keeps the fit it would bend with once a picture arrives.
    stage.ops.setInsetFaceFit(true);
    insets.fitPass();
    expect(insets.pieces.mouth.fit.on).toBe(mouth);
    insets.setAccepted(true);
    expect(insets.pieces.mouth.uniforms.insetFitOn.value).toBe(mouth);
  });
});

describe('skin follow', () => {
  it('carries a plane on the jaw with the jaw bone, and does nothing where the head alone moves the skin', () => {
    const head = new THREE.Bone();
    head.name = 'Head';
    const jaw = new THREE.Bone();
    jaw.position.set(0, -0.1, 0);
    head.add(jaw);
    // Upper half of a face plate on the head, lower half on the jaw.
    const geometry = new THREE.PlaneGeometry(0.4, 0.4, 4, 4);
    const pos = geometry.getAttribute('position');
    const index: number[] = [], weight: number[] = [];
    for (let i = 0; i < pos.count; i++) {
      const onJaw = pos.getY(i) < 0 ? 1 : 0;
      index.push(0, 1, 0, 0);
      weight.push(1 - onJaw, onJaw, 0, 0);
    }
    geometry.setAttribute('skinIndex', new THREE.Uint16BufferAttribute(index, 4));
    geometry.setAttribute('skinWeight', new THREE.Float32BufferAttribute(weight, 4));
    const mesh = new THREE.SkinnedMesh(geometry, new THREE.MeshBasicMaterial());
    mesh.add(head);
    mesh.bind(new THREE.Skeleton([head, jaw]));
    const root = new THREE.Group();
    root.add(mesh);
    root.updateMatrixWorld(true);
    const anchorAt = (y: number) => new THREE.Matrix4().makeTranslation(0.05, y, 0.02);
    expect(attachToSkin(root, head, anchorAt(0.15))).toBeNull();
    const anchor = anchorAt(-0.15);
    const att = attachToSkin(root, head, anchor)!;
    expect(att.bones.map((b) => [b.bone, b.weight])).toEqual([[jaw, 1]]);
    jaw.rotation.x = 0.4;
    root.updateMatrixWorld(true);
    const local = followMatrix(att, anchor, new THREE.Matrix4());
    const moved = new THREE.Vector3().setFromMatrixPosition(anchor.clone().multiply(local));
    const expected = new THREE.Vector3(0.05, -0.15, 0.02).applyMatrix4(jaw.matrixWorld.clone().multiply(new THREE.Matrix4().makeTranslation(0, 0.1, 0)));
    expect(moved.distanceTo(expected)).toBeLessThan(1e-6);
    expect(new THREE.Quaternion().setFromRotationMatrix(local).angleTo(new THREE.Quaternion())).toBeCloseTo(0.4, 6);
  });
});

describe('selection, editing and the setup record', () => {
  it('edits one piece or a group, reports it, and undoes through the setup record', async () => {
    const reports: unknown[] = [];
    const stage = createFaceStage();
    stage.context.callbacks.onSelectionChange = (s) => reports.push(s);
    const { pieces } = stage.face.insets;
    expect(stage.ops.selectInset('leftEye')).toEqual(['leftEye']);
    const base = pieces.leftEye.baseSize;
    stage.ops.setSelectedScale('x', 2);
    expect(pieces.leftEye.anchor.scale.x).toBeCloseTo(2 * base, 9);
    expect(reports.at(-1)).toMatchObject({ name: 'leftEye', label: 'Left eye', scale: { x: 2 } });
    stage.ops.setSelectedPosition('y', Number.NaN);
    stage.ops.setSelectedPosition('y', 500);
    expect(pieces.leftEye.anchor.position.y).toBe(100);
    // Shift-click adds the mouth: both move about their common centre.
    expect(stage.ops.selectInset('mouth', true)).toEqual(['leftEye', 'mouth']);
    expect(pieces.mouth.anchor.parent!.name).toBe('MultiInsetSelection');
    const mouthWorld = pieces.mouth.anchor.getWorldPosition(new THREE.Vector3());
    stage.ops.setSelectedPosition('x', stage.context.nodes.multiInsetSelection.position.x + 0.1);
    expect(reports.at(-1)).toMatchObject({ label: '2 face pieces' });
    const exported = stage.ops.exportCharacterSetup();
    expect(pieces.mouth.anchor.parent!.name).toBe('MultiInsetSelection'); // restored after the export
    const movedBy = pieces.mouth.anchor.getWorldPosition(new THREE.Vector3()).sub(mouthWorld);
    expect(movedBy.length()).toBeGreaterThan(0);
    expect(exported.insets!.leftEye!.scale.x).toBeCloseTo(2, 9);
    // Undo returns the group move, then the position and the scale.
    await stage.ops.undoLastChange();
    await stage.ops.undoLastChange();
    await stage.ops.undoLastChange();
    expect(stage.ops.exportCharacterSetup().insets!.leftEye!.scale.x).toBeCloseTo(10, 9);
    // The record round-trips onto a fresh stage.
    const other = createFaceStage();
    other.ops.applyCharacterSetup(structuredClone(exported));
    expect(other.ops.exportCharacterSetup().insets).toEqual(exported.insets);
    stage.ops.selectInset(null);
    expect(reports.at(-1)).toBeNull();
    stage.ops.selectInset('rightEye');
    stage.ops.setInsetsVisible(false);
    expect(stage.face.insets.selection()).toEqual([]);
  });

  it('shows placeholders until a camera picture is accepted, and in cartoon mode', () => {
    const stage = createFaceStage();
    const modeOf = () => Object.values(stage.face.insets.pieces).map((p) => p.uniforms.cartoonMode.value);
    expect(stage.ops.setFacePieceMode('camera')).toBe('camera');
    expect(modeOf()).toEqual([1, 1, 1]);
    stage.face.insets.setAccepted(true);
    expect(modeOf()).toEqual([0, 0, 0]);
    expect(stage.ops.setFacePieceMode('bogus' as never)).toBe('camera');
    expect(stage.ops.setFacePieceMode('cartoon')).toBe('cartoon');
    expect(modeOf()).toEqual([1, 1, 1]);
    stage.ops.setFacePieceMode('camera');
    stage.ops.showInsetPlaceholders();
    expect(modeOf()).toEqual([1, 1, 1]);
  });
});
