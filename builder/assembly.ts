// Assembling a design: the chosen parts as instances on their sockets, shaped, coloured and dressed,
// the face sockets moved for the face height, the eye and mouth markers, and the neck pivot the rig
// will turn the head around.
import { Box3, Euler, Group, type Mesh, type Object3D, Quaternion, Raycaster, Vector3 } from 'three';
import { t } from '../app/i18n';
import { BODIES, findEntry, isRobotClothing, partPath } from './catalogue';
import { type BuilderDesign, type Surface, SURFACES } from './design';
import { type BuilderMaterials, builderMaterials } from './materials';
import { type BuilderPart, type PartLibrary, type ShapeWeights, type SocketPlace, applyShapeWeights, instantiate, lookupSocket, partLibrary } from './parts';

export interface AssembledEar {
  node: Object3D;
  side: 'left' | 'right';
  /** Mounted on the side sockets (twitches around the vertical axis). */
  sideMounted: boolean;
  restRotation: Quaternion;
  /** Chain points in the ear's own frame, for ears that bend. */
  chain: [number, number, number][] | null;
}

export interface AssembledCharacter {
  root: Group;
  markers: { eyeL: Object3D; eyeR: Object3D; mouth: Object3D };
  headJoint: number;
  joint: Vector3;
  body: string;
  ears: AssembledEar[];
}

export interface AssemblyServices {
  parts: PartLibrary;
  materials: BuilderMaterials;
}

const defaultServices = (): AssemblyServices => ({ parts: partLibrary(), materials: builderMaterials() });

/** The shape weights the body and its clothes take. */
export function bodyWeights(design: BuilderDesign): Record<string, number> {
  const puffy = design.fluffy.puffy;
  if (design.body === 'oneshape') {
    const s = design.shape;
    return { Squash: s.squash, Taper: s.taper, Belly: s.belly, Pear: s.pear, Peanut: s.peanut, Puffy: puffy };
  }
  if (design.body === 'ball') {
    const b = design.ballShape ?? { squash: 0, stretch: 0, apple: 0, melon: 0 };
    return { Squash: b.squash, Stretch: b.stretch, Apple: b.apple, Melon: b.melon, Puffy: puffy };
  }
  return { 'Volume+': Math.max(0, design.bodyVolume), 'Volume-': Math.max(0, -design.bodyVolume), Puffy: puffy, Tall: design.bodyHeight };
}

/** Face piece sizes from the markers: eye width and mouth width. */
export function facePieceSizes(character: Pick<AssembledCharacter, 'markers'>, design: Pick<BuilderDesign, 'eyeSize' | 'mouthSize'>) {
  const d = character.markers.eyeL.position.distanceTo(character.markers.eyeR.position);
  return { eyeWidth: ((0.85 * d * design.eyeSize) / 0.15) * 0.28, mouthWidth: 1.35 * d * design.mouthSize };
}

const metalnessOf = (design: BuilderDesign): Record<Surface, number> =>
  Object.fromEntries(SURFACES.map((s) => [s, design.metalness?.[s] ?? 0])) as Record<Surface, number>;

/** Moves a face socket by the face height along the body's surface (both rays must hit). */
function moveForFaceHeight(place: SocketPlace, body: Object3D, bodyBox: Box3, offset: number): SocketPlace {
  if (offset === 0) return place;
  const ray = new Raycaster();
  const front = bodyBox.max.z + 1;
  const hit = (y: number) => {
    ray.set(new Vector3(place.position.x, y, front), new Vector3(0, 0, -1));
    const found = ray.intersectObject(body, true)[0];
    if (!found?.face) return null;
    const normal = found.face.normal.clone().transformDirection(found.object.matrixWorld);
    return { z: found.point.z, normal };
  };
  const first = hit(place.position.y);
  const second = hit(place.position.y + offset);
  if (!first || !second) return place;
  const turn = new Quaternion().setFromUnitVectors(first.normal, second.normal);
  return {
    position: new Vector3(place.position.x, place.position.y + offset, place.position.z + (second.z - first.z)),
    rotation: turn.multiply(place.rotation.clone()),
  };
}

const mainMeshes = (node: Object3D | undefined): Mesh[] => {
  const out: Mesh[] = [];
  node?.traverse((o) => {
    const mesh = o as Mesh;
    if (!mesh.isMesh) return;
    const first = Array.isArray(mesh.material) ? mesh.material[0] : mesh.material;
    if (first?.name?.startsWith('wbMain')) out.push(mesh);
  });
  return out;
};

/** Builds the character a design describes. */
export async function assembleCharacter(design: BuilderDesign, services: AssemblyServices = defaultServices()): Promise<AssembledCharacter> {
  const { parts, materials } = services;
  if (!findEntry(BODIES, design.body)) throw new Error(t(`Unknown body ${design.body}`));
  const biped = design.body === 'biped';
  const onePiece = !biped;
  const metal = metalnessOf(design);
  const wear = (id: string) => biped && id !== '' && id !== 'none';

  const [bodyPart, headPart, earPart, nosePart, topPart, bottomPart] = await Promise.all([
    parts.load(partPath('bodies', design.body)),
    biped ? parts.load(partPath('heads', design.head)) : null,
    design.ears !== 'none' ? parts.load(partPath('ears', design.ears)) : null,
    design.nose !== 'none' ? parts.load(partPath('noses', design.nose)) : null,
    wear(design.top) ? parts.load(partPath('tops', design.top)) : null,
    wear(design.bottom) ? parts.load(partPath('bottoms', design.bottom)) : null,
  ]);

  const c = design.colors;
  const headColour = design.linkColors.head ? c.body : c.head;
  const earColour = design.linkColors.ears ? headColour : c.earMain;
  const noseColour = design.linkColors.nose ? headColour : c.noseMain;
  const plush = design.fluffy.plush;

  const root = new Group();
  root.name = 'BuiltCharacter';

  // Body.
  const W = bodyWeights(design);
  const body = instantiate(bodyPart, 'Body');
  applyShapeWeights(body, W);
  body.scale.setScalar(design.bodySize);
  root.add(body);
  root.updateMatrixWorld(true);
  materials.colourPart(body, c.body, null, design.roughness.body, null, metal.body);
  if (onePiece && design.bodyTexture && design.bodyTexture !== 'none') {
    const texture =
      design.bodyTexture === 'custom'
        ? design.customTexture
          ? await materials.loadCustomSkin(design.customTexture)
          : null
        : await materials.loadSkinTexture(design.bodyTexture);
    if (texture) materials.applySkinTexture(body, texture, design.textureScale ?? 1);
  }
  if (plush) materials.applyPlush(body);

  // Clothes, bottom first.
  const clothes: [BuilderPart | null, string, 'bottom' | 'top', string, string][] = [
    [bottomPart, 'Bottom', 'bottom', c.bottomMain, c.bottomDetail],
    [topPart, 'Top', 'top', c.topMain, c.topDetail],
  ];
  for (const [part, name, slot, main, detail] of clothes) {
    if (!part) continue;
    const item = instantiate(part, name);
    applyShapeWeights(item, W);
    item.scale.setScalar(design.bodySize);
    root.add(item);
    const pattern = design.patterns[slot];
    materials.colourPart(item, main, detail, design.roughness[slot] ?? 0.8, materials.patternPicture(pattern, main, detail), metal[slot]);
    const id = slot === 'top' ? design.top : design.bottom;
    if (!isRobotClothing(id)) materials.applyFabric(item, pattern);
  }
  root.updateMatrixWorld(true);

  // Head, on the body's head socket.
  let facePart: BuilderPart = bodyPart;
  let faceNode: Object3D = body;
  let faceWeights: ShapeWeights = W;
  let faceScale = design.bodySize;
  let head: Object3D | undefined;
  if (headPart) {
    head = instantiate(headPart, 'Head');
    const headWeights = { Puffy: design.fluffy.puffy };
    applyShapeWeights(head, headWeights);
    head.scale.setScalar(design.headSize);
    const neck = headPart.sockets.neck;
    const neckOffset = neck ? new Vector3(...neck.position).multiplyScalar(design.headSize) : new Vector3();
    const mount = lookupSocket(bodyPart, body, 'head', W);
    if (mount) head.position.copy(mount.position).sub(neckOffset);
    root.add(head);
    root.updateMatrixWorld(true);
    materials.colourPart(head, headColour, null, design.roughness.head, null, metal.head);
    if (plush) materials.applyPlush(head);
    facePart = headPart;
    faceNode = head;
    faceWeights = headWeights;
    faceScale = design.headSize;
  }

  // Face sockets, moved for the face height on one-piece bodies.
  const bodyBox = new Box3().setFromObject(body, true);
  const offset = onePiece ? (design.faceHeight ?? 0) * (bodyBox.max.y - bodyBox.min.y) : 0;
  const faceSocket = (name: string): SocketPlace | null => {
    const place = lookupSocket(facePart, faceNode, name, faceWeights);
    return place && offset !== 0 ? moveForFaceHeight(place, body, bodyBox, offset) : place;
  };

  // Ears.
  const ears: AssembledEar[] = [];
  if (earPart) {
    const sideMounted = earPart.extras.wbEarSocket === 'side';
    const chain = Array.isArray(earPart.extras.wbChain)
      ? (earPart.extras.wbChain as unknown[]).filter((p): p is [number, number, number] => Array.isArray(p) && p.length === 3 && p.every((v) => typeof v === 'number' && Number.isFinite(v)))
      : null;
    for (const side of ['left', 'right'] as const) {
      const suffix = side === 'left' ? 'L' : 'R';
      const place =
        (sideMounted ? lookupSocket(facePart, faceNode, `earSide${suffix}`, faceWeights) : null) ??
        lookupSocket(facePart, faceNode, `ear${suffix}`, faceWeights);
      if (!place) continue;
      const ear = instantiate(earPart, side === 'left' ? 'EarLeft' : 'EarRight');
      const s = design.earSize * faceScale;
      const width = s * design.earWidth;
      const height = s * design.earHeight;
      ear.position.copy(place.position);
      ear.quaternion.copy(place.rotation);
      ear.scale.set(side === 'right' ? -width : width, height, sideMounted ? width : s);
      root.add(ear);
      materials.colourPart(ear, earColour, c.earDetail, design.roughness.ears, null, metal.ears);
      if (plush) materials.applyPlush(ear);
      ear.userData.wbEarSide = side;
      if (chain && chain.length > 0) ear.userData.wbChain = chain;
      ears.push({ node: ear, side, sideMounted, restRotation: ear.quaternion.clone(), chain: chain && chain.length > 0 ? chain : null });
    }
  }

  // Nose.
  let mouthPush = 0;
  if (nosePart) {
    const place = faceSocket('nose');
    if (place) {
      const nose = instantiate(nosePart, 'Nose');
      nose.position.copy(place.position);
      nose.quaternion.copy(place.rotation);
      nose.scale.setScalar(design.noseSize * faceScale);
      root.add(nose);
      materials.colourPart(nose, noseColour, c.noseDetail, design.roughness.nose, null, metal.nose);
      const forward = nosePart.extras.wbMouthForward;
      mouthPush = typeof forward === 'number' && Number.isFinite(forward) ? forward * design.noseSize * faceScale : 0;
    }
  }

  // Markers.
  const marker = (name: string, socket: string, push = 0) => {
    const node = new Group();
    node.name = name;
    const place = faceSocket(socket);
    if (place) {
      node.position.copy(place.position);
      node.quaternion.copy(place.rotation);
    }
    node.position.z += push;
    root.add(node);
    return node;
  };
  const markers = { eyeL: marker('EyeL', 'eyeL'), eyeR: marker('EyeR', 'eyeR'), mouth: marker('Mouth', 'mouth', mouthPush) };
  root.updateMatrixWorld(true);

  // Fur.
  if (design.fluffy.furTexture > 0) {
    const set = await materials.loadFurSet(design.fluffy.furStyle ?? '11', design.fluffy.customFur);
    const furred = [body, head, ...ears.map((e) => e.node)];
    for (const node of furred) for (const mesh of mainMeshes(node)) materials.applyFur(mesh, design.fluffy.furTexture, set, design.fluffy.furSize ?? 1);
  }

  // Neck pivot.
  const whole = new Box3().setFromObject(root, true);
  const bodyBounds = new Box3().setFromObject(body, true);
  const headSocket = biped ? lookupSocket(bodyPart, body, 'head', W) : null;
  let y: number;
  let z: number;
  if (biped) {
    y = (headSocket?.position.y ?? bodyBounds.max.y) - 0.005;
    z = headSocket?.position.z ?? 0;
  } else if (design.body === 'ball') {
    y = bodyBounds.min.y + 0.06 * (bodyBounds.max.y - bodyBounds.min.y);
    z = (bodyBounds.min.z + bodyBounds.max.z) / 2;
  } else {
    y = markers.mouth.position.y - 0.14 * design.bodySize;
    z = markers.mouth.position.z - 0.15 * design.bodySize;
  }
  const height = whole.max.y - whole.min.y;
  const headJoint = Math.min(0.95, Math.max(0.05, height > 0 ? (y - whole.min.y) / height : 0.5));
  return { root, markers, headJoint, joint: new Vector3(0, y, z), body: design.body, ears };
}

/** Twitch keys of each ear over the 6-second cycle: (start, strength). */
const TWITCHES: Record<'left' | 'right', [number, number][]> = {
  left: [
    [1, 1],
    [4.4, 0.6],
  ],
  right: [
    [2.7, 1],
    [5.25, 0.55],
  ],
};
export const TWITCH_CYCLE = 6;

/** The key times and amounts of one ear's twitch track (piecewise linear). */
export function twitchKeys(side: 'left' | 'right'): [number, number][] {
  const keys: [number, number][] = [[0, 0]];
  for (const [t0, k] of TWITCHES[side]) {
    keys.push([t0, 0], [t0 + 0.07, k], [t0 + 0.16, 0.15 * k], [t0 + 0.23, 0.8 * k], [t0 + 0.36, 0]);
  }
  keys.push([TWITCH_CYCLE, 0]);
  return keys;
}

/** An ear's twitch amount at a time (seconds; the cycle repeats). */
export function twitchAmount(side: 'left' | 'right', time: number): number {
  const t = ((time % TWITCH_CYCLE) + TWITCH_CYCLE) % TWITCH_CYCLE;
  const keys = twitchKeys(side);
  for (let i = 1; i < keys.length; i += 1) {
    const [t1, a1] = keys[i];
    const [t0, a0] = keys[i - 1];
    if (t <= t1) return t1 === t0 ? a1 : a0 + ((a1 - a0) * (t - t0)) / (t1 - t0);
  }
  return 0;
}

/** The twitch rotation for an amount: side ears turn about y, others tip back and turn. */
export function twitchRotation(sideMounted: boolean, amount: number): Quaternion {
  return new Quaternion().setFromEuler(sideMounted ? new Euler(0, 0.24 * amount, 0) : new Euler(-0.26 * amount, 0.14 * amount, 0));
}

/** Poses every ear at a time of the twitch cycle. */
export function poseTwitch(ears: readonly AssembledEar[], time: number): void {
  for (const ear of ears) ear.node.quaternion.copy(ear.restRotation).multiply(twitchRotation(ear.sideMounted, twitchAmount(ear.side, time)));
}

