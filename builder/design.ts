// The builder's design record: its defaults, opening a stored design over them (a stored design is
// user data: numbers are clamped to their ranges, ill-typed members dropped) and the output file's
// name.
import { normalizeEyeStyle } from '../face/eyesCatalogue';
import { normalizeMouthStyle } from '../face/mouthCatalogue';
import { isPattern, type PatternId } from './patterns';

type Parts<K extends string> = Record<K, number>;

export interface BuilderFluffy {
  puffy: number;
  plush: boolean;
  furTexture: number;
  furStyle?: string;
  furSize?: number;
  customFur?: string;
}

export const COLOUR_KEYS = ['body', 'head', 'earMain', 'earDetail', 'noseMain', 'noseDetail', 'topMain', 'topDetail', 'bottomMain', 'bottomDetail'] as const;
export type ColourKey = (typeof COLOUR_KEYS)[number];
export const SURFACES = ['body', 'head', 'ears', 'nose', 'top', 'bottom'] as const;
export type Surface = (typeof SURFACES)[number];
export const ONE_SHAPE_KEYS = ['squash', 'taper', 'belly', 'pear', 'peanut'] as const;
export const BALL_KEYS = ['squash', 'stretch', 'apple', 'melon'] as const;

export interface BuilderDesign {
  body: string;
  head: string;
  ears: string;
  nose: string;
  eyeStyle: string;
  mouthStyle: string;
  bodySize: number;
  bodyVolume: number;
  bodyHeight: number;
  headSize: number;
  earSize: number;
  earWidth: number;
  earHeight: number;
  earTwitch: boolean;
  noseSize: number;
  eyeSize: number;
  mouthSize: number;
  fluffy: BuilderFluffy;
  shape: Parts<(typeof ONE_SHAPE_KEYS)[number]>;
  ballShape?: Parts<(typeof BALL_KEYS)[number]>;
  faceHeight?: number;
  bodyTexture?: string;
  customTexture?: string;
  textureScale?: number;
  colors: Record<ColourKey, string>;
  linkColors: { head: boolean; ears: boolean; nose?: boolean };
  roughness: Record<Surface, number>;
  metalness?: Partial<Record<Surface, number>>;
  top: string;
  bottom: string;
  patterns: { top: PatternId; bottom: PatternId };
}

export function defaultDesign(): BuilderDesign {
  return {
    body: 'biped',
    head: 'round',
    ears: 'bear',
    nose: 'muzzle',
    eyeStyle: 'classic',
    mouthStyle: 'classic',
    bodySize: 1,
    bodyVolume: 0,
    bodyHeight: 0,
    headSize: 1,
    earSize: 1,
    earWidth: 1,
    earHeight: 1,
    earTwitch: true,
    noseSize: 1,
    eyeSize: 1,
    mouthSize: 1,
    fluffy: { puffy: 0, plush: false, furTexture: 0 },
    shape: { squash: 0, taper: 0, belly: 0, pear: 0, peanut: 0 },
    colors: {
      body: '#f0a46c',
      head: '#f0a46c',
      earMain: '#f0a46c',
      earDetail: '#fbe1c8',
      noseMain: '#3d1f24',
      noseDetail: '#fbe1c8',
      topMain: '#e2433b',
      topDetail: '#ffffff',
      bottomMain: '#3a3a3a',
      bottomDetail: '#5b3a29',
    },
    linkColors: { head: true, ears: true },
    roughness: { body: 0.45, head: 0.45, ears: 0.45, nose: 0.35, top: 0.8, bottom: 0.8 },
    top: 'tshirt',
    bottom: 'pants',
    patterns: { top: 'plain', bottom: 'plain' },
  };
}

/** The ranges numbers are kept in. */
export const RANGES = {
  bodySize: [0.7, 1.3],
  bodyVolume: [-1, 1],
  bodyHeight: [0, 1],
  headSize: [0.8, 1.25],
  earSize: [0.6, 1.6],
  earWidth: [0.5, 1.6],
  earHeight: [0.5, 1.6],
  noseSize: [0.6, 1.6],
  eyeSize: [0.6, 1.5],
  mouthSize: [0.6, 1.5],
  faceHeight: [-0.2, 0.2],
  textureScale: [0.4, 2.5],
  puffy: [0, 1],
  furTexture: [0, 1.5],
  furSize: [0.4, 2.5],
  slider: [0, 1],
  roughness: [0.05, 1],
  metalness: [0, 1],
} as const satisfies Record<string, readonly [number, number]>;

const COLOUR = /^#[0-9a-fA-F]{6}$/;
const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const clampTo = (v: unknown, [lo, hi]: readonly [number, number]): number | undefined =>
  typeof v === 'number' && Number.isFinite(v) ? Math.min(hi, Math.max(lo, v)) : undefined;
const text = (v: unknown): string | undefined => (typeof v === 'string' && v.length > 0 ? v : undefined);
const flag = (v: unknown): boolean | undefined => (typeof v === 'boolean' ? v : undefined);
const pictureUrl = (v: unknown): string | undefined => (typeof v === 'string' && v.startsWith('data:image/') ? v : undefined);

/** Copies the members of `source` that `read` accepts over `into`, member by member. */
function mergeMembers<T extends object>(into: T, source: unknown, read: (key: string, value: unknown) => unknown): void {
  if (!isRecord(source)) return;
  for (const [key, value] of Object.entries(source)) {
    const accepted = read(key, value);
    if (accepted !== undefined) (into as Record<string, unknown>)[key] = accepted;
  }
}

/**
 * Opens a stored design over the defaults: top-level fields, and `fluffy`, `shape`, `colors`,
 * `linkColors`, `roughness` and `patterns` member by member. Part ids stay as stored (an unknown
 * one is reported by the dialog); cartoon styles are normalised.
 */
export function mergeDesign(stored: unknown): BuilderDesign {
  const design = defaultDesign();
  if (!isRecord(stored)) return design;
  for (const key of ['body', 'head', 'ears', 'nose'] as const) {
    const value = text(stored[key]);
    if (value !== undefined) design[key] = value;
  }
  // An empty clothing id means none, as `none` does.
  for (const key of ['top', 'bottom'] as const) if (typeof stored[key] === 'string') design[key] = stored[key];
  if (stored.eyeStyle !== undefined) design.eyeStyle = normalizeEyeStyle(stored.eyeStyle);
  if (stored.mouthStyle !== undefined) design.mouthStyle = normalizeMouthStyle(stored.mouthStyle);
  for (const key of ['bodySize', 'bodyVolume', 'bodyHeight', 'headSize', 'earSize', 'earWidth', 'earHeight', 'noseSize', 'eyeSize', 'mouthSize'] as const) {
    const value = clampTo(stored[key], RANGES[key]);
    if (value !== undefined) design[key] = value;
  }
  const twitch = flag(stored.earTwitch);
  if (twitch !== undefined) design.earTwitch = twitch;
  const faceHeight = clampTo(stored.faceHeight, RANGES.faceHeight);
  if (faceHeight !== undefined) design.faceHeight = faceHeight;
  const textureScale = clampTo(stored.textureScale, RANGES.textureScale);
  if (textureScale !== undefined) design.textureScale = textureScale;
  const bodyTexture = text(stored.bodyTexture);
  if (bodyTexture !== undefined) design.bodyTexture = bodyTexture;
  const customTexture = pictureUrl(stored.customTexture);
  if (customTexture !== undefined) design.customTexture = customTexture;

  mergeMembers(design.fluffy, stored.fluffy, (key, value) => {
    switch (key) {
      case 'puffy':
        return clampTo(value, RANGES.puffy);
      case 'plush':
        return flag(value);
      case 'furTexture':
        return clampTo(value, RANGES.furTexture);
      case 'furSize':
        return clampTo(value, RANGES.furSize);
      case 'furStyle':
        return text(value);
      case 'customFur':
        return pictureUrl(value);
      default:
        return undefined;
    }
  });
  mergeMembers(design.shape, stored.shape, (key, value) => ((ONE_SHAPE_KEYS as readonly string[]).includes(key) ? clampTo(value, RANGES.slider) : undefined));
  if (isRecord(stored.ballShape)) {
    const ball = { squash: 0, stretch: 0, apple: 0, melon: 0 };
    mergeMembers(ball, stored.ballShape, (key, value) => ((BALL_KEYS as readonly string[]).includes(key) ? clampTo(value, RANGES.slider) : undefined));
    design.ballShape = ball;
  }
  mergeMembers(design.colors, stored.colors, (key, value) =>
    (COLOUR_KEYS as readonly string[]).includes(key) && typeof value === 'string' && COLOUR.test(value) ? value.toLowerCase() : undefined,
  );
  mergeMembers(design.linkColors, stored.linkColors, (key, value) => (['head', 'ears', 'nose'].includes(key) ? flag(value) : undefined));
  mergeMembers(design.roughness, stored.roughness, (key, value) => ((SURFACES as readonly string[]).includes(key) ? clampTo(value, RANGES.roughness) : undefined));
  if (isRecord(stored.metalness)) {
    const metalness: Partial<Record<Surface, number>> = {};
    mergeMembers(metalness, stored.metalness, (key, value) => ((SURFACES as readonly string[]).includes(key) ? clampTo(value, RANGES.metalness) : undefined));
    design.metalness = metalness;
  }
  mergeMembers(design.patterns, stored.patterns, (key, value) => ((key === 'top' || key === 'bottom') && isPattern(value) ? value : undefined));
  return design;
}

/** Reads a shape slider or metalness that may be absent (0 then). */
export const orZero = (v: number | undefined): number => v ?? 0;

const UNSAFE_RUN = /[\\/:*?"<>|]+/g;
export const NAME_MAX = 60;

/** Cuts a text to `max` UTF-16 units without splitting a surrogate pair. */
export function cutText(value: string, max: number): string {
  if (value.length <= max) return value;
  let end = max;
  const last = value.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return value.slice(0, end);
}

/** The character's name as the builder keeps it: trimmed and cut to 60 characters. */
export const characterName = (name: string): string => cutText(name.trim(), NAME_MAX);

/** The output file's name: unsafe characters as "-", cut to 60, ".glb" after. */
export function outputFileName(name: string, fallback = 'My character'): string {
  const trimmed = name.trim() || fallback;
  return `${cutText(trimmed.replace(UNSAFE_RUN, '-'), NAME_MAX)}.glb`;
}
