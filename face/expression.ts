// Turning one eye's tracking measures into eye signals: the expression tracker (blink, frown,
// smile squint, learning the user's open eye and neutral face) and the gaze follower.
import type { CartoonEyeMeasures, Vec2 } from '../stage/records';

export interface EyeSignals {
  closed: number;
  angry: number;
  happy: number;
  /** Sign of the eye's local x direction that points toward the nose. */
  inward: number;
  /** Gaze, x to the eye's local +x, y up. */
  look: Vec2;
}

export interface ExpressionTriple {
  closed: number;
  angry: number;
  happy: number;
}

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));
/** Smoothstep of x clamped to 0..1. */
export const sat = (x: number) => {
  const u = clamp(x, 0, 1);
  return u * u * (3 - 2 * u);
};
const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
/** Exponential approach factor for a time step (capped at 0.05 s; non-finite counts as 0). */
export const rate = (dt: number, k: number) => 1 - Math.exp(-k * clamp(Number.isFinite(dt) ? dt : 0, 0, 0.05));

const OPEN_REFERENCE = 0.2;
const MAX_SAMPLES = 7;

export class EyeExpressionTracker {
  target: ExpressionTriple = { closed: 0, angry: 0, happy: 0 };
  current: ExpressionTriple = { closed: 0, angry: 0, happy: 0 };
  openReference = OPEN_REFERENCE;
  openSamples: number[] = [];
  reference: CartoonEyeMeasures | null = null;

  reset(): void {
    this.target = { closed: 0, angry: 0, happy: 0 };
    this.current = { closed: 0, angry: 0, happy: 0 };
    this.openReference = OPEN_REFERENCE;
    this.openSamples = [];
    this.reference = null;
  }

  update(e: number | undefined, t: CartoonEyeMeasures | undefined | null, dt: number): void {
    if (typeof e !== 'number' || !Number.isFinite(e)) {
      this.reset();
      return;
    }
    const samples = this.openSamples;
    if (e >= 0.085 && e <= 0.5 && samples.length < MAX_SAMPLES) {
      samples.push(e);
      if (samples.length >= 3) this.openReference = clamp(median(samples), 0.1, 0.4);
    }
    const ref = this.openReference;
    const shut = clamp(0.22 * ref, 0.018, 0.055);
    const open = clamp(0.8 * ref, 0.075, 0.3);
    const closed = 1 - sat((e - shut) / (open - shut));
    this.target.closed = closed;

    const valid = !!t && typeof t === 'object' && [t.innerBrowHeight, t.browSlope, t.smileLift].every((v) => typeof v === 'number' && Number.isFinite(v));
    if (!valid) {
      this.target.angry = 0;
      this.target.happy = 0;
      return;
    }
    const m = t as CartoonEyeMeasures;
    if (!this.reference) {
      if (samples.length >= 3 && closed < 0.15) this.reference = { innerBrowHeight: m.innerBrowHeight, browSlope: m.browSlope, smileLift: m.smileLift };
      return;
    }
    const r = this.reference;
    const drop = r.innerBrowHeight - m.innerBrowHeight;
    const slope = m.browSlope - r.browSlope;
    const a = sat((drop - 0.065) / 0.18);
    const b = sat((slope - 0.04) / 0.14);
    const notShut = 1 - sat((closed - 0.25) / 0.55);
    const angry = a * (0.1 + 0.9 * b) * notShut;
    const lift = sat((m.smileLift - r.smileLift - 0.018) / 0.1);
    const squint = sat((ref - e) / Math.max(0.1, 0.55 * ref));
    const happy = lift * (0.3 + 0.7 * squint) * (1 - angry);
    this.target.angry = angry;
    this.target.happy = happy;
    if (closed < 0.15 && angry < 0.08 && lift < 0.08) {
      const k = rate(dt, 0.25);
      r.innerBrowHeight += (m.innerBrowHeight - r.innerBrowHeight) * k;
      r.browSlope += (m.browSlope - r.browSlope) * k;
      r.smileLift += (m.smileLift - r.smileLift) * k;
      if (e > this.openReference) this.openReference += (Math.min(e, 0.4) - this.openReference) * rate(dt, 2);
    }
  }

  advance(dt: number): ExpressionTriple {
    const c = this.current, tg = this.target;
    c.closed += (tg.closed - c.closed) * rate(dt, 90);
    const k = rate(dt, 45);
    c.angry += (tg.angry - c.angry) * k;
    c.happy += (tg.happy - c.happy) * k;
    return c;
  }
}

export class GazeFollower {
  current: Vec2 = { x: 0, y: 0 };
  target: Vec2 = { x: 0, y: 0 };

  update(point: Vec2 | undefined | null): void {
    if (!point || typeof point !== 'object' || !Number.isFinite(point.x) || !Number.isFinite(point.y)) return;
    this.target = { x: clamp(point.x, -1, 1), y: clamp(point.y, -1, 1) };
  }

  advance(dt: number): Vec2 {
    const k = rate(dt, 35);
    this.current.x += (this.target.x - this.current.x) * k;
    this.current.y += (this.target.y - this.current.y) * k;
    return this.current;
  }

  reset(): void {
    this.current = { x: 0, y: 0 };
    this.target = { x: 0, y: 0 };
  }
}

/** The character's left eye's `inward` sign from the x of both eye anchors (the right eye gets the opposite). */
export function inwardSign(leftX: number, rightX: number): number {
  const d = rightX - leftX;
  return d > 0 ? 1 : -1;
}
