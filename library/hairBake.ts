// The static form of a hair model: every visible mesh frozen in its current deformed pose (skin and
// morph targets applied) as a plain mesh, exported as a glTF binary. Also tells whether the model
// is dynamic: whether the hair simulation finds bone chains with joints in it.
import { Group, Matrix4, Mesh, type Object3D, type SkinnedMesh, Vector3 } from 'three';
import { GLTFExporter } from 'three/examples/jsm/exporters/GLTFExporter.js';
import { t } from '../app/i18n';
import { HairSimulation } from '../character/hairSim';
import { loadGltf, readModelBytes } from '../character/load';
import { disposeModel } from '../character/names';

export const STATIC_HAIR_TYPE = 'model/gltf-binary';

export interface BakedHair {
  /** The model has hair bone chains the simulation can move. */
  dynamic: boolean;
  blob: Blob;
}

/** Whether the simulation, built without exclusions and configured as head hair, finds joints. */
export function isDynamicHair(root: Object3D): boolean {
  const sim = new HairSimulation({ model: root, previewParent: new Group() });
  try {
    sim.configureAsHeadHair();
    return sim.boneCount > 0 && sim.jointCount > 0;
  } finally {
    sim.release();
  }
}

function visibleWithAncestors(node: Object3D, root: Object3D): boolean {
  for (let n: Object3D | null = node; n; n = n.parent) {
    if (!n.visible) return false;
    if (n === root) return true;
  }
  return true;
}

/** Plain meshes in the current pose, placed relative to `root`. */
export function frozenCopy(root: Object3D): Group {
  root.updateMatrixWorld(true);
  const toRoot = root.matrixWorld.clone().invert();
  const out = new Group();
  out.name = root.name;
  const meshes: Mesh[] = [];
  root.traverse((n) => {
    if ((n as Mesh).isMesh && visibleWithAncestors(n, root)) meshes.push(n as Mesh);
  });
  const v = new Vector3();
  for (const mesh of meshes) {
    const source = mesh.geometry;
    const pos = source.getAttribute('position');
    if (!pos) continue;
    const skinned = (mesh as SkinnedMesh).isSkinnedMesh === true;
    const morphed = !!source.morphAttributes.position?.length;
    const geometry = source.clone();
    const baked = geometry.getAttribute('position').clone();
    for (let i = 0; i < pos.count; i++) {
      mesh.getVertexPosition(i, v);
      baked.setXYZ(i, v.x, v.y, v.z);
    }
    geometry.setAttribute('position', baked);
    geometry.deleteAttribute('skinIndex');
    geometry.deleteAttribute('skinWeight');
    geometry.morphAttributes = {};
    if (skinned || morphed) geometry.computeVertexNormals();
    geometry.computeBoundingBox();
    geometry.computeBoundingSphere();
    const plain = new Mesh(geometry, mesh.material);
    plain.name = mesh.name;
    new Matrix4().multiplyMatrices(toRoot, mesh.matrixWorld).decompose(plain.position, plain.quaternion, plain.scale);
    out.add(plain);
  }
  return out;
}

/** Exports the frozen copy of a loaded model; fails when it has no mesh or nothing comes out. */
export async function bakeScene(root: Object3D): Promise<Blob> {
  const frozen = frozenCopy(root);
  if (!frozen.children.length) throw new Error(t('This hair GLB has no usable mesh.'));
  let result: unknown;
  try {
    result = await new GLTFExporter().parseAsync(frozen, { binary: true, onlyVisible: true });
  } catch {
    result = null;
  } finally {
    frozen.traverse((n) => (n as Mesh).geometry?.dispose());
  }
  if (!(result instanceof ArrayBuffer) || result.byteLength === 0) throw new Error(t('Could not create the static hair GLB.'));
  return new Blob([result], { type: STATIC_HAIR_TYPE });
}

/** Parses a hair model, decides whether it is dynamic and bakes its static form. */
export async function bakeStaticHair(model: Blob): Promise<BakedHair> {
  const gltf = await loadGltf(await readModelBytes(model));
  const root = gltf.scene;
  try {
    const dynamic = isDynamicHair(root);
    return { dynamic, blob: await bakeScene(root) };
  } finally {
    disposeModel(root);
  }
}
