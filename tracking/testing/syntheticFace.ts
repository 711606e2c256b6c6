// A rigid synthetic face for tests: a few dozen named landmarks in face coordinates (x right,
// y up, z toward the camera), turned, scaled and placed in the picture, then written out the way
// the landmarker reports them (x, y normalized, y down, z smaller = closer).
import { LEFT_EYE_CONTOUR, MODEL_POINTS, MOUTH_CONTOUR, RIGHT_EYE_CONTOUR } from '../faceSignals';
import type { Landmark } from '../types';

type V3 = [number, number, number];

export interface SyntheticFace {
  yaw?: number;
  pitch?: number;
  roll?: number;
  /** Picture widths per face unit (the reference face is about 15.3 units wide). */
  scale?: number;
  /** Normalized picture position of the face origin. */
  x?: number;
  y?: number;
  W?: number;
  H?: number;
  /** Lid half-gap over corner half-width, per eye. */
  leftOpen?: number;
  rightOpen?: number;
  /** Iris offset in eye half-widths (x right, y up in face coordinates). */
  gaze?: [number, number];
  /** Inner-lip gap in face units. */
  mouthGap?: number;
  /** Mouth corner lift in face units (a smile). */
  smileLift?: number;
  /** Face-coordinate overrides for single landmarks. */
  points?: Record<number, V3>;
}

export function faceModelPoints(o: SyntheticFace = {}): Map<number, V3> {
  const pts = new Map<number, V3>();
  for (const [i, p] of MODEL_POINTS) pts.set(i, [...p] as V3);
  const eye = (ids: number[], cx: number, open: number, iris: number[]) => {
    const hw = 1.5;
    const cy = 3.2;
    ids.forEach((id, k) => {
      const t = (Math.PI * k) / 8;
      pts.set(id, [cx - hw * Math.cos(t), cy - hw * open * Math.sin(t), 4 - 0.2 * Math.sin(t) ** 2]);
    });
    const [gx, gy] = o.gaze ?? [0, 0];
    iris.forEach((id, k) => {
      const t = (Math.PI * k) / 2;
      pts.set(id, [cx + gx * hw + 0.5 * Math.cos(t), cy + gy * hw + 0.5 * Math.sin(t), 4.2]);
    });
  };
  eye(LEFT_EYE_CONTOUR, 3, o.leftOpen ?? 0.4, [474, 475, 476, 477]);
  eye(RIGHT_EYE_CONTOUR, -3, o.rightOpen ?? 0.4, [469, 470, 471, 472]);
  // brows: inner and outer pairs
  pts.set(285, [1.8, 5.0, 4]).set(295, [2.1, 4.8, 4]).set(276, [4.6, 4.8, 3]).set(283, [4.0, 5.1, 3.2]);
  pts.set(55, [-1.8, 5.0, 4]).set(65, [-2.1, 4.8, 4]).set(46, [-4.6, 4.8, 3]).set(53, [-4.0, 5.1, 3.2]);
  pts.set(1, [0, 0, 7]).set(152, [0, -8, 3.5]).set(234, [-7.9, 0.5, -2.5]).set(454, [7.9, 0.5, -2.5]);
  // mouth: outer outline from corner 61 (face right, picture left) under the lower lip to 291 and back
  const lift = o.smileLift ?? 0;
  MOUTH_CONTOUR.forEach((id, k) => {
    const t = (Math.PI * k) / 10;
    const corner = Math.abs(Math.cos(t)) > 0.999 ? lift : 0;
    pts.set(id, [-2.5 * Math.cos(t), -4 - 1.0 * Math.sin(t) + corner, 4.5]);
  });
  const gap = o.mouthGap ?? 0.1;
  pts.set(13, [0, -4 + gap / 2, 4.6]).set(14, [0, -4 - gap / 2, 4.6]);
  pts.set(82, [-1, -4 + 0.4 * gap, 4.6]).set(87, [-1, -4 - 0.4 * gap, 4.6]);
  pts.set(312, [1, -4 + 0.4 * gap, 4.6]).set(317, [1, -4 - 0.4 * gap, 4.6]);
  for (const [id, p] of Object.entries(o.points ?? {})) pts.set(Number(id), p);
  return pts;
}

/** Rotation R = Rz(−roll)·Ry(−yaw)·Rx(pitch): the angles the pose fit reports back. */
export function rotation(yaw: number, pitch: number, roll: number): number[][] {
  const mul = (a: number[][], b: number[][]) => a.map((r) => [0, 1, 2].map((c) => r[0] * b[0][c] + r[1] * b[1][c] + r[2] * b[2][c]));
  const [cx, sx] = [Math.cos(pitch), Math.sin(pitch)];
  const [cy, sy] = [Math.cos(-yaw), Math.sin(-yaw)];
  const [cz, sz] = [Math.cos(-roll), Math.sin(-roll)];
  const Rx = [
    [1, 0, 0],
    [0, cx, -sx],
    [0, sx, cx],
  ];
  const Ry = [
    [cy, 0, sy],
    [0, 1, 0],
    [-sy, 0, cy],
  ];
  const Rz = [
    [cz, -sz, 0],
    [sz, cz, 0],
    [0, 0, 1],
  ];
  return mul(mul(Rz, Ry), Rx);
}

/** 478 landmarks of the synthetic face; points the face does not name sit at its origin. */
export function syntheticLandmarks(o: SyntheticFace = {}): Landmark[] {
  const W = o.W ?? 384;
  const H = o.H ?? 216;
  const s = o.scale ?? 0.02;
  const R = rotation(o.yaw ?? 0, o.pitch ?? 0, o.roll ?? 0);
  const ox = o.x ?? 0.5;
  const oy = o.y ?? 0.5;
  const pts = faceModelPoints(o);
  const out: Landmark[] = [];
  for (let i = 0; i < 478; i++) {
    const m = pts.get(i) ?? [0, 0, 0];
    const r = [0, 1, 2].map((k) => R[k][0] * m[0] + R[k][1] * m[1] + R[k][2] * m[2]);
    // picture-width units, y up → normalized, y down
    out.push({ x: ox + s * r[0], y: oy - (s * r[1] * W) / H, z: -s * r[2] });
  }
  return out;
}
