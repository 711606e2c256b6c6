// Pointer rays against the meshes of a subtree, fast enough to run on every display frame. The
// engine's own ray casting poses every skinned corner of every triangle again for each ray (tens
// of milliseconds on a large character); here a skinned mesh's vertices are posed once per pose,
// in the space of one chosen ancestor (so moving that ancestor does not count as a new pose), and
// kept until the bones or morph weights change. Other meshes are tested in their own space
// against their stored vertices. Every mesh gives at most its nearest hit.
import * as THREE from 'three';
import { nearestTriangle } from '../character/rayTriangles';

export interface MeshHit {
  mesh: THREE.Mesh;
  /** Distance along the world ray, in units of the ray direction's length. */
  t: number;
  /** Texture coordinates at the hit, when the mesh has them. */
  uv: THREE.Vector2 | null;
}

interface Posed {
  key: Float32Array;
  positions: Float32Array;
  sphere: THREE.Sphere;
}

interface FloatCopy {
  version: number;
  array: Float32Array;
}

const copies = new WeakMap<object, FloatCopy>();

/** The attribute's components as plain floats (denormalised, de-interleaved), copied once per version. */
function floats(attr: THREE.BufferAttribute | THREE.InterleavedBufferAttribute): Float32Array {
  const plain = attr as THREE.BufferAttribute;
  if (!(attr as THREE.InterleavedBufferAttribute).isInterleavedBufferAttribute && plain.array instanceof Float32Array && !plain.normalized) {
    return plain.array;
  }
  const version = (attr as THREE.InterleavedBufferAttribute).isInterleavedBufferAttribute
    ? (attr as THREE.InterleavedBufferAttribute).data.version
    : plain.version;
  const known = copies.get(attr);
  if (known && known.version === version) return known.array;
  const n = attr.count;
  const size = attr.itemSize;
  const array = new Float32Array(n * size);
  for (let i = 0; i < n; i++) for (let c = 0; c < size; c++) array[i * size + c] = attr.getComponent(i, c);
  copies.set(attr, { version, array });
  return array;
}

function sameKey(a: Float32Array, b: Float32Array): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

const M = new THREE.Matrix4();
const A = new THREE.Matrix4();
const B = new THREE.Matrix4();
const spaceInverse = new THREE.Matrix4();
const localInverse = new THREE.Matrix4();
const o = new THREE.Vector3();
const d = new THREE.Vector3();
const tip = new THREE.Vector3();
const box = new THREE.Box3();
const localRay = new THREE.Ray();

/** Active morph weights of a mesh, or null when none counts. */
function activeMorphs(mesh: THREE.Mesh): number[] | null {
  const weights = mesh.morphTargetInfluences;
  const targets = mesh.geometry.morphAttributes.position;
  if (!weights || !targets?.length) return null;
  return weights.some((w) => w !== 0) ? weights : null;
}

/** Base positions with the active morph targets added. */
function morphed(mesh: THREE.Mesh, base: Float32Array, weights: number[]): Float32Array {
  const out = base.slice();
  const geometry = mesh.geometry;
  const relative = geometry.morphTargetsRelative;
  (geometry.morphAttributes.position ?? []).forEach((target, k) => {
    const w = weights[k];
    if (!w) return;
    const m = floats(target);
    for (let i = 0; i < out.length; i++) out[i] += w * (relative ? m[i] : m[i] - base[i]);
  });
  return out;
}

export class MeshPicker {
  private posed = new WeakMap<THREE.Mesh, Posed>();
  /** How often vertices had to be posed (tests and benchmarks). */
  readonly figures = { posed: 0, tested: 0 };

  /**
   * The nearest hit of every visible mesh under `root` (hidden subtrees are skipped), sorted from
   * near to far. Skinned meshes are posed in the space of `space`, an ancestor of `root` or `root`
   * itself.
   */
  intersect(root: THREE.Object3D, space: THREE.Object3D, ray: THREE.Ray, far = Infinity): MeshHit[] {
    const hits: MeshHit[] = [];
    spaceInverse.copy(space.matrixWorld).invert();
    const visit = (node: THREE.Object3D) => {
      if (!node.visible) return;
      const mesh = node as THREE.Mesh;
      if (mesh.isMesh && mesh.geometry?.getAttribute('position')) {
        const hit = this.meshHit(mesh, ray, far);
        if (hit) hits.push(hit);
      }
      for (const child of node.children) visit(child);
    };
    visit(root);
    return hits.sort((a, b) => a.t - b.t);
  }

  private meshHit(mesh: THREE.Mesh, ray: THREE.Ray, far: number): MeshHit | null {
    const geometry = mesh.geometry;
    const skinned = (mesh as THREE.SkinnedMesh).isSkinnedMesh && !!(mesh as THREE.SkinnedMesh).skeleton;
    let positions: Float32Array;
    let sphere: THREE.Sphere;
    let inverse: THREE.Matrix4;
    if (skinned) {
      const p = this.posedOf(mesh as THREE.SkinnedMesh);
      if (!p) return null;
      positions = p.positions;
      sphere = p.sphere;
      inverse = spaceInverse;
    } else {
      const base = floats(geometry.getAttribute('position'));
      const weights = activeMorphs(mesh);
      if (weights) {
        const p = this.morphedOf(mesh, base, weights);
        positions = p.positions;
        sphere = p.sphere;
      } else {
        positions = base;
        if (!geometry.boundingSphere) geometry.computeBoundingSphere();
        sphere = geometry.boundingSphere!;
      }
      inverse = localInverse.copy(mesh.matrixWorld).invert();
    }
    // The ray in the vertices' space keeps its parameter: a point at t maps to the point at t.
    o.copy(ray.origin).applyMatrix4(inverse);
    tip.copy(ray.origin).add(ray.direction).applyMatrix4(inverse);
    d.subVectors(tip, o);
    localRay.set(o, d.clone().normalize());
    if (!localRay.intersectsSphere(sphere)) return null;
    this.figures.tested += 1;
    const index = geometry.index ? geometry.index.array : null;
    const hit = nearestTriangle(positions, index, { origin: o, dir: d }, far);
    if (!hit) return null;
    let uv: THREE.Vector2 | null = null;
    const uvAttr = geometry.getAttribute('uv');
    if (uvAttr) {
      uv = new THREE.Vector2();
      for (const [corner, w] of [[hit.a, hit.wa], [hit.b, hit.wb], [hit.c, hit.wc]] as const) {
        uv.x += w * uvAttr.getX(corner);
        uv.y += w * uvAttr.getY(corner);
      }
    }
    return { mesh, t: hit.t, uv };
  }

  /** Morphed vertices of an unskinned mesh, in its own space; kept while the weights stay. */
  private morphedOf(mesh: THREE.Mesh, base: Float32Array, weights: number[]): Posed {
    const key = Float32Array.from(weights);
    const known = this.posed.get(mesh);
    if (known && sameKey(known.key, key)) return known;
    const positions = morphed(mesh, base, weights);
    box.setFromArray(positions);
    const entry = { key, positions, sphere: box.getBoundingSphere(new THREE.Sphere()) };
    this.posed.set(mesh, entry);
    this.figures.posed += 1;
    return entry;
  }

  /**
   * A skinned mesh's vertices as posed now, in the picker's space. The key is every bone's full
   * skinning matrix in that space plus the morph weights: the vertices are posed again only when
   * one of them changed.
   */
  private posedOf(mesh: THREE.SkinnedMesh): Posed | null {
    const geometry = mesh.geometry;
    const skinIndex = geometry.getAttribute('skinIndex');
    const skinWeight = geometry.getAttribute('skinWeight');
    if (!skinIndex || !skinWeight) return null;
    const { bones, boneInverses } = mesh.skeleton;
    const weights = activeMorphs(mesh);
    const key = new Float32Array(bones.length * 16 + (weights ? weights.length : 0));
    // A = space⁻¹ · mesh world · bind⁻¹; each bone: A · bone world · bone inverse · bind.
    A.multiplyMatrices(spaceInverse, mesh.matrixWorld).multiply(mesh.bindMatrixInverse);
    for (let i = 0; i < bones.length; i++) {
      const bone = bones[i];
      if (bone) B.multiplyMatrices(bone.matrixWorld, boneInverses[i]);
      else B.identity();
      M.multiplyMatrices(A, B).multiply(mesh.bindMatrix);
      key.set(M.elements, i * 16);
    }
    if (weights) key.set(weights, bones.length * 16);
    const known = this.posed.get(mesh);
    if (known && sameKey(known.key, key)) return known;

    const base = floats(geometry.getAttribute('position'));
    const source = weights ? morphed(mesh, base, weights) : base;
    const index = floats(skinIndex);
    const weight = floats(skinWeight);
    const n = geometry.getAttribute('position').count;
    const out = known && known.positions.length === n * 3 ? known.positions : new Float32Array(n * 3);
    const e = key;
    let minX = Infinity, minY = Infinity, minZ = Infinity, maxX = -Infinity, maxY = -Infinity, maxZ = -Infinity;
    for (let v = 0; v < n; v++) {
      const x = source[v * 3], y = source[v * 3 + 1], z = source[v * 3 + 2];
      let px = 0, py = 0, pz = 0;
      for (let k = 0; k < 4; k++) {
        const w = weight[v * 4 + k];
        if (w === 0) continue;
        const b = index[v * 4 + k] * 16;
        px += w * (e[b] * x + e[b + 4] * y + e[b + 8] * z + e[b + 12]);
        py += w * (e[b + 1] * x + e[b + 5] * y + e[b + 9] * z + e[b + 13]);
        pz += w * (e[b + 2] * x + e[b + 6] * y + e[b + 10] * z + e[b + 14]);
      }
      out[v * 3] = px;
      out[v * 3 + 1] = py;
      out[v * 3 + 2] = pz;
      if (px < minX) minX = px;
      if (px > maxX) maxX = px;
      if (py < minY) minY = py;
      if (py > maxY) maxY = py;
      if (pz < minZ) minZ = pz;
      if (pz > maxZ) maxZ = pz;
    }
    box.min.set(minX, minY, minZ);
    box.max.set(maxX, maxY, maxZ);
    const entry: Posed = { key, positions: out, sphere: box.isEmpty() ? new THREE.Sphere() : box.getBoundingSphere(new THREE.Sphere()) };
    this.posed.set(mesh, entry);
    this.figures.posed += 1;
    return entry;
  }
}
