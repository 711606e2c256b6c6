import { describe, expect, it } from 'vitest';
import { EyeExpressionTracker, GazeFollower, inwardSign } from './expression';
import { normalizeBrowStyle, normalizeEyeHue, normalizeEyeStyle } from './eyesCatalogue';

const neutral = { innerBrowHeight: 0.5, browSlope: 0.1, smileLift: 0.02 };
/** A tracker that has seen `samples` open-eye values (each with the neutral measures). */
const trained = (samples: number[]) => {
  const t = new EyeExpressionTracker();
  for (const e of samples) t.update(e, neutral, 1 / 30);
  return t;
};

describe('eye expression tracker', () => {
  it('takes the open reference from the median of the first three open samples, clamped', () => {
    expect(trained([0.3, 0.12, 0.2]).openReference).toBeCloseTo(0.2, 9);
    expect(trained([0.09, 0.086, 0.095]).openReference).toBeCloseTo(0.1, 9);
    expect(trained([0.5, 0.45, 0.49]).openReference).toBeCloseTo(0.4, 9);
    // Fewer than three samples, or values outside 0.085..0.5, leave the starting 0.2.
    expect(trained([0.3, 0.35]).openReference).toBe(0.2);
    expect(trained([0.6, 0.05, 0.08]).openReference).toBe(0.2);
  });

  it.each([
    [0.044, 1],
    [0.03, 1],
    [0.16, 0],
    [0.25, 0],
  ])('before any reference, openness %s reads closed = %s', (e, closed) => {
    const t = new EyeExpressionTracker();
    t.update(e, undefined, 1 / 30);
    expect(t.target.closed).toBeCloseTo(closed, 9);
  });

  it('reports no frown or smile before a neutral reference, then frowns and smiles against it', () => {
    const t = new EyeExpressionTracker();
    const frown = { innerBrowHeight: 0.2, browSlope: 0.4, smileLift: 0.02 };
    t.update(0.2, frown, 1 / 30);
    t.update(0.2, frown, 1 / 30);
    expect([t.target.angry, t.target.happy, t.reference]).toEqual([0, 0, null]);
    t.update(0.2, neutral, 1 / 30); // third open sample: the neutral reference is taken
    expect(t.reference).toEqual(neutral);
    t.update(0.2, frown, 1 / 30);
    expect(t.target.angry).toBeGreaterThan(0.9);
    t.update(0.12, { ...neutral, smileLift: 0.2 }, 1 / 30);
    expect(t.target.angry).toBe(0);
    expect(t.target.happy).toBeGreaterThan(0.5);
  });

  it.each([
    ['missing', undefined],
    ['non-finite', { innerBrowHeight: NaN, browSlope: 0.4, smileLift: 0.5 }],
  ])('%s brow and smile measures give no frown or squint, and blinking still works', (_name, measures) => {
    const t = trained([0.2, 0.2, 0.2]);
    t.update(0.2, { innerBrowHeight: 0.1, browSlope: 0.6, smileLift: 0.02 }, 1 / 30);
    expect(t.target.angry).toBeGreaterThan(0.5);
    t.update(0.01, measures, 1 / 30);
    expect([t.target.closed, t.target.angry, t.target.happy]).toEqual([1, 0, 0]);
  });

  it('a non-finite openness resets the tracker to an open eye', () => {
    const t = trained([0.3, 0.3, 0.3]);
    t.update(0.01, neutral, 1 / 30);
    t.advance(0.05);
    expect(t.current.closed).toBeGreaterThan(0.9);
    t.update(NaN, neutral, 1 / 30);
    expect(t.openReference).toBe(0.2);
    expect(t.openSamples).toEqual([]);
    expect(t.reference).toBeNull();
    expect(t.advance(0.05)).toEqual({ closed: 0, angry: 0, happy: 0 });
  });

  it('advances exponentially with the time step capped at 0.05 s', () => {
    const t = new EyeExpressionTracker();
    t.update(0.01, undefined, 0);
    expect(t.advance(0.01).closed).toBeCloseTo(1 - Math.exp(-0.9), 9);
    const u = new EyeExpressionTracker();
    u.update(0.01, undefined, 0);
    expect(u.advance(10).closed).toBeCloseTo(u.advance(0).closed, 12);
    expect(u.current.closed).toBeCloseTo(1 - Math.exp(-4.5), 9);
    expect(new EyeExpressionTracker().advance(NaN).closed).toBe(0);
  });
});

describe('gaze follower', () => {
  it('clamps the target, keeps it on a missing or non-finite gaze, and eases toward it', () => {
    const g = new GazeFollower();
    g.update({ x: 2, y: -0.5 });
    expect(g.target).toEqual({ x: 1, y: -0.5 });
    g.update(undefined);
    g.update({ x: NaN, y: 0 });
    expect(g.target).toEqual({ x: 1, y: -0.5 });
    const c = g.advance(0.02);
    expect(c.x).toBeCloseTo(1 - Math.exp(-0.7), 9);
    g.reset();
    expect([g.current, g.target]).toEqual([{ x: 0, y: 0 }, { x: 0, y: 0 }]);
  });
});

describe('normalised choices', () => {
  it.each([
    [360, 0],
    [-30, 330],
    [725, 5],
    [NaN, 0],
    [Infinity, 0],
    [359.5, 359.5],
  ])('hue %s becomes %s', (h, out) => expect(normalizeEyeHue(h)).toBe(out));

  it('unknown design and brow ids fall back to classic and soft', () => {
    expect([normalizeEyeStyle('screen'), normalizeEyeStyle('laser'), normalizeEyeStyle(7)]).toEqual(['screen', 'classic', 'classic']);
    expect([normalizeBrowStyle('bold'), normalizeBrowStyle('Bold'), normalizeBrowStyle(null)]).toEqual(['bold', 'soft', 'soft']);
  });

  it.each([
    ['default layout (left eye at +x)', 0.05, -0.05, -1],
    ['swapped anchors', -0.05, 0.05, 1],
    ['equal x', 0.02, 0.02, -1],
  ])('inward sign with %s', (_name, leftX, rightX, s) => expect(inwardSign(leftX, rightX)).toBe(s));
});
