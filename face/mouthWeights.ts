// Shape weights of the mouth pieces from the tracked mouth measures: five weights (open, smile,
// pucker, wide, asymmetry) for the round lips and the 3D mouths, seven for the big lips. Each
// piece captures its own neutral width once, from the first quiet reading.
import { rate, type MouthMeasures } from './mouthRig';

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));

/** Width assumed neutral until a piece has captured its own. */
export const DEFAULT_NEUTRAL_WIDTH = 0.43;

/** Measures marked as made up from the coarse mouth record carry no usable width. */
export type PieceMeasures = MouthMeasures & { fallback?: boolean };

export class NeutralWidth {
  value: number | null = null;
  reset(): void {
    this.value = null;
  }
  /** The width ratio of a reading, capturing the neutral width from the first quiet one. */
  ratio(m: PieceMeasures): number {
    if (m.fallback) return 1;
    if (this.value === null && m.openness < 0.07 && Math.abs(m.smile) < 0.2) this.value = m.relativeWidth;
    return m.relativeWidth / (this.value ?? DEFAULT_NEUTRAL_WIDTH);
  }
}

const usable = (m: PieceMeasures) =>
  !!m && Number.isFinite(m.relativeWidth) && Number.isFinite(m.openness) && Number.isFinite(m.smile) && m.relativeWidth > 0;
/**
 * The skew weight. The stage shows the face as in a mirror (the camera cut-out puts the subject's
 * right side on the screen's right), so the measured asymmetry is turned over for the pieces,
 * keeping a raised corner on the side where the camera picture shows it.
 */
const skew = (a: number) => (Number.isFinite(a) ? -clamp(a / 0.09, -1, 1) : 0);
const pucker = (q: number) => clamp((0.96 - q) / 0.3, 0, 1);
const openOf = (openness: number) => clamp((openness - 0.035) / 0.48, 0, 1);

/** Current and target weights, moving by the same smoothing for every piece. */
export class WeightSet {
  readonly current: number[];
  readonly target: number[];
  constructor(readonly size: number) {
    this.current = new Array(size).fill(0);
    this.target = new Array(size).fill(0);
  }
  reset(): void {
    this.current.fill(0);
    this.target.fill(0);
  }
  /** Moves the current weights toward their targets; false when dt is not a number. */
  advance(dt: number): boolean {
    if (!Number.isFinite(dt)) return false;
    const k = rate(dt, 45);
    for (let i = 0; i < this.size; i++) this.current[i] += (this.target[i] - this.current[i]) * k;
    return true;
  }
}

/** Five weights: 0 open, 1 smile, 2 pucker, 3 wide, 4 asymmetry. Returns false for unusable measures. */
export function mouthTargets(m: PieceMeasures, neutral: NeutralWidth, out: number[]): boolean {
  if (!usable(m)) return false;
  const q = neutral.ratio(m);
  const pk = pucker(q);
  out[0] = openOf(m.openness);
  out[1] = clamp(m.smile, -1, 1);
  out[2] = pk;
  out[3] = clamp((q - 1) / 0.23, 0, 1) * (1 - pk);
  out[4] = skew(m.asymmetry);
  return true;
}

export const BIG_LIPS_KEYS = ['Open', 'Smile', 'Frown', 'Pucker', 'Wide', 'TeethShow', 'Asymmetry'] as const;

/** Seven weights in the order of BIG_LIPS_KEYS. Returns false for unusable measures. */
export function bigLipsTargets(m: PieceMeasures, neutral: NeutralWidth, out: number[]): boolean {
  if (!usable(m)) return false;
  const q = neutral.ratio(m);
  const pk = pucker(q);
  const op = openOf(m.openness);
  const smile = clamp(m.smile, 0, 1);
  out[0] = op * (1 - pk);
  out[1] = smile;
  out[2] = clamp(-m.smile, 0, 1);
  out[3] = pk * clamp((m.openness - 0.02) / 0.18, 0, 1);
  out[4] = clamp((q - 1) / 0.23, 0, 1) * (1 - pk);
  out[5] = smile * op * (1 - pk);
  out[6] = skew(m.asymmetry);
  return true;
}

/** What every mouth piece offers the stage. */
export interface MouthPiece {
  root: import('three').Object3D;
  update(measures: PieceMeasures): void;
  advance(seconds: number): void;
  reset(): void;
  dispose(): void;
}
