// Bending a flat inset picture onto the character's face. One snapshot of the visible character
// surface (world positions as currently shown) serves all three pieces of a pass. For each piece
// the gap between the plane and the face is measured on a small grid in the plane's frame, a
// quadratic surface is fitted to it, and the ten numbers of the result drive the vertex stage.
import * as THREE from 'three';

export interface SurfaceMesh {
  positions: Float32Array;
  index: ArrayLike<number> | null;
  mirrored: boolean;
  twoSided: boolean;
}

export interface FitSample {
  u: number;
  v: number;
  gap: number;
}

export interface FitValues {
  on: 0 | 1 | 2;
  a: [number, number, number, number];
  b: [number, number];
  range: [number, number];
}

export const FIT_OFF: FitValues = { on: 0, a: [0, 0, 0, 0], b: [0, 0], range: [1, 1] };

const isSkipped = (node: THREE.Object3D) =>
  node.name === 'FaceInsets' || typeof node.userData?.accessoryId === 'string' || node.userData?.hairPhysicsHelper === true;

function visibleMeshes(root: THREE.Object3D, out: THREE.Mesh[]): void {
  if (!root.visible || isSkipped(root)) return;
  if ((root as THREE.Mesh).isMesh && !(root as THREE.Points).isPoints && !(root as THREE.Line).isLine) out.push(root as THREE.Mesh);
  for (const child of root.children) visibleMeshes(child, out);
}

const v = new THREE.Vector3();

/** World positions (skinned and morphed as shown) of every visible mesh under the root. */
export function snapshotSurface(root: THREE.Object3D): SurfaceMesh[] {
  root.updateMatrixWorld(true);
  const meshes: THREE.Mesh[] = [];
  // The root itself counts even when the character is hidden while tracking is lost.
  if (isSkipped(root)) return [];
  if ((root as THREE.Mesh).isMesh) meshes.push(root as THREE.Mesh);
  for (const child of root.children) visibleMeshes(child, meshes);
  const out: SurfaceMesh[] = [];
  for (const mesh of meshes) {
    const geometry = mesh.geometry as THREE.BufferGeometry;
    const position = geometry?.getAttribute('position');
    if (!position) continue;
    const positions = new Float32Array(position.count * 3);
    for (let i = 0; i < position.count; i++) {
      mesh.getVertexPosition(i, v);
      v.applyMatrix4(mesh.matrixWorld);
      positions[i * 3] = v.x;
      positions[i * 3 + 1] = v.y;
      positions[i * 3 + 2] = v.z;
    }
    const materials = Array.isArray(mesh.material) ? mesh.material : [mesh.material];
    out.push({
      positions,
      index: geometry.index ? geometry.index.array : null,
      mirrored: mesh.matrixWorld.determinant() < 0,
      twoSided: materials.some((m) => m?.side === THREE.DoubleSide),
    });
  }
  return out;
}

export interface PlaneFrame {
  /** The plane mesh's world matrix (including its own scale). */
  matrixWorld: THREE.Matrix4;
  halfWidth: number;
  halfHeight: number;
  /** The plane's own scale. */
  scaleX: number;
  scaleY: number;
  mouth: boolean;
}

function grid(mouth: boolean): { us: number[]; vs: number[] } {
  const spread = (n: number, lo: number, hi: number) => Array.from({ length: n }, (_, i) => lo + ((hi - lo) * i) / (n - 1));
  return mouth ? { us: spread(9, -1.2, 1.2), vs: spread(9, -1.4, 1.4) } : { us: spread(9, -1, 1), vs: spread(11, -1, 1.5) };
}

/** Gap samples (rest half widths, positive = face behind the plane) inside the window (lo, hi). */
export function measureGaps(surface: readonly SurfaceMesh[], plane: PlaneFrame, lo = -0.03, hi = 0.8): { samples: FitSample[]; gridSize: number; range: [number, number] } {
  const m4 = plane.matrixWorld;
  const e = m4.elements;
  const lenX = Math.hypot(e[0], e[1], e[2]);
  const lenZ = Math.hypot(e[8], e[9], e[10]);
  const m = (plane.halfWidth * lenX) / plane.scaleX;
  const p = lenZ;
  const { us, vs } = grid(plane.mouth);
  const gx = us.map((u) => (u * plane.halfWidth) / plane.scaleX);
  const gy = vs.map((vv) => (vv * plane.halfHeight) / plane.scaleY);
  const nu = us.length;
  const best = new Float64Array(nu * vs.length).fill(NaN);
  const inverse = m4.clone().invert();
  const ie = inverse.elements;
  const limit = (2 * m) / p;
  const flip = (m4.determinant() < 0) !== false;
  const minX = gx[0], maxX = gx[nu - 1], minY = gy[0], maxY = gy[vs.length - 1];
  const stepX = gx[1] - gx[0], stepY = gy[1] - gy[0];
  const lx = new Float64Array(3), ly = new Float64Array(3), lz = new Float64Array(3);
  for (const mesh of surface) {
    const pos = mesh.positions;
    const count = mesh.index ? mesh.index.length : pos.length / 3;
    const mirror = mesh.mirrored !== (m4.determinant() < 0);
    void flip;
    for (let t = 0; t + 2 < count; t += 3) {
      let far = 0;
      for (let k = 0; k < 3; k++) {
        const i = mesh.index ? mesh.index[t + k] : t + k;
        const x = pos[i * 3], y = pos[i * 3 + 1], z = pos[i * 3 + 2];
        lx[k] = ie[0] * x + ie[4] * y + ie[8] * z + ie[12];
        ly[k] = ie[1] * x + ie[5] * y + ie[9] * z + ie[13];
        lz[k] = ie[2] * x + ie[6] * y + ie[10] * z + ie[14];
        if (Math.abs(lz[k]) > limit) far++;
      }
      if (far === 3) continue;
      const bx0 = Math.min(lx[0], lx[1], lx[2]), bx1 = Math.max(lx[0], lx[1], lx[2]);
      const by0 = Math.min(ly[0], ly[1], ly[2]), by1 = Math.max(ly[0], ly[1], ly[2]);
      if (bx1 < minX || bx0 > maxX || by1 < minY || by0 > maxY) continue;
      const area = (lx[1] - lx[0]) * (ly[2] - ly[0]) - (lx[2] - lx[0]) * (ly[1] - ly[0]);
      if (area === 0) continue;
      const facing = mirror ? area < 0 : area > 0;
      if (!facing && !mesh.twoSided) continue;
      const i0 = Math.max(0, Math.ceil((bx0 - minX) / stepX - 1e-9));
      const i1 = Math.min(nu - 1, Math.floor((bx1 - minX) / stepX + 1e-9));
      const j0 = Math.max(0, Math.ceil((by0 - minY) / stepY - 1e-9));
      const j1 = Math.min(vs.length - 1, Math.floor((by1 - minY) / stepY + 1e-9));
      for (let j = j0; j <= j1; j++) {
        const y = gy[j];
        for (let i = i0; i <= i1; i++) {
          const x = gx[i];
          const w1 = ((x - lx[0]) * (ly[2] - ly[0]) - (lx[2] - lx[0]) * (y - ly[0])) / area;
          const w2 = ((lx[1] - lx[0]) * (y - ly[0]) - (x - lx[0]) * (ly[1] - ly[0])) / area;
          const w0 = 1 - w1 - w2;
          if (w0 < -1e-6 || w1 < -1e-6 || w2 < -1e-6) continue;
          const z = w0 * lz[0] + w1 * lz[1] + w2 * lz[2];
          if (Math.abs(z) > limit) continue;
          const cell = j * nu + i;
          if (Number.isNaN(best[cell]) || Math.abs(z) < Math.abs(best[cell])) best[cell] = z;
        }
      }
    }
  }
  const samples: FitSample[] = [];
  for (let j = 0; j < vs.length; j++) {
    for (let i = 0; i < nu; i++) {
      const z = best[j * nu + i];
      if (Number.isNaN(z)) continue;
      const gap = (-z * p) / m;
      if (gap > lo && gap < hi) samples.push({ u: us[i], v: vs[j], gap });
    }
  }
  return { samples, gridSize: nu * vs.length, range: [Math.max(...us.map(Math.abs)), Math.max(...vs.map(Math.abs))] };
}

/** Solves a small system by elimination with partial pivoting; null when a pivot is too small. */
function solve(a: number[][], b: number[]): number[] | null {
  const n = b.length;
  const m = a.map((row, i) => [...row, b[i]]);
  for (let c = 0; c < n; c++) {
    let pivot = c;
    for (let r = c + 1; r < n; r++) if (Math.abs(m[r][c]) > Math.abs(m[pivot][c])) pivot = r;
    if (Math.abs(m[pivot][c]) < 1e-9) return null;
    [m[c], m[pivot]] = [m[pivot], m[c]];
    for (let r = c + 1; r < n; r++) {
      const f = m[r][c] / m[c][c];
      for (let k = c; k <= n; k++) m[r][k] -= f * m[c][k];
    }
  }
  const x = new Array<number>(n).fill(0);
  for (let r = n - 1; r >= 0; r--) {
    let s = m[r][n];
    for (let k = r + 1; k < n; k++) s -= m[r][k] * x[k];
    x[r] = s / m[r][r];
  }
  return x;
}

const basis = (u: number, v: number) => [1, u, v, u * v, u * u, v * v];
const evaluate = (c: number[], u: number, v: number) => basis(u, v).reduce((s, b, i) => s + b * c[i], 0);

/** The fit of a sample list with an offset, or null when it fails. */
export function fitSamples(samples: readonly FitSample[], gridSize: number, range: [number, number], offset: number): FitValues | null {
  if (!samples.some((s) => s.u === 0 && s.v === 0)) return null;
  if (samples.length < 0.6 * gridSize) return null;
  const weights = samples.map(() => 1);
  let c: number[] | null = null;
  for (let round = 0; round < 6; round++) {
    const ata = Array.from({ length: 6 }, () => new Array<number>(6).fill(0));
    const atb = new Array<number>(6).fill(0);
    samples.forEach((s, k) => {
      const row = basis(s.u, s.v);
      const w = weights[k];
      for (let i = 0; i < 6; i++) {
        atb[i] += w * row[i] * s.gap;
        for (let j = 0; j < 6; j++) ata[i][j] += w * row[i] * row[j];
      }
    });
    c = solve(ata, atb);
    if (!c) return null;
    samples.forEach((s, k) => {
      if (evaluate(c!, s.u, s.v) > s.gap) weights[k] *= 4;
    });
  }
  if (!c || !c.every(Number.isFinite)) return null;
  if (samples.some((s) => Math.abs(evaluate(c!, s.u, s.v)) > 1.5)) return null;
  const q = 0.03;
  let e = 0;
  for (const s of samples) e = Math.max(e, evaluate(c, s.u, s.v) - s.gap - q / 2);
  let l = c[0] - q - e;
  let k = 1;
  if (l < 0) {
    l = 0;
    for (const s of samples) {
      const rise = evaluate(c, s.u, s.v) - c[0];
      if (rise > 1e-6) k = Math.min(k, Math.max(0, s.gap - q / 2) / rise);
    }
    if (!(k > 0)) return null;
  }
  return {
    on: offset === 0 && (k < 1 || l === 0) ? 2 : 1,
    a: [l + offset, k * c[1], k * c[2], k * c[3]],
    b: [k * c[4], k * c[5]],
    range,
  };
}

/** The whole fit of one piece: the default window first, then a recentred second attempt. */
export function fitPiece(surface: readonly SurfaceMesh[], plane: PlaneFrame): FitValues | null {
  const first = measureGaps(surface, plane);
  const fit = fitSamples(first.samples, first.gridSize, first.range, 0);
  if (fit) return fit;
  const wide = measureGaps(surface, plane, -2, 2);
  const centre = wide.samples.find((s) => s.u === 0 && s.v === 0);
  if (!centre) return null;
  const a = centre.gap - 0.3;
  const shifted = wide.samples.map((s) => ({ ...s, gap: s.gap - a })).filter((s) => s.gap > -0.03 && s.gap < 0.8);
  return fitSamples(shifted, wide.gridSize, wide.range, a);
}
