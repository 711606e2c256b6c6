// Where the three inset planes go on a character: the default layout from the head's box (or
// fractions of the whole character), the snap onto the face surface, and the named marker nodes
// that builder and rigged characters carry.
import * as THREE from 'three';
import { FACE_PIECES, type FacePiece } from '../stage/records';

export const PLANE_SIZE: Record<FacePiece, { width: number; height: number }> = {
  leftEye: { width: 0.28, height: 0.16 },
  rightEye: { width: 0.28, height: 0.16 },
  mouth: { width: 0.38, height: 0.2 },
};
export const SCALE_FACTOR: Record<FacePiece, number> = { leftEye: 10, rightEye: 10, mouth: 8 };

const HEAD_WORD = /(^|[_.\-\s])(head|face)($|[_.\-\s])/i;

/** The world box of all meshes that hang under a node named with the word "head" or "face". */
export function headBox(root: THREE.Object3D): THREE.Box3 | null {
  root.updateMatrixWorld(true);
  const box = new THREE.Box3();
  const meshBox = new THREE.Box3();
  root.traverse((node) => {
    if (!(node as THREE.Mesh).isMesh || node.name === 'FaceInsets') return;
    let named = false;
    for (let n: THREE.Object3D | null = node; n; n = n === root ? null : n.parent) {
      if (HEAD_WORD.test(n.name)) {
        named = true;
        break;
      }
    }
    if (!named) return;
    meshBox.makeEmpty().expandByObject(node, true);
    box.union(meshBox);
  });
  return box.isEmpty() ? null : box;
}

export interface LayoutPoint {
  piece: FacePiece;
  world: THREE.Vector3;
}

export interface DefaultLayout {
  points: LayoutPoint[];
  baseSize: number;
  /** Per-axis factors of the source face scale (1, 1, 1 without). */
  sourceScale: THREE.Vector3;
  usedHead: boolean;
}

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));

/** Positions and base size for the three pieces from the character's world box. */
export function defaultLayout(root: THREE.Object3D, bounds: THREE.Box3, sourceScaled: boolean): DefaultLayout {
  const S = bounds.getSize(new THREE.Vector3());
  const C = bounds.getCenter(new THREE.Vector3());
  let H = headBox(root);
  if (H) {
    const hs = H.getSize(new THREE.Vector3());
    const hc = H.getCenter(new THREE.Vector3());
    if (!(hs.y >= 0.08 * S.y && hs.y <= 0.62 * S.y && hc.y > C.y + 0.1 * S.y)) H = null;
  }
  let c: number, ye: number, ym: number, x0: number, front: number;
  if (H) {
    const hs = H.getSize(new THREE.Vector3());
    c = clamp(0.72 * hs.x, 0.12 * S.y, 0.72 * S.x);
    ye = H.max.y - 0.42 * hs.y;
    ym = H.max.y - 0.7 * hs.y;
    x0 = (H.min.x + H.max.x) / 2;
    front = H.max.z;
  } else {
    c = clamp(0.42 * S.x, 0.14 * S.y, 0.42 * S.y);
    ye = bounds.min.y + 0.75 * S.y;
    ym = bounds.min.y + 0.64 * S.y;
    x0 = C.x;
    front = bounds.max.z;
  }
  const z0 = front + Math.max(0.008, 0.012 * S.z);
  let baseSize = clamp(c / 5, 0.018 * S.y, 0.11 * S.y);
  const sourceScale = new THREE.Vector3(1, 1, 1);
  if (sourceScaled) {
    const rig = root.name === 'Wobblet_AutoRig' ? root : root.getObjectByName('Wobblet_AutoRig');
    const hint = rig?.userData?.wobbletSourceFaceScale;
    if (Array.isArray(hint) && hint.length >= 3 && hint.slice(0, 3).every((n) => typeof n === 'number' && Number.isFinite(n) && n > 0)) {
      sourceScale.set(hint[0], hint[1], hint[2]);
      baseSize *= hint[0];
    }
  }
  return {
    points: [
      { piece: 'leftEye', world: new THREE.Vector3(x0 + c / 4, ye, z0) },
      { piece: 'rightEye', world: new THREE.Vector3(x0 - c / 4, ye, z0) },
      { piece: 'mouth', world: new THREE.Vector3(x0, ym, z0) },
    ],
    baseSize,
    sourceScale,
    usedHead: !!H,
  };
}

const raycaster = new THREE.Raycaster();
const UP = new THREE.Vector3(0, 1, 0);

export interface SurfacePose {
  position: THREE.Vector3;
  quaternion: THREE.Quaternion;
}

/** The snap of a world point onto the surface in front of it, or null when no ray lands. */
export function surfaceSnap(root: THREE.Object3D, point: THREE.Vector3, exclude: THREE.Object3D | null): SurfacePose | null {
  root.updateMatrixWorld(true);
  const box = new THREE.Box3().setFromObject(root, true);
  if (box.isEmpty()) return null;
  const S = box.getSize(new THREE.Vector3());
  const i = Math.max(0.008, 0.018 * S.x);
  const a = Math.max(0.008, 0.012 * S.y);
  const startZ = box.max.z + Math.max(0.06, 0.35 * S.z);
  const offsets = [[0, 0], [-i, 0], [i, 0], [0, a], [0, -a], [-i, a], [i, a], [-i, -a], [i, -a]];
  const meshes: THREE.Object3D[] = [];
  root.traverse((n) => {
    if ((n as THREE.Mesh).isMesh && n.visible !== false) meshes.push(n);
  });
  const excluded = new Set<THREE.Object3D>();
  exclude?.traverse((n) => excluded.add(n));
  for (const [dx, dy] of offsets) {
    raycaster.set(new THREE.Vector3(point.x + dx, point.y + dy, startZ), new THREE.Vector3(0, 0, -1));
    const hits = raycaster.intersectObjects(meshes.filter((m) => !excluded.has(m)), false);
    const hit = hits.find((h) => h.face);
    if (!hit || !hit.face) continue;
    const n = hit.face.normal.clone().transformDirection(hit.object.matrixWorld);
    if (n.z < 0) n.negate();
    if (!Number.isFinite(n.x + n.y + n.z) || n.lengthSq() < 0.5) continue;
    n.normalize();
    const x = new THREE.Vector3().crossVectors(UP, n);
    if (x.lengthSq() < 1e-10) x.set(1, 0, 0);
    x.normalize();
    const y = new THREE.Vector3().crossVectors(n, x);
    const basis = new THREE.Matrix4().makeBasis(x, y, n);
    return {
      position: hit.point.clone().addScaledVector(n, Math.max(0.006, 0.003 * S.y)),
      quaternion: new THREE.Quaternion().setFromRotationMatrix(basis),
    };
  }
  return null;
}

export const MARKER_NAMES: Record<FacePiece, string[]> = {
  leftEye: ['EyeR', 'Eye.R'],
  rightEye: ['EyeL', 'Eye.L'],
  mouth: ['Mouth'],
};

export function isAutoRigged(root: THREE.Object3D): boolean {
  let found = false;
  root.traverse((n) => {
    if (n.name === 'Wobblet_AutoRig' || typeof n.userData?.wobbletFaceMarker === 'string') found = true;
  });
  return found;
}

export interface MarkerFound {
  node: THREE.Object3D;
  /** Found only as a node carrying a face-marker string, not by name. */
  faceMarker: boolean;
}

/** The marker node of each piece (crossed: the character's left eye sits on its "EyeR"). */
export function findMarkers(root: THREE.Object3D): Partial<Record<FacePiece, MarkerFound>> {
  const index = new Map<string, THREE.Object3D>();
  const add = (key: unknown, node: THREE.Object3D) => {
    if (typeof key === 'string' && key && !index.has(key.toLowerCase())) index.set(key.toLowerCase(), node);
  };
  root.traverse((n) => {
    add(n.name, n);
    add(n.userData?.name, n);
  });
  const auto = isAutoRigged(root);
  const out: Partial<Record<FacePiece, MarkerFound>> = {};
  for (const piece of FACE_PIECES) {
    const plain = MARKER_NAMES[piece].map((n) => n.toLowerCase());
    if (auto) {
      const source = MARKER_NAMES[piece].map((n) => `source_${n.replace('.', '')}`.toLowerCase());
      const node = source.map((n) => index.get(n)).find((n) => n);
      if (node) {
        out[piece] = { node, faceMarker: false };
        continue;
      }
      const marker = plain.map((n) => index.get(n)).find((n) => n && typeof n.userData?.wobbletFaceMarker === 'string');
      if (marker) out[piece] = { node: marker, faceMarker: true };
    } else {
      const node = plain.map((n) => index.get(n)).find((n) => n);
      if (node) out[piece] = { node, faceMarker: false };
    }
  }
  return out;
}

/** A finite number in the open/closed range, else null. */
export function hint(value: unknown, lo: number, hi: number, closedHigh: boolean): number | null {
  if (typeof value !== 'number' || !Number.isFinite(value) || value <= lo) return null;
  return closedHigh ? (value <= hi ? value : null) : value < hi ? value : null;
}

export const cameraSizeFactor = (piece: FacePiece, eyeDistance: number, width: number) =>
  clamp(((piece === 'mouth' ? 0.85 : 0.75) * eyeDistance) / width, 0.2, 1);
