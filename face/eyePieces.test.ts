import { afterEach, describe, expect, it, vi } from 'vitest';
import * as THREE from 'three';
import { nodeCanvas } from '../stage/testing/headlessStage';
import type { EyeSignals } from './expression';
import { buildEyePiece, GeometryPool, hsl, painters, R0, screenDotLit, type EyePiece } from './eyePieces';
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
  /** The lit dots the display is given (16 × 12). */
  const shownDots = (p: EyePiece) =>
    Array.from({ length: 12 }, (_, row) => Array.from({ length: 16 }, (_, col) => ((p.screen!.dotRows[row] >> col) & 1) === 1));
  const count = (lit: boolean[][], f: (row: number, col: number) => boolean) => lit.flatMap((r, row) => r.filter((on, col) => on && f(row, col))).length;
  const rgb8 = (c: THREE.Color) => Object.values(c.getRGB({ r: 0, g: 0, b: 0 }, THREE.SRGBColorSpace)).map((v) => Math.round(v * 255));

  /** The display's former look: a 256-pixel painting of every dot, lit or dark, redrawn per change. */
  const formerPainting = (s: EyeSignals, hue: number) => {
    const g = nodeCanvas(256, 256).getContext('2d')!;
    for (const on of [false, true]) {
      g.fillStyle = on ? hsl(hue + 8, 100, 58) : hsl(hue + 8, 60, 12);
      g.beginPath();
      for (let row = 0; row < 12; row++) {
        for (let col = 0; col < 16; col++) {
          if (screenDotLit(col, row, s) !== on) continue;
          const x = (col + 0.5) * 16, y = (row + 2.5) * 16;
          g.moveTo(x + 0.36 * 16, y);
          g.arc(x, y, 0.36 * 16, 0, Math.PI * 2);
        }
      }
      g.fill();
    }
    return g.getImageData(0, 0, 256, 256).data;
  };

  /**
   * The display's texels as its shader colours them (premultiplied 8-bit): each masked pixel takes
   * the colour of its own cell's dot through the flag of that dot's class.
   */
  const displayTexels = (p: EyePiece) => {
    const mask = p.paintings[0].canvas!.getContext('2d')!.getImageData(0, 0, 256, 512).data;
    const lit = shownDots(p);
    const colours = [rgb8(p.screen!.dotDark), rgb8(p.screen!.dotLit)];
    const texels = new Float64Array(256 * 256 * 4);
    const misplaced: string[] = [];
    for (let y = 0; y < 256; y++) {
      for (let x = 0; x < 256; x++) {
        const i = (y * 256 + x) * 4;
        const a = mask[i + 3];
        if (a === 0) continue;
        const col = Math.floor(x / 16), row = Math.floor(y / 16) - 2;
        const k = (col & 1) + 2 * (row & 1);
        const flags = [mask[i], mask[i + 1], mask[i + 2], mask[i + 256 * 256 * 4]];
        // Inside a dot's cell, with the flag of that dot's class set and no other one.
        if (row < 0 || row > 11 || flags.some((f, j) => f !== (j === k ? 255 : 0))) {
          misplaced.push(`${x},${y}`);
          continue;
        }
        const c = colours[lit[row][col] ? 1 : 0];
        for (let j = 0; j < 3; j++) texels[i + j] = (c[j] * a) / 255;
        texels[i + 3] = a;
      }
    }
    return { texels, misplaced };
  };

  it.each([
    ['open', signals(), 0],
    ['a little shut, blue', signals({ closed: 0.2 }), 200],
    ['smiling', signals({ closed: 0.2, happy: 0.5 }), 0],
    ['frowning, inward +1', signals({ angry: 0.5 }), 40],
    ['frowning, inward −1', signals({ angry: 0.9, inward: -1 }), 330],
    ['looking up left', signals({ look: { x: -0.8, y: 0.6 } }), 120],
    ['shut', signals({ closed: 1 }), 0],
  ] as const)('%s: the display shows what the former painting of its dots showed', (_, s, hue) => {
    const p = build('screen');
    p.setHue(hue);
    p.update(s);
    expect(shownDots(p)).toEqual(Array.from({ length: 12 }, (_, row) => Array.from({ length: 16 }, (_, col) => screenDotLit(col, row, s))));
    const { texels: now, misplaced } = displayTexels(p);
    expect(misplaced).toEqual([]);
    const before = formerPainting(s, hue);
    let worst = 0;
    for (let i = 0; i < now.length; i += 4) {
      worst = Math.max(worst, Math.abs(now[i + 3] - before[i + 3]));
      for (let j = 0; j < 3; j++) worst = Math.max(worst, Math.abs(now[i + j] - (before[i + j] * before[i + 3]) / 255));
    }
    expect(worst).toBeLessThanOrEqual(1.5);
  });

  it('smiles with a raised arc, cuts the inner top on a slant and follows the gaze', () => {
    const p = build('screen');
    p.update(signals({ closed: 0.2 }));
    const open = shownDots(p);
    p.update(signals({ closed: 0.2, happy: 0.5 }));
    const smile = shownDots(p);
    // The lower half of the ellipse goes dark; the upper part stays.
    expect(count(open, (row) => row > 5.5)).toBeGreaterThan(4);
    expect(count(smile, (row) => row > 5.5)).toBe(0);
    expect(count(smile, (row) => row < 5.5)).toBeGreaterThan(4);
    for (const inward of [1, -1]) {
      p.update(signals({ angry: 0.5, inward }));
      const angry = shownDots(p);
      const inner = (col: number) => (col - 7.5) * inward > 0;
      const top = (row: number) => row < 4;
      expect(count(angry, (row, col) => top(row) && inner(col))).toBeLessThan(count(angry, (row, col) => top(row) && !inner(col)));
    }
    const centre = () => {
      const cols = shownDots(p).flatMap((r) => r.map((on, col) => (on ? col : NaN)).filter((c) => !Number.isNaN(c)));
      return cols.reduce((a, b) => a + b, 0) / cols.length;
    };
    p.update(signals());
    const mid = centre();
    p.update(signals({ look: { x: -1, y: 0 } }));
    expect(centre()).toBeLessThan(mid - 2);
  });

  it('paints its dot mask once: neither the gaze sweeping the lit dots nor the hue repaints it', () => {
    const spies = Object.keys(painters).map((k) => vi.spyOn(painters, k as keyof typeof painters));
    const calls = () => spies.reduce((n, s) => n + s.mock.calls.length, 0);
    const p = build('screen');
    expect(calls()).toBe(1);
    const texture = p.paintings[0].texture!;
    const version = texture.version;
    const seen = new Set<string>();
    for (let k = 0; k < 60; k++) {
      p.update(signals({ look: { x: Math.sin(k / 7), y: 0.5 * Math.cos(k / 11) } }));
      seen.add(p.screen!.dotRows.join());
    }
    expect(seen.size).toBeGreaterThan(10);
    const before = rgb8(p.screen!.dotLit);
    p.setHue(120);
    expect(rgb8(p.screen!.dotLit)).not.toEqual(before);
    expect(calls()).toBe(1);
    expect(texture.version).toBe(version);
  });
});

describe('repainting', () => {
  it.each([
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
    // The screen's colours are uniforms; its painting is only the dot mask.
    expect(calls()).toBe(style === 'googly' || style === 'ball' || style === 'screen' ? 0 : 1);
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
    if (style !== 'screen') expect(calls()).toBeGreaterThan(lazy.paintings.length);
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
