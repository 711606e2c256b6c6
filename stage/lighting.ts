// Studio lighting: the global light (sky/ground fill, key, fill) and three light slots placed
// at six fixed points around the character. Pure record handling plus the scene's lights.
import * as THREE from 'three';
import { t } from '../app/i18n';
import type { LightAnchor, StudioLighting, StudioLightSlot, StudioLightSlotPatch } from './records';

export interface AnchorInfo {
  id: LightAnchor;
  label: string;
  position: [number, number, number];
}

export const LIGHT_ANCHORS: readonly AnchorInfo[] = [
  { id: 'topLeft', label: t('Top left'), position: [-3.2, 4.2, 4.2] },
  { id: 'topRight', label: t('Top right'), position: [3.2, 4.2, 4.2] },
  { id: 'middleLeft', label: t('Middle left'), position: [-4.2, 1.2, 3.8] },
  { id: 'middleRight', label: t('Middle right'), position: [4.2, 1.2, 3.8] },
  { id: 'bottomLeft', label: t('Bottom left'), position: [-3.2, -2.2, 3.6] },
  { id: 'bottomRight', label: t('Bottom right'), position: [3.2, -2.2, 3.6] },
];

const ANCHOR_IDS = new Set<string>(LIGHT_ANCHORS.map((a) => a.id));
const COLOR_RE = /^#[0-9a-f]{6}$/i;

export function isAnchor(value: unknown): value is LightAnchor {
  return typeof value === 'string' && ANCHOR_IDS.has(value);
}

export function anchorInfo(id: LightAnchor | null): AnchorInfo {
  return LIGHT_ANCHORS.find((a) => a.id === id) ?? LIGHT_ANCHORS[1];
}

export function defaultLighting(): StudioLighting {
  return {
    globalEnabled: true,
    slots: [
      { enabled: false, anchor: null, color: '#ffffff', intensity: 4.2 },
      { enabled: false, anchor: null, color: '#c5d7ff', intensity: 2.1 },
      { enabled: false, anchor: null, color: '#ffd8bd', intensity: 1.8 },
    ],
  };
}

export function copyLighting(l: StudioLighting): StudioLighting {
  return { globalEnabled: l.globalEnabled, slots: l.slots.map((s) => ({ ...s })) };
}

function clampIntensity(value: unknown): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  if (!Number.isFinite(n)) return 0;
  return Math.min(8, Math.max(0, n));
}

/** Makes any value a valid lighting record: an enabled slot has an anchor, no anchor is shared. */
export function sanitizeLighting(input: unknown): StudioLighting {
  const given = (input && typeof input === 'object' ? input : {}) as Partial<Record<string, unknown>>;
  if (!Array.isArray(given.slots)) return defaultLighting();
  const defaults = defaultLighting().slots;
  const taken = new Set<LightAnchor>();
  const slots: StudioLightSlot[] = defaults.map((fallback, i) => {
    const raw = given.slots && (given.slots as unknown[])[i];
    if (!raw || typeof raw !== 'object') return { ...fallback };
    const s = raw as Record<string, unknown>;
    const anchor = isAnchor(s.anchor) ? s.anchor : fallback.anchor;
    const enabled = s.enabled === true && anchor !== null && !taken.has(anchor);
    if (enabled && anchor) taken.add(anchor);
    return {
      enabled,
      anchor,
      color: typeof s.color === 'string' && COLOR_RE.test(s.color) ? s.color.toLowerCase() : fallback.color,
      intensity: clampIntensity(s.intensity),
    };
  });
  return { globalEnabled: typeof given.globalEnabled === 'boolean' ? given.globalEnabled : true, slots };
}

/** One slot changed; a wanted anchor that is missing or taken becomes the first free one. */
export function updateLightSlot(current: StudioLighting, index: number, patch: StudioLightSlotPatch): StudioLighting {
  const next = copyLighting(current);
  const slot = next.slots[index];
  const enabled = patch.enabled !== undefined ? patch.enabled === true : slot.enabled;
  let anchor: LightAnchor | null = 'anchor' in patch ? (isAnchor(patch.anchor) ? patch.anchor : null) : slot.anchor;
  if (enabled) {
    const taken = new Set(next.slots.filter((s, i) => i !== index && s.enabled && s.anchor).map((s) => s.anchor));
    if (anchor === null || taken.has(anchor)) anchor = LIGHT_ANCHORS.find((a) => !taken.has(a.id))?.id ?? null;
  }
  next.slots[index] = {
    enabled: enabled && anchor !== null,
    anchor,
    color: patch.color !== undefined ? patch.color : slot.color,
    intensity: patch.intensity !== undefined ? patch.intensity : slot.intensity,
  };
  return next;
}

/** The first free anchor for a slot that wants to switch on, or null when all are taken. */
export function freeAnchorFor(lighting: StudioLighting, index: number): LightAnchor | null {
  const taken = new Set(lighting.slots.filter((s, i) => i !== index && s.enabled && s.anchor).map((s) => s.anchor));
  const own = lighting.slots[index]?.anchor;
  if (own && !taken.has(own)) return own;
  return LIGHT_ANCHORS.find((a) => !taken.has(a.id))?.id ?? null;
}

export interface StudioLightRig {
  global: THREE.Group;
  slots: THREE.DirectionalLight[];
}

/** Builds the global light group and the three slot lights (targets at the origin). */
export function createStudioLights(names = { global: 'GlobalStudioLight', slot: 'StudioLight' }): StudioLightRig {
  const global = new THREE.Group();
  global.name = names.global;
  const hemi = new THREE.HemisphereLight(0xf7fbff, 0x414852, 2.4);
  const key = new THREE.DirectionalLight(0xffffff, 4.2);
  key.name = names.global === 'GlobalStudioLight' ? 'GlobalStudioKey' : `${names.global}Key`;
  key.position.set(2.5, 4, 4);
  const fill = new THREE.DirectionalLight(0xc5d7ff, 2.1);
  fill.name = names.global === 'GlobalStudioLight' ? 'GlobalStudioFill' : `${names.global}Fill`;
  fill.position.set(-3, 1.5, 2);
  global.add(hemi, key, fill, key.target, fill.target);
  const slots = [1, 2, 3].map((n) => {
    const light = new THREE.DirectionalLight(0xffffff, 1);
    light.name = `${names.slot}${n}`;
    light.castShadow = false;
    light.visible = false;
    return light;
  });
  for (const l of [key, fill, ...slots]) l.castShadow = false;
  return { global, slots };
}

/** Copies a (sanitised) lighting record onto the lights. Slot lights must be in a scene with their targets. */
export function applyLightingToRig(rig: StudioLightRig, lighting: StudioLighting): void {
  rig.global.visible = lighting.globalEnabled;
  lighting.slots.forEach((slot, i) => {
    const light = rig.slots[i];
    if (!light) return;
    light.visible = slot.enabled && slot.anchor !== null;
    light.color.set(slot.color);
    light.intensity = slot.intensity;
    light.position.set(...anchorInfo(slot.anchor).position);
    light.target.position.set(0, 0, 0);
    light.castShadow = false;
    light.updateMatrixWorld();
    light.target.updateMatrixWorld();
  });
}

/** HSV (h 0..360, s and v 0..100) to #rrggbb, hue taken modulo 360. */
export function hsvToHex(h: number, s: number, v: number): string {
  const hue = (((h % 360) + 360) % 360) / 60;
  const sat = Math.min(1, Math.max(0, s / 100));
  const val = Math.min(1, Math.max(0, v / 100));
  const c = val * sat;
  const x = c * (1 - Math.abs((hue % 2) - 1));
  const m = val - c;
  const [r, g, b] =
    hue < 1 ? [c, x, 0] : hue < 2 ? [x, c, 0] : hue < 3 ? [0, c, x] : hue < 4 ? [0, x, c] : hue < 5 ? [x, 0, c] : [c, 0, x];
  const hex = (n: number) => Math.min(255, Math.max(0, Math.round((n + m) * 255))).toString(16).padStart(2, '0');
  return `#${hex(r)}${hex(g)}${hex(b)}`;
}

/** #rrggbb to HSV (h 0..360, s and v 0..100); anything else reads as white. */
export function hexToHsv(color: string): { h: number; s: number; v: number } {
  if (!COLOR_RE.test(color)) return { h: 0, s: 0, v: 100 };
  const r = parseInt(color.slice(1, 3), 16) / 255;
  const g = parseInt(color.slice(3, 5), 16) / 255;
  const b = parseInt(color.slice(5, 7), 16) / 255;
  const max = Math.max(r, g, b);
  const d = max - Math.min(r, g, b);
  let h = 0;
  if (d > 0) {
    if (max === r) h = ((g - b) / d) % 6;
    else if (max === g) h = (b - r) / d + 2;
    else h = (r - g) / d + 4;
  }
  h = Math.round(((h * 60) + 360) % 360);
  return { h, s: Math.round(max === 0 ? 0 : (d / max) * 100), v: Math.round(max * 100) };
}
