// The big lips: one sculpted mesh from the generated big-lips model, with shape keys Open, Smile,
// Frown, Pucker, Wide, TeethShow and a computed Asymmetry, in three colour and proportion variants.
// A variant stays empty until the model has been handed to it.
import * as THREE from 'three';
import { mergeGeometries } from 'three/examples/jsm/utils/BufferGeometryUtils.js';
import type { BigLipsVariant } from './mouthCatalogue';
import { disposeTree, setWeights } from './mouthShapes';
import { BIG_LIPS_KEYS, bigLipsTargets, NeutralWidth, WeightSet, type MouthPiece, type PieceMeasures } from './mouthWeights';

export const BIG_LIPS_LOOK: Record<BigLipsVariant, { colour: [number, number, number]; roughness: number; sx: number; sy: number }> = {
  classic: { colour: [0.78, 0.18, 0.2], roughness: 0.28, sx: 1, sy: 1 },
  pink: { colour: [0.96, 0.42, 0.6], roughness: 0.16, sx: 0.94, sy: 1.06 },
  wide: { colour: [0.42, 0.08, 0.2], roughness: 0.32, sx: 1.18, sy: 0.9 },
};

const MATERIAL_SLOTS: Record<string, number> = { Lips: 0, Teeth: 1, Tongue: 2, Interior: 3 };

export interface BigLipsPiece extends MouthPiece {
  variant: BigLipsVariant;
  /** The mesh, once the model has been handed over. */
  mesh: THREE.Mesh | null;
  weights: WeightSet;
  /** Builds the mesh from the loaded model's scene; false when the model lacks what it needs. */
  take(model: THREE.Object3D): boolean;
}

/** The primitives of the model's BigLips mesh, each with its material slot. */
function primitives(model: THREE.Object3D): { geometry: THREE.BufferGeometry; slot: number }[] {
  const node = model.getObjectByName('BigLips');
  if (!node) return [];
  const found: { geometry: THREE.BufferGeometry; slot: number }[] = [];
  node.traverse((n) => {
    const m = n as THREE.Mesh;
    if (!m.isMesh || Array.isArray(m.material)) return;
    const slot = MATERIAL_SLOTS[m.material.name];
    if (slot !== undefined) found.push({ geometry: m.geometry, slot });
  });
  return found;
}

/** One geometry (a group per material slot) scaled by sx, sy, its shape keys stored as offsets. */
export function bigLipsGeometry(model: THREE.Object3D, sx: number, sy: number): THREE.BufferGeometry | null {
  const parts = primitives(model).sort((a, b) => a.slot - b.slot);
  if (!parts.length) return null;
  const pieces = parts.map(({ geometry }) => {
    const g = new THREE.BufferGeometry();
    g.setAttribute('position', geometry.getAttribute('position').clone());
    if (geometry.index) g.setIndex(geometry.index.clone());
    const targets = geometry.morphAttributes.position ?? [];
    const relative = geometry.morphTargetsRelative;
    const base = geometry.getAttribute('position');
    // The six tracked keys as offsets; the seventh is computed below.
    g.morphAttributes.position = targets.slice(0, 6).map((t) => {
      const a = t.clone() as THREE.BufferAttribute;
      if (!relative) for (let i = 0; i < a.count; i++) a.setXYZ(i, a.getX(i) - base.getX(i), a.getY(i) - base.getY(i), a.getZ(i) - base.getZ(i));
      return a;
    });
    g.morphTargetsRelative = true;
    return g;
  });
  if (pieces.some((g) => g.morphAttributes.position?.length !== 6)) return null;
  const merged = mergeGeometries(pieces, true);
  for (const g of pieces) g.dispose();
  if (!merged?.morphAttributes.position) return null;
  const keys = merged.morphAttributes.position;
  parts.forEach((p, i) => (merged.groups[i].materialIndex = p.slot));
  const scale = (a: THREE.BufferAttribute | THREE.InterleavedBufferAttribute) => {
    for (let i = 0; i < a.count; i++) a.setXY(i, a.getX(i) * sx, a.getY(i) * sy);
  };
  const position = merged.getAttribute('position') as THREE.BufferAttribute;
  scale(position);
  for (const t of keys) scale(t);
  const asym = new THREE.BufferAttribute(new Float32Array(position.count * 3), 3);
  for (let i = 0; i < position.count; i++) asym.setXYZ(i, 0, (-0.022 * position.getX(i)) / 0.15, 0);
  keys.push(asym);
  keys.forEach((a, k) => (a.name = BIG_LIPS_KEYS[k]));
  // Normals for the base and for each shape (kept as offsets like the positions).
  merged.computeVertexNormals();
  const baseNormal = merged.getAttribute('normal') as THREE.BufferAttribute;
  const scratch = new THREE.BufferGeometry();
  scratch.setIndex(merged.index);
  merged.morphAttributes.normal = keys.map((t) => {
    const p = new Float32Array(position.count * 3);
    for (let i = 0; i < position.count; i++) {
      p[3 * i] = position.getX(i) + t.getX(i);
      p[3 * i + 1] = position.getY(i) + t.getY(i);
      p[3 * i + 2] = position.getZ(i) + t.getZ(i);
    }
    scratch.setAttribute('position', new THREE.BufferAttribute(p, 3));
    scratch.deleteAttribute('normal');
    scratch.computeVertexNormals();
    const n = scratch.getAttribute('normal') as THREE.BufferAttribute;
    for (let i = 0; i < n.count; i++) n.setXYZ(i, n.getX(i) - baseNormal.getX(i), n.getY(i) - baseNormal.getY(i), n.getZ(i) - baseNormal.getZ(i));
    return n;
  });
  return merged;
}

export function buildBigLips(variant: BigLipsVariant): BigLipsPiece {
  const root = new THREE.Group();
  root.name = `Wobblet_BigLips_${variant}`;
  const look = BIG_LIPS_LOOK[variant];
  const weights = new WeightSet(7);
  const neutral = new NeutralWidth();
  const piece: BigLipsPiece = {
    root,
    variant,
    mesh: null,
    weights,
    take(model) {
      const geometry = bigLipsGeometry(model, look.sx, look.sy);
      if (!geometry) return false;
      const both = { side: THREE.DoubleSide };
      const materials = [
        new THREE.MeshStandardMaterial({ color: new THREE.Color(...look.colour), roughness: look.roughness, ...both }),
        new THREE.MeshStandardMaterial({ color: new THREE.Color(0.95, 0.94, 0.915), roughness: 0.35, ...both }),
        new THREE.MeshStandardMaterial({ color: new THREE.Color(0.87, 0.36, 0.42), roughness: 0.45, ...both }),
        new THREE.MeshStandardMaterial({ color: new THREE.Color(0.09, 0.018, 0.03), roughness: 0.85, ...both }),
      ];
      const mesh = new THREE.Mesh(geometry, materials);
      mesh.name = 'BigLips';
      mesh.frustumCulled = false;
      mesh.updateMorphTargets();
      root.add(mesh);
      piece.mesh = mesh;
      setWeights(mesh, weights.current);
      return true;
    },
    update(m: PieceMeasures) {
      bigLipsTargets(m, neutral, weights.target);
    },
    advance(dt) {
      if (weights.advance(dt) && piece.mesh) setWeights(piece.mesh, weights.current);
    },
    reset() {
      neutral.reset();
      weights.reset();
      if (piece.mesh) setWeights(piece.mesh, weights.current);
    },
    dispose: () => disposeTree(root),
  };
  return piece;
}
