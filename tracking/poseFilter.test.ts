import { describe, expect, it } from 'vitest';
import { OneEuroFilter, PoseFilter, PoseInterpolator } from './poseFilter';
import type { FacePose } from './types';

const pose = (over: Partial<FacePose> = {}): FacePose => ({
  yaw: 0,
  pitch: 0,
  roll: 0,
  trackingX: 0,
  trackingY: 0,
  faceSize: 0.3,
  detected: true,
  ...over,
});

describe('OneEuroFilter', () => {
  it('takes the first value as is and then follows the 1€ formula', () => {
    const f = new OneEuroFilter({ minCutoff: 1, beta: 0.5, dCutoff: 2 });
    expect(f.current).toBeNull();
    expect(f.update(10, 0.1)).toBe(10);
    const dt = 0.1;
    const alpha = (fc: number) => 1 / (1 + 1 / (2 * Math.PI * fc * dt));
    const speed = (2 / dt) * alpha(2);
    const expected = 10 + 2 * alpha(1 + 0.5 * speed);
    expect(f.update(12, dt)).toBeCloseTo(expected, 12);
    // dt is clamped to 0.2 s at most and speedScale widens the cut-off
    const g = new OneEuroFilter({ minCutoff: 1, beta: 0.5 });
    const h = new OneEuroFilter({ minCutoff: 1, beta: 0.5 });
    g.update(0, 1);
    h.update(0, 1);
    expect(g.update(1, 5)).toBeCloseTo(h.update(1, 0.2), 12);
    f.reset();
    expect(f.current).toBeNull();
    expect(f.update(-4, 0.1)).toBe(-4);
  });

  it('takes the short way across ±π on an angular channel', () => {
    const f = new OneEuroFilter({ minCutoff: 1, beta: 0, angular: true });
    f.update(3.1, 1 / 30);
    const v = f.update(-3.1, 1 / 30);
    // the wrapped step is +0.083 rad: the value moves beyond +3.1 toward π (or wraps past it), never toward 0
    expect(Math.abs(v)).toBeGreaterThan(3.1);
    const plain = new OneEuroFilter({ minCutoff: 1, beta: 0 });
    plain.update(3.1, 1 / 30);
    expect(Math.abs(plain.update(-3.1, 1 / 30))).toBeLessThan(3.1);
  });
});

describe('PoseInterpolator', () => {
  it('shows the first sample at once, then glides linearly over one clamped interval', () => {
    const p = new PoseInterpolator();
    expect(p.advance(0.1)).toBeNull();
    p.accept(pose({ yaw: 0 }), 1 / 30);
    expect(p.advance(0)!.yaw).toBe(0);
    p.accept(pose({ yaw: 0.4, detected: true }), 0.2); // glide lasts at most 0.05 s
    expect(p.duration).toBe(0.05);
    expect(p.advance(0.025)!.yaw).toBeCloseTo(0.2, 12);
    expect(p.advance(Number.NaN)!.yaw).toBeCloseTo(0.2, 12);
    expect(p.advance(-1)!.yaw).toBeCloseTo(0.2, 12);
    // a new sample mid-glide starts from the pose on screen, never jumps
    p.accept(pose({ yaw: -0.2 }), 0.001);
    expect(p.duration).toBeCloseTo(1 / 120, 12);
    expect(p.advance(0)!.yaw).toBeCloseTo(0.2, 12);
    expect(p.advance(1)!.yaw).toBeCloseTo(-0.2, 12);
  });
});

describe('PoseFilter', () => {
  it('passes samples unchanged with steadiness off and refuses bad or stale samples', () => {
    const f = new PoseFilter();
    const a = pose({ yaw: 0.1, pitch: -0.2, roll: 0.3, trackingX: 0.4, trackingY: -0.5, faceSize: 0.25 });
    expect(f.accept(a, 1000)).toEqual(a);
    expect(f.advance(0)).toEqual(a);
    expect(f.sampleDeltaSeconds).toBeCloseTo(1 / 30, 12);
    const refused: Array<[FacePose, number]> = [
      [pose({ yaw: 0.5 }), 1000], // same time
      [pose({ yaw: 0.5 }), 900], // older
      [pose({ yaw: 0.5, detected: false }), 1100],
      [pose({ yaw: Number.NaN }), 1100],
      [pose({ faceSize: Infinity }), 1100],
      [pose({ yaw: 0.5 }), Number.NaN],
    ];
    for (const [p, t] of refused) expect(f.accept(p, t)).toBeNull();
    expect(f.value).toEqual(a);
    expect(f.advance(0.1)).toEqual(a);
  });

  it('clamps the interval of samples 200 ms apart to 0.1 s and glides over 0.05 s', () => {
    const f = new PoseFilter();
    f.accept(pose({ roll: 0 }), 0);
    f.advance(0);
    f.accept(pose({ roll: 0.5 }), 200);
    expect(f.sampleDeltaSeconds).toBeCloseTo(0.1, 12);
    expect(f.advance(0)!.roll).toBeCloseTo(0, 12);
    expect(f.advance(0.025)!.roll).toBeCloseTo(0.25, 12);
    expect(f.advance(0.025)!.roll).toBeCloseTo(0.5, 12);
  });

  it('shows the first sample after a reset at once and retakes the face size', () => {
    const f = new PoseFilter();
    f.accept(pose({ yaw: 0.6, faceSize: 0.5 }), 0);
    f.accept(pose({ yaw: 0.6, faceSize: 0.5 }), 33);
    f.reset();
    expect(f.advance(0.016)).toBeNull();
    const after = pose({ yaw: -0.3, faceSize: 0.2 });
    expect(f.accept(after, 10)).toEqual(after); // earlier time is fine after a reset
    expect(f.advance(0)).toEqual(after);
  });

  it('holds the face size while the head is turned and follows it again when frontal', () => {
    const f = new PoseFilter();
    const steps: Array<[Partial<FacePose>, number]> = [
      [{ yaw: 0.8, faceSize: 0.4 }, 0.4], // first usable size is taken at any angle
      [{ yaw: 0, faceSize: 0.3 }, 0.3],
      [{ yaw: 0.8, faceSize: 0.5 }, 0.3],
      [{ pitch: 0.55, faceSize: 0.5 }, 0.3],
      [{ roll: -0.7, faceSize: 0.5 }, 0.3],
      [{ yaw: 0.1, faceSize: 0.01 }, 0.3], // too small to count
      [{ yaw: 0.1, faceSize: 0.35 }, 0.35],
    ];
    steps.forEach(([p, size], i) => expect(f.accept(pose(p), i * 33)!.faceSize, `step ${i}`).toBeCloseTo(size, 12));
  });

  it('steadies with One Euro filters and renews them only on a real steadiness change', () => {
    const f = new PoseFilter();
    f.setSteadiness(0.5);
    f.accept(pose({ yaw: 0, trackingX: 0 }), 0);
    const s = f.accept(pose({ yaw: 0.3, trackingX: 0.3 }), 33)!;
    expect(s.yaw).toBeGreaterThan(0);
    expect(s.yaw).toBeLessThan(0.3);
    // positions open the filter twice as fast as angles
    expect(s.trackingX).toBeGreaterThan(s.yaw);
    // same value (within 0.0001): state kept, the next sample continues from the filtered value
    f.setSteadiness(0.50005);
    const kept = f.accept(pose({ yaw: 0.3 }), 66)!;
    expect(kept.yaw).toBeLessThan(0.3);
    // another value: fresh filters take the sample as is
    f.setSteadiness(1);
    expect(f.accept(pose({ yaw: 0.3 }), 99)!.yaw).toBe(0.3);
    f.setSteadiness(Number.NaN);
    expect(f.steadiness).toBe(0);
    f.setSteadiness(7);
    expect(f.steadiness).toBe(1);
  });
});
