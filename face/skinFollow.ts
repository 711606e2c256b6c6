// Following the skin: a plane placed where other bones than the head deform the face (cheeks,
// jaw) moves and turns with the skin there. The attachment (which bones, how much) is found once
// per placement from the skinned surface as currently posed; each frame only blends a few bone
// matrices into a correction of the plane's surface group.
import * as THREE from 'three';
import { nearestTriangle } from '../character/rayTriangles';

export interface SkinAttachment {
  mesh: THREE.SkinnedMesh;
  head: THREE.Bone;
  bones: { bone: THREE.Bone; index: number; weight: number }[];
}

export interface PosedMesh {
  mesh: THREE.SkinnedMesh;
  world: Float32Array;
}

/** World positions of every skinned mesh's vertices as currently posed (shared by the pieces). */
export function posedMeshes(root: THREE.Object3D): PosedMesh[] {
  const out: PosedMesh[] = [];
  const v = new THREE.Vector3();
  root.updateMatrixWorld(true);
  root.traverse((n) => {
    const mesh = n as THREE.SkinnedMesh;
    if (!mesh.isSkinnedMesh || !mesh.skeleton) return;
    mesh.skeleton.update();
    const position = mesh.geometry.getAttribute('position');
    if (!position) return;
    const world = new Float32Array(position.count * 3);
    for (let i = 0; i < position.count; i++) {
      mesh.getVertexPosition(i, v).applyMatrix4(mesh.matrixWorld);
      world[i * 3] = v.x;
      world[i * 3 + 1] = v.y;
      world[i * 3 + 2] = v.z;
    }
    out.push({ mesh, world });
  });
  return out;
}

/** First hit of a ray on posed triangles: the mesh, its corner indices and barycentric weights. */
function castPosed(meshes: PosedMesh[], origin: THREE.Vector3, dir: THREE.Vector3, far: number) {
  let best: { mesh: PosedMesh; corners: [number, number, number]; bary: [number, number, number]; t: number } | null = null;
  for (const pm of meshes) {
    const hit = nearestTriangle(pm.world, pm.mesh.geometry.index?.array, { origin, dir }, best ? best.t : far);
    if (hit) best = { mesh: pm, corners: [hit.a, hit.b, hit.c], bary: [hit.wa, hit.wb, hit.wc], t: hit.t };
  }
  return best;
}

/** Which bones, and how much, move the skin under the anchor; null when the head alone does. */
export function attachToSkin(
  root: THREE.Object3D,
  head: THREE.Object3D,
  anchorWorld: THREE.Matrix4,
  posed: PosedMesh[] = posedMeshes(root),
): SkinAttachment | null {
  const meshes = posed;
  if (!meshes.length) return null;
  const P = new THREE.Vector3().setFromMatrixPosition(anchorWorld);
  const n = new THREE.Vector3().setFromMatrixColumn(anchorWorld, 2).normalize();
  // The character's world box, from the posed vertices of all its meshes.
  const box = new THREE.Box3().setFromObject(root, false);
  const lo = [Infinity, Infinity, Infinity];
  const hi = [-Infinity, -Infinity, -Infinity];
  for (const pm of meshes) {
    const w = pm.world;
    for (let i = 0; i < w.length; i++) {
      const a = i % 3;
      if (w[i] < lo[a]) lo[a] = w[i];
      if (w[i] > hi[a]) hi[a] = w[i];
    }
  }
  box.expandByPoint(new THREE.Vector3(lo[0], lo[1], lo[2])).expandByPoint(new THREE.Vector3(hi[0], hi[1], hi[2]));
  const r = box.isEmpty() ? 1 : box.getSize(new THREE.Vector3()).length() || 1;
  let mesh: PosedMesh | null = null;
  let corners: number[] = [];
  let weights: number[] = [];
  const hit = castPosed(meshes, P.clone().addScaledVector(n, r), n.clone().negate(), 2 * r);
  if (hit) {
    mesh = hit.mesh;
    corners = hit.corners;
    weights = hit.bary;
  } else {
    let bestD = Infinity;
    for (const pm of meshes) {
      for (let i = 0; i < pm.world.length / 3; i++) {
        const d = (pm.world[i * 3] - P.x) ** 2 + (pm.world[i * 3 + 1] - P.y) ** 2 + (pm.world[i * 3 + 2] - P.z) ** 2;
        if (d < bestD) {
          bestD = d;
          mesh = pm;
          corners = [i];
          weights = [1];
        }
      }
    }
  }
  if (!mesh) return null;
  const skin = mesh.mesh;
  const bones = skin.skeleton.bones;
  const headIndex = bones.indexOf(head as THREE.Bone);
  if (headIndex < 0) return null;
  const skinIndex = skin.geometry.getAttribute('skinIndex');
  const skinWeight = skin.geometry.getAttribute('skinWeight');
  if (!skinIndex || !skinWeight) return null;
  const sums = new Map<number, number>();
  corners.forEach((vertex, k) => {
    for (let j = 0; j < 4; j++) {
      const w = skinWeight.getComponent(vertex, j) * weights[k];
      if (w <= 1e-5) continue;
      const b = skinIndex.getComponent(vertex, j);
      sums.set(b, (sums.get(b) ?? 0) + w);
    }
  });
  const total = [...sums.values()].reduce((a, b) => a + b, 0);
  if (total <= 1e-4 || (sums.get(headIndex) ?? 0) > 0.999 * total) return null;
  return {
    mesh: skin,
    head: bones[headIndex],
    bones: [...sums].filter(([b]) => bones[b]).map(([b, w]) => ({ bone: bones[b], index: b, weight: w / total })),
  };
}

const M = new THREE.Matrix4();
const Minv = new THREE.Matrix4();
const T = new THREE.Matrix4();
const headT = new THREE.Matrix4();
const headInv = new THREE.Matrix4();
const scratchP = new THREE.Vector3();
const scratchS = new THREE.Vector3();
const scratchQ = new THREE.Quaternion();
const blend = new THREE.Quaternion();
const headQ = new THREE.Quaternion();

function skinningTransform(att: SkinAttachment, index: number, out: THREE.Matrix4): THREE.Matrix4 {
  const bone = att.mesh.skeleton.bones[index];
  const inverse = att.mesh.skeleton.boneInverses[index];
  return out.multiplyMatrices(M, T.multiplyMatrices(bone.matrixWorld, inverse)).multiply(Minv);
}

/**
 * The surface group's local matrix for an attachment and the anchor's world matrix; the identity
 * when the result is not finite.
 */
export function followMatrix(att: SkinAttachment, anchorWorld: THREE.Matrix4, out: THREE.Matrix4): THREE.Matrix4 {
  M.multiplyMatrices(att.mesh.matrixWorld, att.mesh.bindMatrixInverse);
  Minv.copy(M).invert();
  const headIndex = att.mesh.skeleton.bones.indexOf(att.head);
  skinningTransform(att, headIndex, headT);
  headInv.copy(headT).invert();
  const P = new THREE.Vector3().setFromMatrixPosition(anchorWorld);
  const p = P.clone().applyMatrix4(headInv);
  const Q = new THREE.Vector3();
  let sum = 0;
  blend.identity();
  const m = new THREE.Matrix4();
  for (const { index, weight } of att.bones) {
    skinningTransform(att, index, m);
    Q.addScaledVector(scratchP.copy(p).applyMatrix4(m), weight);
    m.decompose(scratchP, scratchQ, scratchS);
    if (sum === 0) blend.copy(scratchQ);
    else {
      if (blend.dot(scratchQ) < 0) scratchQ.set(-scratchQ.x, -scratchQ.y, -scratchQ.z, -scratchQ.w);
      blend.slerp(scratchQ, weight / (sum + weight));
    }
    sum += weight;
  }
  headT.decompose(scratchP, headQ, scratchS);
  const R = blend.clone().multiply(headQ.invert());
  // X ↦ R·(X − P) + Q, then expressed in the anchor's frame.
  const motion = new THREE.Matrix4().makeRotationFromQuaternion(R);
  const carried = P.clone().applyQuaternion(R);
  motion.setPosition(Q.x - carried.x, Q.y - carried.y, Q.z - carried.z);
  out.copy(anchorWorld).invert().multiply(motion).multiply(anchorWorld);
  if (!out.elements.every(Number.isFinite)) out.identity();
  return out;
}
