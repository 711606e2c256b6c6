import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import * as THREE from 'three';
import { computeTrackingFrame, createEyeStabilisers } from '../tracking/faceSignals';
import type { FaceFeatures } from '../stage/records';
import { EYE_STYLES_3D } from './eyesCatalogue';
import { blinkSequence, frown, irisShift, smileSquint, toLandmarks, type Points } from './testing/eyeSequences';
import { createFaceStage } from './testing/faceStage';

const fixture = JSON.parse(readFileSync(resolve(__dirname, '../tracking/fixtures/astronaut-landmarks.json'), 'utf8'));
const base: Points = fixture.records[0].landmarks;

const cartoonStage = () => {
  const stage = createFaceStage();
  stage.ops.setFacePieceMode('cartoon');
  return stage;
};
type Stage = ReturnType<typeof cartoonStage>;

/** Feeds pictures through the real signal path, one tracking result and one 33 ms tick each. */
const feed = (stage: Stage, pictures: Points[]) => {
  const stabilisers = createEyeStabilisers();
  let t = 0;
  const out: { left: number; right: number; angry: number; happy: number }[] = [];
  for (const p of pictures) {
    t += 33;
    const frame = computeTrackingFrame(toLandmarks(p), 512, 512, t, stabilisers);
    stage.ops.updateFaceFeatures(frame.features);
    stage.tick(33);
    const e = stage.face.eyes.eyes;
    out.push({
      left: e.leftEye.tracker.target.closed,
      right: e.rightEye.tracker.target.closed,
      angry: Math.min(e.leftEye.tracker.target.angry, e.rightEye.tracker.target.angry),
      happy: Math.min(e.leftEye.tracker.target.happy, e.rightEye.tracker.target.happy),
    });
  }
  return out;
};
const neutral = (n: number) => Array.from({ length: n }, () => base);

describe('real signal path (recorded landmarks of a photo)', () => {
  it('a blink of the eye on the picture\'s left shuts the character\'s left eye only', () => {
    const stage = cartoonStage();
    const out = feed(stage, [...neutral(5), ...blinkSequence(base)]);
    const shut = out[5 + 5]; // the sixth picture of the blink
    expect(out[4].left).toBeLessThanOrEqual(0.05);
    expect(shut.left).toBeGreaterThanOrEqual(0.95);
    expect(shut.right).toBeLessThanOrEqual(0.05);
    expect(out.at(-1)!.left).toBeLessThanOrEqual(0.05);
    expect(Math.max(...out.map((o) => o.right))).toBeLessThanOrEqual(0.05);
  });

  it('frowns and smile-squints once the neutral reference exists, and not before', () => {
    const early = feed(cartoonStage(), [frown(base, 0.3)]);
    expect(early[0].angry).toBe(0);
    const stage = cartoonStage();
    const out = feed(stage, [...neutral(5), frown(base, 0.3), ...neutral(3), smileSquint(base, 0.12, 0.5)]);
    expect(out[5].angry).toBeGreaterThan(0.5);
    expect(out.at(-1)!.happy).toBeGreaterThan(0.5);
    expect(out.at(-1)!.angry).toBeLessThan(0.1);
  });

  it('irises moved toward the picture\'s right turn both eyes\' look toward the character\'s +x', () => {
    const stage = cartoonStage();
    feed(stage, [...neutral(3), irisShift(base, 0.12)]);
    for (let i = 0; i < 10; i++) stage.tick(33);
    const { leftEye, rightEye } = stage.face.eyes.eyes;
    // The subject looks toward their own left: on the mirror-image character that is screen left.
    expect(leftEye.gaze.target.x).toBeGreaterThan(0.2);
    expect(leftEye.signals.look.x).toBeLessThan(-0.2);
    expect(rightEye.signals.look.x).toBeLessThan(-0.2);
    const u = leftEye.inset.uniforms.cartoonGaze.value as THREE.Vector2;
    expect(u.x).toBeCloseTo(leftEye.signals.look.x, 9);
  });
});

describe('cartoon eyes on the stage', () => {
  it('mirrors the subject\'s eyes, keeps the gaze on a missing one and resets on a lost face', () => {
    const stage = cartoonStage();
    const frame = computeTrackingFrame(toLandmarks(base), 512, 512, 33, createEyeStabilisers());
    const f = frame.features!;
    const features: FaceFeatures = {
      ...f,
      rightEye: { ...f.rightEye, cartoonOpenness: 0.01, cartoonGaze: { x: 0.8, y: 0.5 } },
      leftEye: { ...f.leftEye, cartoonOpenness: 0.3, cartoonGaze: { x: -0.4, y: 0 } },
    };
    stage.ops.updateFaceFeatures(features);
    const { leftEye, rightEye } = stage.face.eyes.eyes;
    expect([leftEye.tracker.target.closed, rightEye.tracker.target.closed]).toEqual([1, 0]);
    expect(leftEye.gaze.target).toEqual({ x: 0.8, y: 0.5 });
    stage.ops.updateFaceFeatures({ ...features, rightEye: { ...features.rightEye, cartoonGaze: undefined, cartoonOpenness: NaN } });
    expect(leftEye.gaze.target).toEqual({ x: 0.8, y: 0.5 });
    // A non-finite openness (and no coarse one to fall back on) reads as an open eye.
    expect(leftEye.tracker.target.closed).toBe(0);
    stage.tick(50);
    stage.ops.setTrackingLost();
    expect(leftEye.signals).toEqual({ closed: 0, angry: 0, happy: 0, inward: -1, look: { x: -0, y: 0 } });
    expect(rightEye.signals.inward).toBe(1);
    expect((leftEye.inset.uniforms.cartoonEyeParams.value as THREE.Vector4).toArray()).toEqual([0, 0, 0, -1]);
  });

  it('returns the choices in effect and shows the chosen 3D piece instead of the picture', () => {
    const stage = createFaceStage();
    const { leftEye, rightEye } = stage.face.eyes.eyes;
    expect([stage.ops.setCartoonEyeStyle('laser'), stage.ops.setCartoonBrowStyle('thick'), stage.ops.setCartoonEyeHue(-30)]).toEqual(['classic', 'soft', 330]);
    expect(stage.ops.setCartoonEyeHue(NaN)).toBe(0);
    expect(stage.ops.setCartoonEyeStyle('robot')).toBe('robot');
    const shown = (e: typeof leftEye) => EYE_STYLES_3D.filter((id) => e.pieces[id].root.visible);
    // In camera mode nothing 3D shows and the plane keeps its picture; brows hide.
    expect([shown(leftEye), leftEye.inset.mesh.material.visible, leftEye.brow.visible]).toEqual([[], true, false]);
    stage.ops.setFacePieceMode('cartoon');
    expect([shown(leftEye), shown(rightEye), leftEye.inset.mesh.material.visible, leftEye.brow.visible]).toEqual([['robot'], ['robot'], false, true]);
    expect(leftEye.pieces.robot.root.parent).toBe(leftEye.inset.mesh);
    expect(leftEye.brow.parent).toBe(leftEye.inset.surface);
    stage.ops.setCartoonEyeStyle('cat');
    expect([shown(leftEye), leftEye.inset.mesh.material.visible]).toEqual([[], true]);
    const u = leftEye.inset.uniforms;
    expect([u.cartoonEyeExtent.value.toArray(), u.cartoonGazeRange.value.toArray()]).toEqual([[0.33, 0.34], [0.048, 0.016]]);
    stage.ops.setCartoonBrowStyle('bold');
    expect(rightEye.brow.material.uniforms.browStyle.value).toBe(2);
  });

  it('a setup round-trips the choices, and a stored unknown design or brow reads as classic and soft', () => {
    const stage = createFaceStage();
    stage.ops.setCartoonEyeStyle('screen');
    stage.ops.setCartoonEyeHue(120);
    stage.ops.setCartoonBrowStyle('arched');
    stage.ops.setFacePieceMode('cartoon');
    const setup = stage.ops.exportCharacterSetup();
    expect([setup.cartoonEyeStyle, setup.cartoonEyeHue, setup.cartoonBrowStyle, setup.facePieceMode]).toEqual(['screen', 120, 'arched', 'cartoon']);
    const other = createFaceStage();
    other.ops.applyCharacterSetup(setup);
    expect([other.face.eyes.style(), other.face.eyes.hue(), other.face.eyes.brow()]).toEqual(['screen', 120, 'arched']);
    expect(other.face.eyes.eyes.leftEye.pieces.screen.root.visible).toBe(true);
    other.ops.applyCharacterSetup({ ...setup, cartoonEyeStyle: 'laser', cartoonBrowStyle: 'unibrow', cartoonEyeHue: Number.NaN });
    expect([other.face.eyes.style(), other.face.eyes.hue(), other.face.eyes.brow()]).toEqual(['classic', 0, 'soft']);
  });

  it('builds the 3D pieces after the first frame (a design chosen earlier at once), and then switches designs by visibility alone', async () => {
    const stage = createFaceStage();
    const { eyes } = stage.face;
    const { leftEye, rightEye } = eyes.eyes;
    const names = (e: typeof leftEye) => e.inset.mesh.children.map((c) => c.name).sort();
    expect([names(leftEye), names(rightEye), eyes.laterBuildMs()]).toEqual([[], [], 0]);
    stage.ops.setCartoonEyeHue(120);
    stage.ops.setFacePieceMode('cartoon');
    stage.ops.setCartoonEyeStyle('dragon');
    expect([names(leftEye), names(rightEye)]).toEqual([['Wobblet_Eye3D_dragon'], ['Wobblet_Eye3D_dragon']]);
    stage.tick(16);
    await eyes.piecesBuilt;
    const all = EYE_STYLES_3D.map((id) => `Wobblet_Eye3D_${id}`).sort();
    expect([names(leftEye), names(rightEye)]).toEqual([all, all]);
    expect(eyes.laterBuildMs()).toBeGreaterThan(0);
    // Pieces built later took the hue in effect.
    expect(leftEye.built.map((p) => p.hue())).toEqual(EYE_STYLES_3D.map(() => 120));
    const roots = [...leftEye.inset.mesh.children];
    for (const id of ['screen', 'classic', 'googly', 'dragon']) {
      stage.ops.setCartoonEyeStyle(id);
      const shown = leftEye.inset.mesh.children.filter((c) => c.visible).map((c) => c.name);
      expect(shown).toEqual(id === 'classic' ? [] : [`Wobblet_Eye3D_${id}`]);
    }
    expect(leftEye.inset.mesh.children).toEqual(roots);
    stage.ops.dispose();
  });

  it('a style change resets the chosen pieces, and disposing the stage releases every piece', () => {
    const stage = cartoonStage();
    const piece = stage.face.eyes.eyes.leftEye.pieces.ball;
    piece.update({ closed: 1, angry: 0, happy: 0, inward: -1, look: { x: 1, y: 0 } });
    const reset = vi.spyOn(piece, 'reset');
    stage.ops.setCartoonEyeStyle('ball');
    expect(reset).toHaveBeenCalledTimes(1);
    const released = EYE_STYLES_3D.map((id) => vi.spyOn(stage.face.eyes.eyes.rightEye.pieces[id], 'dispose'));
    stage.ops.dispose();
    expect(released.every((s) => s.mock.calls.length === 1)).toBe(true);
    expect(stage.face.eyes.eyes.leftEye.inset.mesh.children).toHaveLength(0);
  });
});
