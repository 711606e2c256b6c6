// Building blocks of the mouth pieces: meshes whose shape keys are the mesh built once per weight
// at 1 (absolute positions, normals per shape), the swept 65 × 13 grid they share, and colours.
import * as THREE from 'three';

export type Weights = readonly number[];
export type Shape = (w: Weights) => Float32Array;

/** Vertex-index triples of a 65 × 13 grid (i around, j across). */
export function gridIndex(): number[] {
  const index: number[] = [];
  for (let i = 0; i < 64; i++) {
    for (let j = 0; j < 12; j++) {
      const n = 13 * i + j;
      index.push(n, n + 13, n + 1, n + 1, n + 13, n + 14);
    }
  }
  return index;
}

/** Positions of a 65 × 13 grid from a vertex function of (i, j). */
export function gridPositions(vertex: (i: number, j: number, out: number[]) => void): Float32Array {
  const out = new Float32Array(65 * 13 * 3);
  const v = [0, 0, 0];
  for (let i = 0; i <= 64; i++) {
    for (let j = 0; j <= 12; j++) {
      vertex(i, j, v);
      out.set(v, (13 * i + j) * 3);
    }
  }
  return out;
}

const normalsOf = (positions: Float32Array, index: number[]): THREE.BufferAttribute => {
  const g = new THREE.BufferGeometry();
  g.setAttribute('position', new THREE.BufferAttribute(positions, 3));
  g.setIndex(index);
  g.computeVertexNormals();
  const n = g.getAttribute('normal') as THREE.BufferAttribute;
  g.dispose();
  return n;
};

/** The weights with only `k` at 1. */
export const single = (count: number, k: number): number[] => Array.from({ length: count }, (_, i) => (i === k ? 1 : 0));

/** A mesh with one shape key per weight, each the shape built for that weight alone. */
export function shapeKeyMesh(name: string, shape: Shape, index: number[], keys: readonly string[], material: THREE.Material): THREE.Mesh {
  const g = new THREE.BufferGeometry();
  const base = shape(single(keys.length, -1));
  g.setAttribute('position', new THREE.BufferAttribute(base, 3));
  g.setAttribute('normal', normalsOf(base, index));
  g.setIndex(index);
  g.morphTargetsRelative = false;
  const positions: THREE.BufferAttribute[] = [];
  const normals: THREE.BufferAttribute[] = [];
  keys.forEach((key, k) => {
    const p = shape(single(keys.length, k));
    const a = new THREE.BufferAttribute(p, 3);
    a.name = key;
    positions.push(a);
    normals.push(normalsOf(p, index));
  });
  g.morphAttributes.position = positions;
  g.morphAttributes.normal = normals;
  const mesh = new THREE.Mesh(g, material);
  mesh.name = name;
  mesh.frustumCulled = false;
  mesh.updateMorphTargets();
  return mesh;
}

/** Sets a mesh's shape-key weights. */
export function setWeights(mesh: THREE.Mesh, w: Weights): void {
  const inf = mesh.morphTargetInfluences;
  if (!inf) return;
  for (let i = 0; i < inf.length; i++) inf[i] = w[i] ?? 0;
}

/** A colour from a hue in degrees (wrapped), saturation and lightness in the working colour space. */
export function hslColour(target: THREE.Color, hue: number, s: number, l: number): THREE.Color {
  const h = (((hue % 360) + 360) % 360) / 360;
  return target.setHSL(h, s, l, THREE.LinearSRGBColorSpace);
}

/** Releases every geometry, material and texture under a node. */
export function disposeTree(root: THREE.Object3D): void {
  const seen = new Set<object>();
  root.traverse((n) => {
    // Instanced meshes also hold their per-part matrices on the GPU.
    if ((n as THREE.InstancedMesh).isInstancedMesh) (n as THREE.InstancedMesh).dispose();
    const m = n as THREE.Mesh;
    if (m.geometry && !seen.has(m.geometry)) {
      seen.add(m.geometry);
      m.geometry.dispose();
    }
    const mats = m.material ? (Array.isArray(m.material) ? m.material : [m.material]) : [];
    for (const mat of mats) {
      if (seen.has(mat)) continue;
      seen.add(mat);
      for (const v of Object.values(mat)) if (v instanceof THREE.Texture) v.dispose();
      mat.dispose();
    }
  });
}

export const standard = (colour: THREE.ColorRepresentation, roughness: number, extra: THREE.MeshStandardMaterialParameters = {}) =>
  new THREE.MeshStandardMaterial({ color: colour, roughness, ...extra });
export const unlit = (colour: THREE.ColorRepresentation, extra: THREE.MeshBasicMaterialParameters = {}) =>
  new THREE.MeshBasicMaterial({ color: colour, ...extra });
