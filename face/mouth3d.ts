// The ten 3D mouths, each built from primitives under a "Wobblet_Mouth3D_<id>" group and posed
// from the five mouth weights (open, smile, pucker, wide, asymmetry), a clock and a hue.
import * as THREE from 'three';
import { RoundedBoxGeometry } from 'three/examples/jsm/geometries/RoundedBoxGeometry.js';
import type { MouthStyle3D } from './mouthCatalogue';
import { disposeTree, gridIndex, gridPositions, hslColour, setWeights, shapeKeyMesh, single, standard, unlit, type Weights } from './mouthShapes';
import { mouthTargets, NeutralWidth, WeightSet, type MouthPiece, type PieceMeasures } from './mouthWeights';

export const MOUTH_KEYS = ['open', 'smile', 'pucker', 'wide', 'asymmetry'] as const;

export interface Mouth3D extends MouthPiece {
  style: MouthStyle3D;
  weights: WeightSet;
  /** Seconds the mouth has been advanced. */
  clock(): number;
  hue(): number;
  setHue(degrees: number): void;
}

/** What a design's builder hands back: how to pose it and how to recolour it. */
interface Design {
  pose(): void;
  recolour?(): void;
}
interface Live {
  /** Current weights: open, smile, pucker, wide, asymmetry. */
  w: number[];
  tau: number;
  hue: number;
}

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));
const TAU = Math.PI * 2;
const TOOTH = () => standard('#fff6e2', 0.25);
const both = { side: THREE.DoubleSide };
const mesh = (geometry: THREE.BufferGeometry, material: THREE.Material, name = '') => {
  const m = new THREE.Mesh(geometry, material);
  m.name = name;
  m.frustumCulled = false;
  return m;
};
const cone = (radius: number, height: number, segments: number) => new THREE.ConeGeometry(radius, height, segments);

/**
 * A row of equal small parts (teeth, brackets, stitches, LEDs) drawn as one instanced mesh: the
 * pose sets each part with `place` and then `done` marks the matrices for upload, one draw per set.
 */
class PartSet {
  readonly mesh: THREE.InstancedMesh;
  constructor(geometry: THREE.BufferGeometry, material: THREE.Material, count: number, name: string) {
    this.mesh = new THREE.InstancedMesh(geometry, material, count);
    this.mesh.name = name;
    this.mesh.frustumCulled = false;
    this.mesh.instanceMatrix.setUsage(THREE.DynamicDrawUsage);
  }
  /** Sets part i from a position, a turn (x then y then z, as an object's rotation) and a scale. */
  place(i: number, x: number, y: number, z: number, rz = 0, sx = 1, sy = 1, rx = 0): void {
    const o = scratch;
    o.position.set(x, y, z);
    o.rotation.set(rx, 0, rz);
    o.scale.set(sx, sy, 1);
    o.updateMatrix();
    this.mesh.setMatrixAt(i, o.matrix);
  }
  done(): void {
    this.mesh.instanceMatrix.needsUpdate = true;
  }
}
const scratch = new THREE.Object3D();

// ---- lip ring -------------------------------------------------------------------------------------
interface RingSpec {
  lip: string;
  roughness: number;
  /** Across the lip tube, and its depth. */
  tube: number;
  thickness: number;
  rx0: number;
  /** Rest height of the ring and what the gap and the inner width keep clear of the lips. */
  ry0: number;
  clear: number;
  openAmount: number;
  smileBias: number;
}
const RINGS: Record<'dracula' | 'bigtooth' | 'braces', RingSpec> = {
  dracula: { lip: '#5e0a17', roughness: 0.28, tube: 0.019, thickness: 0.016, rx0: 0.14, ry0: 0.019, clear: 0.019, openAmount: 0.065, smileBias: 0.15 },
  bigtooth: { lip: '#d9495e', roughness: 0.45, tube: 0.024, thickness: 0.02, rx0: 0.15, ry0: 0.024, clear: 0.024, openAmount: 0.07, smileBias: 0.25 },
  braces: { lip: '#c95a6c', roughness: 0.4, tube: 0.02, thickness: 0.017, rx0: 0.145, ry0: 0.026, clear: 0.02, openAmount: 0.07, smileBias: 0.35 },
};
const MONSTER: RingSpec = { lip: '#3a1230', roughness: 0.45, tube: 0.026, thickness: 0.022, rx0: 0.155, ry0: 0.022, clear: 0.022, openAmount: 0.07, smileBias: 0 };

export interface RingState {
  rx: number;
  ry: number;
  z: number;
  gap: number;
  inner: number;
  lift(x: number): number;
  edge(x: number, side: number): number;
}
export function ringState(spec: RingSpec, w: Weights): RingState {
  const [o, sm, pk, wd, as] = w;
  const rx = spec.rx0 * (1 + 0.2 * wd - 0.36 * pk);
  const ry = spec.ry0 + o * spec.openAmount + 0.012 * pk;
  const z = 0.045 + 0.02 * pk;
  const lift = (x: number) => 0.034 * sm * (x * x - 0.35) - 0.016 * o - 0.024 * as * x;
  const gap = Math.max(0, ry - spec.clear);
  return { rx, ry, z, gap, inner: rx - spec.clear, lift, edge: (x, side) => side * gap * Math.sqrt(Math.max(0, 1 - x * x)) + lift(x) };
}
/** The weights a ring is posed with: the smile pushed by the design's bias. */
const biased = (spec: RingSpec, w: Weights) => [w[0], clamp(w[1] + spec.smileBias, -1, 1.2), w[2], w[3], w[4]];

function lipRing(root: THREE.Object3D, spec: RingSpec, live: Live, placeTeeth: (s: RingState) => void): Design {
  const index = gridIndex();
  const lips = shapeKeyMesh(
    'Lips',
    (w) => {
      const s = ringState(spec, w);
      return gridPositions((i, j, v) => {
        const a = (TAU * i) / 64, b = (TAU * j) / 12;
        v[0] = Math.cos(a) * (s.rx + spec.tube * Math.cos(b));
        v[1] = Math.sin(a) * (s.ry + spec.tube * Math.cos(b)) + s.lift(Math.cos(a));
        v[2] = s.z + spec.thickness * Math.sin(b);
      });
    },
    index,
    MOUTH_KEYS,
    standard(spec.lip, spec.roughness, both),
  );
  const interior = shapeKeyMesh(
    'Interior',
    (w) => {
      const s = ringState(spec, w);
      return gridPositions((i, j, v) => {
        const a = (TAU * i) / 64, e = j / 12;
        v[0] = Math.cos(a) * (s.rx - spec.clear) * e;
        v[1] = Math.sin(a) * (s.ry - spec.clear) * e + s.lift(e * Math.cos(a));
        v[2] = s.z - 0.02 * (1 - e * e);
      });
    },
    index,
    MOUTH_KEYS,
    unlit('#2a0306', both),
  );
  const tongue = mesh(new THREE.SphereGeometry(1, 20, 12), standard('#c8283a', 0.5), 'Tongue');
  root.add(lips, interior, tongue);
  return {
    pose() {
      const w = biased(spec, live.w);
      setWeights(lips, w);
      setWeights(interior, w);
      const s = ringState(spec, w);
      tongue.scale.set(0.4 * s.inner, 0.2 * s.gap, 0.01);
      tongue.position.set(0, -0.62 * s.gap + s.lift(0), s.z - 0.02);
      tongue.visible = s.gap > 0.002;
      placeTeeth(s);
    },
  };
}

function dracula(root: THREE.Object3D, live: Live): Design {
  const mat = TOOTH();
  // Upper teeth first, then the lower ones.
  const upper = [-0.55, -0.3, -0.1, 0.1, 0.3, 0.55];
  const lower = [-0.42, -0.15, 0.15, 0.42];
  const teeth = new PartSet(new THREE.BoxGeometry(0.016, 0.02, 0.006), mat, upper.length + lower.length, 'Tooth');
  const fangU = [-0.34, 0.34];
  const fangs = new PartSet(cone(0.0095, 0.072, 14), mat, fangU.length, 'Fang');
  root.add(teeth.mesh, fangs.mesh);
  return lipRing(root, RINGS.dracula, live, (s) => {
    let i = 0;
    for (const u of upper) teeth.place(i++, u * s.inner, s.edge(u, 1) - 0.009, s.z - 0.004);
    for (const u of lower) teeth.place(i++, u * s.inner, s.edge(u, -1) + 0.009, s.z - 0.004);
    teeth.done();
    fangU.forEach((u, k) => fangs.place(k, u * s.inner, s.edge(u, 1) - 0.036, s.z + 0.024, Math.PI, 1, 1, -0.3));
    fangs.done();
  });
}

function bigtooth(root: THREE.Object3D, live: Live): Design {
  const g = new RoundedBoxGeometry(0.044, 0.058, 0.012, 3, 0.008);
  const mat = TOOTH();
  const teeth = [-1, 1].map((side) => ({ side, m: mesh(g, mat, 'Tooth') }));
  root.add(...teeth.map((t) => t.m));
  return lipRing(root, RINGS.bigtooth, live, (s) => {
    const a = clamp((2 * s.gap + 0.02) / 0.058, 0.3, 1);
    const top = s.edge(0, 1) + 0.012;
    for (const { side, m } of teeth) {
      m.scale.set(1, a, 1);
      m.position.set(0.024 * side, top - 0.029 * a, s.z - 0.006);
    }
  });
}

function braces(root: THREE.Object3D, live: Live): Design {
  const toothG = new RoundedBoxGeometry(0.024, 0.026, 0.01, 2, 0.005);
  const bracketG = new THREE.BoxGeometry(0.01, 0.009, 0.006);
  const wireG = new THREE.CylinderGeometry(0.0017, 0.0017, 0.034, 6).rotateZ(Math.PI / 2);
  const mat = TOOTH();
  const metal = standard('#c8ccd2', 0.22, { metalness: 0.9 });
  const slots: { u: number; r: number }[] = [];
  for (const r of [1, -1]) for (const u of [-0.62, -0.37, -0.12, 0.12, 0.37, 0.62]) slots.push({ u, r });
  const teeth = new PartSet(toothG, mat, slots.length, 'Tooth');
  // Each bracket and wire piece sits in front of its tooth (the tooth only turns about z).
  const brackets = new PartSet(bracketG, metal, slots.length, 'Bracket');
  const wires = new PartSet(wireG, metal, slots.length, 'Wire');
  root.add(teeth.mesh, brackets.mesh, wires.mesh);
  return lipRing(root, RINGS.braces, live, (s) => {
    slots.forEach(({ u, r }, i) => {
      const x = u * s.inner, y = s.edge(u, r) - 0.012 * r, z = s.z - 0.004;
      const turn = Math.atan2(s.edge(u + 0.05, r) - s.edge(u - 0.05, r), 0.1 * s.inner);
      teeth.place(i, x, y, z, turn);
      brackets.place(i, x, y, z + 0.007, turn);
      wires.place(i, x, y, z + 0.0095, turn);
    });
    teeth.done();
    brackets.done();
    wires.done();
  });
}

function monster(root: THREE.Object3D, live: Live): Design {
  const mat = standard('#fff4dc', 0.28);
  // Upper teeth (pointing down) first, then the lower ones.
  const upper = [-0.72, -0.5, -0.3, -0.1, 0.1, 0.3, 0.5, 0.72];
  const lower = [-0.6, -0.3, 0, 0.3, 0.6];
  const teeth = new PartSet(cone(0.0085, 0.026, 10), mat, upper.length + lower.length, 'Tooth');
  const fangU = [-0.42, 0.42];
  const fangs = new PartSet(cone(0.014, 0.062, 12), mat, fangU.length, 'Fang');
  root.add(teeth.mesh, fangs.mesh);
  return lipRing(root, MONSTER, live, (s) => {
    let i = 0;
    for (const u of upper) teeth.place(i++, u * s.inner, s.edge(u, 1) - 0.008, s.z - 0.004, Math.PI);
    for (const u of lower) teeth.place(i++, u * s.inner, s.edge(u, -1) + 0.008, s.z - 0.004);
    teeth.done();
    fangU.forEach((u, k) => fangs.place(k, u * s.inner, s.edge(u, 1) - 0.03, s.z + 0.03, Math.PI, 1, 1, -0.35));
    fangs.done();
  });
}

// ---- robot and grille -----------------------------------------------------------------------------
function roundedRect(w: number, h: number, r: number): THREE.Shape {
  const s = new THREE.Shape();
  const x = -w / 2, y = -h / 2;
  s.moveTo(x + r, y);
  s.lineTo(x + w - r, y);
  s.quadraticCurveTo(x + w, y, x + w, y + r);
  s.lineTo(x + w, y + h - r);
  s.quadraticCurveTo(x + w, y + h, x + w - r, y + h);
  s.lineTo(x + r, y + h);
  s.quadraticCurveTo(x, y + h, x, y + h - r);
  s.lineTo(x, y + r);
  s.quadraticCurveTo(x, y, x + r, y);
  return s;
}

export const LED_COLUMNS = 11;
function robot(root: THREE.Object3D, live: Live): Design {
  const body = new THREE.Group();
  body.name = 'Body';
  const plate = mesh(
    new THREE.ExtrudeGeometry(roundedRect(0.3, 0.13, 0.05), { depth: 0.016, bevelEnabled: true, bevelSize: 0.006, bevelThickness: 0.006, bevelSegments: 3, curveSegments: 10 }),
    standard('#5b646f', 0.3, { metalness: 0.85 }),
    'Plate',
  );
  const screen = mesh(
    new THREE.ExtrudeGeometry(roundedRect(0.27, 0.105, 0.042), { depth: 0.006, bevelEnabled: false, curveSegments: 10 }),
    new THREE.MeshPhysicalMaterial({ color: '#080b10', roughness: 0.1, clearcoat: 1, clearcoatRoughness: 0.06 }),
    'Screen',
  );
  screen.position.z = 0.02;
  body.add(plate, screen);
  const bar = new THREE.BoxGeometry(0.013, 1, 0.003);
  const bright = unlit('#ffffff', { toneMapped: false });
  const dim = unlit('#ffffff', { toneMapped: false });
  // One bar per column: a dim full-height bar behind, a lit one before it whose height follows the mouth.
  const dimBars = new PartSet(bar, dim, LED_COLUMNS, 'LedDim');
  const litBars = new PartSet(bar, bright, LED_COLUMNS, 'LedBright');
  for (let r = 0; r < LED_COLUMNS; r++) dimBars.place(r, 0.021 * (r - 5), 0, 0.0275, 0, 1, 0.084);
  dimBars.done();
  body.add(dimBars.mesh, litBars.mesh);
  root.add(body);
  return {
    recolour() {
      hslColour(bright.color, live.hue + 190, 1, 0.6);
      hslColour(dim.color, live.hue + 190, 0.65, 0.14);
    },
    pose() {
      const [o, sm, pk, wd, as] = live.w;
      body.scale.x = 1 + 0.15 * wd - 0.32 * pk;
      const f = o > 0.08 ? 1 : o / 0.08;
      for (let r = 0; r < LED_COLUMNS; r++) {
        const x = 0.021 * (r - 5);
        const c = x / 0.105;
        const profile = 0.35 + 0.65 * Math.cos((c * Math.PI) / 2);
        const flicker = 0.82 + 0.18 * Math.sin(19 * live.tau + 1.7 * r) * f;
        const height = clamp(0.007 + 0.085 * o * profile * flicker, 0.007, 0.084);
        litBars.place(r, x, 0.016 * sm * (c * c - 0.35) + 0.012 * as * c, 0.029, 0, 1, height);
      }
      litBars.done();
    },
  };
}

function grille(root: THREE.Object3D, live: Live): Design {
  const body = new THREE.Group();
  body.name = 'Body';
  const frame = mesh(new RoundedBoxGeometry(0.3, 0.13, 0.02, 3, 0.03), standard('#5b646f', 0.3, { metalness: 0.85 }), 'Frame');
  const glowMat = unlit('#ff0000', { toneMapped: false });
  const glow = mesh(new THREE.PlaneGeometry(0.26, 0.1), glowMat, 'Glow');
  glow.position.z = 0.011;
  body.add(frame, glow);
  const barG = new RoundedBoxGeometry(0.25, 0.014, 0.01, 2, 0.005);
  const barMat = standard('#8a939e', 0.25, { metalness: 0.9 });
  const bars = new PartSet(barG, barMat, 5, 'Bar');
  body.add(bars.mesh);
  root.add(body);
  const pose = () => {
    const [o, sm, pk, wd, as] = live.w;
    body.scale.x = 1 + 0.12 * wd - 0.28 * pk;
    const spacing = 0.019 + 0.011 * o;
    for (let k = -2; k <= 2; k++) {
      bars.place(k + 2, 0, k * spacing + 0.012 * sm * (0.1 * k * k - 0.2) + 0.006 * as * k, 0.018, 0.06 * as, 1 - 0.06 * Math.abs(k));
    }
    bars.done();
    hslColour(glowMat.color, live.hue + 4, 1, 0.3 + 0.35 * o);
  };
  return { pose, recolour: pose };
}

// ---- beak -----------------------------------------------------------------------------------------
function beakHalf(upper: boolean, colour: string, roughness: number): THREE.Mesh {
  const g = upper ? new THREE.SphereGeometry(1, 48, 18, 0, TAU, 0, Math.PI / 2) : new THREE.SphereGeometry(1, 48, 18, 0, TAU, Math.PI / 2, Math.PI / 2);
  if (upper) g.scale(0.17, 0.085, 0.12).translate(0, 0.004, 0.01);
  else g.scale(0.155, 0.06, 0.105).translate(0, 0, 0.05);
  const E = upper ? 0.165 : 0.15;
  const base = g.getAttribute('position');
  const key = (name: string, fn: (v: THREE.Vector3) => void) => {
    const a = new THREE.Float32BufferAttribute(base.count * 3, 3);
    const v = new THREE.Vector3();
    for (let i = 0; i < base.count; i++) {
      v.fromBufferAttribute(base, i);
      const b = v.clone();
      fn(v);
      a.setXYZ(i, v.x - b.x, v.y - b.y, v.z - b.z);
    }
    a.name = name;
    return a;
  };
  g.morphTargetsRelative = true;
  g.morphAttributes.position = [
    key('smile', (v) => (v.y += 0.02 * (v.x / E) ** 2)),
    key('pucker', (v) => {
      v.x *= 0.7;
      v.z *= 1.12;
    }),
    key('wide', (v) => (v.x *= 1.15)),
    key('asymmetry', (v) => (v.y += 0.014 * (v.x / E))),
  ];
  const m = mesh(g, standard(colour, roughness), upper ? 'UpperBeak' : 'LowerBeak');
  m.updateMorphTargets();
  return m;
}

function beak(root: THREE.Object3D, live: Live): Design {
  const upper = beakHalf(true, '#ffb21c', 0.32);
  const lower = beakHalf(false, '#e8901a', 0.38);
  const hinge = new THREE.Group();
  hinge.name = 'Hinge';
  hinge.position.set(0, 0, -0.04);
  hinge.add(lower);
  const inside = mesh(new THREE.SphereGeometry(1, 24, 12), standard('#5c1418', 0.8), 'Inside');
  inside.scale.set(0.125, 0.035, 0.07);
  inside.position.set(0, -0.006, 0);
  const tongue = mesh(new THREE.SphereGeometry(1, 20, 10), standard('#ef768b', 0.5), 'Tongue');
  tongue.scale.set(0.06, 0.012, 0.05);
  tongue.position.set(0, -0.012, 0.04);
  hinge.add(tongue);
  const nostrilG = new THREE.SphereGeometry(1, 12, 8);
  const nostrilMat = standard('#5a3008', 0.6);
  for (const x of [-0.036, 0.036]) {
    const n = mesh(nostrilG, nostrilMat, 'Nostril');
    n.scale.set(0.012, 0.007, 0.018);
    n.position.set(x, 0.08, 0.025);
    n.rotation.x = -0.5;
    upper.add(n);
  }
  root.add(upper, hinge, inside);
  return {
    pose() {
      const [o, sm, pk, wd, as] = live.w;
      const w = [Math.max(0, sm), pk, wd, as];
      setWeights(upper, w);
      setWeights(lower, w);
      hinge.rotation.x = 0.62 * o;
      upper.rotation.x = -0.1 * o;
      inside.scale.y = 0.035 + 0.03 * o;
    },
  };
}

// ---- kawaii ---------------------------------------------------------------------------------------
const KAWAII_POINTS: [number, number][] = [[-1, 0.2], [-0.75, -0.14], [-0.5, -0.3], [-0.25, -0.14], [0, 0.06], [0.25, -0.14], [0.5, -0.3], [0.75, -0.14], [1, 0.2]];
/** The points the kawaii line runs through; `out` (nine vectors) is filled in place when given. */
export function kawaiiPoints(w: Weights, out: THREE.Vector3[] = KAWAII_POINTS.map(() => new THREE.Vector3())): THREE.Vector3[] {
  const [o, sm, pk, wd, as] = w;
  for (let k = 0; k < KAWAII_POINTS.length; k++) {
    const [X, Y] = KAWAII_POINTS[k];
    out[k].set(
      0.095 * X * (1 + 0.18 * wd - 0.32 * pk),
      0.062 * Y + 0.024 * sm * (X * X - 0.3) + 0.018 * as * X + 0.016 * o,
      0.05 + 0.012 * (1 - X * X),
    );
  }
  return out;
}
const kawaiiTube = (w: Weights) => new THREE.TubeGeometry(new THREE.CatmullRomCurve3(kawaiiPoints(w), false, 'centripetal'), 80, 0.014, 12, false);

export interface KawaiiOpen {
  d: number;
  a: number;
  y: number;
}
export function kawaiiOpening(w: Weights, points = kawaiiPoints(w)): KawaiiOpen {
  const o = w[0];
  const y0 = points[4].y - 0.0084;
  const d = 0.05 * o;
  return { d, a: 0.03 + 0.014 * o, y: y0 - 0.9 * d };
}

function kawaii(root: THREE.Object3D, live: Live): Design {
  const base = kawaiiTube(single(5, -1));
  const index = Array.from(base.index!.array);
  const lipColour = '#d65f74';
  const line = shapeKeyMesh('Line', (w) => {
    const g = kawaiiTube(w);
    const p = (g.getAttribute('position').array as Float32Array).slice();
    g.dispose();
    return p;
  }, index, MOUTH_KEYS, standard(lipColour, 0.36));
  base.dispose();
  const lineMat = line.material as THREE.Material;
  const capG = new THREE.SphereGeometry(0.014, 16, 12);
  const caps = [mesh(capG, lineMat, 'Cap'), mesh(capG, lineMat, 'Cap')];
  const fang = mesh(cone(0.0095, 0.026, 14), standard('#fff6e2', 0.25), 'Fang');
  fang.rotation.z = Math.PI;
  const shade = mesh(cone(0.0118, 0.031, 14), standard('#5a2630', 0.5), 'FangShade');
  shade.position.set(0, -0.002, -0.002);
  fang.add(shade);
  const cavity = mesh(
    new THREE.SphereGeometry(1, 24, 12, 0, TAU, Math.PI / 2, Math.PI / 2).rotateX(Math.PI / 2),
    standard('#3a0812', 0.9, { side: THREE.BackSide }),
    'Cavity',
  );
  const rim = mesh(new THREE.TorusGeometry(1, 0.22, 14, 48), standard(lipColour, 0.36), 'Rim');
  const tongue = mesh(new THREE.SphereGeometry(1, 24, 14), standard('#ff8fa3', 0.5), 'Tongue');
  root.add(line, ...caps, fang, cavity, rim, tongue);
  const points = kawaiiPoints(live.w);
  return {
    pose() {
      const w = live.w;
      setWeights(line, w);
      const p = kawaiiPoints(w, points);
      caps[0].position.copy(p[0]);
      caps[1].position.copy(p[8]);
      fang.position.set(p[6].x, p[6].y - 0.025, p[6].z + 0.004);
      const { d, a, y } = kawaiiOpening(w, p);
      cavity.scale.set(a, 0.022, d);
      cavity.position.set(0, y, 0.05);
      rim.scale.set(a, d, 0.9 * a);
      rim.position.set(0, y, 0.05);
      tongue.scale.set(0.62 * a, 0.38 * d, 0.012);
      tongue.position.set(0, y - 0.42 * d, 0.045);
      cavity.visible = rim.visible = tongue.visible = d > 0.003;
    },
  };
}

// ---- slit line: zipper and stitch -----------------------------------------------------------------
export interface Slit {
  half: number;
  gap: number;
  lift(x: number): number;
  top(x: number): number;
  bottom(x: number): number;
}
export function slitState(h0: number, k: number, w: Weights): Slit {
  const [o, sm, pk, wd, as] = w;
  const half = h0 * (1 + 0.15 * wd - 0.3 * pk);
  const gap = o * k;
  const lift = (x: number) => 0.03 * sm * (x * x - 0.35) - 0.02 * as * x;
  const open = (x: number) => gap * Math.sqrt(Math.max(0, 1 - x * x));
  return { half, gap, lift, top: (x) => open(x) + lift(x), bottom: (x) => -open(x) + lift(x) };
}

function slitLine(root: THREE.Object3D, h0: number, k: number, live: Live): () => Slit {
  const positions = new Float32Array(66 * 3);
  const g = new THREE.BufferGeometry();
  const attr = new THREE.BufferAttribute(positions, 3).setUsage(THREE.DynamicDrawUsage);
  g.setAttribute('position', attr);
  const index: number[] = [];
  for (let q = 0; q < 32; q++) {
    const a = 2 * q;
    index.push(a, a + 1, a + 2, a + 1, a + 3, a + 2);
  }
  g.setIndex(index);
  const strip = mesh(g, unlit('#2a0306', both), 'Slit');
  root.add(strip);
  return () => {
    const s = slitState(h0, k, live.w);
    for (let q = 0; q <= 32; q++) {
      const x = -1 + (2 * q) / 32;
      const k = q * 6;
      positions[k] = positions[k + 3] = x * s.half;
      positions[k + 1] = s.top(x);
      positions[k + 4] = s.bottom(x);
      positions[k + 2] = positions[k + 5] = 0.004;
    }
    attr.needsUpdate = true;
    g.computeBoundingSphere();
    strip.visible = s.gap > 0.0015;
    return s;
  };
}

function zipper(root: THREE.Object3D, live: Live): Design {
  const slit = slitLine(root, 0.15, 0.055, live);
  const metal = standard('#cfc8bd', 0.25, { metalness: 0.9 });
  const tape = standard('#3a3236', 0.85);
  const toothG = new RoundedBoxGeometry(0.011, 0.013, 0.008, 1, 0.003);
  const tapeG = new THREE.BoxGeometry(0.0225, 0.014, 0.004);
  const rows: { u: number; s: number }[] = [];
  for (const s of [1, -1]) for (let j = 0; j < 15; j++) rows.push({ u: -1 + (2 * j) / 14, s });
  const teeth = new PartSet(toothG, metal, rows.length, 'Tooth');
  const bands = new PartSet(tapeG, tape, rows.length, 'Tape');
  root.add(teeth.mesh, bands.mesh);
  const slider = mesh(new RoundedBoxGeometry(0.022, 0.026, 0.014, 2, 0.005), metal, 'Slider');
  const tab = mesh(new RoundedBoxGeometry(0.014, 0.034, 0.005, 2, 0.004).translate(0, -0.017, 0), metal, 'PullTab');
  root.add(slider, tab);
  return {
    pose() {
      const st = slit();
      const P = (2 * st.half) / 14;
      rows.forEach(({ u, s }, i) => {
        const edge = s > 0 ? st.top(u) : st.bottom(u);
        const angle = Math.atan2(st.lift(u + 0.05) - st.lift(u - 0.05), 0.1 * st.half);
        teeth.place(i, u * st.half + (s * P) / 4, edge - 0.004 * s, 0.014, angle);
        bands.place(i, u * st.half, edge + 0.009 * s, 0.01, angle);
      });
      teeth.done();
      bands.done();
      slider.position.set(st.half + 0.012, st.lift(1), 0.016);
      tab.position.set(st.half + 0.012, st.lift(1) - 0.006, 0.025);
      tab.rotation.z = zipperSwing(live.tau, live.w[0]);
    },
  };
}
/** The pull tab's swing: wider as the mouth opens. */
export const zipperSwing = (tau: number, open: number) => 0.12 * Math.sin(4 * tau) * (0.3 + open);

function stitch(root: THREE.Object3D, live: Live): Design {
  const slit = slitLine(root, 0.13, 0.05, live);
  const thread = standard('#2b2326', 0.85);
  const crossG = new THREE.CylinderGeometry(0.0042, 0.0042, 1, 8);
  const crossU = [-0.8, -0.53, -0.27, 0, 0.27, 0.53, 0.8];
  const crosses = new PartSet(crossG, thread, crossU.length, 'Stitch');
  const segG = new THREE.CylinderGeometry(0.0034, 0.0034, 1, 8).rotateZ(Math.PI / 2);
  // The thread along the closed slit, in twelve straight segments.
  const segments = new PartSet(segG, thread, 12, 'Thread');
  root.add(crosses.mesh, segments.mesh);
  return {
    pose() {
      const s = slit();
      crossU.forEach((u, i) => {
        const lo = s.bottom(u) - 0.017, hi = s.top(u) + 0.017;
        crosses.place(i, u * s.half, (lo + hi) / 2, 0.014, i % 2 === 0 ? -0.12 : 0.12, 1, hi - lo);
      });
      crosses.done();
      segments.mesh.visible = s.gap < 0.004;
      for (let j = 0; j < 12; j++) {
        const a = -1 + j / 6, b = -1 + (j + 1) / 6;
        const x0 = a * s.half, y0 = s.lift(a), x1 = b * s.half, y1 = s.lift(b);
        segments.place(j, (x0 + x1) / 2, (y0 + y1) / 2, 0.01, Math.atan2(y1 - y0, x1 - x0), Math.hypot(x1 - x0, y1 - y0));
      }
      segments.done();
    },
  };
}

const BUILDERS: Record<MouthStyle3D, (root: THREE.Object3D, live: Live) => Design> = {
  robot, beak, monster, dracula, bigtooth, kawaii, braces, zipper, stitch, grille,
};

export function build3DMouth(style: MouthStyle3D): Mouth3D {
  const root = new THREE.Group();
  root.name = `Wobblet_Mouth3D_${style}`;
  const weights = new WeightSet(5);
  const neutral = new NeutralWidth();
  const live: Live = { w: weights.current, tau: 0, hue: 0 };
  const design = BUILDERS[style](root, live);
  design.recolour?.();
  design.pose();
  return {
    root,
    style,
    weights,
    clock: () => live.tau,
    hue: () => live.hue,
    setHue(degrees) {
      const h = Number.isFinite(degrees) ? degrees : 0;
      if (h === live.hue) return;
      live.hue = h;
      design.recolour?.();
    },
    update(m: PieceMeasures) {
      mouthTargets(m, neutral, weights.target);
    },
    advance(dt) {
      if (!weights.advance(dt)) return;
      live.tau += clamp(dt, 0, 0.05);
      design.pose();
    },
    reset() {
      neutral.reset();
      weights.reset();
      design.pose();
    },
    dispose: () => disposeTree(root),
  };
}
