import { Box3, type Bone, type BufferGeometry, type Material, Matrix4, Mesh, type Object3D, type SkinnedMesh, Vector3 } from 'three';

/** The names written into prepared characters and looked up again on load. */
export const AUTO_RIG = 'Wobblet_AutoRig';
export const ONE_METRE = 'OneMetreCharacter';
export const IMPORT_ORIENTATION = 'Wobblet_ImportOrientation';
export const BODY = 'Body';
export const HEAD = 'Head';
export const MARKERS = [
  { piece: 'eyeL', name: 'EyeL', keys: ['eyel', 'eye.l'] },
  { piece: 'eyeR', name: 'EyeR', keys: ['eyer', 'eye.r'] },
  { piece: 'mouth', name: 'Mouth', keys: ['mouth'] },
] as const;
export type MarkerPiece = (typeof MARKERS)[number]['piece'];

const NOT_HEAD = /hair|strand|bang|pony|braid|fringe|eyelash|brow/i;
const HEADISH = /head|neck/i;

/** A name that belongs to a head or neck, not to hair or brows hanging off it. */
export function isHeadLikeName(name: string): boolean {
  return !NOT_HEAD.test(name) && HEADISH.test(name);
}

/** Depth-first, a node before its children, children in order. */
export function walk(root: Object3D, visit: (node: Object3D) => void): void {
  visit(root);
  for (const child of root.children) walk(child, visit);
}

export function nodesOf(root: Object3D): Object3D[] {
  const out: Object3D[] = [];
  walk(root, (n) => out.push(n));
  return out;
}

export function meshesOf(root: Object3D): Mesh[] {
  return nodesOf(root).filter((n): n is Mesh => (n as Mesh).isMesh === true);
}

export function skinnedMeshesOf(root: Object3D): SkinnedMesh[] {
  return nodesOf(root).filter((n): n is SkinnedMesh => (n as SkinnedMesh).isSkinnedMesh === true);
}

export const isBone = (n: Object3D | null | undefined): n is Bone => (n as Bone | null)?.isBone === true;

export function isAncestor(ancestor: Object3D, node: Object3D): boolean {
  for (let p = node.parent; p; p = p.parent) if (p === ancestor) return true;
  return false;
}

export function findByName(root: Object3D, name: string): Object3D | undefined {
  return nodesOf(root).find((n) => n.name === name);
}

/** Finds the source's own eye and mouth nodes by name or by the original name in the extras. */
export function findSourceMarkers(root: Object3D): Partial<Record<MarkerPiece, Object3D>> {
  const found: Partial<Record<MarkerPiece, Object3D>> = {};
  walk(root, (node) => {
    const names = [node.name.toLowerCase()];
    if (typeof node.userData?.name === 'string') names.push(node.userData.name.toLowerCase());
    for (const m of MARKERS) {
      if (!found[m.piece] && names.some((n) => (m.keys as readonly string[]).includes(n))) found[m.piece] = node;
    }
  });
  return found;
}

/** Removes every camera and light from a loaded model. */
export function removeCamerasAndLights(root: Object3D): void {
  const doomed = nodesOf(root).filter((n) => (n as { isCamera?: boolean }).isCamera || (n as { isLight?: boolean }).isLight);
  for (const n of doomed) n.removeFromParent();
}

/**
 * Local-space positions of a mesh's vertices in their current pose (morph targets and skinning
 * applied), like Mesh.getVertexPosition but with each bone's matrix worked out once per mesh.
 * World matrices must be current (`updateMatrixWorld`).
 */
export function vertexPositions(mesh: Mesh): Float32Array {
  const geometry = mesh.geometry;
  const pos = geometry.getAttribute('position');
  const n = pos.count;
  const out = new Float32Array(n * 3);
  const morphed = !!geometry.morphAttributes.position?.length && !!mesh.morphTargetInfluences?.some((v) => v !== 0);
  const v = new Vector3();
  const plain = pos as { isInterleavedBufferAttribute?: boolean; normalized?: boolean; itemSize: number; array: ArrayLike<number> };
  if (!morphed && !plain.isInterleavedBufferAttribute && !plain.normalized && plain.itemSize === 3 && plain.array.length >= n * 3) {
    for (let i = 0; i < n * 3; i++) out[i] = plain.array[i];
  } else {
    for (let i = 0; i < n; i++) {
      if (morphed) Mesh.prototype.getVertexPosition.call(mesh, i, v);
      else v.fromBufferAttribute(pos, i);
      out[i * 3] = v.x;
      out[i * 3 + 1] = v.y;
      out[i * 3 + 2] = v.z;
    }
  }
  const skinned = mesh as SkinnedMesh;
  const skinIndex = geometry.getAttribute('skinIndex');
  const skinWeight = geometry.getAttribute('skinWeight');
  if (!skinned.isSkinnedMesh || !skinned.skeleton || !skinIndex || !skinWeight) return out;
  const bones = skinned.skeleton.bones;
  const mats = bones.map((b, j) =>
    new Matrix4()
      .copy(skinned.bindMatrixInverse)
      .multiply(b ? b.matrixWorld : new Matrix4())
      .multiply(skinned.skeleton.boneInverses[j] ?? new Matrix4())
      .multiply(skinned.bindMatrix).elements,
  );
  for (let i = 0; i < n; i++) {
    const x = out[i * 3];
    const y = out[i * 3 + 1];
    const z = out[i * 3 + 2];
    let rx = 0;
    let ry = 0;
    let rz = 0;
    for (let k = 0; k < 4; k++) {
      const w = skinWeight.getComponent(i, k);
      if (w === 0) continue;
      const e = mats[skinIndex.getComponent(i, k)];
      if (!e) continue;
      rx += w * (e[0] * x + e[4] * y + e[8] * z + e[12]);
      ry += w * (e[1] * x + e[5] * y + e[9] * z + e[13]);
      rz += w * (e[2] * x + e[6] * y + e[10] * z + e[14]);
    }
    out[i * 3] = rx;
    out[i * 3 + 1] = ry;
    out[i * 3 + 2] = rz;
  }
  return out;
}

/** World-space positions of a mesh's vertices in their current pose. */
export function worldVertexPositions(mesh: Mesh): Float32Array {
  const out = vertexPositions(mesh);
  const e = mesh.matrixWorld.elements;
  for (let i = 0; i < out.length; i += 3) {
    const x = out[i];
    const y = out[i + 1];
    const z = out[i + 2];
    const w = 1 / (e[3] * x + e[7] * y + e[11] * z + e[15] || 1);
    out[i] = (e[0] * x + e[4] * y + e[8] * z + e[12]) * w;
    out[i + 1] = (e[1] * x + e[5] * y + e[9] * z + e[13]) * w;
    out[i + 2] = (e[2] * x + e[6] * y + e[10] * z + e[14]) * w;
  }
  return out;
}

/** Axis-aligned world box from every vertex in its current (skinned, morphed) pose. */
export function preciseBox(root: Object3D, target = new Box3()): Box3 {
  // updateMatrixWorld (not updateWorldMatrix) so that skinned meshes refresh their bind inverse.
  root.updateWorldMatrix(true, false);
  root.updateMatrixWorld(true);
  target.makeEmpty();
  const v = new Vector3();
  walk(root, (node) => {
    const geometry = (node as Mesh).geometry as BufferGeometry | undefined;
    const pos = geometry?.getAttribute?.('position');
    if (!geometry || !pos) return;
    const instanced = (node as { isInstancedMesh?: boolean }).isInstancedMesh || (node as { isBatchedMesh?: boolean }).isBatchedMesh;
    if (instanced) {
      target.union(new Box3().setFromObject(node, false));
      return;
    }
    if ((node as Mesh).isMesh) {
      expandBoxByPositions(target, worldVertexPositions(node as Mesh));
    } else {
      for (let i = 0; i < pos.count; i++) target.expandByPoint(v.fromBufferAttribute(pos, i).applyMatrix4(node.matrixWorld));
    }
  });
  return target;
}

/** Grows `box` to hold packed xyz positions, optionally only those whose y passes `filter`. */
export function expandBoxByPositions(box: Box3, p: ArrayLike<number>, filter?: (y: number) => boolean): Box3 {
  const { min, max } = box;
  for (let i = 0; i < p.length; i += 3) {
    const x = p[i];
    const y = p[i + 1];
    const z = p[i + 2];
    if (filter && !filter(y)) continue;
    if (x < min.x) min.x = x;
    if (y < min.y) min.y = y;
    if (z < min.z) min.z = z;
    if (x > max.x) max.x = x;
    if (y > max.y) max.y = y;
    if (z > max.z) max.z = z;
  }
  return box;
}

export function boxIsUsable(box: Box3, minHeight = 0.000001): boolean {
  if (box.isEmpty()) return false;
  const size = box.getSize(new Vector3());
  return Number.isFinite(size.x) && Number.isFinite(size.y) && Number.isFinite(size.z) && size.y >= minHeight;
}

/** Releases the GPU-side resources of a model that is being thrown away. */
export function disposeModel(root: Object3D): void {
  const geometries = new Set<BufferGeometry>();
  const materials = new Set<Material>();
  walk(root, (n) => {
    const mesh = n as Mesh;
    if (mesh.geometry) geometries.add(mesh.geometry);
    const mat = mesh.material;
    if (mat) (Array.isArray(mat) ? mat : [mat]).forEach((m) => materials.add(m));
    const skinned = n as SkinnedMesh;
    if (skinned.isSkinnedMesh && skinned.skeleton) skinned.skeleton.dispose();
  });
  geometries.forEach((g) => g.dispose());
  materials.forEach((m) => {
    for (const value of Object.values(m)) {
      if (value && typeof value === 'object' && (value as { isTexture?: boolean }).isTexture) {
        (value as { dispose(): void }).dispose();
      }
    }
    m.dispose();
  });
}

export function finiteNumbers(value: unknown, count: number): number[] | null {
  if (!Array.isArray(value) || value.length !== count) return null;
  return value.every((v) => typeof v === 'number' && Number.isFinite(v)) ? (value as number[]) : null;
}

export const clamp = (v: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, v));
export const clamp01 = (v: number): number => clamp(Number.isFinite(v) ? v : 0, 0, 1);
