// Small glTF characters built with three.js for tests and benchmarks.
import {
  AnimationClip,
  Bone,
  BoxGeometry,
  BufferGeometry,
  CylinderGeometry,
  Float32BufferAttribute,
  Group,
  Mesh,
  MeshStandardMaterial,
  NumberKeyframeTrack,
  type Object3D,
  PerspectiveCamera,
  PointLight,
  QuaternionKeyframeTrack,
  Skeleton,
  SkinnedMesh,
  SphereGeometry,
  Uint16BufferAttribute,
} from 'three';
import { mergeGeometries } from 'three/examples/jsm/utils/BufferGeometryUtils.js';
import { exportGlb } from '../gltfIo';

/** Node has Blob but no FileReader; the exporter needs one to pack a GLB. */
export function installNodeShims(): void {
  const g = globalThis as { FileReader?: unknown };
  // jsdom's Blob has no arrayBuffer(); its FileReader does the job.
  if (typeof Blob !== 'undefined' && typeof Blob.prototype.arrayBuffer !== 'function' && g.FileReader) {
    Blob.prototype.arrayBuffer = function (this: Blob) {
      return new Promise<ArrayBuffer>((resolve, reject) => {
        const reader = new FileReader();
        reader.onload = () => resolve(reader.result as ArrayBuffer);
        reader.onerror = () => reject(reader.error);
        reader.readAsArrayBuffer(this);
      });
    };
  }
  if (g.FileReader) return;
  class NodeFileReader {
    result: ArrayBuffer | string | null = null;
    onload: (() => void) | null = null;
    onloadend: (() => void) | null = null;
    readAsArrayBuffer(blob: Blob): void {
      void blob.arrayBuffer().then((b) => this.done(b));
    }
    readAsDataURL(blob: Blob): void {
      void blob.arrayBuffer().then((b) =>
        this.done(`data:${blob.type || 'application/octet-stream'};base64,${Buffer.from(b).toString('base64')}`),
      );
    }
    private done(result: ArrayBuffer | string): void {
      this.result = result;
      this.onload?.();
      this.onloadend?.();
    }
  }
  g.FileReader = NodeFileReader;
}

const material = () => new MeshStandardMaterial({ color: 0xd9a066, roughness: 0.7 });

/** A standing figure: a body column with a head ball on top, bottom at y = 0, `height` tall. */
export function figureGeometry(height = 1, radial = 12, rows = 24): BufferGeometry {
  const bodyH = height * 0.7;
  const body = new CylinderGeometry(height * 0.16, height * 0.2, bodyH, radial, rows).translate(0, bodyH / 2, 0);
  const headR = height * 0.15;
  const head = new SphereGeometry(headR, radial * 2, rows).translate(0, height - headR, 0);
  const merged = mergeGeometries([body.toNonIndexed(), head.toNonIndexed()])!;
  merged.deleteAttribute('uv');
  return merged;
}

function face(root: Object3D, height: number, z: number, names = ['Eye.L', 'Eye.R', 'Mouth']): void {
  const y = [0.88, 0.88, 0.8];
  const x = [-0.05, 0.05, 0];
  names.forEach((name, i) => {
    const g = new Group();
    g.name = name;
    g.position.set(x[i] * height, y[i] * height, z);
    if (z < 0) g.rotation.y = Math.PI;
    root.add(g);
  });
}

/** An unrigged mesh `height` units tall, optionally with eye and mouth nodes on its front. */
export function unriggedModel(opts: { height?: number; named?: boolean; markers?: boolean; extras?: Record<string, unknown> } = {}): Group {
  const height = opts.height ?? 1;
  const scene = new Group();
  scene.name = 'Model';
  const mesh = new Mesh(figureGeometry(height), material());
  if (opts.named !== false) mesh.name = 'Figure';
  scene.add(mesh);
  if (opts.markers) face(scene, height, height * 0.16);
  if (opts.extras) Object.assign(scene.userData, opts.extras);
  return scene;
}

/** The same figure facing away from the camera: its eyes and mouth are on the -Z side. */
export function facingAwayModel(height = 1): Group {
  const scene = unriggedModel({ height });
  face(scene, height, -height * 0.16);
  return scene;
}

function skinFigure(geometry: BufferGeometry, bones: Bone[], weightOf: (y: number) => number[]): SkinnedMesh {
  const pos = geometry.getAttribute('position');
  const idx = new Uint16Array(pos.count * 4);
  const wts = new Float32Array(pos.count * 4);
  for (let i = 0; i < pos.count; i++) {
    const w = weightOf(pos.getY(i));
    w.forEach((value, k) => {
      idx[i * 4 + k] = k;
      wts[i * 4 + k] = value;
    });
  }
  geometry.setAttribute('skinIndex', new Uint16BufferAttribute(idx, 4));
  geometry.setAttribute('skinWeight', new Float32BufferAttribute(wts, 4));
  const mesh = new SkinnedMesh(geometry, material());
  mesh.name = 'SkinnedFigure';
  return mesh;
}

/**
 * A skinned figure with a "Body" bone and a "Head" bone under it (the kept-rig case), or with
 * an extra root bone outside "Body" when `foreignRoot` is set (rigged anew on import).
 */
export function twoBoneFigure(opts: { height?: number; foreignRoot?: boolean; animated?: boolean } = {}): { scene: Group; animations: AnimationClip[] } {
  const height = opts.height ?? 1;
  const scene = new Group();
  scene.name = 'TwoBoneFigure';
  const body = new Bone();
  body.name = 'Body';
  const head = new Bone();
  head.name = 'Head';
  head.position.y = height * 0.7;
  body.add(head);
  const bones = [body, head];
  let top: Bone = body;
  if (opts.foreignRoot) {
    const hips = new Bone();
    hips.name = 'Hips';
    hips.add(body);
    bones.push(hips);
    top = hips;
  }
  const geometry = figureGeometry(height);
  const mesh = skinFigure(geometry, bones, (y) => {
    const h = Math.min(1, Math.max(0, (y - 0.66 * height) / (0.08 * height)));
    return opts.foreignRoot ? [(1 - h) * 0.9, h, (1 - h) * 0.1] : [1 - h, h];
  });
  scene.add(top);
  scene.add(mesh);
  scene.updateMatrixWorld(true);
  const skeleton = new Skeleton(bones);
  mesh.bind(skeleton, mesh.matrixWorld);
  const animations: AnimationClip[] = [];
  if (opts.animated) {
    animations.push(
      new AnimationClip('Nod', 1, [
        new QuaternionKeyframeTrack('Head.quaternion', [0, 0.5, 1], [0, 0, 0, 1, 0.2588, 0, 0, 0.9659, 0, 0, 0, 1]),
      ]),
    );
  }
  return { scene, animations };
}

/** A mesh with a morph target, a morph-weight clip and a node rotation clip. */
export function animatedModel(height = 1): { scene: Group; animations: AnimationClip[] } {
  const scene = new Group();
  scene.name = 'Animated';
  const geometry = figureGeometry(height);
  const pos = geometry.getAttribute('position');
  const offsets = new Float32Array(pos.count * 3);
  for (let i = 0; i < pos.count; i++) offsets[i * 3 + 1] = pos.getY(i) > 0.9 * height ? 0.02 * height : 0;
  geometry.morphAttributes.position = [new Float32BufferAttribute(offsets, 3)];
  geometry.morphTargetsRelative = true;
  const mesh = new Mesh(geometry, material());
  mesh.name = 'Blob';
  mesh.morphTargetInfluences = [0];
  mesh.morphTargetDictionary = { twitch: 0 };
  const spinner = new Group();
  spinner.name = 'Spinner';
  spinner.add(mesh);
  scene.add(spinner);
  const animations = [
    new AnimationClip('Twitch', 1, [new NumberKeyframeTrack('Blob.morphTargetInfluences', [0, 0.5, 1], [0, 1, 0])]),
    new AnimationClip('Sway', 2, [
      new QuaternionKeyframeTrack('Spinner.quaternion', [0, 1, 2], [0, 0, 0, 1, 0, 0.0998, 0, 0.995, 0, 0, 0, 1]),
    ]),
    // Same track as "Twitch": never taken as a second loop.
    new AnimationClip('TwitchAgain', 1, [new NumberKeyframeTrack('Blob.morphTargetInfluences', [0, 1], [1, 0])]),
  ];
  return { scene, animations };
}

/** A model carrying a camera and a light besides its mesh. */
export function withCameraAndLight(scene: Group): Group {
  const cam = new PerspectiveCamera();
  cam.name = 'ShotCamera';
  cam.position.set(0, 10, 40);
  const light = new PointLight(0xffffff, 1);
  light.name = 'Lamp';
  light.position.set(0, 30, 0);
  scene.add(cam, light);
  return scene;
}

/** A flat model: every vertex at the same height. */
export function flatModel(): Group {
  const scene = new Group();
  const geo = new BoxGeometry(1, 0, 1);
  scene.add(new Mesh(geo, material()));
  return scene;
}

/** An empty scene with only a named group. */
export function meshlessModel(): Group {
  const scene = new Group();
  const g = new Group();
  g.name = 'Nothing';
  scene.add(g);
  return scene;
}

export async function toGlb(scene: Object3D, animations: AnimationClip[] = []): Promise<ArrayBuffer> {
  installNodeShims();
  return exportGlb(scene, animations);
}

/** The JSON chunk of a GLB file. */
export function glbJson(bytes: ArrayBuffer): GltfJson {
  const view = new DataView(bytes);
  const length = view.getUint32(12, true);
  return JSON.parse(new TextDecoder().decode(new Uint8Array(bytes, 20, length)));
}

export interface GltfJson {
  scene?: number;
  scenes: { nodes: number[] }[];
  nodes: { name?: string; children?: number[]; mesh?: number; skin?: number; extras?: Record<string, unknown>; translation?: number[]; scale?: number[]; rotation?: number[] }[];
  skins?: { joints: number[]; inverseBindMatrices?: number }[];
  animations?: { name?: string; channels: { target: { node?: number; path: string } }[] }[];
  extensionsUsed?: string[];
  extensionsRequired?: string[];
}

/** A GLB whose JSON claims a compressed-mesh extension. */
export function withRequiredExtension(bytes: ArrayBuffer, ext: string): ArrayBuffer {
  const json = glbJson(bytes);
  json.extensionsUsed = [...(json.extensionsUsed ?? []), ext];
  json.extensionsRequired = [...(json.extensionsRequired ?? []), ext];
  return rebuildGlb(bytes, json);
}

function rebuildGlb(bytes: ArrayBuffer, json: GltfJson): ArrayBuffer {
  const view = new DataView(bytes);
  const oldLen = view.getUint32(12, true);
  const bin = new Uint8Array(bytes, 20 + oldLen);
  let text = new TextEncoder().encode(JSON.stringify(json));
  const pad = (4 - (text.length % 4)) % 4;
  const jsonBytes = new Uint8Array(text.length + pad).fill(0x20);
  jsonBytes.set(text);
  text = jsonBytes;
  const out = new Uint8Array(12 + 8 + text.length + bin.length);
  const ov = new DataView(out.buffer);
  ov.setUint32(0, 0x46546c67, true);
  ov.setUint32(4, 2, true);
  ov.setUint32(8, out.length, true);
  ov.setUint32(12, text.length, true);
  ov.setUint32(16, 0x4e4f534a, true);
  out.set(text, 20);
  out.set(bin, 20 + text.length);
  return out.buffer;
}

/**
 * A humanoid as common auto-riggers export it: bones named with a "rig:" prefix (Hips, Spine,
 * Neck, Head), one skinned mesh, `height` tall, standing on y = 0.
 */
export function prefixedHumanoid(height = 1.75): Group {
  const scene = new Group();
  scene.name = 'Humanoid';
  const k = height / 1.75;
  const make = (name: string, y: number) => {
    const b = new Bone();
    b.name = `rig:${name}`;
    b.position.y = y * k;
    return b;
  };
  const hips = make('Hips', 0.95);
  const spine = make('Spine', 0.2);
  const neck = make('Neck', 0.1);
  const head = make('Head', 0.05);
  hips.add(spine);
  spine.add(neck);
  neck.add(head);
  const bones = [hips, spine, neck, head];
  const mesh = skinFigure(figureGeometry(height), bones, (y) => {
    const u = y / k;
    if (u > 1.3) return [0, 0, 0, 1];
    if (u > 1.2) return [0, 0, 1, 0];
    if (u > 0.9) return [0, 1, 0, 0];
    return [1, 0, 0, 0];
  });
  scene.add(hips);
  scene.add(mesh);
  scene.updateMatrixWorld(true);
  mesh.bind(new Skeleton(bones), mesh.matrixWorld);
  return scene;
}
