// Library records of every kind, and the helpers shared by both storage back ends: ids, name
// order, hair-physics normalisation and the dynamic-element counts of a model.
import type { AccessorySlot, CharacterSetup } from '../stage/records';
import type { HairSettings } from '../character/hairSim';

export type LibraryKind = 'character' | 'scene' | 'accessory' | 'head-hair' | 'background' | 'cover';

/** Colour of a library item; a missing or non-finite member counts as 0. */
export interface StoredColorAdjustment {
  hue: number;
  saturation: number;
  luminosity?: number;
}

export interface DynamicElements {
  version: 1;
  boneCount: number;
  animationCount: number;
}

export interface LibraryItem {
  id: string;
  name: string;
  /** Milliseconds since 1970; 0 for built-in items. */
  savedAt: number;
  /** True only on built-in items; never stored. */
  bundled?: boolean;
  /** Built-in items only: the built-in folder the shelf files them in at first sight. */
  folder?: string;
}

export interface CharacterRecord extends LibraryItem {
  modelName: string;
  modelType: string;
  modelBlob: Blob;
  thumbnailBlob?: Blob;
  setup?: CharacterSetup;
  dynamicElements?: DynamicElements;
  builder?: { design: unknown; rig?: { bodyPivot?: unknown; headJoint?: unknown; blendWidth?: unknown } };
  backupFile?: string;
}

export interface SceneRecord extends LibraryItem {
  modelName: string;
  modelType: string;
  modelBlob: Blob;
  thumbnailBlob?: Blob;
  backgroundPreset?: string;
  backgroundMediaName?: string;
  backgroundMediaType?: string;
  backgroundMediaBlob?: Blob;
  backgroundLibraryId?: string;
  coverPreset?: string;
  coverImageName?: string;
  coverImageType?: string;
  coverImageBlob?: Blob;
  coverLibraryId?: string;
  hotkey?: string;
  obsSceneName?: string;
  sceneKind: string;
  setup: CharacterSetup;
}

/** An accessory's stored hair-physics settings: the simulation's own settings record. */
export type HairPhysics = HairSettings;

export interface AccessoryRecord extends LibraryItem {
  modelName: string;
  modelType: string;
  modelBlob: Blob;
  thumbnailBlob?: Blob;
  dynamicElements?: DynamicElements;
  slot: AccessorySlot;
  hotkey?: string;
  colorAdjustment: StoredColorAdjustment;
  hairPhysics?: HairPhysics;
  dynamicMotion?: string;
}

export type HairMode = 'dynamic' | 'static';

export interface HeadHairRecord extends LibraryItem {
  modelName: string;
  modelType: string;
  modelBlob: Blob;
  thumbnailBlob?: Blob;
  mode: HairMode;
  pairId: string;
  colorAdjustment: StoredColorAdjustment;
  hotkey?: string;
}

/** A background or cover image. */
export interface GalleryItem extends LibraryItem {
  fileName: string;
  fileType: string;
  blob: Blob;
}

export type LibraryRecord = CharacterRecord | SceneRecord | AccessoryRecord | HeadHairRecord | GalleryItem;

export const ACCESSORY_SLOTS: readonly AccessorySlot[] = ['top', 'eyes', 'mouthNeck'];
export const GLB_TYPE = 'model/gltf-binary';

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// ---------------------------------------------------------------------------------------------
// Ids

/** A fresh item id: a random UUID, or the time and seven base-36 characters without one. */
export function newItemId(): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  const random = Math.random().toString(36).slice(2, 9).padEnd(7, '0');
  return `${Date.now()}-${random}`;
}

export const isBundledId = (id: unknown): boolean => typeof id === 'string' && id.startsWith('bundled:');

// ---------------------------------------------------------------------------------------------
// Name order

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

/**
 * Sorts in place by name: digit runs compare as numbers, case and accents are ignored; then the
 * plain locale order of the untrimmed names; then the newer save first.
 */
export function sortByName<T extends { name: string; savedAt?: number; id?: string }>(list: T[]): T[] {
  // The id settles full ties, so two items with one name and time keep one order whichever read
  // finished first.
  return list.sort(
    (a, b) =>
      collator.compare(String(a.name).trim(), String(b.name).trim()) ||
      String(a.name).localeCompare(String(b.name)) ||
      (b.savedAt ?? 0) - (a.savedAt ?? 0) ||
      (a.id === b.id ? 0 : String(a.id ?? '') < String(b.id ?? '') ? -1 : 1),
  );
}

// ---------------------------------------------------------------------------------------------
// Hair physics

const finiteOr = (value: unknown, fallback: number): number =>
  typeof value === 'number' && Number.isFinite(value) ? value : fallback;
const clamped = (value: unknown, fallback: number, min: number, max: number): number =>
  Math.min(max, Math.max(min, finiteOr(value, fallback)));

export const MAX_HAIR_ROOTS = 128;

/** Hair-physics settings as every read, write and fit copy keeps them. */
export function normalizeHairPhysics(input: unknown): HairPhysics {
  const s = isPlainObject(input) ? input : {};
  const roots: string[] = [];
  if (Array.isArray(s.roots)) {
    for (const r of s.roots) {
      if (typeof r === 'string' && !roots.includes(r)) roots.push(r);
      if (roots.length >= MAX_HAIR_ROOTS) break;
    }
  }
  const c = isPlainObject(s.colliderCenter) ? s.colliderCenter : {};
  return {
    enabled: s.enabled === true,
    roots,
    stiffness: clamped(s.stiffness, 0.55, 0, 1),
    damping: clamped(s.damping, 0.65, 0, 1),
    strength: clamped(s.strength, 0.7, 0, 1),
    gravity: clamped(s.gravity, 0.12, 0, 1),
    colliderEnabled: s.colliderEnabled !== false,
    colliderRadius: clamped(s.colliderRadius, 0.28, 0, 1),
    colliderCenter: { x: clamped(c.x, 0, -1, 1), y: clamped(c.y, -0.18, -1, 1), z: clamped(c.z, 0, -1, 1) },
  };
}

/** The stored colour, or hue 0 and saturation 0 when there is none. */
export function storedColorOrDefault(value: unknown): StoredColorAdjustment {
  if (!isPlainObject(value)) return { hue: 0, saturation: 0 };
  const out: StoredColorAdjustment = { hue: finiteOr(value.hue, 0), saturation: finiteOr(value.saturation, 0) };
  if (value.luminosity !== undefined) out.luminosity = finiteOr(value.luminosity, 0);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Dynamic elements

const GLB_MAGIC = 0x46546c67; // "glTF"
const JSON_CHUNK = 0x4e4f534a; // "JSON"
const CORE_NODE = /(?:^|[_.:\-\s])(head|body|hips|pelvis|spine\d*|chest|torso|root)(?:[_.:\-\s]|$)/i;

export const NO_DYNAMIC_ELEMENTS: Readonly<DynamicElements> = Object.freeze({ version: 1, boneCount: 0, animationCount: 0 });

/** Skin joints that are not part of the body's core, and the animation count, from glTF bytes. */
export function computeDynamicElements(bytes: Uint8Array): DynamicElements {
  try {
    let jsonText: string;
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    if (bytes.length >= 4 && view.getUint32(0, true) === GLB_MAGIC) {
      if (bytes.length < 20) return { ...NO_DYNAMIC_ELEMENTS };
      const length = view.getUint32(12, true);
      if (view.getUint32(16, true) !== JSON_CHUNK || 20 + length > bytes.length) return { ...NO_DYNAMIC_ELEMENTS };
      jsonText = new TextDecoder().decode(bytes.subarray(20, 20 + length));
    } else {
      jsonText = new TextDecoder().decode(bytes);
    }
    const gltf = JSON.parse(jsonText) as unknown;
    if (!isPlainObject(gltf)) return { ...NO_DYNAMIC_ELEMENTS };
    const nodes = Array.isArray(gltf.nodes) ? gltf.nodes : [];
    const parent = new Map<number, number>();
    nodes.forEach((node, index) => {
      if (!isPlainObject(node) || !Array.isArray(node.children)) return;
      for (const child of node.children) if (typeof child === 'number' && !parent.has(child)) parent.set(child, index);
    });
    const core = new Set<number>();
    nodes.forEach((node, index) => {
      if (!isPlainObject(node) || typeof node.name !== 'string' || !CORE_NODE.test(node.name)) return;
      for (let at: number | undefined = index; at !== undefined && !core.has(at); at = parent.get(at)) core.add(at);
    });
    const joints = new Set<number>();
    for (const skin of Array.isArray(gltf.skins) ? gltf.skins : []) {
      if (!isPlainObject(skin) || !Array.isArray(skin.joints)) continue;
      for (const j of skin.joints) if (typeof j === 'number' && !core.has(j)) joints.add(j);
    }
    const animations = Array.isArray(gltf.animations) ? gltf.animations.length : 0;
    return { version: 1, boneCount: joints.size, animationCount: animations };
  } catch {
    return { ...NO_DYNAMIC_ELEMENTS };
  }
}

const dynamicByPayload = new WeakMap<Blob, Promise<DynamicElements>>();

/** The dynamic elements of a model payload, computed once per payload object. */
export function dynamicElementsOf(model: Blob): Promise<DynamicElements> {
  let known = dynamicByPayload.get(model);
  if (!known) {
    known = model
      .arrayBuffer()
      .then((buffer) => computeDynamicElements(new Uint8Array(buffer)))
      .catch(() => ({ ...NO_DYNAMIC_ELEMENTS }));
    dynamicByPayload.set(model, known);
  }
  return known.then((d) => ({ ...d }));
}

/** A stored dynamic-elements member when it has the right shape, else undefined. */
export function storedDynamicElements(value: unknown): DynamicElements | undefined {
  if (!isPlainObject(value)) return undefined;
  const { boneCount, animationCount } = value;
  if (typeof boneCount !== 'number' || !Number.isFinite(boneCount) || typeof animationCount !== 'number' || !Number.isFinite(animationCount)) return undefined;
  return { version: 1, boneCount, animationCount };
}

export const hasDynamicElements = (d: DynamicElements | undefined): boolean => !!d && (d.boneCount > 0 || d.animationCount > 0);
