// Baking an assembled character into one glTF binary file: every mesh with its shape weights
// applied, in model space, under one group; the ears' twitch as a relative shape key and a
// 6-second animation; a two-bone skeleton (plus antenna chains) with skin weights; the face
// markers with their inset widths.
import {
  AnimationClip,
  Bone,
  BufferAttribute,
  type BufferGeometry,
  Float32BufferAttribute,
  Group,
  type Material,
  Matrix4,
  Mesh,
  NumberKeyframeTrack,
  type Object3D,
  Scene,
  Skeleton,
  SkinnedMesh,
  Uint16BufferAttribute,
  Vector3,
  Box3,
} from 'three';
import { t } from '../app/i18n';
import { GLTFExporter } from 'three/examples/jsm/exporters/GLTFExporter.js';
import { type AssembledCharacter, type AssemblyServices, assembleCharacter, facePieceSizes, twitchKeys, twitchRotation } from './assembly';
import { type BuilderDesign, outputFileName } from './design';

export const TWITCH_KEY = 'wbTwitch';
export const TWITCH_CLIP = 'Ear twitch';
export const SPRING = { strength: 0.3, stiffness: 0.7, damping: 0.7 } as const;

export interface BakedCharacter {
  scene: Scene;
  root: Group;
  animations: AnimationClip[];
  headJoint: number;
}

export interface BuildOutput {
  file: File;
  headJoint: number;
  eyeStyle: string;
  mouthStyle: string;
}

/** The part (top-level child of the assembled root) a node belongs to. */
function partOf(node: Object3D, root: Object3D): Object3D | null {
  let n: Object3D | null = node;
  while (n && n.parent !== root) n = n.parent;
  return n;
}

/** A mesh's geometry with its shape weights applied, shape keys dropped, in model space. */
function bakedGeometry(mesh: Mesh): BufferGeometry {
  const geometry = mesh.geometry.clone();
  const influences = mesh.morphTargetInfluences ?? [];
  const relative = mesh.geometry.morphTargetsRelative;
  for (const attribute of ['position', 'normal'] as const) {
    const base = geometry.getAttribute(attribute);
    const targets = mesh.geometry.morphAttributes[attribute];
    if (!base || !targets) continue;
    const out = new Float32Array(base.count * 3);
    for (let i = 0; i < base.count; i += 1) {
      let x = base.getX(i);
      let y = base.getY(i);
      let z = base.getZ(i);
      const bx = x;
      const by = y;
      const bz = z;
      targets.forEach((target, k) => {
        const w = influences[k] ?? 0;
        if (!w) return;
        x += w * (relative ? target.getX(i) : target.getX(i) - bx);
        y += w * (relative ? target.getY(i) : target.getY(i) - by);
        z += w * (relative ? target.getZ(i) : target.getZ(i) - bz);
      });
      if (attribute === 'normal') {
        const len = Math.hypot(x, y, z) || 1;
        x /= len;
        y /= len;
        z /= len;
      }
      out.set([x, y, z], i * 3);
    }
    geometry.setAttribute(attribute, new Float32BufferAttribute(out, 3));
  }
  geometry.morphAttributes = {};
  geometry.morphTargetsRelative = false;
  mesh.updateWorldMatrix(true, false);
  geometry.applyMatrix4(mesh.matrixWorld);
  if (mesh.matrixWorld.determinant() < 0) flipWinding(geometry);
  return geometry;
}

function flipWinding(geometry: BufferGeometry): void {
  const index = geometry.getIndex();
  if (index) {
    for (let i = 0; i + 2 < index.count; i += 3) {
      const b = index.getX(i + 1);
      index.setX(i + 1, index.getX(i + 2));
      index.setX(i + 2, b);
    }
    index.needsUpdate = true;
    return;
  }
  for (const attribute of Object.values(geometry.attributes)) {
    const a = attribute as BufferAttribute;
    const size = a.itemSize;
    for (let i = 0; i + 2 < a.count; i += 3) {
      for (let c = 0; c < size; c += 1) {
        const v = a.getComponent(i + 1, c);
        a.setComponent(i + 1, c, a.getComponent(i + 2, c));
        a.setComponent(i + 2, c, v);
      }
    }
    a.needsUpdate = true;
  }
}

const copyMaterial = (m: Material | Material[]) => (Array.isArray(m) ? m.map((x) => x.clone()) : m.clone());

interface BakedMesh {
  mesh: Mesh;
  source: Mesh;
  part: string;
}

/** Bakes an assembled character into a fresh scene (no skeleton, no file yet). */
export function bakeCharacter(built: AssembledCharacter, design: BuilderDesign): BakedCharacter {
  built.root.updateMatrixWorld(true);
  const scene = new Scene();
  const root = new Group();
  root.name = 'BuiltCharacter';
  scene.add(root);

  // Meshes, named part_mesh, unique.
  const baked: BakedMesh[] = [];
  const used = new Set<string>();
  built.root.traverse((o) => {
    const source = o as Mesh;
    if (!source.isMesh) return;
    const part = partOf(source, built.root)?.name || 'Part';
    let name = source.name ? `${part}_${source.name}` : part;
    for (let n = 2; used.has(name); n += 1) name = `${part}_${source.name || 'Mesh'}_${n}`;
    used.add(name);
    const mesh = new Mesh(bakedGeometry(source), copyMaterial(source.material));
    mesh.name = name;
    baked.push({ mesh, source, part });
  });
  if (baked.length > 0) baked[0].mesh.userData.wobbletBuilder = { version: 1, design: structuredClone(design) };

  // The ears' twitch: each ear posed at amount 1, the difference kept as a relative shape key.
  const animations: AnimationClip[] = [];
  if (design.earTwitch && built.ears.length > 0) {
    const tracks: NumberKeyframeTrack[] = [];
    for (const ear of built.ears) {
      ear.node.quaternion.copy(ear.restRotation).multiply(twitchRotation(ear.sideMounted, 1));
      ear.node.updateMatrixWorld(true);
      const keys = twitchKeys(ear.side);
      for (const entry of baked) {
        if (partOf(entry.source, built.root) !== ear.node) continue;
        const posed = bakedGeometry(entry.source);
        const geometry = entry.mesh.geometry;
        const deltas: Record<string, BufferAttribute> = {};
        for (const attribute of ['position', 'normal'] as const) {
          const rest = geometry.getAttribute(attribute);
          const moved = posed.getAttribute(attribute);
          if (!rest || !moved) continue;
          const d = new Float32Array(rest.count * 3);
          for (let i = 0; i < rest.count; i += 1) {
            d[i * 3] = moved.getX(i) - rest.getX(i);
            d[i * 3 + 1] = moved.getY(i) - rest.getY(i);
            d[i * 3 + 2] = moved.getZ(i) - rest.getZ(i);
          }
          deltas[attribute] = new Float32BufferAttribute(d, 3);
        }
        for (const [attribute, delta] of Object.entries(deltas)) (geometry.morphAttributes as Record<string, BufferAttribute[]>)[attribute] = [delta];
        geometry.morphTargetsRelative = true;
        entry.mesh.updateMorphTargets();
        entry.mesh.morphTargetDictionary = { [TWITCH_KEY]: 0 };
        entry.mesh.morphTargetInfluences = [0];
        tracks.push(new NumberKeyframeTrack(`${entry.mesh.name}.morphTargetInfluences[${TWITCH_KEY}]`, keys.map(([t]) => t), keys.map(([, a]) => a)));
        posed.dispose();
      }
      ear.node.quaternion.copy(ear.restRotation);
      ear.node.updateMatrixWorld(true);
    }
    if (tracks.length > 0) animations.push(new AnimationClip(TWITCH_CLIP, 6, tracks));
  }

  // Skeleton and skin weights (a one-shape body has none).
  const box = new Box3();
  for (const { mesh } of baked) {
    mesh.geometry.computeBoundingBox();
    box.union(mesh.geometry.boundingBox!);
  }
  const bottom = box.isEmpty() ? 0 : box.min.y;
  const height = box.isEmpty() ? 1 : Math.max(1e-6, box.max.y - box.min.y);
  const pivot = built.joint;
  if (built.body === 'oneshape') {
    for (const { mesh } of baked) root.add(mesh);
  } else {
    const bodyBone = new Bone();
    bodyBone.name = 'Body';
    bodyBone.position.set(0, bottom, pivot.z);
    const headBone = new Bone();
    headBone.name = 'Head';
    headBone.position.set(0, pivot.y - bottom, 0);
    bodyBone.add(headBone);
    const bones: Bone[] = [bodyBone, headBone];
    const chains = new Map<Object3D, { points: Vector3[]; bones: number[] }>();
    for (const ear of built.ears) {
      if (!ear.chain) continue;
      ear.node.updateMatrixWorld(true);
      const points = ear.chain.map((p) => new Vector3(...p).applyMatrix4(ear.node.matrixWorld));
      const indices: number[] = [];
      let parent: Bone = headBone;
      let previous = new Vector3(0, pivot.y, pivot.z);
      points.forEach((point, i) => {
        const bone = new Bone();
        bone.name = `Antenna${ear.side === 'left' ? 'L' : 'R'}_${i + 1}`;
        bone.position.copy(point).sub(previous);
        if (i === 0) bone.userData.wobbletSpring = { ...SPRING };
        parent.add(bone);
        indices.push(bones.length);
        bones.push(bone);
        parent = bone;
        previous = point;
      });
      chains.set(ear.node, { points, bones: indices });
    }
    root.add(bodyBone);
    root.updateMatrixWorld(true);
    const skeleton = new Skeleton(bones);
    const headFollows = built.body === 'ball';
    for (let e = 0; e < baked.length; e += 1) {
      const entry = baked[e];
      const partNode = partOf(entry.source, built.root);
      const chain = partNode ? chains.get(partNode) : undefined;
      const geometry = entry.mesh.geometry;
      const position = geometry.getAttribute('position');
      const indices = new Uint16Array(position.count * 4);
      const weights = new Float32Array(position.count * 4);
      const onHead = headFollows || /^(Head|Ear|Nose)/.test(entry.part);
      const v = new Vector3();
      for (let i = 0; i < position.count; i += 1) {
        if (chain) {
          v.fromBufferAttribute(position, i);
          const [a, b, f] = nearestSegment(chain.points, v);
          indices[i * 4] = chain.bones[a];
          indices[i * 4 + 1] = chain.bones[b];
          weights[i * 4] = 1 - f;
          weights[i * 4 + 1] = f;
          if (a === b) weights.set([1, 0], i * 4);
        } else {
          indices[i * 4] = onHead ? 1 : 0;
          weights[i * 4] = 1;
        }
      }
      geometry.setAttribute('skinIndex', new Uint16BufferAttribute(indices, 4));
      geometry.setAttribute('skinWeight', new Float32BufferAttribute(weights, 4));
      const skinned = new SkinnedMesh(geometry, entry.mesh.material);
      skinned.name = entry.mesh.name;
      skinned.userData = entry.mesh.userData;
      if (entry.mesh.morphTargetDictionary) {
        skinned.morphTargetDictionary = entry.mesh.morphTargetDictionary;
        skinned.morphTargetInfluences = entry.mesh.morphTargetInfluences;
      }
      root.add(skinned);
      skinned.bind(skeleton, new Matrix4());
      entry.mesh = skinned;
    }
  }

  // Face markers with the insets' widths relative to the model's height.
  const sizes = facePieceSizes(built, design);
  for (const [name, node, width] of [
    ['EyeL', built.markers.eyeL, sizes.eyeWidth],
    ['EyeR', built.markers.eyeR, sizes.eyeWidth],
    ['Mouth', built.markers.mouth, sizes.mouthWidth],
  ] as const) {
    const marker = new Group();
    marker.name = name;
    marker.position.copy(node.getWorldPosition(new Vector3()));
    marker.userData.wobbletInsetWidth = width / height;
    root.add(marker);
  }
  return { scene, root, animations, headJoint: built.headJoint };
}

/** The chain segment nearest a point: the two point indices and the fraction along it. */
function nearestSegment(points: readonly Vector3[], v: Vector3): [number, number, number] {
  if (points.length === 1) return [0, 0, 0];
  let best: [number, number, number] = [0, 1, 0];
  let bestDistance = Infinity;
  const ab = new Vector3();
  const av = new Vector3();
  const closest = new Vector3();
  for (let k = 0; k + 1 < points.length; k += 1) {
    ab.subVectors(points[k + 1], points[k]);
    av.subVectors(v, points[k]);
    const len2 = ab.lengthSq();
    const f = len2 > 0 ? Math.min(1, Math.max(0, av.dot(ab) / len2)) : 0;
    const d = closest.copy(points[k]).addScaledVector(ab, f).distanceToSquared(v);
    if (d < bestDistance) {
      bestDistance = d;
      best = [k, k + 1, f];
    }
  }
  return best;
}

/** Assembles, bakes and exports a design as the character's GLB file. */
export async function buildCharacterFile(design: BuilderDesign, name: string, services?: AssemblyServices): Promise<BuildOutput> {
  const built = await assembleCharacter(design, services);
  const baked = bakeCharacter(built, design);
  let result: unknown;
  try {
    result = await new GLTFExporter().parseAsync(baked.scene, { binary: true, onlyVisible: true, animations: baked.animations });
  } catch {
    result = null;
  }
  if (!(result instanceof ArrayBuffer) || result.byteLength === 0) throw new Error(t('Could not create the character GLB.'));
  return {
    file: new File([result], outputFileName(name), { type: 'model/gltf-binary' }),
    headJoint: baked.headJoint,
    eyeStyle: design.eyeStyle,
    mouthStyle: design.mouthStyle,
  };
}
