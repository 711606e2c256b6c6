import { Box3, type BufferGeometry, type Material, type Mesh, type Object3D, type SkinnedMesh, Vector3 } from 'three';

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

/** Axis-aligned world box from every vertex in its current (skinned, morphed) pose. */
export function preciseBox(root: Object3D, target = new Box3()): Box3 {
  // updateMatrixWorld (not updateWorldMatrix) so that skinned meshes refresh their bind inverse.
  root.updateWorldMatrix(true, false);
  root.updateMatrixWorld(true);
  target.makeEmpty();
  return target.expandByObject(root, true);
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
