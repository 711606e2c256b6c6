// Defaults and clamps of the setup record's parts that the stage itself owns.
import { RIG_DEFAULTS, type BackgroundTransform, type CoverTransform, type ObjectTransform, type RigRecord, type Vec3 } from './records';

export const HOME_OBJECT_POSITION: Vec3 = { x: 0.002, y: -0.481, z: -1.2 };

export function finiteOr(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

export function clamp(value: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, value));
}

export function defaultBackgroundTransform(): BackgroundTransform {
  return { scale: 1, x: 0, y: 0 };
}

export const BACKGROUND_TRANSFORM_RANGES: Record<keyof BackgroundTransform, [number, number]> = {
  scale: [1, 3],
  x: [-1, 1],
  y: [-1, 1],
};

export function sanitizeBackgroundTransform(input: unknown): BackgroundTransform {
  const t = (input && typeof input === 'object' ? input : {}) as Record<string, unknown>;
  const d = defaultBackgroundTransform();
  const out = { ...d };
  for (const key of Object.keys(BACKGROUND_TRANSFORM_RANGES) as (keyof BackgroundTransform)[]) {
    const [min, max] = BACKGROUND_TRANSFORM_RANGES[key];
    out[key] = clamp(finiteOr(t[key], d[key]), min, max);
  }
  return out;
}

export function defaultCoverTransform(): CoverTransform {
  return { x: 0, y: -0.48, z: 1, scale: 1.55, rotationX: 0, rotationY: 0, rotationZ: 0 };
}

export const COVER_TRANSFORM_RANGES: Record<keyof CoverTransform, [number, number]> = {
  scale: [0.2, 4],
  x: [-4, 4],
  y: [-3, 3],
  z: [-2.5, 4],
  rotationX: [-2 * Math.PI, 2 * Math.PI],
  rotationY: [-2 * Math.PI, 2 * Math.PI],
  rotationZ: [-2 * Math.PI, 2 * Math.PI],
};

export function sanitizeCoverTransform(input: unknown): CoverTransform {
  const t = (input && typeof input === 'object' ? input : {}) as Record<string, unknown>;
  const d = defaultCoverTransform();
  const out = { ...d };
  for (const key of Object.keys(COVER_TRANSFORM_RANGES) as (keyof CoverTransform)[]) {
    const [min, max] = COVER_TRANSFORM_RANGES[key];
    out[key] = clamp(finiteOr(t[key], d[key]), min, max);
  }
  return out;
}

export function defaultRigRecord(): RigRecord {
  return { ...RIG_DEFAULTS };
}

function vec(input: unknown, fallback: Vec3): Vec3 {
  const v = (input && typeof input === 'object' ? input : {}) as Record<string, unknown>;
  return { x: finiteOr(v.x, fallback.x), y: finiteOr(v.y, fallback.y), z: finiteOr(v.z, fallback.z) };
}

/** Missing parts are 0; the scale defaults to 1 and is clamped to 0.25..3. */
export function sanitizeObjectTransform(input: unknown): ObjectTransform {
  const t = (input && typeof input === 'object' ? input : {}) as Record<string, unknown>;
  return {
    position: vec(t.position, { x: 0, y: 0, z: 0 }),
    rotation: vec(t.rotation, { x: 0, y: 0, z: 0 }),
    scale: clamp(finiteOr(t.scale, 1), 0.25, 3),
  };
}

/** Rounds to 6 decimal places, and -0 to 0. */
export function round6(n: number): number {
  const r = Math.round(n * 1e6) / 1e6;
  return r === 0 ? 0 : r;
}
