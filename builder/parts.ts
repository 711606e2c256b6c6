// Builder parts: glTF files from the built-in container, each parsed once for the page (a failed
// load is forgotten so that it can be retried), handed out as independent instances, with their
// sockets looked up under the instance's shape weights.
import { type Material, type Mesh, type Object3D, Quaternion, Vector3 } from 'three';
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js';
import { t } from '../app/i18n';
import { fetchBuiltIn } from '../library/builtin';

export interface PartSocket {
  position: [number, number, number];
  rotation: [number, number, number, number];
  deltas?: Record<string, [number, number, number]>;
}

export interface BuilderPart {
  /** The node the instances copy. */
  template: Object3D;
  sockets: Record<string, PartSocket>;
  /** A copy of the template's whole user data (wbEarSocket, wbChain, wbMouthForward, …). */
  extras: Record<string, unknown>;
}

export type ShapeWeights = Readonly<Record<string, number>>;

const isVector = (v: unknown, n: number): v is number[] => Array.isArray(v) && v.length === n && v.every((x) => typeof x === 'number' && Number.isFinite(x));

/** The sockets of a part's user data that are well formed; others are left out. */
export function readSockets(data: unknown): Record<string, PartSocket> {
  const out: Record<string, PartSocket> = {};
  if (typeof data !== 'object' || data === null) return out;
  for (const [name, raw] of Object.entries(data as Record<string, unknown>)) {
    const socket = raw as Partial<PartSocket> | null;
    if (!socket || !isVector(socket.position, 3)) continue;
    const deltas: Record<string, [number, number, number]> = {};
    if (typeof socket.deltas === 'object' && socket.deltas !== null) {
      for (const [key, delta] of Object.entries(socket.deltas)) if (isVector(delta, 3)) deltas[key] = delta as [number, number, number];
    }
    out[name] = {
      position: socket.position as [number, number, number],
      rotation: isVector(socket.rotation, 4) ? (socket.rotation as [number, number, number, number]) : [0, 0, 0, 1],
      deltas,
    };
  }
  return out;
}

/** Makes the part record from a parsed file's scene. */
export function partFromScene(scene: Object3D, file: string): BuilderPart {
  const top = scene.children;
  const template = top.find((n) => n.userData && ('wbSockets' in n.userData || 'wbPart' in n.userData)) ?? top[0];
  if (!template) throw new Error(t(`Builder part ${file} is empty.`));
  return { template, sockets: readSockets(template.userData?.wbSockets), extras: structuredClone(template.userData ?? {}) };
}

export type PartBytes = (path: string) => Promise<ArrayBuffer>;

const builtInBytes: PartBytes = async (path) => (await fetchBuiltIn(path, 'model/gltf-binary')).arrayBuffer();

export class PartLibrary {
  private readonly parts = new Map<string, Promise<BuilderPart>>();

  constructor(private readonly bytes: PartBytes = builtInBytes) {}

  load(path: string): Promise<BuilderPart> {
    let part = this.parts.get(path);
    if (!part) {
      part = (async () => {
        const gltf = await new GLTFLoader().parseAsync(await this.bytes(path), '');
        return partFromScene(gltf.scene, path);
      })();
      this.parts.set(path, part);
      part.catch(() => this.parts.delete(path));
    }
    return part;
  }
}

let shared: PartLibrary | null = null;
export const partLibrary = (): PartLibrary => (shared ??= new PartLibrary());

/**
 * An instance of a part: a deep copy with its own materials (colouring it never touches the
 * cache), every shape weight 0, placement reset.
 */
export function instantiate(part: BuilderPart, name: string): Object3D {
  const node = part.template.clone(true);
  node.name = name;
  node.position.set(0, 0, 0);
  node.quaternion.identity();
  node.scale.set(1, 1, 1);
  node.traverse((o) => {
    const mesh = o as Mesh;
    if (!mesh.isMesh) return;
    mesh.material = Array.isArray(mesh.material) ? mesh.material.map((m: Material) => m.clone()) : mesh.material.clone();
    mesh.morphTargetInfluences?.fill(0);
  });
  return node;
}

/** Sets the named shape weights on every mesh of an instance; a missing key is not applied. */
export function applyShapeWeights(node: Object3D, weights: ShapeWeights): void {
  node.traverse((o) => {
    const mesh = o as Mesh;
    if (!mesh.isMesh || !mesh.morphTargetDictionary || !mesh.morphTargetInfluences) return;
    for (const [key, weight] of Object.entries(weights)) {
      const index = mesh.morphTargetDictionary[key];
      if (index !== undefined) mesh.morphTargetInfluences[index] = weight;
    }
  });
}

export interface SocketPlace {
  position: Vector3;
  rotation: Quaternion;
}

/** A socket of `part` on its instance `node` under `weights`, in world space; null when missing. */
export function lookupSocket(part: BuilderPart, node: Object3D, name: string, weights: ShapeWeights): SocketPlace | null {
  const socket = part.sockets[name];
  if (!socket) return null;
  const position = new Vector3(...socket.position);
  for (const [key, delta] of Object.entries(socket.deltas ?? {})) {
    const w = weights[key] ?? 0;
    if (w !== 0) position.addScaledVector(new Vector3(...delta), w);
  }
  node.updateWorldMatrix(true, false);
  position.applyMatrix4(node.matrixWorld);
  const rotation = node.getWorldQuaternion(new Quaternion()).multiply(new Quaternion(...socket.rotation));
  return { position, rotation };
}
