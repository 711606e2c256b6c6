import { afterEach, describe, expect, it, vi } from 'vitest';
import * as THREE from 'three';
import { nodeCanvas } from '../stage/testing/headlessStage';
import type { EyeSignals } from './expression';
import { buildEyePiece, GeometryPool, painters, R0, screenDotLit, type EyePiece } from './eyePieces';
import { EYE_STYLES_3D, type EyeStyle3D } from './eyesCatalogue';

const signals = (s: Partial<EyeSignals> = {}): EyeSignals => ({ closed: 0, angry: 0, happy: 0, inward: 1, look: { x: 0, y: 0 }, ...s });
const build = (style: EyeStyle3D) => buildEyePiece(style, nodeCanvas);
const node = (p: EyePiece, name: string) => p.root.getObjectByName(name)!;

afterEach(() => vi.restoreAllMocks());

describe('lids and gaze of the ball designs', () => {
  // design, open (upper, lower), gaze factors (x, y)
  it.each([
    ['teddy', -0.6, 0.98, 0.36, 0.26],
    ['puppy', -0.64, 0.82, 0.36, 0.28],
    ['love', -0.62, 0.95, 0.34, 0.26],
    ['star', -0.62, 0.95, 0.34, 0.26],
    ['dragon', -0.55, 0.92, 0.3, 0.22],
    ['dizzy', -0.62, 0.95, 0.2, 0.14],
    ['anime3d', -0.68, 0.95, 0.42, 0.3],
    ['robot', -0.75, 1.05, 0.36, 0.28],
  ] as const)('%s', (style, up, low, gx, gy) => {
    const p = build(style);
    const upper = node(p, 'Lid_upper'), lower = node(p, 'Lid_lower'), tilt = node(p, 'LidTilt_upper'), iris = node(p, 'Iris');
    p.update(signals({ look: { x: 0.5, y: -0.4 } }));
    expect([upper.rotation.x, lower.rotation.x]).toEqual([up, low]);
    expect(iris.rotation.x).toBeCloseTo(0.4 * gy, 9);
    expect(iris.rotation.y).toBeCloseTo(0.5 * gx, 9);
    p.update(signals({ closed: 1, angry: 1, happy: 1 }));
    expect(upper.rotation.x).toBeCloseTo(0.1, 9);
    expect(lower.rotation.x).toBeCloseTo(-0.08, 9);
    expect(tilt.rotation.z).toBeCloseTo(0, 9);
    p.update(signals({ angry: 0.5, inward: -1 }));
    expect(upper.rotation.x).toBeCloseTo(up + 0.19, 9);
    expect(tilt.rotation.z).toBeCloseTo(0.16, 9);
    p.update(signals({ happy: 0.5, closed: 0.5 }));
    expect(lower.rotation.x).toBeCloseTo((low - 0.85 * 0.25) * 0.5 - 0.04, 9);
    p.update(signals({ closed: 0.3, look: { x: 1, y: 1 } }));
    p.reset();
    expect([upper.rotation.x, iris.rotation.x, iris.rotation.y]).toEqual([up, -0, 0]);
    p.dispose();
  });

  it.each([
    [{}, 1],
    [{ angry: 1 }, 0.55],
    [{ angry: 2 }, 0.5],
    [{ happy: 0.5 }, 1.7],
    [{ happy: 2 }, 2.4],
  ])('the dragon slit width for %o is %s', (s, x) => {
    const p = build('dragon');
    p.update(signals(s));
    expect(node(p, 'Slit').scale.x).toBeCloseTo(x, 9);
  });
});

describe('ball', () => {
  it.each([
    [0, 0, true, true],
    [0.49, 0.49, true, true],
    [0.5, 0.5, false, true],
    [0.84, 0.84, false, true],
    [0.85, 0.85, false, false],
    [1, 1, false, false],
  ])('closed %s: bar weight %s, glint %s, gaze %s', (closed, weight, glint, gaze) => {
    const p = build('ball');
    p.update(signals({ closed }));
    expect((node(p, 'Ball') as THREE.Mesh).morphTargetInfluences![0]).toBe(weight);
    expect(node(p, 'Glint').visible).toBe(glint);
    expect(node(p, 'Gaze').visible).toBe(gaze);
  });

  it('shut, it is a thin bar whose ends sit higher than its middle', () => {
    const p = build('ball');
    const geo = (node(p, 'Ball') as THREE.Mesh).geometry;
    const closed = geo.morphAttributes.position![0];
    const box = new THREE.Box3().setFromBufferAttribute(closed as THREE.BufferAttribute);
    const q = 0.82 * R0;
    expect(box.max.x - box.min.x).toBeCloseTo(2.24 * q, 6);
    expect(box.max.y - box.min.y).toBeLessThan(0.7 * q);
    let middle = -Infinity, end = -Infinity;
    for (let i = 0; i < closed.count; i++) {
      if (Math.abs(closed.getX(i)) < 0.05 * q) middle = Math.max(middle, closed.getY(i));
      if (Math.abs(closed.getX(i)) > 1.05 * q) end = Math.max(end, closed.getY(i));
    }
    expect(end).toBeGreaterThan(middle + 0.2 * q);
  });
});

describe('screen', () => {
  /** Lit dots read back from the painting (16 × 12, by the red channel at each dot's centre). */
  const litDots = (p: EyePiece) => {
    const g = p.paintings[0].canvas!.getContext('2d')!;
    const data = g.getImageData(0, 0, 256, 256).data;
    const lit: boolean[][] = [];
    for (let row = 0; row < 12; row++) {
      lit.push([]);
      for (let col = 0; col < 16; col++) lit[row].push(data[(((row + 2.5) * 16) * 256 + (col + 0.5) * 16) * 4] > 128);
    }
    return lit;
  };
  const count = (lit: boolean[][], f: (row: number, col: number) => boolean) => lit.flatMap((r, row) => r.filter((on, col) => on && f(row, col))).length;

  it('paints the dot rule, smiles with a raised arc and cuts the inner top on a slant', () => {
    const p = build('screen');
    p.update(signals({ closed: 0.2 }));
    const open = litDots(p);
    expect(open).toEqual(Array.from({ length: 12 }, (_, row) => Array.from({ length: 16 }, (_, col) => screenDotLit(col, row, signals({ closed: 0.2 })))));
    p.update(signals({ closed: 0.2, happy: 0.5 }));
    const smile = litDots(p);
    // The lower half of the ellipse goes dark; the upper part stays.
    expect(count(open, (row) => row > 5.5)).toBeGreaterThan(4);
    expect(count(smile, (row) => row > 5.5)).toBe(0);
    expect(count(smile, (row) => row < 5.5)).toBeGreaterThan(4);
    for (const inward of [1, -1]) {
      const q = build('screen');
      q.update(signals({ angry: 0.5, inward }));
      const angry = litDots(q);
      const inner = (col: number) => (col - 7.5) * inward > 0;
      const top = (row: number) => row < 4;
      expect(count(angry, (row, col) => top(row) && inner(col))).toBeLessThan(count(angry, (row, col) => top(row) && !inner(col)));
    }
  });

  it('looking left moves the lit dots left', () => {
    const p = build('screen');
    const centre = () => {
      const lit = litDots(p);
      const cols = lit.flatMap((r) => r.map((on, col) => (on ? col : NaN)).filter((c) => !Number.isNaN(c)));
      return cols.reduce((a, b) => a + b, 0) / cols.length;
    };
    p.update(signals());
    const mid = centre();
    p.update(signals({ look: { x: -1, y: 0 } }));
    expect(centre()).toBeLessThan(mid - 2);
  });
});

describe('repainting', () => {
  it.each([
    ['screen', 'screen', [signals({ look: { x: 0.301, y: 0 } }), signals({ look: { x: 0.304, y: 0 } })], 1],
    ['screen', 'screen', [signals({ closed: 0.5 }), signals({ closed: 0.5 }), signals({ closed: 0.6 })], 2],
    ['robot', 'robot', [signals({ closed: 0.03 }), signals({ closed: 0.04 })], 0],
    ['robot', 'robot', [signals({ closed: 0.1 }), signals({ closed: 0.1 }), signals({ closed: 1 })], 2],
    ['teddy', 'teddy', [signals({ closed: 1 }), signals({ look: { x: 1, y: 1 } })], 0],
  ] as const)('%s repaints %s only when its key changes', (style, painter, sequence, repaints) => {
    const p = build(style);
    const spy = vi.spyOn(painters, painter);
    for (const s of sequence) p.update(s);
    expect(spy).toHaveBeenCalledTimes(repaints);
  });

  it.each(EYE_STYLES_3D.map((s) => [s]))('%s repaints its hue paintings on a hue change only', (style) => {
    const p = build(style);
    const spies = Object.keys(painters).map((k) => vi.spyOn(painters, k as keyof typeof painters));
    const calls = () => spies.reduce((n, s) => n + s.mock.calls.length, 0);
    p.setHue(0);
    expect(calls()).toBe(0);
    p.setHue(120);
    expect(calls()).toBe(style === 'googly' || style === 'ball' ? 0 : 1);
    p.setHue(120);
    p.setHue(NaN);
    expect(p.hue()).toBe(0);
  });

  it('dragon recolours its ball from the hue', () => {
    const p = build('dragon');
    const ball = node(p, 'Eyeball') as THREE.Mesh<THREE.BufferGeometry, THREE.MeshPhysicalMaterial>;
    expect(ball.material.color.getHexString()).toBe('e39a1c');
    p.setHue(100);
    const hsl = ball.material.color.getHSL({ h: 0, s: 0, l: 0 }, THREE.LinearSRGBColorSpace);
    expect([hsl.h * 360, hsl.s, hsl.l].map((v) => +v.toFixed(3))).toEqual([132, 0.85, 0.45]);
  });
});

describe('motions', () => {
  const run = (p: EyePiece, seconds: number, step = 0.01) => {
    for (let t = 0; t < seconds - 1e-9; t += step) p.advance(step);
  };

  it('love beats at 0.1 s and 0.32 s of every 1.1 s', () => {
    const p = build('love');
    const cap = node(p, 'Cap');
    const at: Record<string, number> = {};
    let t = 0;
    for (const mark of [0.1, 0.32, 0.6, 1.2, 1.42]) {
      run(p, mark - t);
      t = mark;
      at[mark] = cap.scale.x;
    }
    expect(at[0.1]).toBeCloseTo(1.06, 3);
    expect(at[0.32]).toBeCloseTo(1.042, 3);
    expect(at[0.6]).toBeCloseTo(1, 3);
    expect(at[1.2]).toBeCloseTo(1.06, 3);
    expect(at[1.42]).toBeCloseTo(1.042, 3);
  });

  it('dizzy turns at −3.2 rad/s; star sways; a non-positive step does nothing', () => {
    const dizzy = build('dizzy');
    run(dizzy, 1);
    expect(node(dizzy, 'Cap').rotation.z).toBeCloseTo(-3.2, 6);
    dizzy.advance(-1);
    dizzy.advance(0);
    expect(node(dizzy, 'Cap').rotation.z).toBeCloseTo(-3.2, 6);
    const star = build('star');
    run(star, 1);
    expect(node(star, 'Cap').rotation.z).toBeCloseTo(0.16 * Math.sin(1.4), 6);
  });

  it('googly never blinks, settles at the rim bottom and swings when its root is shaken', () => {
    const head = new THREE.Group();
    const p = build('googly');
    head.add(p.root);
    const pupil = node(p, 'Pupil');
    p.update(signals({ closed: 1, look: { x: 1, y: 1 } }));
    expect([pupil.position.x, pupil.position.y]).toEqual([0, -0.036]);
    run(p, 4, 1 / 60);
    expect(pupil.position.x).toBeCloseTo(0, 6);
    expect(pupil.position.y).toBeCloseTo(-(0.036 - 0.02 * R0), 4);
    let swing = 0;
    for (let i = 0; i < 120; i++) {
      head.position.x = 0.05 * Math.sin(i * 0.5);
      head.updateMatrixWorld(true);
      p.advance(1 / 60);
      swing = Math.max(swing, Math.abs(pupil.position.x));
      expect(Math.hypot(pupil.position.x, pupil.position.y)).toBeLessThanOrEqual(0.036 - 0.02 * R0 + 1e-9);
    }
    expect(swing).toBeGreaterThan(0.005);
    head.position.x = 0;
    run(p, 6, 1 / 60);
    expect(pupil.position.y).toBeCloseTo(-(0.036 - 0.02 * R0), 3);
  });
});

describe('lazy painting', () => {
  /** What the renderer does just before drawing each mesh of the piece. */
  const draw = (p: EyePiece) =>
    p.root.traverse((n) => (n as THREE.Mesh).isMesh && n.onBeforeRender(null as never, null as never, null as never, null as never, null as never, null as never));
  const pixels = (p: EyePiece) => p.paintings.map((q) => Buffer.from(q.canvas!.getContext('2d')!.getImageData(0, 0, q.canvas!.width, q.canvas!.height).data).toString('base64'));

  it.each(EYE_STYLES_3D.filter((s) => s !== 'googly' && s !== 'ball').map((s) => [s]))('%s paints nothing until drawn, then looks as painted at once', (style) => {
    const seen = signals({ closed: 0.5, happy: 0.6, look: { x: -0.4, y: 0.2 } });
    const eager = build(style);
    eager.setHue(200);
    eager.update(seen);
    const spies = Object.keys(painters).map((k) => vi.spyOn(painters, k as keyof typeof painters));
    const calls = () => spies.reduce((n, s) => n + s.mock.calls.length, 0);
    const lazy = buildEyePiece(style, nodeCanvas, { lazyPaint: true });
    lazy.setHue(200);
    lazy.update(seen);
    expect(calls()).toBe(0);
    draw(lazy);
    // One painting each, with the latest hue and signals.
    expect(calls()).toBe(lazy.paintings.length);
    expect(pixels(lazy)).toEqual(pixels(eager));
    draw(lazy);
    expect(calls()).toBe(lazy.paintings.length);
    lazy.setHue(20);
    expect(calls()).toBe(lazy.paintings.length);
    draw(lazy);
    expect(calls()).toBeGreaterThan(lazy.paintings.length);
  });
});

describe('shared geometries', () => {
  it('the left and right pieces of every design take their geometries from one pool, released with the last piece', () => {
    const pool = new GeometryPool();
    const geometries = (p: EyePiece) => {
      const out = new Set<THREE.BufferGeometry>();
      p.root.traverse((n) => (n as THREE.Mesh).isMesh && out.add((n as THREE.Mesh).geometry));
      return out;
    };
    const left = EYE_STYLES_3D.map((s) => buildEyePiece(s, nodeCanvas, { pool }));
    const held = pool.size;
    const right = EYE_STYLES_3D.map((s) => buildEyePiece(s, nodeCanvas, { pool }));
    expect(pool.size).toBe(held);
    const all = new Set(left.flatMap((p) => [...geometries(p)]));
    right.forEach((p, i) => expect([...geometries(p)]).toEqual([...geometries(left[i])]));
    const released = new Set<object>();
    for (const g of all) g.addEventListener('dispose', () => released.add(g));
    for (const p of left) p.dispose();
    expect(released.size).toBe(0);
    for (const p of right) p.dispose();
    expect(released.size).toBe(all.size);
    expect(pool.size).toBe(0);
  });
});

describe('disposal', () => {
  it.each(EYE_STYLES_3D.map((s) => [s]))('%s releases every geometry, material and texture it made', (style) => {
    const parent = new THREE.Group();
    const p = build(style);
    parent.add(p.root);
    const made = new Set<THREE.EventDispatcher<{ dispose: object }>>();
    p.root.traverse((n) => {
      const m = n as THREE.Mesh;
      if (!m.isMesh) return;
      made.add(m.geometry);
      for (const mat of [m.material].flat()) {
        made.add(mat);
        const map = (mat as THREE.MeshStandardMaterial).map;
        if (map) made.add(map);
      }
    });
    const released = new Set<object>();
    for (const x of made) x.addEventListener('dispose', () => released.add(x));
    p.dispose();
    expect(released.size).toBe(made.size);
    expect(p.root.parent).toBeNull();
  });
});
