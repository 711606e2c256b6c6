import { describe, expect, it } from 'vitest';
import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { createCanvas, loadImage } from '@napi-rs/canvas';
import type { Landmark } from '../stage/records';
import { computeTrackingFrame, createEyeStabilisers, MOUTH_CONTOUR } from '../tracking/faceSignals';
import { CornerTracker, lumaFromRgba, refineCorner } from './corners';
import { deadBand, MouthWindow } from './cutoutSignals';
import { drawMask, insideCutout, lensScale, newMaskState, type Surface } from './masks';
import { defaultMask } from './insets';

const FIXTURES = resolve(__dirname, '../build/fixtures');
const camera = JSON.parse(readFileSync(resolve(__dirname, '../tracking/fixtures/camera-frame-landmarks.json'), 'utf8')) as {
  records: { width: number; height: number; landmarks: [number, number, number][] }[];
};
const landmarks = (rec: { landmarks: [number, number, number][] }): Landmark[] => rec.landmarks.map(([x, y, z]) => ({ x, y, z }));
const nodeSurface = (w: number, h: number) => createCanvas(w, h) as unknown as Surface;

describe('eye width dead band', () => {
  // raw widths fed in order → held widths (band 0.4 px at these sizes: clamp(0.025·u, 0.4, 1.2))
  it.each([
    ['small wobble is held', [10, 10.3, 9.8, 10.2], [10, 10, 10, 10]],
    ['a drift drags the held value to within the band', [10, 10.1, 10.5, 10.55], [10, 10, 10.1, 10.15]],
    ['a jump of more than four bands goes through', [10, 11.7], [10, 11.7]],
    ['two same-way moves above 0.35 band go through', [10, 10.2, 10.4], [10, 10, 10.4]],
  ])('%s', (_name, raws, held) => {
    const s = { held: null, lastRaw: null, lastChange: 0, lastOpenness: null };
    expect(raws.map((r) => deadBand(s, r, 0.4, false))).toEqual(held.map((h) => expect.closeTo(h, 9)));
  });

  it('an expression change takes the raw width at once', () => {
    const s = { held: null, lastRaw: null, lastChange: 0, lastOpenness: null };
    deadBand(s, 10, 0.4, false);
    expect(deadBand(s, 10.3, 0.4, true)).toBe(10.3);
  });
});

describe('eye corner refinement', () => {
  const photo = resolve(FIXTURES, 'astronaut.png');
  it.skipIf(!existsSync(photo))('finds a corner of the real photo moved by known sub-pixel shifts within 0.1 px from a raw point 0.6 px off', async () => {
    const image = await loadImage(readFileSync(photo));
    const shifted = (dx: number, dy: number) => {
      const c = createCanvas(512, 512);
      const g = c.getContext('2d');
      g.imageSmoothingEnabled = true;
      g.drawImage(image, dx, dy);
      return lumaFromRgba(g.getImageData(0, 0, 512, 512).data, 512, 0, 0, 512, 512);
    };
    // The outer corner of the eye on the picture's left (landmark 33), from the recorded landmarks.
    const rec = JSON.parse(readFileSync(resolve(__dirname, '../tracking/fixtures/astronaut-landmarks.json'), 'utf8')).records[0];
    const corner = { x: rec.landmarks[33][0] * 512, y: rec.landmarks[33][1] * 512 };
    const base = shifted(0, 0);
    for (const [dx, dy] of [[0.3, -0.2], [-0.45, 0.35], [0.7, 0.5]]) {
      const truth = { x: corner.x + dx, y: corner.y + dy };
      const raw = { x: truth.x + 0.6, y: truth.y - 0.0 };
      const found = refineCorner(base, corner, corner, shifted(dx, dy), raw, (0.7 * 512) / 384);
      expect(Math.hypot(found.x - truth.x, found.y - truth.y), `shift ${dx}, ${dy}`).toBeLessThan(0.1);
    }
  });

  it('uses the raw landmark when a corner jumps by 8 % of the picture width, and on a flat patch', () => {
    const W = 400;
    const flat = { x0: 0, y0: 0, width: W, height: 300, data: new Float32Array(W * 300).fill(0.5) };
    // A textured picture: a smooth bright blob around (200, 150).
    const blob = (cx: number, cy: number) => {
      const data = new Float32Array(W * 300);
      for (let y = 0; y < 300; y++) for (let x = 0; x < W; x++) data[y * W + x] = Math.exp(-((x - cx) ** 2 + (y - cy) ** 2) / 50);
      return { x0: 0, y0: 0, width: W, height: 300, data };
    };
    const pictures = [blob(200, 150), blob(200.4, 150), blob(200.4 + 0.08 * W, 150)];
    let n = 0;
    const tracker = new CornerTracker();
    const read = () => pictures[n];
    const at = (x: number) => [{ x: x / W, y: 150 / 300 }, { x: (x + 2) / W, y: 150 / 300 }];
    tracker.track(at(200), W, 300, 0, read);
    n = 1;
    const near = tracker.track(at(200.9), W, 300, 33, read)!;
    expect(near[0].x * W).toBeCloseTo(201.4, 0); // refined towards the moved blob, not the raw 201.9
    n = 2;
    const jumped = tracker.track(at(200.9 + 0.08 * W), W, 300, 66, read)!;
    expect(jumped[0].x * W).toBeCloseTo(201.9 + 0.08 * W, 9); // the raw points' midpoint, exactly
    expect(refineCorner(flat, { x: 100, y: 100 }, { x: 100, y: 100 }, flat, { x: 100.6, y: 100 }, 1)).toEqual({ x: 100.6, y: 100 });
  });
});

describe('mouth window', () => {
  const features = (open: number) => {
    const lm = landmarks(camera.records[0]);
    // Open the mouth: the lower lip's outline points go down by `open` of the picture height.
    for (const i of MOUTH_CONTOUR.slice(1, 10)) lm[i] = { ...lm[i], y: lm[i].y + open };
    return computeTrackingFrame(lm, 640, 480, 0, createEyeStabilisers()).features!;
  };

  it('grows in sixths across and thirds up and down, keeps the growth when the mouth closes, and starts over on a full reset', () => {
    const w = new MouthWindow({ read: () => null, write: () => {} });
    let t = 0;
    const feed = (open: number) => w.window(features(open), 640, 480, (t += 33), 0.08, 0.055, 1.9, null);
    feed(0);
    expect([w.vx, w.vy]).toEqual([1, 1]);
    let wide = feed(0.12);
    for (let i = 0; i < 10; i++) wide = feed(0.12); // the outline filter follows within a few pictures
    expect(w.vy).toBeGreaterThan(1);
    expect((w.vx * 6) % 1).toBeCloseTo(0, 9);
    expect((w.vy * 3) % 1).toBeCloseTo(0, 9);
    expect(wide.cameraMouthViewport).toEqual({ x: w.vx, y: w.vy });
    // The outline fits inside the grown window.
    expect(wide.contour.every((p) => p.y > 0 && p.y < 1 && p.x > 0 && p.x < 1)).toBe(true);
    const grown = [w.vx, w.vy];
    for (let i = 0; i < 5; i++) feed(0);
    expect([w.vx, w.vy]).toEqual(grown);
    w.light();
    feed(0);
    expect([w.vx, w.vy]).toEqual(grown);
    w.reset();
    feed(0);
    expect([w.vx, w.vy]).toEqual([1, 1]);
  });

  it('leaves the mouth record as it is when the outline or the eye line is unusable', () => {
    const w = new MouthWindow({ read: () => null, write: () => {} });
    const f = features(0);
    const short = { ...f, mouth: { ...f.mouth, contour: f.mouth.contour.slice(0, 12) } };
    expect(w.window(short, 640, 480, 1, 0.08, 0.055, 1.9, null)).toBe(short.mouth);
    const blind = { ...f, mouth: { ...f.mouth, cameraMouthEyeLine: { left: { x: 0.5, y: 0.5 }, right: { x: 0.5, y: 0.5 } } } };
    expect(w.window(blind, 640, 480, 2, 0.08, 0.055, 1.9, null)).toBe(blind.mouth);
  });
});

describe('masks', () => {
  const ring = (n: number, r = 0.3) => Array.from({ length: n }, (_, i) => ({ x: 0.5 + r * Math.cos((2 * Math.PI * i) / n), y: 0.5 + 0.6 * r * Math.sin((2 * Math.PI * i) / n) }));
  const extent = (c: Surface) => {
    const d = (c.getContext('2d') as CanvasRenderingContext2D).getImageData(0, 96, 384, 1).data;
    let first = -1, last = -1;
    for (let x = 0; x < 384; x++) if (d[x * 4] >= 128) { if (first < 0) first = x; last = x; }
    return first < 0 ? 0 : last - first + 1;
  };

  it.each([
    [-0.25, 0.67],
    [-0.9, 0.3],
    [0.1, 1.02],
  ])('padding %s gives a lens scale of %s', (edgePadding, scale) => {
    expect(lensScale({ ...defaultMask('leftEye'), edgePadding })).toBeCloseTo(scale, 9);
  });

  it('shrinks the tracked outline to 75 % with padding −0.25 and redraws only when a point moves 0.2 px', () => {
    const c = nodeSurface(384, 192);
    const state = newMaskState();
    const mask = { ...defaultMask('leftEye'), feather: 0.005 };
    const points = ring(16);
    expect(drawMask(state, c, points, { ...mask, edgePadding: 0 }, 'eye', 1, nodeSurface)).toBe(true);
    const full = extent(c);
    expect(drawMask(state, c, points, { ...mask, edgePadding: -0.25 }, 'eye', 1, nodeSurface)).toBe(true);
    expect(extent(c) / full).toBeCloseTo(0.75, 1);
    const nudged = (px: number) => points.map((p, i) => (i === 3 ? { x: p.x + px / 384, y: p.y } : p));
    expect(drawMask(state, c, nudged(0.15), { ...mask, edgePadding: -0.25 }, 'eye', 1, nodeSurface)).toBe(false);
    expect(drawMask(state, c, nudged(0.25), { ...mask, edgePadding: -0.25 }, 'eye', 1, nodeSurface)).toBe(true);
    expect(state.redraws).toBe(3);
    // Fewer than three points: black and invalid.
    drawMask(state, c, points.slice(0, 2), mask, 'eye', 1, nodeSurface);
    expect(state.valid).toBe(false);
    expect(extent(c)).toBe(0);
  });

  it('says whether a plane point is inside the visible cut-out, by the mask or by the lens', () => {
    const c = nodeSurface(384, 192);
    const state = newMaskState();
    const mask = defaultMask('leftEye');
    drawMask(state, c, ring(16, 0.2).map((p) => ({ x: p.x + 0.2, y: p.y })), mask, 'eye', 1, nodeSurface);
    // The mask is mirrored across: its right part shows on the plane's left.
    expect(insideCutout(0.3, 0.5, mask, c)).toBe(true);
    expect(insideCutout(0.7, 0.5, mask, c)).toBe(false);
    expect(insideCutout(0.5, 0.5, mask, null)).toBe(true);
    expect(insideCutout(0.02, 0.98, mask, null)).toBe(false);
    expect(insideCutout(1.2, 0.5, mask, null)).toBe(false);
  });
});
