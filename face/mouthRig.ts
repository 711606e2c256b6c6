// The classic mouth's rig: an open gate that keeps small lip gaps shut, a neutral width that
// adapts slowly while the mouth rests, and smoothed openness, width, roundness, smile and closed
// blend for the inset program's mouth picture.
import type { CartoonMouthMeasures, MouthFeatures } from '../stage/records';

export type MouthMeasures = CartoonMouthMeasures;

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));
/** Smoothstep of x clamped to 0..1. */
export const sat = (x: number) => {
  const t = clamp(x, 0, 1);
  return t * t * (3 - 2 * t);
};
/** The share of the way a value moves in dt at speed k (dt capped at 0.05 s). */
export const rate = (dt: number, k: number) => 1 - Math.exp(-k * clamp(dt, 0, 0.05));

export interface MouthShape {
  openness: number;
  width: number;
  roundness: number;
  smile: number;
}
const restShape = (): MouthShape => ({ openness: 0, width: 1, roundness: 0, smile: 0 });

export class OpenGate {
  isOpen = false;
  pendingOpen = false;

  close(): void {
    this.isOpen = false;
    this.pendingOpen = false;
  }

  /** The yaw-corrected openness while the gate is open, else 0. */
  update(openness: number, yaw: number, supported: boolean): number {
    if (!Number.isFinite(openness) || !Number.isFinite(yaw)) {
      this.close();
      return 0;
    }
    const r = clamp(openness * Math.max(0.65, Math.cos(Math.abs(yaw))), 0, 1.2);
    if (r <= 0.038) {
      this.close();
      return 0;
    }
    if (!this.isOpen) {
      this.isOpen = (r >= 0.09 && supported) || (r >= 0.06 && this.pendingOpen);
      this.pendingOpen = r >= 0.06;
    }
    return this.isOpen ? r : 0;
  }
}

export class MouthRig {
  current = restShape();
  target = restShape();
  closedBlend = 1;
  targetClosedBlend = 1;
  referenceWidth: number | null = null;
  readonly gate = new OpenGate();

  reset(): void {
    this.gate.close();
    this.referenceWidth = null;
    this.closedBlend = 1;
    this.targetClosedBlend = 1;
    this.current = restShape();
    this.target = restShape();
  }

  /**
   * Takes one reading. `fallback` marks measures made up from the coarse mouth record: their
   * width means nothing, so it counts as neutral and no neutral width is taken from it.
   */
  update(m: MouthMeasures, yaw: number, dt: number, supported: boolean, fallback = false): void {
    const values = [m.openness, m.relativeWidth, m.relativeHeight, m.leftCornerElevation, m.rightCornerElevation, m.asymmetry, m.smile];
    if (!values.every(Number.isFinite) || m.relativeWidth <= 0 || !Number.isFinite(yaw)) {
      this.reset();
      return;
    }
    const g = this.gate.update(m.openness, yaw, supported);
    if (!fallback && !this.gate.isOpen && m.openness < 0.055 && Math.abs(m.smile) < 0.2) {
      this.referenceWidth ??= m.relativeWidth;
      const ratio = m.relativeWidth / this.referenceWidth;
      if (ratio > 0.92 && ratio < 1.08) this.referenceWidth += (m.relativeWidth - this.referenceWidth) * rate(dt, 0.4);
    }
    const w = fallback || this.referenceWidth === null ? 1 : clamp(m.relativeWidth / this.referenceWidth, 0.58, 1.28);
    this.target = {
      openness: sat((g - 0.038) / 0.42),
      width: w,
      roundness: sat((0.97 - w) / 0.24),
      smile: clamp(m.smile, -1, 1),
    };
    this.targetClosedBlend = 1 - sat((g - 0.038) / 0.07);
  }

  advance(dt: number): void {
    const fast = rate(dt, 90), mid = rate(dt, 45), blend = rate(dt, 100);
    const c = this.current, t = this.target;
    c.openness += (t.openness - c.openness) * fast;
    c.width += (t.width - c.width) * mid;
    c.roundness += (t.roundness - c.roundness) * mid;
    c.smile += (t.smile - c.smile) * mid;
    this.closedBlend += (this.targetClosedBlend - this.closedBlend) * blend;
  }
}

/** The measures a mouth record gives: its detailed measures, or ones made from the coarse record. */
export function mouthMeasures(mouth: MouthFeatures): { measures: MouthMeasures; fallback: boolean } {
  if (mouth.cartoonMouth) return { measures: mouth.cartoonMouth, fallback: false };
  const smile = Number.isFinite(mouth.smile) ? mouth.smile : 0;
  return {
    measures: {
      openness: mouth.openness,
      relativeWidth: 1,
      relativeHeight: mouth.openness,
      leftCornerElevation: 0,
      rightCornerElevation: 0,
      asymmetry: 0,
      smile,
    },
    fallback: true,
  };
}
