// Picture sequences made from the recorded real landmarks of one photo (a 512 × 512 picture):
// a one-eye blink, shifted irises, a frown and a smile squint. Plain data, so the same sequences
// feed Node tests and the page in Chromium.
import { LEFT_EYE_CONTOUR, RIGHT_EYE_CONTOUR } from '../../tracking/faceSignals';
import type { Landmark } from '../../stage/records';

export type Points = [number, number, number][];

/** Upper-lid landmarks of an eye contour paired with the lower-lid landmark under each. */
const lidPairs = (contour: number[]): [number, number][] => [9, 10, 11, 12, 13, 14, 15].map((k) => [contour[k], contour[16 - k]]);
/** The eye on the picture's left (the subject's right eye) and the one on the picture's right. */
export const PICTURE_LEFT_EYE = lidPairs(RIGHT_EYE_CONTOUR);
export const PICTURE_RIGHT_EYE = lidPairs(LEFT_EYE_CONTOUR);
const IRISES = [468, 469, 470, 471, 472, 473, 474, 475, 476, 477];
const INNER_BROWS = [55, 65, 285, 295];
const MOUTH_CORNERS = [61, 291];

const copy = (p: Points): Points => p.map((q) => [q[0], q[1], q[2]]);
const dist = (p: Points, a: number, b: number) => Math.hypot(p[a][0] - p[b][0], p[a][1] - p[b][1]);

/** Moves an eye's upper lid toward its lower lid by f (0 open as recorded, 1 shut). */
export function narrowEye(base: Points, eye: [number, number][], f: number): Points {
  const p = copy(base);
  for (const [up, low] of eye) {
    p[up][0] += (p[low][0] - p[up][0]) * f;
    p[up][1] += (p[low][1] - p[up][1]) * f;
  }
  return p;
}

/** The eye on the picture's left shuts over six pictures and opens again over six. */
export function blinkSequence(base: Points): Points[] {
  const steps = [1, 2, 3, 4, 5, 6, 5, 4, 3, 2, 1, 0];
  return steps.map((k) => narrowEye(base, PICTURE_LEFT_EYE, k / 6));
}

/** Both irises moved toward the picture's right by `fraction` of the eye width. */
export function irisShift(base: Points, fraction: number): Points {
  const p = copy(base);
  const w = dist(base, 33, 133);
  for (const i of IRISES) p[i][0] += w * fraction;
  return p;
}

/** The inner brow points lowered by `fraction` of the eye width. */
export function frown(base: Points, fraction: number): Points {
  const p = copy(base);
  const w = dist(base, 33, 133);
  for (const i of INNER_BROWS) p[i][1] += w * fraction;
  return p;
}

/** Mouth corners raised by `lift` of the mouth width, both eyes narrowed by `narrow`. */
export function smileSquint(base: Points, lift: number, narrow: number): Points {
  let p = narrowEye(narrowEye(base, PICTURE_LEFT_EYE, narrow), PICTURE_RIGHT_EYE, narrow);
  p = copy(p);
  const mw = dist(base, 61, 291);
  for (const i of MOUTH_CORNERS) p[i][1] -= mw * lift;
  return p;
}

export const toLandmarks = (p: Points): Landmark[] => p.map(([x, y, z]) => ({ x, y, z }));
