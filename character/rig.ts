import { t } from '../app/i18n';
import {
  type AnimationClip,
  Bone,
  Box3,
  BufferAttribute,
  BufferGeometry,
  Color,
  Euler,
  Float32BufferAttribute,
  Group,
  Matrix3,
  Matrix4,
  type Material,
  Mesh,
  MeshStandardMaterial,
  type Object3D,
  Quaternion,
  Skeleton,
  SkinnedMesh,
  Uint16BufferAttribute,
  Vector3,
} from 'three';
import { CharacterError, exportGlb, GLB_TYPE, parseGltf } from './gltfIo';
import { nearestTriangle } from './rayTriangles';
import {
  AUTO_RIG,
  BODY,
  boxIsUsable,
  clamp,
  clamp01,
  disposeModel,
  findSourceMarkers,
  HEAD,
  IMPORT_ORIENTATION,
  isAncestor,
  isHeadLikeName,
  MARKERS,
  type MarkerPiece,
  meshesOf,
  nodesOf,
  ONE_METRE,
  preciseBox,
  removeCamerasAndLights,
  skinnedMeshesOf,
  walk,
  worldVertexPositions,
  expandBoxByPositions,
} from './names';

export interface RigOptions {
  bodyPivot: number;
  headJoint: number;
  blendWidth: number;
  rotation: { x: number; y: number; z: number };
  position: { x: number; y: number; z: number };
}

export const DEFAULT_RIG_OPTIONS: RigOptions = {
  bodyPivot: 0,
  headJoint: 0.68,
  blendWidth: 0.16,
  rotation: { x: 0, y: 0, z: 0 },
  position: { x: 0, y: 0, z: 0 },
};

export function mergeRigOptions(...parts: (Partial<RigOptions> | undefined | null)[]): RigOptions {
  const out: RigOptions = {
    ...DEFAULT_RIG_OPTIONS,
    rotation: { ...DEFAULT_RIG_OPTIONS.rotation },
    position: { ...DEFAULT_RIG_OPTIONS.position },
  };
  const num = (v: unknown, fallback: number) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);
  for (const p of parts) {
    if (!p || typeof p !== 'object') continue;
    out.bodyPivot = clamp01(num(p.bodyPivot, out.bodyPivot));
    out.headJoint = clamp01(num(p.headJoint, out.headJoint));
    out.blendWidth = clamp01(num(p.blendWidth, out.blendWidth));
    for (const k of ['x', 'y', 'z'] as const) {
      out.rotation[k] = num(p.rotation?.[k], out.rotation[k]);
      out.position[k] = num(p.position?.[k], out.position[k]);
    }
  }
  return out;
}

export interface RigAnalysis {
  originalHeight: number;
  meshCount: number;
  vertexCount: number;
  triangleCount: number;
  hadSkeleton: boolean;
  animationCount: number;
  preservedRig?: true;
  headJointLimit?: number;
}

export interface FacePlacementEntry {
  position: Vector3;
  rotation: Euler;
}
export type FacePlacement = Record<MarkerPiece, FacePlacementEntry>;

export interface PreparedRig {
  root: Group;
  skeleton: Skeleton | null;
  bodyBone: Bone;
  headBone: Bone;
  markers: Record<MarkerPiece, Object3D>;
  placement: FacePlacement;
  animations: AnimationClip[];
  analysis: RigAnalysis;
  dispose(): void;
}

/** Smooth head share at height fraction t for a joint j and blend width w. */
export function headBlend(t: number, j: number, w: number): number {
  if (w <= 0) return t >= j ? 1 : 0;
  const c = clamp((t - (j - w / 2)) / Math.max(0.001, w), 0, 1);
  return c * c * (3 - 2 * c);
}

/** Blue for the body, coral for the head, greener in the blend. */
export function weightColour(h: number, target = new Color()): Color {
  return target.setRGB(0.18 + 0.82 * h, 0.42 + 0.42 * (1 - Math.abs(h - 0.5) * 2), 1 - 0.72 * h);
}

function weightColourMaterial(): MeshStandardMaterial {
  return new MeshStandardMaterial({ color: 0xffffff, vertexColors: true, roughness: 0.72, metalness: 0 });
}

/** Head weight = the sum of a vertex's weights that point at the head joint. */
function headWeightOf(mesh: SkinnedMesh, headIndex: number, vertex: number): number {
  const idx = mesh.geometry.getAttribute('skinIndex');
  const wts = mesh.geometry.getAttribute('skinWeight');
  let h = 0;
  for (let k = 0; k < 4; k++) if (idx.getComponent(vertex, k) === headIndex) h += wts.getComponent(vertex, k);
  return h;
}

function colourByHeadWeight(mesh: SkinnedMesh, headIndex: number): void {
  const count = mesh.geometry.getAttribute('position').count;
  const colours = new Float32Array(count * 3);
  const c = new Color();
  for (let i = 0; i < count; i++) weightColour(headWeightOf(mesh, headIndex, i), c).toArray(colours, i * 3);
  mesh.geometry.setAttribute('color', new BufferAttribute(colours, 3));
}

function useWeightColourMaterial(mesh: Mesh): void {
  mesh.material = Array.isArray(mesh.material) ? mesh.material.map(() => weightColourMaterial()) : weightColourMaterial();
}

interface RayHit {
  mesh: number;
  a: number;
  b: number;
  c: number;
  /** Barycentric weights of a, b and c at the hit. */
  u: number;
  v: number;
  w: number;
}

/** The nearest triangle a ray meets (either side), over world-space vertex positions. */
function firstHit(origin: Vector3, dir: Vector3, meshes: Mesh[], world: Float32Array[]): RayHit | null {
  let best: RayHit | null = null;
  let bestT = Infinity;
  meshes.forEach((mesh, m) => {
    const hit = nearestTriangle(world[m], mesh.geometry.index?.array, { origin, dir }, bestT);
    if (!hit) return;
    bestT = hit.t;
    best = { mesh: m, a: hit.a, b: hit.b, c: hit.c, u: hit.wa, v: hit.wb, w: hit.wc };
  });
  return best;
}

/**
 * Makes sure the face turns with the head: when a ray through an eye or the mouth lands on skin
 * that is not almost fully on the head, the blend is moved down to end just below the face.
 * Weights only ever move towards the head. Returns the number of changed vertices.
 */
export function repairFaceWeights(model: Object3D): number {
  const rig = nodesOf(model).find((n) => n.name === AUTO_RIG);
  if (!rig || rig.userData?.wobbletPreserveSourceRig === true) return 0;
  const head = nodesOf(rig).find((n) => n.name === HEAD && (n as Bone).isBone) as Bone | undefined;
  const body = head?.parent;
  if (!head || !body || body.name !== BODY || !(body as Bone).isBone) return 0;
  const all = nodesOf(rig);
  const markers: Object3D[] = [];
  for (const m of MARKERS) {
    const node = all.find((n) => n.name === `Source_${m.name}`) ?? all.find((n) => n.name === m.name);
    if (!node) return 0;
    markers.push(node);
  }
  const meshes = skinnedMeshesOf(rig).filter((mesh) => {
    const bones = mesh.skeleton?.bones ?? [];
    return bones.length === 2 && bones.includes(head) && bones.includes(body as Bone);
  });
  if (meshes.length === 0) return 0;
  // Every vertex in its current pose, once: the rays, the box and the heights all use these.
  rig.updateWorldMatrix(true, false);
  rig.updateMatrixWorld(true);
  const world = meshes.map((mesh) => worldVertexPositions(mesh));
  let minY = Infinity;
  let maxY = -Infinity;
  for (const w of world) {
    for (let i = 1; i < w.length; i += 3) {
      if (w[i] < minY) minY = w[i];
      if (w[i] > maxY) maxY = w[i];
    }
  }
  const s = maxY - minY;
  if (!(s > 0) || !Number.isFinite(s)) return 0;
  const headWeights = meshes.map((mesh) => {
    const hi = mesh.skeleton.bones.indexOf(head);
    const count = mesh.geometry.getAttribute('position').count;
    const out = new Float32Array(count);
    for (let i = 0; i < count; i++) out[i] = headWeightOf(mesh, hi, i);
    return out;
  });

  let needsRepair = false;
  const origin = new Vector3();
  const forward = new Vector3();
  const down = new Vector3();
  const q = new Quaternion();
  for (const marker of markers) {
    marker.getWorldPosition(origin);
    marker.getWorldQuaternion(q);
    forward.set(0, 0, 1).applyQuaternion(q).normalize();
    down.set(0, -1, 0).applyQuaternion(q).normalize();
    for (const offset of [0, 0.06 * s]) {
      const start = origin.clone().addScaledVector(down, offset).addScaledVector(forward, 2 * s);
      const hit = firstHit(start, forward.clone().negate(), meshes, world);
      if (!hit) continue;
      const hw = headWeights[hit.mesh];
      const value = hit.u * hw[hit.a] + hit.v * hw[hit.b] + hit.w * hw[hit.c];
      if (value < 0.95) needsRepair = true;
    }
  }
  if (!needsRepair) return 0;

  let lowest = Infinity;
  let highest = -Infinity;
  meshes.forEach((_, m) => {
    const hw = headWeights[m];
    for (let i = 0; i < hw.length; i++) {
      if (hw[i] > 0.001 && hw[i] < 0.999) {
        const y = world[m][i * 3 + 1];
        if (y < lowest) lowest = y;
        if (y > highest) highest = y;
      }
    }
  });
  const p = Number.isFinite(lowest) ? Math.max(0.02 * s, highest - lowest) : 0.16 * s;
  const v = new Vector3();
  const lowestMarker = Math.min(...markers.map((mk) => mk.getWorldPosition(v).y));
  const m = lowestMarker - 0.08 * s - p;

  let changed = 0;
  meshes.forEach((mesh, k) => {
    const hi = mesh.skeleton.bones.indexOf(head);
    const bi = mesh.skeleton.bones.indexOf(body as Bone);
    const idx = mesh.geometry.getAttribute('skinIndex');
    const wts = mesh.geometry.getAttribute('skinWeight');
    const hw = headWeights[k];
    const ys = world[k];
    for (let i = 0; i < hw.length; i++) {
      const h = hw[i];
      const t = clamp((ys[i * 3 + 1] - m) / p, 0, 1);
      const w = Math.max(h, t * t * (3 - 2 * t));
      if (w > h + 0.000001) {
        idx.setXYZW(i, bi, hi, 0, 0);
        wts.setXYZW(i, 1 - w, w, 0, 0);
        changed++;
      }
    }
    idx.needsUpdate = true;
    wts.needsUpdate = true;
  });
  return changed;
}

function boxInSpace(meshes: Mesh[], raw: boolean, filter?: (worldY: number) => boolean): Box3 {
  const box = new Box3();
  for (const mesh of meshes) {
    mesh.updateWorldMatrix(true, false);
    expandBoxByPositions(box, raw ? rawWorldPositions(mesh) : worldVertexPositions(mesh), filter);
  }
  return box;
}

/** World positions of the vertices as stored, without skinning or morphing. */
function rawWorldPositions(mesh: Mesh): Float32Array {
  const pos = mesh.geometry.getAttribute('position');
  const out = new Float32Array(pos.count * 3);
  const e = mesh.matrixWorld.elements;
  for (let i = 0; i < pos.count; i++) {
    const x = pos.getX(i);
    const y = pos.getY(i);
    const z = pos.getZ(i);
    out[i * 3] = e[0] * x + e[4] * y + e[8] * z + e[12];
    out[i * 3 + 1] = e[1] * x + e[5] * y + e[9] * z + e[13];
    out[i * 3 + 2] = e[2] * x + e[6] * y + e[10] * z + e[14];
  }
  return out;
}

/**
 * Where the eyes and mouth probably sit, in the head node's space. The model's root must be
 * free-standing (its world space is the rig's root space).
 */
export function estimateFacePlacement(
  model: Object3D,
  modelBox: Box3,
  headNode: Object3D,
  baseHeight: number,
  sourceMarkers: Partial<Record<MarkerPiece, Object3D>>,
): FacePlacement {
  model.updateWorldMatrix(true, true);
  const meshes = meshesOf(model);
  const modelHeight = modelBox.max.y - modelBox.min.y;
  const modelCentreY = (modelBox.min.y + modelBox.max.y) / 2;
  const named = meshes.filter((m) => /(^|\s)(head|face)(\s|$)/i.test(m.name.replace(/[_-]+/g, ' ')));
  let face: Box3 | null = null;
  if (named.length) {
    const b = boxInSpace(named, false);
    const h = b.max.y - b.min.y;
    const cy = (b.min.y + b.max.y) / 2;
    if (!b.isEmpty() && h >= 0.08 * modelHeight && h <= 0.7 * modelHeight && cy >= modelCentreY) face = b;
  }
  let box = face;
  if (!box) {
    const upper = boxInSpace(meshes, true, (y) => y >= baseHeight);
    box = upper.isEmpty() ? modelBox.clone() : upper;
  }
  const top = box.max.y;
  const bottom = face ? Math.max(baseHeight, box.min.y) : baseHeight;
  const F = Math.max(0.001 * modelHeight, top - bottom);
  const eyeY = top - 0.42 * F;
  const mouthY = top - 0.7 * F;
  const e = Math.max(0.035 * modelHeight, 0.18 * (box.max.x - box.min.x));
  const frontZ = box.max.z + Math.max(0.008, 0.012 * (modelBox.max.z - modelBox.min.z));
  const cx = (box.min.x + box.max.x) / 2;
  headNode.updateWorldMatrix(true, false);
  const toHead = headNode.matrixWorld.clone().invert();
  const headQ = headNode.getWorldQuaternion(new Quaternion()).invert();
  const entry = (x: number, y: number, z: number): FacePlacementEntry => ({
    position: new Vector3(x, y, z).applyMatrix4(toHead),
    rotation: new Euler(0, 0, 0, 'XYZ'),
  });
  const placement: FacePlacement = {
    eyeL: entry(cx - e, eyeY, frontZ),
    eyeR: entry(cx + e, eyeY, frontZ),
    mouth: entry(cx, mouthY, frontZ),
  };
  for (const m of MARKERS) {
    const src = sourceMarkers[m.piece];
    if (!src) continue;
    const q = headQ.clone().multiply(src.getWorldQuaternion(new Quaternion()));
    placement[m.piece] = {
      position: src.getWorldPosition(new Vector3()).applyMatrix4(toHead),
      rotation: new Euler().setFromQuaternion(q, 'XYZ'),
    };
  }
  return placement;
}

/** Renames the source's own markers out of the way and puts the face markers under the head. */
export function createFaceMarkers(
  headNode: Object3D,
  placement: FacePlacement,
  sourceMarkers: Partial<Record<MarkerPiece, Object3D>>,
): Record<MarkerPiece, Object3D> {
  const out = {} as Record<MarkerPiece, Object3D>;
  for (const m of MARKERS) {
    const src = sourceMarkers[m.piece];
    if (src) {
      src.name = `Source_${m.name}`;
      src.userData = { ...src.userData, name: src.name };
    }
    const marker = new Group();
    marker.name = m.name;
    marker.userData = { name: m.name, wobbletFaceMarker: m.piece };
    marker.position.copy(placement[m.piece].position);
    marker.rotation.copy(placement[m.piece].rotation);
    headNode.add(marker);
    out[m.piece] = marker;
  }
  return out;
}

/** Bakes a skinned mesh's current pose into a plain copy of its geometry. */
function bakeSkinnedGeometry(mesh: SkinnedMesh): BufferGeometry {
  const geo = mesh.geometry.clone();
  const pos = geo.getAttribute('position');
  const nrm = geo.getAttribute('normal');
  const idx = mesh.geometry.getAttribute('skinIndex');
  const wts = mesh.geometry.getAttribute('skinWeight');
  const skeleton = mesh.skeleton;
  skeleton.bones.forEach((b) => b.updateWorldMatrix(true, false));
  const boneMatrices = skeleton.bones.map((b, i) => new Matrix4().multiplyMatrices(b.matrixWorld, skeleton.boneInverses[i]));
  const skin = new Matrix4();
  const term = new Matrix4();
  const normalMatrix = new Matrix3();
  const v = new Vector3();
  const morphPos = geo.morphAttributes.position ?? [];
  const morphNrm = geo.morphAttributes.normal ?? [];
  const relative = geo.morphTargetsRelative;
  for (let i = 0; i < pos.count; i++) {
    skin.set(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    let total = 0;
    for (let k = 0; k < 4; k++) {
      const w = wts ? wts.getComponent(i, k) : 0;
      if (w === 0) continue;
      const bm = boneMatrices[idx.getComponent(i, k)];
      if (!bm) continue;
      term.copy(bm).multiplyScalar(w);
      for (let e = 0; e < 16; e++) skin.elements[e] += term.elements[e];
      total += w;
    }
    if (total === 0) skin.identity();
    else skin.premultiply(mesh.bindMatrixInverse).multiply(mesh.bindMatrix);
    v.fromBufferAttribute(pos, i).applyMatrix4(skin);
    pos.setXYZ(i, v.x, v.y, v.z);
    normalMatrix.setFromMatrix4(skin);
    if (nrm) {
      v.fromBufferAttribute(nrm, i).applyMatrix3(normalMatrix).normalize();
      nrm.setXYZ(i, v.x, v.y, v.z);
    }
    for (const target of morphPos) {
      v.fromBufferAttribute(target, i);
      if (relative) v.applyMatrix3(normalMatrix);
      else v.applyMatrix4(skin);
      target.setXYZ(i, v.x, v.y, v.z);
    }
    for (const target of morphNrm) {
      v.fromBufferAttribute(target, i).applyMatrix3(normalMatrix);
      target.setXYZ(i, v.x, v.y, v.z);
    }
  }
  geo.deleteAttribute('skinIndex');
  geo.deleteAttribute('skinWeight');
  geo.computeBoundingBox();
  geo.computeBoundingSphere();
  return geo;
}

function isPreservableRig(scene: Object3D): { body: Bone; head: Bone } | null {
  const bones = nodesOf(scene).filter((n): n is Bone => (n as Bone).isBone === true);
  const body = bones.find((b) => b.name === BODY);
  const head = bones.find((b) => b.name === HEAD && b.parent === body);
  if (!body || !head) return null;
  const skinned = skinnedMeshesOf(scene);
  if (skinned.length === 0) return null;
  for (const mesh of skinned) {
    const list = mesh.skeleton?.bones ?? [];
    if (list.length < 2 || !list.includes(body) || !list.includes(head)) return null;
    if (!list.every((b) => b === body || isAncestor(body, b))) return null;
  }
  return { body, head };
}

/**
 * Orients, normalises to one metre and rigs a GLB with a two-bone Body/Head skeleton (or keeps
 * the source's own Body/Head rig) and places the eye and mouth markers.
 */
export async function prepareRig(bytes: ArrayBuffer, options: Partial<RigOptions>, showWeightColours: boolean): Promise<PreparedRig> {
  let gltf;
  try {
    gltf = await parseGltf(bytes);
  } catch (err) {
    // A compressed file says so; anything else the loader refuses is a file we cannot prepare.
    if (err instanceof CharacterError) throw err;
    throw new CharacterError(t('Could not prepare this GLB.'));
  }
  const scene = gltf.scene;
  try {
    return buildRig(scene, gltf.animations, mergeRigOptions(options), showWeightColours);
  } catch (err) {
    disposeModel(scene);
    if (err instanceof CharacterError) throw err;
    throw new CharacterError(t('Could not prepare this GLB.'));
  }
}

function buildRig(scene: Group, clips: AnimationClip[], opt: RigOptions, colours: boolean): PreparedRig {
  const sourceMarkers = findSourceMarkers(scene);
  removeCamerasAndLights(scene);
  const meshes = meshesOf(scene);
  if (meshes.length === 0) throw new CharacterError(t('This GLB contains no usable mesh.'));
  let vertexCount = 0;
  let triangleCount = 0;
  for (const m of meshes) {
    const n = m.geometry.getAttribute('position')?.count ?? 0;
    vertexCount += n;
    triangleCount += Math.floor((m.geometry.index ? m.geometry.index.count : n) / 3);
  }
  const hadSkeleton = meshes.some((m) => (m as SkinnedMesh).isSkinnedMesh);

  const orientation = new Group();
  orientation.name = IMPORT_ORIENTATION;
  orientation.userData = { wobbletFacingConfirmed: true };
  const deg = (v: number) => ((Number.isFinite(v) ? v : 0) * Math.PI) / 180;
  orientation.rotation.set(deg(opt.rotation.x), deg(opt.rotation.y), deg(opt.rotation.z), 'XYZ');
  orientation.add(scene);
  const sourceBox = preciseBox(orientation);
  if (!boxIsUsable(sourceBox)) throw new CharacterError(t('The model has no measurable height.'));
  const height = sourceBox.max.y - sourceBox.min.y;
  const centre = sourceBox.getCenter(new Vector3());

  const root = new Group();
  root.name = AUTO_RIG;
  const oneMetre = new Group();
  oneMetre.name = ONE_METRE;
  const k = 1 / height;
  oneMetre.scale.setScalar(k);
  oneMetre.position.set(-centre.x * k, -sourceBox.min.y * k, -centre.z * k);
  oneMetre.add(orientation);
  root.add(oneMetre);
  oneMetre.updateMatrix();
  root.userData.wobbletAccessorySourceAlignment = oneMetre.matrix.toArray();
  const modelBox = preciseBox(root);
  const y0 = modelBox.min.y;
  const S = Math.max(0.000001, modelBox.max.y - modelBox.min.y);
  const yAt = (f: number) => y0 + clamp01(f) * S;

  // The head-like node whose world scale the face pieces are sized against.
  const headLike = nodesOf(scene).filter((n) => n.name && isHeadLikeName(n.name));
  const faceNode =
    headLike.find((n) => n.name.toLowerCase() === 'head') ??
    headLike.find((n) => /head/i.test(n.name)) ??
    headLike[0] ??
    scene;
  const faceScale = faceNode.getWorldScale(new Vector3());
  root.userData.wobbletSourceFaceScale = faceScale.toArray();

  const analysis: RigAnalysis = {
    originalHeight: height,
    meshCount: meshes.length,
    vertexCount,
    triangleCount,
    hadSkeleton,
    animationCount: clips.length,
  };
  const finish = (body: Bone, head: Bone, skeleton: Skeleton | null, animations: AnimationClip[], placement: FacePlacement, markers: Record<MarkerPiece, Object3D>): PreparedRig => {
    root.userData.wobbletSetupPosition = [opt.position.x, opt.position.y, opt.position.z];
    root.position.set(opt.position.x, opt.position.y, opt.position.z);
    root.updateMatrixWorld(true);
    return {
      root,
      skeleton,
      bodyBone: body,
      headBone: head,
      markers,
      placement,
      animations,
      analysis,
      dispose: () => disposeModel(root),
    };
  };

  const kept = isPreservableRig(scene);
  if (kept) {
    root.userData.wobbletPreserveSourceRig = true;
    root.userData.wobbletSourceFaceScale = [1, 1, 1];
    const headY = kept.head.getWorldPosition(new Vector3()).y;
    const placement = estimateFacePlacement(root, modelBox, kept.head, headY, sourceMarkers);
    const markers = createFaceMarkers(kept.head, placement, sourceMarkers);
    if (colours) {
      for (const mesh of skinnedMeshesOf(scene)) {
        colourByHeadWeight(mesh, mesh.skeleton.bones.indexOf(kept.head));
        useWeightColourMaterial(mesh);
      }
    }
    analysis.preservedRig = true;
    return finish(kept.body, kept.head, skinnedMeshesOf(scene)[0]?.skeleton ?? null, clips, placement, markers);
  }

  let limit: number | undefined;
  if (sourceMarkers.eyeL && sourceMarkers.eyeR && sourceMarkers.mouth) {
    const lowest = Math.min(...MARKERS.map((m) => sourceMarkers[m.piece]!.getWorldPosition(new Vector3()).y));
    limit = clamp((lowest - y0) / S - 0.09 - 0.37 * clamp01(opt.blendWidth), 0, 1);
  }
  // The rig's own names must stay unique in the file: a source mesh called "Head" or "Body" would
  // otherwise take the name on reload and push the bone aside.
  const reserved = new Set([AUTO_RIG, ONE_METRE, IMPORT_ORIENTATION, BODY, HEAD, ...MARKERS.map((m) => m.name)].map((n) => n.toLowerCase()));
  const markerNodes = new Set(Object.values(sourceMarkers));
  walk(scene, (n) => {
    if (n.name && reserved.has(n.name.toLowerCase()) && !markerNodes.has(n)) n.name = `Source_${n.name}`;
  });
  const J = Math.min(clamp01(opt.headJoint), limit ?? 1);
  const P = Math.min(clamp01(opt.bodyPivot), J);
  const body = new Bone();
  body.name = BODY;
  body.position.set(0, yAt(P), 0);
  const head = new Bone();
  head.name = HEAD;
  head.position.set(0, yAt(J) - yAt(P), 0);
  body.add(head);
  root.add(body);
  root.updateMatrixWorld(true);

  const placement = estimateFacePlacement(root, modelBox, head, yAt(J), sourceMarkers);
  const markers = createFaceMarkers(head, placement, sourceMarkers);

  const oldRootBones = new Set<Bone>();
  for (const mesh of skinnedMeshesOf(scene)) {
    for (const b of mesh.skeleton?.bones ?? []) {
      if (!(b.parent as Bone | null)?.isBone) oldRootBones.add(b);
    }
  }
  walk(scene, (n) => {
    if ((n as Bone).isBone && !(n.parent as Bone | null)?.isBone) oldRootBones.add(n as Bone);
  });

  const skinned: SkinnedMesh[] = [];
  let unnamed = 0;
  const colour = new Color();
  const v = new Vector3();
  for (const src of meshes) {
    src.updateWorldMatrix(true, false);
    const geometry = (src as SkinnedMesh).isSkinnedMesh ? bakeSkinnedGeometry(src as SkinnedMesh) : src.geometry.clone();
    const count = geometry.getAttribute('position').count;
    const skinIndex = new Uint16Array(count * 4);
    const skinWeight = new Float32Array(count * 4);
    const colours = colours_(count);
    const positions = geometry.getAttribute('position');
    const e = src.matrixWorld.elements;
    for (let i = 0; i < count; i++) {
      const y = e[1] * positions.getX(i) + e[5] * positions.getY(i) + e[9] * positions.getZ(i) + e[13];
      const t = clamp((y - y0) / S, 0, 1);
      const h = headBlend(t, J, clamp01(opt.blendWidth));
      skinIndex[i * 4 + 1] = 1;
      skinWeight[i * 4] = 1 - h;
      skinWeight[i * 4 + 1] = h;
      if (colours) weightColour(h, colour).toArray(colours, i * 3);
    }
    geometry.setAttribute('skinIndex', new Uint16BufferAttribute(skinIndex, 4));
    geometry.setAttribute('skinWeight', new Float32BufferAttribute(skinWeight, 4));
    if (colours) geometry.setAttribute('color', new BufferAttribute(colours, 3));
    const mesh = new SkinnedMesh(geometry, colours ? undefined : src.material);
    if (colours) useWeightColourMaterial(mesh);
    mesh.name = isUnnamed(src) ? `CharacterMesh_${++unnamed}` : src.name;
    mesh.position.copy(src.position);
    mesh.quaternion.copy(src.quaternion);
    mesh.scale.copy(src.scale);
    mesh.visible = src.visible;
    mesh.castShadow = src.castShadow;
    mesh.receiveShadow = src.receiveShadow;
    mesh.renderOrder = src.renderOrder;
    mesh.frustumCulled = src.frustumCulled;
    mesh.userData = structuredCloneSafe(src.userData);
    if (src.morphTargetDictionary) mesh.morphTargetDictionary = { ...src.morphTargetDictionary };
    if (src.morphTargetInfluences) mesh.morphTargetInfluences = [...src.morphTargetInfluences];
    const parent = src.parent!;
    const at = parent.children.indexOf(src);
    parent.children[at] = mesh;
    mesh.parent = parent;
    src.parent = null;
    for (const child of [...src.children]) mesh.add(child);
    skinned.push(mesh);
    if (colours) src.geometry.dispose();
  }
  function colours_(count: number): Float32Array | null {
    return colours ? new Float32Array(count * 3) : null;
  }

  root.updateMatrixWorld(true);
  // Old bones go; anything that is not a bone but hangs under them (the source's eye markers,
  // props, meshes) is kept in place under the bones' parent.
  for (const bone of oldRootBones) {
    const keep: Object3D[] = [];
    walk(bone, (n) => {
      if (!(n as Bone).isBone && (n.parent as Bone | null)?.isBone) keep.push(n);
    });
    const parent = bone.parent ?? scene;
    for (const n of keep) parent.attach(n);
    bone.removeFromParent();
  }
  root.updateMatrixWorld(true);
  const skeleton = new Skeleton([body, head]);
  skeleton.calculateInverses();
  for (const mesh of skinned) {
    mesh.updateWorldMatrix(true, false);
    mesh.bind(skeleton, mesh.matrixWorld);
  }

  repairFaceWeights(root);
  if (colours) for (const mesh of skinned) colourByHeadWeight(mesh, 1);

  const animations = clips.filter((c) => c.tracks.length > 0 && c.tracks.every((t) => t.name.endsWith('.morphTargetInfluences')));
  if (limit !== undefined) analysis.headJointLimit = limit;
  return finish(body, head, skeleton, animations, placement, markers);
}

/** The loader calls a mesh without a name of its own "mesh_{index}". */
function isUnnamed(mesh: Mesh): boolean {
  return !mesh.name || (/^mesh_\d+(_\d+)?$/.test(mesh.name) && typeof mesh.userData?.name !== 'string');
}

function structuredCloneSafe<T>(value: T): T {
  try {
    return structuredClone(value);
  } catch {
    return { ...(value as object) } as T;
  }
}

/** Exports a prepared rig as a GLB file. */
export async function exportRig(root: Object3D, animations: AnimationClip[]): Promise<Blob> {
  const bytes = await exportGlb(root, animations);
  return new Blob([bytes], { type: GLB_TYPE });
}

/** "My Hero (2).glb" → "My-Hero-2--Wobblet.glb"; nothing usable left → "Character-Wobblet.glb". */
export function preparedFileName(sourceName: string): string {
  const base = sourceName.replace(/\.glb$/i, '').replace(/[^A-Za-z0-9_-]+/g, '-');
  return `${base || 'Character'}-Wobblet.glb`;
}

export type { Material };
