// The twelve 3D cartoon eye designs: small procedural pieces (eyeball, painted iris cap, lids,
// lashes, LED screen, googly pupil) that hang under an eye plane and pose themselves from the
// eye signals. Sizes are in the eye plane's units (0.28 × 0.16, +z out of the face).
import * as THREE from 'three';
import { RoundedBoxGeometry } from 'three/examples/jsm/geometries/RoundedBoxGeometry.js';
import type { EyeSignals } from './expression';
import type { EyeStyle3D } from './eyesCatalogue';

export type CanvasFactory = (width: number, height: number) => HTMLCanvasElement | null;
type G = CanvasRenderingContext2D;

export interface CartoonEye3D {
  root: THREE.Group;
  style: EyeStyle3D;
  setHue(degrees: number): void;
  update(signals: EyeSignals): void;
  advance(seconds: number): void;
  reset(): void;
  dispose(): void;
}

/** A piece with its paintings exposed (tests read them). */
export interface EyePiece extends CartoonEye3D {
  paintings: Painting[];
  /** The `screen` design's display state (lit dots, dot colours). */
  screen?: ScreenDisplay;
  hue(): number;
}

export const R0 = 0.075;
const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));
const lerp = (a: number, b: number, t: number) => a + (b - a) * t;
/** 0 at or below lo, 1 at or above hi, cubic between. */
export const smoothstep = (x: number, lo: number, hi: number) => {
  const u = clamp((x - lo) / (hi - lo), 0, 1);
  return u * u * (3 - 2 * u);
};

/** A canvas colour in hue-saturation-lightness-alpha notation; the hue is wrapped into 0..360. */
export const hsl = (h: number, s: number, l: number, a = 1) => `hsla(${(((h % 360) + 360) % 360).toFixed(2)}, ${s}%, ${l}%, ${a})`;

const ellipse = (g: G, x: number, y: number, rx: number, ry: number, rot: number, fill: string) => {
  g.fillStyle = fill;
  g.beginPath();
  g.ellipse(x, y, rx, ry, rot, 0, Math.PI * 2);
  g.fill();
};
const circle = (g: G, x: number, y: number, r: number, fill: string | CanvasGradient) => {
  g.fillStyle = fill;
  g.beginPath();
  g.arc(x, y, r, 0, Math.PI * 2);
  g.fill();
};
const radial = (g: G, x0: number, y0: number, r0: number, x1: number, y1: number, r1: number, stops: [number, string][]) => {
  const gr = g.createRadialGradient(x0, y0, r0, x1, y1, r1);
  for (const [o, c] of stops) gr.addColorStop(o, c);
  return gr;
};
const rays = (g: G, m: number, count: number, from: number, to: number, width: number, colour: string) => {
  g.strokeStyle = colour;
  g.lineWidth = width;
  g.beginPath();
  for (let k = 0; k < count; k++) {
    const a = (2 * Math.PI * k) / count;
    g.moveTo(m + Math.cos(a) * from, m + Math.sin(a) * from);
    g.lineTo(m + Math.cos(a) * to, m + Math.sin(a) * to);
  }
  g.stroke();
};

export function heartPath(g: G, x: number, y: number, z: number): void {
  g.beginPath();
  g.moveTo(x, y + 0.42 * z);
  g.bezierCurveTo(x - 0.12 * z, y + 0.3 * z, x - 0.52 * z, y + 0.05 * z, x - 0.52 * z, y - 0.17 * z);
  g.bezierCurveTo(x - 0.52 * z, y - 0.45 * z, x - 0.16 * z, y - 0.55 * z, x, y - 0.3 * z);
  g.bezierCurveTo(x + 0.16 * z, y - 0.55 * z, x + 0.52 * z, y - 0.45 * z, x + 0.52 * z, y - 0.17 * z);
  g.bezierCurveTo(x + 0.52 * z, y + 0.05 * z, x + 0.12 * z, y + 0.3 * z, x, y + 0.42 * z);
  g.closePath();
}

export interface ScreenState {
  closed: number;
  happy: number;
  angry: number;
  inward: number;
  look: { x: number; y: number };
}

/** Whether the LED dot at (col, row) is lit for these signals. */
export function screenDotLit(col: number, row: number, s: ScreenState): boolean {
  const c = clamp(s.closed, 0, 1);
  const a = 7.5 + 2.6 * s.look.x;
  const o = 5.5 - 1.8 * s.look.y;
  const sv = Math.max(0.35, 3.6 * (1 - c));
  const d = (col - a) / 3.4;
  const f = (row - o) / sv;
  if (d * d + f * f > 1) return false;
  if (s.happy > 0.4 && c < 0.5 && !(f < 0.15 - 0.5 * d * d)) return false;
  if (s.angry > 0.4 && !(row - o > -sv + s.inward * (col - a) * 0.5 * s.angry)) return false;
  return true;
}

/**
 * The paint routines, by painting name. Pieces call them through this table, so a test can watch
 * how often a painting is redrawn.
 */
export const painters = {
  teddy(g: G, S: number, h: number) {
    const m = S / 2;
    circle(g, m, m, 0.98 * m, radial(g, m, m, 0.35 * m, m, m, 0.98 * m, [[0, hsl(h + 20, 40, 6)], [0.7, hsl(h + 22, 55, 18)], [1, hsl(h + 25, 60, 30)]]));
  },
  teddyShine(g: G, S: number) {
    ellipse(g, 0.33 * S, 0.3 * S, 0.11 * S, 0.08 * S, -0.6, 'rgba(255,255,255,0.95)');
    circle(g, 0.66 * S, 0.68 * S, 0.045 * S, 'rgba(255,255,255,0.95)');
  },
  puppy(g: G, S: number, h: number) {
    const m = S / 2;
    circle(g, m, m, 0.98 * m, radial(g, m, 1.15 * m, 0.04 * S, m, m, 0.98 * m, [
      [0, hsl(h + 36, 85, 62)], [0.5, hsl(h + 28, 70, 40)], [0.85, hsl(h + 22, 70, 22)], [1, hsl(h + 20, 75, 10)],
    ]));
    circle(g, m, 1.04 * m, 0.5 * m, hsl(h + 20, 60, 6));
    ellipse(g, 0.64 * m, 0.6 * m, 1.35 * 0.19 * m, 1.35 * 0.14 * m, -0.5, '#ffffff');
    circle(g, 1.34 * m, 1.34 * m, 1.35 * 0.08 * m, '#ffffff');
    circle(g, 1.3 * m, 0.62 * m, 0.07 * m, '#ffffff');
  },
  love(g: G, S: number, h: number) {
    const m = S / 2;
    const lin = g.createLinearGradient(0, 0.1 * S, 0, 0.9 * S);
    lin.addColorStop(0, hsl(h + 350, 95, 70));
    lin.addColorStop(1, hsl(h + 340, 80, 40));
    heartPath(g, m, 1.04 * m, 0.92 * S);
    g.fillStyle = lin;
    g.fill();
    g.lineWidth = 0.035 * S;
    g.strokeStyle = hsl(h + 338, 70, 22);
    g.stroke();
    ellipse(g, 0.66 * m, 0.66 * m, 0.14 * m, 0.1 * m, -0.6, 'rgba(255,255,255,.95)');
  },
  star(g: G, S: number, h: number) {
    const m = S / 2;
    const fill = radial(g, m, 0.9 * m, 0.03 * S, m, m, m, [[0, hsl(h + 52, 100, 78)], [0.6, hsl(h + 42, 95, 55)], [1, hsl(h + 30, 90, 42)]]);
    g.beginPath();
    for (let k = 0; k < 10; k++) {
      const a = -Math.PI / 2 + (k * Math.PI) / 5;
      const r = k % 2 === 0 ? 0.95 * m : 0.44 * m;
      const x = m + Math.cos(a) * r, y = 1.05 * m + Math.sin(a) * r;
      if (k === 0) g.moveTo(x, y);
      else g.lineTo(x, y);
    }
    g.closePath();
    g.fillStyle = fill;
    g.fill();
    g.lineJoin = 'round';
    g.lineWidth = 0.035 * S;
    g.strokeStyle = hsl(h + 25, 85, 20);
    g.stroke();
    ellipse(g, 0.8 * m, 0.78 * m, 0.1 * m, 0.07 * m, -0.6, 'rgba(255,255,255,.95)');
  },
  dragon(g: G, S: number, h: number) {
    const m = S / 2;
    circle(g, m, m, 0.98 * m, radial(g, m, m, 0.02 * S, m, m, 0.98 * m, [
      [0, hsl(h + 52, 100, 70)], [0.45, hsl(h + 40, 95, 52)], [0.85, hsl(h + 22, 90, 34)], [1, hsl(h + 12, 85, 18)],
    ]));
    rays(g, m, 40, 0.2 * m, 0.9 * m, 3, hsl(h + 55, 100, 80, 0.35));
    ellipse(g, 0.62 * m, 0.58 * m, 0.12 * m, 0.08 * m, -0.5, 'rgba(255,255,255,.9)');
  },
  dragonSlit(g: G, S: number) {
    ellipse(g, S / 2, S / 2, 0.09 * S, 0.42 * S, 0, '#120608');
  },
  dizzy(g: G, S: number, h: number) {
    const m = S / 2;
    g.strokeStyle = hsl(h + 285, 45, 16);
    g.lineWidth = 0.055 * S;
    g.lineCap = 'round';
    g.beginPath();
    for (let phi = 0; phi <= 2 * Math.PI * 3.1; phi += 0.05) {
      const r = 0.04 * m + 0.046 * m * phi;
      const x = m + Math.cos(phi) * r, y = m + Math.sin(phi) * r;
      if (phi === 0) g.moveTo(x, y);
      else g.lineTo(x, y);
    }
    g.stroke();
  },
  anime3d(g: G, S: number, h: number) {
    const m = S / 2;
    circle(g, m, m, 0.98 * m, radial(g, m, 1.18 * m, 0.05 * S, m, m, 0.98 * m, [
      [0, hsl(h + 200, 95, 78)], [0.45, hsl(h + 215, 85, 55)], [0.8, hsl(h + 230, 80, 32)], [1, hsl(h + 240, 85, 14)],
    ]));
    const shade = g.createLinearGradient(0, 0, 0, 0.55 * S);
    shade.addColorStop(0, hsl(h + 240, 80, 10, 0.75));
    shade.addColorStop(1, hsl(h + 240, 80, 10, 0));
    circle(g, m, m, 0.98 * m, shade);
    rays(g, m, 28, 0.38 * m, 0.86 * m, 3, hsl(h + 200, 100, 85, 0.35));
    ellipse(g, m, 1.04 * m, 0.34 * m, 0.4 * m, 0, hsl(h + 240, 70, 8));
    g.strokeStyle = hsl(h + 240, 80, 10);
    g.lineWidth = 0.025 * S;
    g.beginPath();
    g.arc(m, m, 0.96 * m, 0, Math.PI * 2);
    g.stroke();
    ellipse(g, 0.62 * m, 0.58 * m, 0.2 * m, 0.15 * m, -0.5, '#ffffff');
    circle(g, 1.33 * m, 1.36 * m, 0.08 * m, '#ffffff');
  },
  robot(g: G, S: number, h: number, k = 1) {
    const m = S / 2;
    g.globalCompositeOperation = 'lighter';
    g.fillStyle = radial(g, m, m, 0.42 * m, m, m, 0.98 * m, [[0, hsl(h + 190, 100, 60, 0)], [0.35, hsl(h + 190, 100, 60, 0.45 * k)], [1, hsl(h + 190, 100, 60, 0)]]);
    g.fillRect(0, 0, S, S);
    const ring = (width: number, colour: string) => {
      g.strokeStyle = colour;
      g.lineWidth = width;
      g.beginPath();
      g.arc(m, m, 0.6 * m, 0, Math.PI * 2);
      g.stroke();
    };
    ring(0.075 * S, hsl(h + 190, 100, 62, k));
    ring(0.02 * S, hsl(h + 190, 100, 88, k));
    rays(g, m, 12, 0.73 * m, 0.8 * m, 0.018 * S, hsl(h + 190, 100, 70, 0.8 * k));
    circle(g, m, m, 0.22 * m, radial(g, m, m, 0, m, m, 0.22 * m, [[0, hsl(h + 190, 100, 92, k)], [1, hsl(h + 190, 100, 55, 0)]]));
    g.globalCompositeOperation = 'source-over';
  },
  ballpupil(g: G, S: number, h: number) {
    const m = S / 2;
    circle(g, m, m, 0.62 * m, hsl(h + 20, 35, 10));
    ellipse(g, 0.72 * m, 0.7 * m, 0.15 * m, 0.11 * m, -0.5, '#ffffff');
  },
  /**
   * The LED screen's dot mask, painted once on a canvas twice as tall as wide: the 16 × 12 dots
   * (cell n = S / 16, radius 0.36 n, centres ((col + 0.5) n, (row + 2.5) n)) sorted into four
   * classes by the parity of their column and row (class (col & 1) + 2 (row & 1)), so no two
   * neighbouring dots share one. The top square holds classes 0, 1 and 2 in red, green and blue
   * (class 3 in black) with every dot's coverage in alpha; the square below holds class 3 in red.
   * The display's shader colours each class from the lit bits (see `DOT_MATRIX_FRAGMENT`).
   */
  screenDots(g: G, S: number) {
    const n = S / 16;
    const dots = (colour: string, top: number, ofClass: number) => {
      g.fillStyle = colour;
      g.beginPath();
      for (let row = 0; row < 12; row++) {
        for (let col = 0; col < 16; col++) {
          if ((col & 1) + 2 * (row & 1) !== ofClass) continue;
          const x = (col + 0.5) * n, y = top + (row + 2.5) * n;
          g.moveTo(x + 0.36 * n, y);
          g.arc(x, y, 0.36 * n, 0, Math.PI * 2);
        }
      }
      g.fill();
    };
    ['#ff0000', '#00ff00', '#0000ff', '#000000'].forEach((colour, k) => dots(colour, 0, k));
    dots('#ff0000', S, 3);
  },
};

export type PainterName = keyof typeof painters;

/** A canvas (square unless stated) shown as a texture; `draw` clears it and runs its paint routine. */
export interface Painting {
  canvas: HTMLCanvasElement | null;
  texture: THREE.CanvasTexture | null;
  draw(hue: number, extra?: unknown): void;
  /** The mesh that shows the painting (a lazily painted one paints just before it is drawn). */
  showOn(mesh: THREE.Object3D): void;
}

/**
 * Geometries shared by the pieces built from one pool (the left and right eye of a design, and
 * shapes several designs use, such as the lids). Each user takes a geometry by its key and gives it
 * back when disposed; the last one to give it back releases it.
 */
export class GeometryPool {
  private entries = new Map<string, { geometry: THREE.BufferGeometry; users: number }>();
  take(key: string, make: () => THREE.BufferGeometry): THREE.BufferGeometry {
    let entry = this.entries.get(key);
    if (!entry) this.entries.set(key, (entry = { geometry: make(), users: 0 }));
    entry.users++;
    return entry.geometry;
  }
  giveBack(key: string): void {
    const entry = this.entries.get(key);
    if (!entry || --entry.users > 0) return;
    entry.geometry.dispose();
    this.entries.delete(key);
  }
  /** Geometries held now. */
  get size(): number {
    return this.entries.size;
  }
}

export interface EyePieceOptions {
  /** Geometries shared with other pieces; a piece without one keeps its own. */
  pool?: GeometryPool;
  /**
   * Paint each painting only just before the mesh showing it is first drawn (and repaint it there
   * when it changed since), instead of at once. Repainting rules are unchanged; a piece that is
   * never drawn never paints.
   */
  lazyPaint?: boolean;
}

/** Everything one piece creates, released together. */
class Bag {
  items: { dispose(): void }[] = [];
  constructor(
    readonly pool: GeometryPool,
    readonly lazyPaint: boolean,
  ) {}
  add<T extends { dispose(): void }>(x: T): T {
    this.items.push(x);
    return x;
  }
  /** A geometry from the pool, given back when the piece is disposed. */
  geometry<T extends THREE.BufferGeometry>(key: string, make: () => T): T {
    const g = this.pool.take(key, make) as T;
    this.items.push({ dispose: () => this.pool.giveBack(key) });
    return g;
  }
  dispose() {
    for (const x of this.items) x.dispose();
    this.items = [];
  }
}

interface PaintingShape {
  /** Canvas height (the width is the painting's size); square when left out. */
  height?: number;
  /** Holds data, not colours: sampled as it is, without sRGB decoding. */
  data?: boolean;
}

function painting(bag: Bag, createCanvas: CanvasFactory, size: number, name: PainterName, shape: PaintingShape = {}): Painting {
  const height = shape.height ?? size;
  const canvas = createCanvas(size, height);
  let g: G | null | undefined;
  const context = () => (g === undefined ? (g = (canvas?.getContext('2d') as G | null | undefined) ?? null) : g);
  let texture: THREE.CanvasTexture | null = null;
  // Lazily painted canvases take their drawing context on their first painting.
  if (canvas && (bag.lazyPaint || context())) {
    texture = bag.add(new THREE.CanvasTexture(canvas));
    texture.colorSpace = shape.data ? THREE.NoColorSpace : THREE.SRGBColorSpace;
    texture.anisotropy = 4;
    // Nothing to upload before the first painting.
    texture.version = 0;
  }
  let pending: { hue: number; extra: unknown } | null = null;
  const paint = (hue: number, extra: unknown) => {
    const g = context();
    if (!g || !texture) return;
    g.clearRect(0, 0, size, height);
    (painters[name] as (g: G, S: number, h: number, extra?: unknown) => void)(g, size, hue, extra);
    texture.needsUpdate = true;
  };
  return {
    canvas: texture ? canvas : null,
    texture,
    draw(hue: number, extra?: unknown) {
      if (!texture) return;
      if (bag.lazyPaint) pending = { hue, extra };
      else paint(hue, extra);
    },
    showOn(mesh: THREE.Object3D) {
      if (!bag.lazyPaint) return;
      mesh.onBeforeRender = () => {
        if (!pending) return;
        const { hue, extra } = pending;
        pending = null;
        paint(hue, extra);
      };
    },
  };
}

/** The part of a sphere within `angle` of its pole, pole toward +z, with a planar projection. */
export function irisCapGeometry(radius: number, angle: number): THREE.BufferGeometry {
  const geo = new THREE.SphereGeometry(radius, 48, 24, 0, Math.PI * 2, 0, angle);
  geo.rotateX(Math.PI / 2);
  const pos = geo.attributes.position;
  const uv = geo.attributes.uv;
  const span = 2 * radius * Math.sin(angle);
  for (let i = 0; i < pos.count; i++) uv.setXY(i, 0.5 + pos.getX(i) / span, 0.5 + pos.getY(i) / span);
  uv.needsUpdate = true;
  return geo;
}

/** An iris cap from the bag's pool (caps of the same size are shared). */
const capGeometry = (bag: Bag, radius: number, angle: number) => bag.geometry(`cap:${radius}:${angle}`, () => irisCapGeometry(radius, angle));

/** Adds the closed shape (a thin bar whose ends sit higher than its middle) as morph target 0. */
function addClosedMorph(geo: THREE.BufferGeometry, q: number): void {
  const pos = geo.attributes.position;
  const closed = new Float32Array(pos.count * 3);
  for (let i = 0; i < pos.count; i++) {
    const x = pos.getX(i), y = pos.getY(i), z = pos.getZ(i);
    closed[i * 3] = 1.12 * x;
    closed[i * 3 + 1] = 0.13 * y + 0.34 * q * ((x / q) ** 2 - 0.35);
    closed[i * 3 + 2] = 0.55 * z;
  }
  const shape = geo.clone();
  shape.setAttribute('position', new THREE.BufferAttribute(closed, 3));
  shape.computeVertexNormals();
  geo.morphAttributes.position = [new THREE.BufferAttribute(closed, 3)];
  geo.morphAttributes.normal = [shape.attributes.normal.clone()];
  shape.dispose();
}

interface LidSet {
  upper: THREE.Mesh;
  lower: THREE.Mesh;
  upperTilt: THREE.Group;
  lowerTilt: THREE.Group;
}

function buildLids(bag: Bag, parent: THREE.Object3D, colour: THREE.ColorRepresentation, extra: THREE.MeshStandardMaterialParameters = {}): LidSet {
  const material = bag.add(new THREE.MeshStandardMaterial({
    color: colour, roughness: 0.6, side: THREE.DoubleSide, polygonOffset: true, polygonOffsetFactor: -4, polygonOffsetUnits: -4, ...extra,
  }));
  material.name = 'EyeLid';
  const upperTilt = new THREE.Group();
  upperTilt.name = 'LidTilt_upper';
  const lowerTilt = new THREE.Group();
  lowerTilt.name = 'LidTilt_lower';
  const upper = new THREE.Mesh(bag.geometry('lidUpper', () => new THREE.SphereGeometry(1.07 * R0, 48, 20, 0, Math.PI * 2, 0, Math.PI / 2)), material);
  upper.name = 'Lid_upper';
  const lower = new THREE.Mesh(bag.geometry('lidLower', () => new THREE.SphereGeometry(1.065 * R0, 48, 20, 0, Math.PI * 2, Math.PI / 2, Math.PI / 2)), material);
  lower.name = 'Lid_lower';
  upperTilt.add(upper);
  lowerTilt.add(lower);
  parent.add(upperTilt, lowerTilt);
  return { upper, lower, upperTilt, lowerTilt };
}

/** Poses the lids from the signals and the design's open angles. */
export function lidRule(lids: LidSet, s: EyeSignals, openUp: number, openLow: number): void {
  const c = clamp(s.closed, 0, 1);
  const a = s.angry * (1 - c);
  const h = s.happy * (1 - c);
  lids.upper.rotation.x = lerp(openUp + 0.38 * a, 0.1, c);
  lids.lower.rotation.x = lerp(openLow - 0.85 * h, -0.08, c);
  lids.upperTilt.rotation.z = -s.inward * a * 0.32;
  lids.lowerTilt.rotation.z = 0;
}

const neutral = (inward: number): EyeSignals => ({ closed: 0, angry: 0, happy: 0, inward, look: { x: 0, y: 0 } });
const copySignals = (s: EyeSignals, out: EyeSignals): EyeSignals => {
  out.closed = s.closed;
  out.angry = s.angry;
  out.happy = s.happy;
  out.inward = s.inward;
  out.look.x = s.look.x;
  out.look.y = s.look.y;
  return out;
};

interface Parts {
  bag: Bag;
  root: THREE.Group;
  paintings: Painting[];
  /** Repaints what depends on the hue (the held hue has already changed). */
  repaint(hue: number): void;
  pose(s: EyeSignals): void;
  move?(dt: number): void;
  screen?: ScreenDisplay;
}

interface BallDesign {
  ball: string;
  roughness: number;
  glossy: boolean;
  lid: string;
  cap: number;
  open: [number, number];
  gaze: [number, number];
  painter: PainterName;
}

const BALL_DESIGNS: Record<'teddy' | 'puppy' | 'love' | 'star' | 'dragon' | 'dizzy', BallDesign> = {
  teddy: { ball: '#140d0b', roughness: 0.15, glossy: true, lid: '#2a1a14', cap: 0.7, open: [-0.6, 0.98], gaze: [0.36, 0.26], painter: 'teddy' },
  puppy: { ball: '#ffffff', roughness: 0.3, glossy: false, lid: '#2b1d1a', cap: 0.86, open: [-0.64, 0.82], gaze: [0.36, 0.28], painter: 'puppy' },
  love: { ball: '#ffffff', roughness: 0.3, glossy: false, lid: '#2a1520', cap: 0.72, open: [-0.62, 0.95], gaze: [0.34, 0.26], painter: 'love' },
  star: { ball: '#ffffff', roughness: 0.3, glossy: false, lid: '#2b1d1a', cap: 0.72, open: [-0.62, 0.95], gaze: [0.34, 0.26], painter: 'star' },
  dragon: { ball: '#e39a1c', roughness: 0.22, glossy: true, lid: '#3b1d2e', cap: 0.95, open: [-0.55, 0.92], gaze: [0.3, 0.22], painter: 'dragon' },
  dizzy: { ball: '#ffffff', roughness: 0.3, glossy: false, lid: '#2a2228', cap: 0.82, open: [-0.62, 0.95], gaze: [0.2, 0.14], painter: 'dizzy' },
};

function capMaterial(bag: Bag, p: Painting, roughness: number, offset: number): THREE.MeshStandardMaterial {
  return bag.add(new THREE.MeshStandardMaterial({
    map: p.texture, alphaTest: 0.5, roughness, polygonOffset: true, polygonOffsetFactor: offset, polygonOffsetUnits: offset,
  }));
}

/** Root → depth group (z squashed to 0.6) → eyeball + iris group + lids. */
function ballLayout(bag: Bag, style: string, ballMaterial: THREE.Material) {
  const root = new THREE.Group();
  root.name = `Wobblet_Eye3D_${style}`;
  const depth = new THREE.Group();
  depth.name = 'Depth';
  depth.scale.set(1, 1, 0.6);
  const ball = new THREE.Mesh(bag.geometry('eyeball', () => new THREE.SphereGeometry(R0, 48, 32)), ballMaterial);
  ball.name = 'Eyeball';
  const iris = new THREE.Group();
  iris.name = 'Iris';
  depth.add(ball, iris);
  root.add(depth);
  return { root, depth, ball, iris };
}

function paintedBall(bag: Bag, createCanvas: CanvasFactory, style: keyof typeof BALL_DESIGNS): Parts {
  const d = BALL_DESIGNS[style];
  const ballMaterial = bag.add(
    d.glossy
      ? new THREE.MeshPhysicalMaterial({ color: d.ball, roughness: d.roughness, clearcoat: 1, clearcoatRoughness: 0.06 })
      : new THREE.MeshStandardMaterial({ color: d.ball, roughness: d.roughness }),
  );
  const { root, depth, iris, ball } = ballLayout(bag, style, ballMaterial);
  const paint = painting(bag, createCanvas, 512, d.painter);
  const cap = new THREE.Mesh(capGeometry(bag, 1.004 * R0, d.cap), capMaterial(bag, paint, 0.2, -1));
  cap.name = 'Cap';
  iris.add(cap);
  paint.showOn(cap);
  const paintings = [paint];
  let slit: THREE.Mesh | null = null;
  if (style === 'dragon') {
    const slitPaint = painting(bag, createCanvas, 256, 'dragonSlit');
    slitPaint.draw(0);
    slit = new THREE.Mesh(capGeometry(bag, 1.008 * R0, 0.6), capMaterial(bag, slitPaint, 0.15, -2));
    slit.name = 'Slit';
    slitPaint.showOn(slit);
    iris.add(slit);
    paintings.push(slitPaint);
  }
  if (style === 'teddy') {
    const shinePaint = painting(bag, createCanvas, 256, 'teddyShine');
    shinePaint.draw(0);
    const shine = new THREE.Mesh(
      capGeometry(bag, 1.012 * R0, 0.8),
      bag.add(new THREE.MeshBasicMaterial({ map: shinePaint.texture, transparent: true, depthWrite: false, polygonOffset: true, polygonOffsetFactor: -3, polygonOffsetUnits: -3 })),
    );
    shine.name = 'Shine';
    shinePaint.showOn(shine);
    depth.add(shine);
    paintings.push(shinePaint);
  }
  const lids = buildLids(bag, depth, d.lid);
  paint.draw(0);
  let t = 0;
  return {
    bag, root, paintings,
    repaint(hue) {
      paint.draw(hue);
      if (style === 'dragon') (ball.material as THREE.MeshPhysicalMaterial).color.setHSL((((hue + 32) % 360) + 360) % 360 / 360, 0.85, 0.45, THREE.LinearSRGBColorSpace);
    },
    pose(s) {
      lidRule(lids, s, d.open[0], d.open[1]);
      iris.rotation.set(-s.look.y * d.gaze[1], s.look.x * d.gaze[0], 0);
      if (slit) slit.scale.x = clamp(1 - 0.45 * s.angry + 1.4 * s.happy, 0.5, 2.4);
    },
    move: style === 'love' || style === 'star' || style === 'dizzy'
      ? (dt) => {
          t += Math.min(dt, 0.05);
          if (style === 'love') {
            const k = t % 1.1;
            const beat = Math.exp(-((k - 0.1) ** 2) / 0.004) + 0.7 * Math.exp(-((k - 0.32) ** 2) / 0.004);
            cap.scale.set(1 + 0.06 * beat, 1 + 0.06 * beat, 1);
          } else if (style === 'star') cap.rotation.z = 0.16 * Math.sin(1.4 * t);
          else cap.rotation.z = -3.2 * t;
        }
      : undefined,
  };
}

function anime3d(bag: Bag, createCanvas: CanvasFactory): Parts {
  const { root, depth, iris } = ballLayout(bag, 'anime3d', bag.add(new THREE.MeshStandardMaterial({ color: '#ffffff', roughness: 0.32 })));
  const paint = painting(bag, createCanvas, 512, 'anime3d');
  const cap = new THREE.Mesh(capGeometry(bag, 1.004 * R0, 0.68), capMaterial(bag, paint, 0.18, -1));
  cap.name = 'Cap';
  paint.showOn(cap);
  iris.add(cap);
  const lids = buildLids(bag, depth, '#1f171b');
  const lashes = new THREE.Group();
  lashes.name = 'Lashes';
  // Each lash's base sits at its origin.
  const lashGeo = bag.geometry('lash', () => new THREE.ConeGeometry(0.05 * R0, 0.42 * R0, 8).translate(0, 0.21 * R0, 0));
  for (const [alpha, tilt] of [[1.15, 0.55], [1.32, 0.85], [1.45, 1.15]]) {
    const lash = new THREE.Mesh(lashGeo, lids.upper.material);
    lash.position.set(Math.sin(alpha) * 1.07 * R0, 0, Math.cos(alpha) * 1.07 * R0);
    lash.rotation.z = -tilt;
    lashes.add(lash);
  }
  lids.upper.add(lashes);
  paint.draw(0);
  return {
    bag, root, paintings: [paint],
    repaint: (hue) => paint.draw(hue),
    pose(s) {
      lidRule(lids, s, -0.68, 0.95);
      iris.rotation.set(-0.3 * s.look.y, 0.42 * s.look.x, 0);
      lashes.scale.x = -s.inward;
    },
  };
}

function robot(bag: Bag, createCanvas: CanvasFactory): Parts {
  const { root, depth, iris } = ballLayout(bag, 'robot', bag.add(new THREE.MeshPhysicalMaterial({
    color: '#0c1117', roughness: 0.12, metalness: 0.2, clearcoat: 1, clearcoatRoughness: 0.08,
  })));
  const paint = painting(bag, createCanvas, 512, 'robot');
  const glow = new THREE.Mesh(
    capGeometry(bag, 1.006 * R0, 0.8),
    bag.add(new THREE.MeshBasicMaterial({ map: paint.texture, transparent: true, blending: THREE.AdditiveBlending, depthWrite: false, toneMapped: false })),
  );
  glow.name = 'Cap';
  paint.showOn(glow);
  iris.add(glow);
  const lids = buildLids(bag, depth, '#59626d', { metalness: 0.85, roughness: 0.32 });
  let hue = 0;
  let drawnK = 1;
  paint.draw(0, 1);
  return {
    bag, root, paintings: [paint],
    repaint(h) {
      hue = h;
      paint.draw(h, drawnK);
    },
    pose(s) {
      lidRule(lids, s, -0.75, 1.05);
      iris.rotation.set(-0.28 * s.look.y, 0.36 * s.look.x, 0);
      const k = 1 - 0.85 * clamp(s.closed, 0, 1);
      if (Math.abs(k - drawnK) > 0.04) {
        drawnK = k;
        paint.draw(hue, k);
      }
    },
  };
}

function googly(bag: Bag): Parts {
  const root = new THREE.Group();
  root.name = 'Wobblet_Eye3D_googly';
  const sclera = new THREE.Mesh(bag.geometry('googlySclera', () => new THREE.CircleGeometry(R0, 48)), bag.add(new THREE.MeshStandardMaterial({ color: '#ffffff', roughness: 0.55 })));
  sclera.name = 'Sclera';
  const rim = new THREE.Mesh(bag.geometry('googlyRim', () => new THREE.TorusGeometry(R0, 0.07 * R0, 10, 48)), bag.add(new THREE.MeshStandardMaterial({ color: '#d9dde3', roughness: 0.4 })));
  rim.name = 'Rim';
  const pupil = new THREE.Mesh(bag.geometry('googlyPupil', () => new THREE.CircleGeometry(0.52 * R0, 40)), bag.add(new THREE.MeshStandardMaterial({ color: '#0b0b0d', roughness: 0.35 })));
  pupil.name = 'Pupil';
  pupil.position.z = 0.004;
  // The half sphere turned to face +z.
  const domeGeo = bag.geometry('googlyDome', () => new THREE.SphereGeometry(1.02 * R0, 40, 16, 0, Math.PI * 2, 0, Math.PI / 2).rotateX(Math.PI / 2));
  const dome = new THREE.Mesh(domeGeo, bag.add(new THREE.MeshPhysicalMaterial({
    color: '#ffffff', roughness: 0.05, transparent: true, opacity: 0.18, clearcoat: 1, depthWrite: false,
  })));
  dome.name = 'Dome';
  dome.scale.set(1, 1, 0.42);
  const glint = new THREE.Mesh(bag.geometry('googlyGlint', () => new THREE.CircleGeometry(0.14 * R0, 20)), bag.add(new THREE.MeshBasicMaterial({
    color: '#ffffff', transparent: true, opacity: 0.85, depthWrite: false,
  })));
  glint.name = 'Glint';
  glint.position.set(-0.0315, 0.45 * R0, 0.36 * R0);
  root.add(sclera, rim, pupil, dome, glint);

  const P = new THREE.Vector3(), Q = new THREE.Quaternion(), S = new THREE.Vector3(), n = new THREE.Vector2();
  const prev = new THREE.Vector3(), v = new THREE.Vector3(), vPrev = new THREE.Vector3(), a = new THREE.Vector3(), b = new THREE.Vector3();
  let primed = 0;
  const u = new THREE.Vector2();
  const p = new THREE.Vector2(0, -0.036);
  pupil.position.x = p.x;
  pupil.position.y = p.y;
  const limit = 0.036 - 0.02 * R0;
  return {
    bag, root, paintings: [],
    repaint() {},
    pose() {},
    move(dtIn) {
      const dt = Math.min(dtIn, 0.05);
      root.updateWorldMatrix(true, false);
      root.matrixWorld.decompose(P, Q, S);
      if (primed === 0) {
        prev.copy(P);
        primed = 1;
        return;
      }
      if (primed === 1) {
        vPrev.copy(P).sub(prev).divideScalar(dt);
        prev.copy(P);
        primed = 2;
        return;
      }
      v.copy(P).sub(prev).divideScalar(dt);
      a.copy(v).sub(vPrev).divideScalar(dt);
      if (a.length() > 60) a.setLength(60);
      prev.copy(P);
      vPrev.copy(v);
      b.set(0, -3, 0).multiplyScalar(S.x).addScaledVector(a, -0.6).applyQuaternion(Q.invert()).divideScalar(Math.max(0.0001, S.x));
      u.x += b.x * dt;
      u.y += b.y * dt;
      u.multiplyScalar(Math.exp(-3.2 * dt));
      p.x += u.x * dt;
      p.y += u.y * dt;
      const len = p.length();
      if (len > limit) {
        n.copy(p).divideScalar(len);
        p.copy(n).multiplyScalar(limit);
        const un = u.dot(n);
        if (un > 0) u.addScaledVector(n, -1.45 * un);
        u.multiplyScalar(0.96);
      }
      pupil.position.x = p.x;
      pupil.position.y = p.y;
    },
  };
}

function ball(bag: Bag, createCanvas: CanvasFactory, withPupil: boolean): Parts {
  const style = withPupil ? 'ballpupil' : 'ball';
  const root = new THREE.Group();
  root.name = `Wobblet_Eye3D_${style}`;
  const G = new THREE.Group();
  G.name = 'Squash';
  const q = 0.82 * R0;
  const geo = bag.geometry('ballBody', () => {
    const g = new THREE.SphereGeometry(q, 48, 32);
    addClosedMorph(g, q);
    return g;
  });
  const white = new THREE.Color('#ffffff');
  const dark = new THREE.Color('#2a1a1e');
  const material = bag.add(
    withPupil
      ? new THREE.MeshStandardMaterial({ color: '#ffffff', roughness: 0.3 })
      : new THREE.MeshPhysicalMaterial({ color: '#0d0b0c', roughness: 0.12, clearcoat: 1, clearcoatRoughness: 0.05 }),
  );
  const body = new THREE.Mesh(geo, material);
  body.name = 'Ball';
  body.morphTargetInfluences = [0];
  const gaze = new THREE.Group();
  gaze.name = 'Gaze';
  G.add(body, gaze);
  root.add(G);
  let glint: THREE.Mesh | null = null;
  let cap: THREE.Mesh | null = null;
  const paintings: Painting[] = [];
  let paint: Painting | null = null;
  if (!withPupil) {
    glint = new THREE.Mesh(bag.geometry('ballGlint', () => new THREE.SphereGeometry(0.13 * R0, 16, 10)), bag.add(new THREE.MeshBasicMaterial({ color: '#ffffff' })));
    glint.name = 'Glint';
    glint.position.set(-0.0225, 0.34 * R0, 0.6 * R0);
    glint.scale.set(1, 1, 0.4);
    G.add(glint);
  } else {
    paint = painting(bag, createCanvas, 256, 'ballpupil');
    paintings.push(paint);
    const capGeo = bag.geometry('ballPupilCap', () => {
      const g = irisCapGeometry(0.826 * R0, 0.62);
      addClosedMorph(g, q);
      return g;
    });
    cap = new THREE.Mesh(capGeo, capMaterial(bag, paint, 0.2, -1));
    cap.name = 'Cap';
    cap.morphTargetInfluences = [0];
    paint.showOn(cap);
    gaze.add(cap);
    paint.draw(0);
  }
  return {
    bag, root, paintings,
    repaint(hue) {
      paint?.draw(hue);
    },
    pose(s) {
      const c = clamp(s.closed, 0, 1);
      body.morphTargetInfluences![0] = c;
      if (cap) cap.morphTargetInfluences![0] = c;
      G.scale.set(1, 1 - 0.22 * s.happy * (1 - c), 1);
      if (withPupil) (material as THREE.MeshStandardMaterial).color.copy(white).lerp(dark, smoothstep(c, 0.35, 0.9));
      gaze.visible = c < 0.85;
      if (glint) {
        glint.scale.set(1 - c, 1 - c, 0.4);
        glint.visible = c < 0.5;
      }
      const i = 1 - smoothstep(c, 0.1, 0.5);
      gaze.rotation.set(-0.35 * s.look.y * i, 0.45 * s.look.x * i, 0);
    },
  };
}

/**
 * The LED screen display's colour: the dot mask (`painters.screenDots`) sampled as a texture, each
 * class's share coloured by whether the nearest dot of that class is lit. While a pixel's footprint
 * spans less than two cells, each class's share comes from that one dot, so the result is what
 * sampling a painting of the lit and dark dots gave (same coverage, antialiasing, mip levels and
 * filtering), and a change of the lit set is only a uniform change.
 */
const DOT_MATRIX_FRAGMENT = /* glsl */ `
	// Dot cell coordinates: column across, row down (row 0 centred at 2.5 cells from the top).
	vec2 dotCell = vec2( vMapUv.x * 16.0 - 0.5, ( 1.0 - vMapUv.y ) * 16.0 - 2.5 );
	vec4 dotMask = texture2D( map, vec2( vMapUv.x, 0.5 + 0.5 * vMapUv.y ) );
	vec4 dotClass = vec4( dotMask.rgb, texture2D( map, vec2( vMapUv.x, 0.5 * vMapUv.y ) ).r );
	vec3 dotColour = vec3( 0.0 );
	for ( int k = 0; k < 4; k ++ ) {
		ivec2 parity = ivec2( k & 1, k >> 1 );
		ivec2 cell = 2 * ivec2( floor( ( dotCell - vec2( parity ) ) * 0.5 + 0.5 ) ) + parity;
		cell = clamp( cell, parity, ivec2( 14, 10 ) + parity );
		bool lit = ( ( dotRows[ cell.y ] >> cell.x ) & 1 ) != 0;
		dotColour += ( lit ? dotLit : dotDark ) * dotClass[ k ];
	}
	diffuseColor *= vec4( dotColour, dotMask.a );
`;

/** Sets `out` to the colour a canvas painted with hsl(h, s %, l %) hands the GPU (8-bit sRGB), decoded. */
function canvasHslColour(out: THREE.Color, h: number, s: number, l: number): THREE.Color {
  out.setHSL((((h % 360) + 360) % 360) / 360, s / 100, l / 100, THREE.SRGBColorSpace);
  const q = (v: number) => Math.round(clamp(v, 0, 1) * 255) / 255;
  const rgb = out.getRGB({ r: 0, g: 0, b: 0 }, THREE.SRGBColorSpace);
  return out.setRGB(q(rgb.r), q(rgb.g), q(rgb.b), THREE.SRGBColorSpace);
}

/** What the LED screen's display shows: its lit dots (bit `col` of row `row`) and the two dot colours. */
export interface ScreenDisplay {
  dotRows: Int32Array;
  dotLit: THREE.Color;
  dotDark: THREE.Color;
}

function screen(bag: Bag, createCanvas: CanvasFactory): Parts {
  const root = new THREE.Group();
  root.name = 'Wobblet_Eye3D_screen';
  const body = new THREE.Mesh(
    bag.geometry('screenBody', () => new RoundedBoxGeometry(2.5 * R0, 1.9 * R0, 0.4 * R0, 4, 0.3 * R0)),
    bag.add(new THREE.MeshStandardMaterial({ color: '#59626d', metalness: 0.85, roughness: 0.32 })),
  );
  body.name = 'Body';
  body.position.z = -0.0075;
  const glass = new THREE.Mesh(
    bag.geometry('screenGlass', () => new RoundedBoxGeometry(2.2 * R0, 1.6 * R0, 0.1 * R0, 3, 0.2 * R0)),
    bag.add(new THREE.MeshPhysicalMaterial({ color: '#0a0c10', roughness: 0.15, clearcoat: 1 })),
  );
  glass.name = 'Glass';
  glass.position.z = 0.07 * R0;
  // The dot shapes are painted once; which dots are lit and their colours are uniforms, so the
  // gaze sweeping the lit set costs no repainting and no texture upload.
  const mask = painting(bag, createCanvas, 256, 'screenDots', { height: 512, data: true });
  const shown: ScreenDisplay = { dotRows: new Int32Array(12), dotLit: new THREE.Color(), dotDark: new THREE.Color() };
  const material = bag.add(new THREE.MeshBasicMaterial({ map: mask.texture, transparent: true, toneMapped: false, depthWrite: false }));
  material.onBeforeCompile = (shader) => {
    shader.uniforms.dotRows = { value: shown.dotRows };
    shader.uniforms.dotLit = { value: shown.dotLit };
    shader.uniforms.dotDark = { value: shown.dotDark };
    shader.fragmentShader = shader.fragmentShader
      .replace('void main() {', 'uniform highp int dotRows[ 12 ];\nuniform vec3 dotLit;\nuniform vec3 dotDark;\nvoid main() {')
      .replace('#include <map_fragment>', DOT_MATRIX_FRAGMENT);
  };
  const display = new THREE.Mesh(bag.geometry('screenDisplay', () => new THREE.PlaneGeometry(2.1 * R0, 2.1 * R0)), material);
  display.name = 'Display';
  display.position.z = 0.13 * R0;
  display.scale.y = 0.72;
  // Without a canvas there is no mask, and nothing to show.
  display.visible = mask.texture !== null;
  mask.showOn(display);
  mask.draw(0);
  root.add(body, glass, display);
  const colour = (hue: number) => {
    canvasHslColour(shown.dotLit, hue + 8, 100, 58);
    canvasHslColour(shown.dotDark, hue + 8, 60, 12);
  };
  colour(0);
  const pose = (s: EyeSignals) => {
    for (let row = 0; row < 12; row++) {
      let bits = 0;
      for (let col = 0; col < 16; col++) if (screenDotLit(col, row, s)) bits |= 1 << col;
      shown.dotRows[row] = bits;
    }
  };
  return {
    bag, root, paintings: [mask], screen: shown,
    repaint: colour,
    pose,
  };
}

/** Builds the piece of one 3D design. Every painting comes from `createCanvas`. */
export function buildEyePiece(style: EyeStyle3D, createCanvas: CanvasFactory, options: EyePieceOptions = {}): EyePiece {
  const bag = new Bag(options.pool ?? new GeometryPool(), options.lazyPaint === true);
  const parts: Parts =
    style === 'googly' ? googly(bag)
    : style === 'anime3d' ? anime3d(bag, createCanvas)
    : style === 'robot' ? robot(bag, createCanvas)
    : style === 'ball' ? ball(bag, createCanvas, false)
    : style === 'ballpupil' ? ball(bag, createCanvas, true)
    : style === 'screen' ? screen(bag, createCanvas)
    : paintedBall(bag, createCanvas, style);
  let hue = 0;
  // The piece's own copy of the last signals, filled in place each frame.
  const signals: EyeSignals = neutral(1);
  const rest = neutral(1);
  const piece: EyePiece = {
    root: parts.root,
    style,
    paintings: parts.paintings,
    screen: parts.screen,
    hue: () => hue,
    setHue(h: number) {
      const next = Number.isFinite(h) ? h : 0;
      if (next === hue) return;
      hue = next;
      parts.repaint(hue);
    },
    update(s: EyeSignals) {
      parts.pose(copySignals(s, signals));
    },
    advance(dt: number) {
      if (!(dt > 0)) return;
      parts.move?.(dt);
    },
    reset() {
      rest.inward = signals.inward;
      piece.update(rest);
    },
    dispose() {
      parts.root.removeFromParent();
      parts.bag.dispose();
    },
  };
  parts.pose(signals);
  return piece;
}
