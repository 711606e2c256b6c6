import { t } from '../app/i18n';
import { type AnimationClip, Box3, Matrix4, type Object3D, Vector3 } from 'three';
import { fetchBuiltIn } from '../library/builtin';
import { hasContainerMagic, openContainer } from '../library/container';
import { CharacterError, describeLoadFailure, GLB_TYPE, type GLTF, parseGltf } from './gltfIo';
import { AUTO_RIG, boxIsUsable, disposeModel, finiteNumbers, nodesOf, ONE_METRE, preciseBox, removeCamerasAndLights } from './names';
import { repairFaceWeights } from './rig';

/** Every character stands this many stage units tall. */
export const CHARACTER_HEIGHT = 2.25;
const HEIGHT_TOLERANCE = CHARACTER_HEIGHT * 0.00001;

export type ModelLoadMode = 'standard' | 'externalRig';

export interface NormalisedModel {
  root: Object3D;
  animations: AnimationClip[];
  /** Maps accessory fits made against the source file onto the loaded character. */
  accessorySourceAlignment: Matrix4;
  /** The model carries eye and mouth markers that the face insets can snap to. */
  hasFaceMarkers: boolean;
  /** Stored dialog placement in metres, for external rigs only. */
  setupPosition: Vector3 | null;
  externalRig: boolean;
  turnedToFace: boolean;
  repairedVertices: number;
}

/**
 * Reads a file given as a Blob or as a built-in path; sealed containers (built-in models, saved
 * character files) are opened on the way.
 */
export async function readModelBytes(file: Blob | string): Promise<ArrayBuffer> {
  const blob = typeof file === 'string' ? await fetchBuiltIn(file, GLB_TYPE) : file;
  const bytes = await blob.arrayBuffer();
  if (hasContainerMagic(new Uint8Array(bytes))) {
    try {
      const open = await openContainer(bytes);
      return open.buffer.slice(open.byteOffset, open.byteOffset + open.byteLength);
    } catch (err) {
      throw new CharacterError(err instanceof Error ? err.message : t('Could not open this character file.'));
    }
  }
  return bytes;
}

/** Loads glTF bytes with the stock loader, turning loader failures into clear messages. */
export async function loadGltf(bytes: ArrayBuffer): Promise<GLTF> {
  try {
    return await parseGltf(bytes);
  } catch (err) {
    if (err instanceof CharacterError) throw err;
    throw new CharacterError(describeLoadFailure(err));
  }
}

/**
 * Turns a model whose eyes and mouth sit behind its middle by half a turn about its own Y axis,
 * unless the file says its facing was confirmed. Returns whether it turned.
 */
export function autoFaceForward(root: Object3D): boolean {
  const nodes = nodesOf(root);
  if (nodes.some((n) => n.userData?.wobbletFacingConfirmed === true)) return false;
  const box = preciseBox(root);
  if (box.isEmpty()) return false;
  const keys = new Set(['eyel', 'eyer', 'eye.l', 'eye.r', 'mouth']);
  const points = nodes.filter((n) => keys.has(n.name.trim().toLowerCase()) || keys.has(String(n.userData?.name ?? '').trim().toLowerCase()));
  if (points.length < 2) return false;
  const z = points.reduce((s, n) => s + n.getWorldPosition(new Vector3()).z, 0) / points.length;
  const centreZ = (box.min.z + box.max.z) / 2;
  const depth = Math.max(0.000001, box.max.z - box.min.z);
  if (z < centreZ - 0.04 * depth) {
    root.rotateY(Math.PI);
    root.updateMatrixWorld(true);
    return true;
  }
  return false;
}

/**
 * Steps 2 to 8 and 10 of putting a model on the stage: cameras and lights out, face weights
 * repaired, turned to face the camera, normalised to 2.25 units and centred on the origin.
 * The root must be free-standing (no parent). Throws a CharacterError; the caller releases.
 */
export function normaliseModel(root: Object3D, animations: AnimationClip[], mode: ModelLoadMode): NormalisedModel {
  removeCamerasAndLights(root);
  root.updateMatrixWorld(true);
  const repairedVertices = repairFaceWeights(root);
  const turnedToFace = autoFaceForward(root);
  root.updateMatrix();
  const m0 = root.matrix.clone();

  const box = preciseBox(root);
  if (!boxIsUsable(box)) throw new CharacterError(t('The model has no usable character geometry'));
  const height = box.max.y - box.min.y;
  root.scale.multiplyScalar(CHARACTER_HEIGHT / height);

  const rigNode = nodesOf(root).find((n) => n.name === AUTO_RIG);
  const externalRig = mode === 'externalRig' || rigNode !== undefined;
  let centre: Vector3;
  if (externalRig) {
    const again = preciseBox(root);
    const h2 = again.max.y - again.min.y;
    if (again.isEmpty() || !Number.isFinite(h2) || h2 < 0.000001) {
      throw new CharacterError(t('External GLB has no usable character height'));
    }
    root.scale.multiplyScalar(CHARACTER_HEIGHT / h2);
    const final = preciseBox(root);
    const h3 = final.max.y - final.min.y;
    if (!(Math.abs(h3 - CHARACTER_HEIGHT) <= HEIGHT_TOLERANCE)) {
      throw new CharacterError(t('External GLB could not be normalized to the fixed character height'));
    }
    centre = final.getCenter(new Vector3());
  } else {
    centre = preciseBox(root).getCenter(new Vector3());
  }
  root.position.sub(centre);
  root.updateMatrix();
  root.updateMatrixWorld(true);

  let fileAlignment = new Matrix4();
  if (rigNode) {
    const stored = finiteNumbers(rigNode.userData?.wobbletAccessorySourceAlignment, 16);
    const oneMetre = rigNode.children.find((c) => c.name === ONE_METRE);
    if (stored) fileAlignment = new Matrix4().fromArray(stored);
    else if (oneMetre) {
      oneMetre.updateMatrix();
      fileAlignment = oneMetre.matrix.clone();
    }
  }
  const accessorySourceAlignment = root.matrix.clone().multiply(m0.clone().invert()).multiply(fileAlignment);

  const hasFaceMarkers =
    mode === 'externalRig' || rigNode !== undefined || nodesOf(root).some((n) => typeof n.userData?.wobbletFaceMarker === 'string');

  let setupPosition: Vector3 | null = null;
  if (externalRig) {
    const holder = rigNode ?? root;
    const p = finiteNumbers(holder.userData?.wobbletSetupPosition, 3);
    if (p) setupPosition = new Vector3(p[0], p[1], p[2]);
  }
  return { root, animations, accessorySourceAlignment, hasFaceMarkers, setupPosition, externalRig, turnedToFace, repairedVertices };
}

/** Loads and normalises a model file without touching any stage; the caller owns the result. */
export async function loadNormalisedModel(file: Blob | string, mode: ModelLoadMode, isClosed: () => boolean = () => false): Promise<NormalisedModel> {
  const bytes = await readModelBytes(file);
  const gltf = await loadGltf(bytes);
  const root = gltf.scene;
  if (isClosed()) {
    disposeModel(root);
    throw new CharacterError(t('Scene closed while character was loading'));
  }
  try {
    return normaliseModel(root, gltf.animations, mode);
  } catch (err) {
    disposeModel(root);
    throw err;
  }
}

export { Box3 };
