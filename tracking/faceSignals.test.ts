import { describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import {
  computeTrackingFrame,
  createEyeStabilisers,
  fitPose,
  geometricPose,
  LEFT_EYE_CONTOUR,
  MOUTH_CONTOUR,
  resetEyeStabilisers,
} from './faceSignals';
import { syntheticLandmarks, type SyntheticFace } from './testing/syntheticFace';
import type { FeatureFrame, Landmark, Point2 } from './types';

const W = 384;
const H = 216;

/** Box point (u, v) back to normalized picture coordinates. */
const boxPoint = (f: FeatureFrame, p: Point2): Point2 => ({
  x: f.center.x + (p.x - 0.5) * f.axisX.x + (0.5 - p.y) * f.axisY.x,
  y: f.center.y + (p.x - 0.5) * f.axisX.y + (0.5 - p.y) * f.axisY.y,
});

const frame = (o: SyntheticFace = {}, t = 1000, stab = createEyeStabilisers()) =>
  computeTrackingFrame(syntheticLandmarks({ W, H, ...o }), o.W ?? W, o.H ?? H, t, stab);

describe('pose fit', () => {
  it.each([
    [0, 0, 0],
    [0.3, 0, 0],
    [-0.5, 0, 0],
    [0, 0.35, 0],
    [0, -0.3, 0],
    [0, 0, 0.45],
    [0, 0, -0.6],
    [-0.4, 0.2, -0.3],
    [0.6, -0.25, 0.5],
  ])('recovers yaw %f, pitch %f, roll %f', (yaw, pitch, roll) => {
    const p = fitPose(syntheticLandmarks({ yaw, pitch, roll, W, H }), W, H)!;
    expect(p).not.toBeNull();
    expect(p.yaw).toBeCloseTo(yaw, 6);
    expect(p.pitch).toBeCloseTo(pitch, 6);
    expect(p.roll).toBeCloseTo(roll, 6);
    expect(p.detected).toBe(true);
  });

  it('reports angles with the picture-facing signs, and the position and size of the face', () => {
    // signs stated in picture terms: the nose moves right for negative yaw, down for positive
    // pitch; the top of the head moves right for positive roll
    const nose = (o: SyntheticFace) => syntheticLandmarks({ W, H, ...o })[1];
    const top = (o: SyntheticFace) => syntheticLandmarks({ W, H, ...o })[10];
    expect(nose({ yaw: -0.3 }).x).toBeGreaterThan(0.5);
    expect(nose({ pitch: 0.3 }).y).toBeGreaterThan(nose({}).y);
    expect(top({ roll: 0.3 }).x).toBeGreaterThan(0.5);

    const cases: Array<[SyntheticFace, Partial<Record<'trackingX' | 'trackingY' | 'faceSize', number>>]> = [
      [{}, { trackingX: 0, trackingY: 0, faceSize: 0.02 * 15.298906 }],
      [{ x: 0 }, { trackingX: 1 }],
      [{ x: 1, y: 0 }, { trackingX: -1, trackingY: 1 }],
      [{ y: 0.75, scale: 0.01 }, { trackingY: -0.5, faceSize: 0.01 * 15.298906 }],
      [{ x: -1 }, { trackingX: 1.35 }],
      [{ scale: 0.1 }, { faceSize: 0.95 }],
      [{ scale: 0.0005 }, { faceSize: 0.02 }],
    ];
    for (const [o, want] of cases) {
      const p = fitPose(syntheticLandmarks({ W, H, ...o }), W, H)!;
      for (const [k, v] of Object.entries(want)) expect(p[k as keyof typeof want], `${JSON.stringify(o)} ${k}`).toBeCloseTo(v, 5);
    }
  });

  it('clamps large angles and refuses non-finite or badly fitting points', () => {
    const p = fitPose(syntheticLandmarks({ yaw: 1.2, pitch: -0.9, roll: 1.0, W, H }), W, H)!;
    expect([p.yaw, p.pitch, p.roll]).toEqual([0.85, -0.65, 0.75]);
    const bad = syntheticLandmarks({ W, H });
    bad[127] = { ...bad[127], z: Number.NaN };
    expect(fitPose(bad, W, H)).toBeNull();
    // a profile: the far temple folds onto the nose line, which no rigid turn of the face explains
    const profile = syntheticLandmarks({ W, H, yaw: 0.7, points: { 127: [0, 2.3, 6], 162: [0, 4.1, 6], 8: [-6, 4, 5] } });
    expect(fitPose(profile, W, H)).toBeNull();
  });
});

describe('geometric pose', () => {
  it('follows roll, position and size, and clamps yaw for a profile', () => {
    const level = geometricPose(syntheticLandmarks({ W, H }), W, H);
    expect(level.yaw).toBeCloseTo(0, 6);
    expect(level.roll).toBeCloseTo(0, 6);
    expect(level.trackingX).toBeCloseTo(0, 6);
    expect(level.faceSize).toBeCloseTo((0.02 * (15.486190 + 15.111622)) / 2, 3);
    const rolled = geometricPose(syntheticLandmarks({ W, H, roll: 0.4, x: 0.3 }), W, H);
    expect(rolled.roll).toBeCloseTo(0.4, 2);
    expect(rolled.trackingX).toBeGreaterThan(0.3);
    const turned = geometricPose(syntheticLandmarks({ W, H, points: { 1: [8, 0, 7] } }), W, H);
    expect(turned.yaw).toBe(-0.85);
    const lm = syntheticLandmarks({ W, H });
    lm[152] = { x: Number.NaN, y: 0, z: 0 };
    expect(geometricPose(lm, W, H).detected).toBe(false);
  });

  it('is the pose of a profile frame, whose yaw is clamped', () => {
    const f = frame({ yaw: 1.2, points: { 127: [0, 2.3, 6], 162: [0, 4.1, 6], 8: [-6, 4, 5] } });
    expect(f.pose.detected).toBe(true);
    expect(f.pose.yaw).toBe(0.85);
    expect(f.features).not.toBeNull();
  });
});

describe('tracking frame', () => {
  it('is untracked without a usable face and releases the stabiliser time only', () => {
    const stab = createEyeStabilisers();
    frame({}, 1000, stab);
    const proportion = stab.left.imageProportion;
    const nanPoint = syntheticLandmarks({ W, H });
    nanPoint[400] = { x: Number.NaN, y: 0.5, z: 0 };
    for (const lm of [null, [], syntheticLandmarks({ W, H }).slice(0, 467), nanPoint] as Array<Landmark[] | null>) {
      const f = computeTrackingFrame(lm, W, H, 2000, stab);
      expect(f).toEqual({
        pose: { yaw: 0, pitch: 0, roll: 0, trackingX: 0, trackingY: 0, faceSize: 0, detected: false },
        landmarks: null,
        crops: null,
        features: null,
      });
    }
    expect(stab.left.imageAt).toBeNull();
    expect(stab.right.imageAt).toBeNull();
    expect(stab.left.imageProportion).toBe(proportion);
  });

  it('keeps the landmarks but no pose or features when an eye box cannot be made', () => {
    // the left eye collapsed onto the right one: no line between the eyes
    const lm = syntheticLandmarks({ W, H });
    for (const id of [362, 263]) lm[id] = { ...lm[id === 362 ? 133 : 33] };
    const f = computeTrackingFrame(lm, W, H, 1000, createEyeStabilisers());
    expect(f.pose.detected).toBe(false);
    expect(f.pose.yaw).toBe(0);
    expect(f.landmarks).toBe(lm);
    expect(f.crops).toBeNull();
    expect(f.features).toBeNull();
  });

  it('places eye and mouth contours in boxes that map back onto the landmarks', () => {
    for (const o of [{}, { roll: 0.5, x: 0.4 }, { yaw: 0.3, pitch: 0.2 }] as SyntheticFace[]) {
      const lm = syntheticLandmarks({ W, H, ...o });
      const f = computeTrackingFrame(lm, W, H, 1000, createEyeStabilisers());
      const { leftEye, mouth } = f.features!;
      LEFT_EYE_CONTOUR.forEach((id, k) => {
        const back = boxPoint(leftEye.frame, leftEye.contour[k]);
        expect(back.x).toBeCloseTo(lm[id].x, 9);
        expect(back.y).toBeCloseTo(lm[id].y, 9);
      });
      MOUTH_CONTOUR.forEach((id, k) => {
        const back = boxPoint(mouth.frame, mouth.contour[k]);
        expect(back.x).toBeCloseTo(lm[id].x, 9);
        expect(back.y).toBeCloseTo(lm[id].y, 9);
      });
      expect(f.crops).toEqual({ leftEye: leftEye.crop, rightEye: f.features!.rightEye.crop, mouth: mouth.crop });
      // the subject's left eye lies on the picture's right
      expect(leftEye.frame.center.x).toBeGreaterThan(f.features!.rightEye.frame.center.x);
      // an upright box's height vector points up
      if (!o.roll) expect(leftEye.frame.axisY.y).toBeLessThan(0);
    }
  });

  it('measures eye openness, cartoon openness and gaze', () => {
    const open = frame({ leftOpen: 0.5, rightOpen: 0.3 }).features!;
    expect(open.leftEye.openness).toBeCloseTo(0.5, 6);
    expect(open.rightEye.openness).toBeCloseTo(0.3, 6);
    expect(open.leftEye.cartoonOpenness).toBeCloseTo(0.5 * Math.sin((3 * Math.PI) / 8), 6);
    expect(open.leftEye.cartoonGaze!.x).toBeCloseTo(0, 6);
    const cases: Array<[[number, number], Point2]> = [
      [[0.2, 0], { x: 0.5, y: 0 }],
      [[-0.6, 0], { x: -1, y: 0 }],
      [[0, 0.16], { x: 0, y: 0.5 }],
      [[0, -0.5], { x: 0, y: -1 }],
    ];
    for (const [gaze, want] of cases) {
      const g = frame({ gaze, leftOpen: 0.5 }).features!.leftEye.cartoonGaze!;
      expect(g.x, `gaze ${gaze}`).toBeCloseTo(want.x, 5);
      expect(g.y, `gaze ${gaze}`).toBeCloseTo(want.y, 5);
    }
    // a lid gap under 0.12 of the eye width hides the iris
    const shut = frame({ leftOpen: 0.05, rightOpen: 0.2 }).features!;
    expect(shut.leftEye.cartoonGaze).toBeUndefined();
    expect(shut.rightEye.cartoonGaze).toBeDefined();
    // a face too small for the cartoon measures
    const tiny = frame({ scale: 0.002 }).features!;
    expect(tiny.leftEye.cartoonOpenness).toBeUndefined();
    expect(tiny.leftEye.cartoonEye).toBeUndefined();
    expect(tiny.mouth.cartoonMouth).toBeUndefined();
  });

  it('measures brows, mouth opening, smile and the camera-mouth measures', () => {
    const f = frame({ mouthGap: 1.5 }).features!;
    expect(f.mouth.openness).toBeCloseTo(1.5 / 5, 6);
    expect(f.mouth.cartoonMouth!.openness).toBeCloseTo(1.2 / 5, 6); // median of 1.5, 1.2, 1.2
    expect(f.mouth.cartoonMouth!.relativeWidth).toBeCloseTo(5 / 15.486190, 4);
    expect(f.mouth.cartoonMouthSupported).toBe(true);
    expect(f.mouth.smile).toBeCloseTo(0, 6);
    expect(f.leftEye.cartoonEye!.innerBrowHeight).toBeCloseTo(1.7 / 3, 6);
    expect(f.leftEye.cartoonEye!.browSlope).toBeCloseTo(1.75 / 3 - 1.7 / 3, 6);
    expect(f.mouth.cameraMouthFaceSpan).toBeCloseTo((0.02 * 15.486190 * 1) / 1, 3);
    expect(f.mouth.cameraMouthFaceHeight).toBeCloseTo(0.02 * (8.261778 - 2.473255), 6);
    expect(f.mouth.cameraMouthEyeLine!.left.x).toBeGreaterThan(0.5);

    const smiling = frame({ smileLift: 0.5 }).features!;
    expect(smiling.mouth.smile).toBeCloseTo((0.5 / 5) * 5.5, 6);
    expect(smiling.mouth.cartoonMouth!.smile).toBeCloseTo((0.5 / 5) * 5.5, 6);
    expect(smiling.mouth.cartoonMouth!.leftCornerElevation).toBeGreaterThan(0);
    expect(smiling.mouth.cartoonMouth!.asymmetry).toBeCloseTo(0, 9);
    expect(smiling.leftEye.cartoonEye!.smileLift).toBeCloseTo(0.1, 6);
    // the same smile on a rolled head reads the same across the tilted eye line
    const tilted = frame({ smileLift: 0.5, roll: 0.4 }).features!;
    expect(tilted.mouth.cartoonMouth!.smile).toBeCloseTo(smiling.mouth.cartoonMouth!.smile, 3);

    // inner lips that do not open along their width: not a real open mouth
    const pinched = frame({ mouthGap: 1.5, points: { 82: [-1, -4, 4.6], 87: [-1, -4, 4.6], 312: [1, -4, 4.6], 317: [1, -4, 4.6] } });
    expect(pinched.features!.mouth.cartoonMouthSupported).toBe(false);
    expect(frame({ mouthGap: 0 }).features!.mouth.cartoonMouthSupported).toBe(true);
  });
});

describe('eye-box stabiliser', () => {
  it('keeps the frontal proportion, uses the measured width while turned and resets on a new picture size', () => {
    const stab = createEyeStabilisers();
    const width = (o: SyntheticFace, t: number) => frame(o, t, stab).features!.leftEye.frame.widthPixels;
    const measured = (o: SyntheticFace) => {
      const lm = syntheticLandmarks({ W, H, ...o });
      return 1.58 * Math.hypot((lm[263].x - lm[362].x) * (o.W ?? W), (lm[263].y - lm[362].y) * (o.H ?? H));
    };
    const first = width({}, 0);
    expect(first).toBeCloseTo(measured({}), 6);
    expect(frame({}, 0, createEyeStabilisers()).features!.leftEye.frame.heightPixels).toBeCloseTo(first / 1.75, 6);
    // a wider-looking eye moves the learned proportion only a bounded step per frame
    const wide = { points: { 263: [4.8, 3.2, 3.5] as [number, number, number] } };
    const next = width(wide, 33);
    expect(next).toBeGreaterThanOrEqual(measured(wide) - 1e-9); // never below the measured width
    // turned: the measured width (at least 6.32 px), and the learned proportion stays
    const proportion = stab.left.imageProportion!;
    expect(width({ yaw: 0.4 }, 66)).toBeCloseTo(Math.max(6.32, measured({ yaw: 0.4 })), 6);
    expect(stab.left.imageProportion).toBe(proportion);
    // frontal again: the learned proportion without a jump back to the raw measure
    const back = width({}, 99);
    expect(back).toBeCloseTo(stab.left.imageProportion! * 0.02 * 6 * W, 6);
    expect(back).toBeGreaterThanOrEqual(measured({}) - 1e-9);
    // time running backward or a new picture size restarts the learning
    frame({}, 50, stab);
    expect(stab.left.imageAt).toBe(50);
    frame({ W: 384, H: 288 }, 60, stab);
    expect(stab.left.dimensions).toBe('384x288');
    expect(stab.left.imageProportion).toBeCloseTo(measured({ W: 384, H: 288 }) / (0.02 * 6 * 384), 6);
    resetEyeStabilisers(stab);
    expect(stab.left.imageProportion).toBeNull();
  });
});

describe('landmarks recorded from the face model on a real photograph', () => {
  interface Recorded {
    picture: { width: number; height: number };
    records: Array<{ rollDegrees: number; pupils: [number, number][]; landmarks: [number, number, number][] }>;
  }
  const data = JSON.parse(readFileSync(resolve(__dirname, 'fixtures/astronaut-landmarks.json'), 'utf8')) as Recorded;
  const { width: PW, height: PH } = data.picture;
  const toLandmarks = (l: [number, number, number][]): Landmark[] => l.map(([x, y, z]) => ({ x, y, z }));
  const upright = data.records.find((r) => r.rollDegrees === 0)!;
  const baseRoll = fitPose(toLandmarks(upright.landmarks), PW, PH)!.roll;

  it.each(data.records.map((r) => [r.rollDegrees, r] as const))('turned by %f° gives the turn as roll, with eyes and mouth in place', (deg, r) => {
    const lm = toLandmarks(r.landmarks);
    const f = computeTrackingFrame(lm, PW, PH, 1000, createEyeStabilisers());
    const fit = fitPose(lm, PW, PH)!;
    expect(fit).not.toBeNull(); // a frontal face passes the fit's quality test
    expect(f.pose).toEqual(fit);
    expect(((f.pose.roll - baseRoll) * 180) / Math.PI).toBeCloseTo(deg, 0);
    expect(Math.abs(f.pose.yaw)).toBeLessThan(0.15);
    expect(Math.abs(f.pose.pitch)).toBeLessThan(0.15);
    // the fallback agrees with the fit on a frontal face
    const geo = geometricPose(lm, PW, PH);
    expect(geo.roll).toBeCloseTo(fit.roll, 1);
    expect(geo.faceSize).toBeCloseTo(fit.faceSize, 1);
    // eye boxes sit on the pupils: the subject's left eye on the picture's right
    const { leftEye, rightEye, mouth } = f.features!;
    const [pictureLeft, pictureRight] = r.pupils;
    expect(Math.hypot(leftEye.frame.center.x * PW - pictureRight[0], leftEye.frame.center.y * PH - pictureRight[1])).toBeLessThan(5);
    expect(Math.hypot(rightEye.frame.center.x * PW - pictureLeft[0], rightEye.frame.center.y * PH - pictureLeft[1])).toBeLessThan(5);
    expect(Math.atan2(leftEye.frame.axisX.y * PH, leftEye.frame.axisX.x * PW)).toBeCloseTo(f.pose.roll, 1);
    for (const eye of [leftEye, rightEye]) {
      expect(eye.openness).toBeGreaterThan(0.2);
      expect(eye.cartoonOpenness).toBeGreaterThan(0.15);
      expect(Math.abs(eye.cartoonGaze!.x)).toBeLessThan(0.5);
      expect(eye.cartoonEye!.innerBrowHeight).toBeGreaterThan(0);
    }
    // a smiling, nearly closed mouth, read the same at every turn
    expect(mouth.openness).toBeLessThan(0.3);
    expect(mouth.cartoonMouth!.smile).toBeGreaterThan(0.3);
    expect(mouth.cartoonMouthSupported).toBe(true);
    expect(mouth.cameraMouthFaceSpan).toBeCloseTo(f.pose.faceSize, 1);
  });

  it('reads a turn in the picture as roll alone, though the face is seen a few degrees from above', () => {
    // the photograph and camera-sized frames posed like the fake camera video, each turned about
    // the eyes; yaw stays put (under 0.05° per degree of turn) while roll follows the turn
    const camera = JSON.parse(readFileSync(resolve(__dirname, 'fixtures/camera-frame-landmarks.json'), 'utf8')) as {
      records: Array<Recorded['records'][number] & { width: number; height: number; scale: number }>;
    };
    const sets = [
      { name: 'photo', records: data.records.map((r) => ({ ...r, width: PW, height: PH })) },
      { name: 'camera frames', records: camera.records.filter((r) => r.scale === camera.records[0].scale) },
    ];
    for (const { name, records } of sets) {
      const deg = (r: number) => (r * 180) / Math.PI;
      const poses = records.map((r) => ({ turn: r.rollDegrees, pose: fitPose(toLandmarks(r.landmarks), r.width, r.height)! }));
      const base = poses.find((p) => p.turn === 0)!.pose;
      expect(Math.abs(deg(base.pitch)), name).toBeGreaterThan(2);
      for (const { turn, pose } of poses.filter((p) => p.turn !== 0)) {
        expect(Math.abs(deg(pose.yaw - base.yaw) / turn), `${name}, ${turn}°: yaw`).toBeLessThan(0.05);
        expect(deg(pose.roll - base.roll) / turn, `${name}, ${turn}°: roll`).toBeCloseTo(1, 1);
      }
    }
  });
});
