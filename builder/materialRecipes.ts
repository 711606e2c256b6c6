// The builder's generated pictures as plain pixel arithmetic: the seeded random numbers, colour
// shading, the procedural fur (height field, normal map, darkening ramps), the woven-fabric normal
// maps and the ramps derived from fur pictures. Everything here is deterministic, so the same
// design always gives the same pictures; textures and canvases are made elsewhere.

/** Park–Miller minimal standard generator: values in [0, 1). */
export function parkMiller(seed: number): () => number {
  let s = Math.floor(seed) % 2147483647;
  if (s <= 0) s += 2147483646;
  return () => {
    // 16807 × s stays below 2^53, so plain multiplication is exact.
    s = (s * 16807) % 2147483647;
    return (s - 1) / 2147483646;
  };
}

const HEX = /^#[0-9a-f]{6}$/i;

const toLinear = (c: number) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
const toSrgb = (c: number) => (c <= 0.0031308 ? c * 12.92 : 1.055 * c ** (1 / 2.4) - 0.055);

/** A colour string "#rrggbb" as linear RGB; an ill-formed one reads as black. */
export function linearRgb(colour: string): [number, number, number] {
  if (!HEX.test(colour)) return [0, 0, 0];
  const n = parseInt(colour.slice(1), 16);
  return [toLinear(((n >> 16) & 255) / 255), toLinear(((n >> 8) & 255) / 255), toLinear((n & 255) / 255)];
}

export function srgbString([r, g, b]: readonly number[]): string {
  const byte = (v: number) => Math.round(Math.min(1, Math.max(0, toSrgb(Math.min(1, Math.max(0, v))))) * 255);
  return `#${[r, g, b].map((v) => byte(v).toString(16).padStart(2, '0')).join('')}`;
}

/** Mixes a colour toward black (t < 0) or white (t ≥ 0) by |t|, in linear light. */
export function shade(colour: string, t: number): string {
  const target = t < 0 ? 0 : 1;
  const k = Math.min(1, Math.abs(t));
  return srgbString(linearRgb(colour).map((v) => v + (target - v) * k));
}

/** Mixes a colour toward white by `k` (0..1), in linear light, as linear RGB. */
export function towardWhite(colour: readonly number[], k: number): [number, number, number] {
  return [colour[0] + (1 - colour[0]) * k, colour[1] + (1 - colour[1]) * k, colour[2] + (1 - colour[2]) * k];
}

/** Quantises a darkness to twentieths, the steps the ramps are cached by. */
export const darknessStep = (darkness: number): number => Math.round(20 * (Number.isFinite(darkness) ? darkness : 0));

export const FUR_SIZE = 512;
export const FUR_SEED = 913;
const FUR_STRANDS = 1500;

/** Margin of the wrap table: strands start inside the tile and reach at most 120 + 9 pixels out. */
const WRAP_MARGIN = 256;

/** The tile index of every coordinate from −margin to size + margin, wrapped. */
function wrapTable(size: number, margin: number): Int32Array {
  const table = new Int32Array(size + 2 * margin);
  for (let v = -margin; v < size + margin; v += 1) table[v + margin] = ((v % size) + size) % size;
  return table;
}

/** The procedural fur's height field: 512 × 512 values in 0..1, strands drawn with seed 913. */
export function furHeightField(): Float32Array {
  const size = FUR_SIZE;
  const h = new Float32Array(size * size);
  const rand = parkMiller(FUR_SEED);
  const wrap = wrapTable(size, WRAP_MARGIN);
  // A step's value by squared pixel distance (d² up to 2 × 9²): computed once per step for the
  // distances inside its radius; −1 (never above a height) outside it.
  const byDistance = new Float64Array(2 * 81 + 1);
  for (let strand = 0; strand < FUR_STRANDS; strand += 1) {
    const x0 = size * rand();
    const y0 = size * rand();
    const length = 50 + 70 * rand();
    const angle = Math.PI / 2 + (rand() - 0.5) * 0.6;
    const brightness = 0.55 + 0.45 * rand();
    const cos = Math.cos(angle);
    const sin = Math.sin(angle);
    for (let r = 0; r < length; r += 1.5) {
      const q = 1 - r / length;
      const cx = Math.round(x0 + r * cos) + WRAP_MARGIN;
      const cy = Math.round(y0 + r * sin) + WRAP_MARGIN;
      const f = 3 + 6 * q;
      const ff = f * f;
      const peak = brightness * (0.35 + 0.65 * q);
      // Offsets beyond the radius never pass the distance test: walk the radius's square, and in
      // each row only the columns the circle can reach (one more, for rounding).
      const reach = Math.min(9, Math.floor(f));
      const farthest = 2 * reach * reach;
      for (let d2 = 0; d2 <= farthest; d2 += 1) {
        const rel = d2 / ff;
        // Just past the radius (rel > 1) a pixel is left alone; at rel = 1 the value is 0, which
        // never raises a height either.
        byDistance[d2] = rel > 1 ? -1 : peak * Math.sqrt(Math.max(0, 1 - rel));
      }
      for (let dy = -reach; dy <= reach; dy += 1) {
        const row = wrap[cy + dy] * size;
        const dy2 = dy * dy;
        const span = Math.min(reach, Math.floor(Math.sqrt(Math.max(0, ff - dy2))) + 1);
        for (let dx = -span; dx <= span; dx += 1) {
          const i = row + wrap[cx + dx];
          const value = byDistance[dx * dx + dy2];
          if (value > h[i]) h[i] = value;
        }
      }
    }
  }
  return h;
}

/**
 * A tangent-space normal map (RGBA, rows running downward) from a wrapping height field:
 * n = normalize(−k (h(x+1, y) − h(x−1, y)), k (h(x, y+1) − h(x, y−1)), 1).
 */
export function normalPixels(h: Float32Array, size: number, strength: number): Uint8ClampedArray {
  const out = new Uint8ClampedArray(size * size * 4);
  const left = new Int32Array(size);
  const right = new Int32Array(size);
  for (let x = 0; x < size; x += 1) {
    left[x] = (x + size - 1) % size;
    right[x] = (x + 1) % size;
  }
  for (let y = 0; y < size; y += 1) {
    const up = ((y + size - 1) % size) * size;
    const down = ((y + 1) % size) * size;
    const row = y * size;
    for (let x = 0; x < size; x += 1) {
      const nx = -strength * (h[row + right[x]] - h[row + left[x]]);
      const ny = strength * (h[down + x] - h[up + x]);
      const inv = 1 / Math.sqrt(nx * nx + ny * ny + 1);
      const o = (row + x) * 4;
      out[o] = 255 * (nx * inv * 0.5 + 0.5);
      out[o + 1] = 255 * (ny * inv * 0.5 + 0.5);
      out[o + 2] = 255 * (inv * 0.5 + 0.5);
      out[o + 3] = 255;
    }
  }
  return out;
}

/** The procedural fur's grey ramp for a darkness: grey = 255 (1 − k (1 − smoothstep(h))). */
export function furRampPixels(h: Float32Array, darkness: number): Uint8ClampedArray {
  const k = darknessStep(darkness) / 20;
  const out = new Uint8ClampedArray(h.length * 4);
  for (let i = 0; i < h.length; i += 1) {
    const v = Math.min(1, h[i]);
    const grey = 255 * (1 - k * (1 - v * v * (3 - 2 * v)));
    out[i * 4] = out[i * 4 + 1] = out[i * 4 + 2] = grey;
    out[i * 4 + 3] = 255;
  }
  return out;
}

/** A grey ramp from a fur normal picture (RGBA): the flatter the normal, the lighter. */
export function pictureRampPixels(rgba: Uint8ClampedArray | Uint8Array, darkness: number): Uint8ClampedArray {
  const k = darknessStep(darkness) / 20;
  const out = new Uint8ClampedArray(rgba.length);
  for (let o = 0; o < rgba.length; o += 4) {
    const z = Math.max(0, (2 * rgba[o + 2]) / 255 - 1);
    const grey = 255 * (1 - k * Math.min(1, 2.2 * (1 - z)));
    out[o] = out[o + 1] = out[o + 2] = grey;
    out[o + 3] = 255;
  }
  return out;
}

export type Weave = 'plain' | 'twill' | 'rib';
export const WEAVE_SIZE = 256;

/** The weave a fabric pattern is woven with. */
export const weaveOf = (pattern: string): Weave => (pattern === 'denim' ? 'twill' : pattern === 'knit' ? 'rib' : 'plain');

/** A weave's height field, 256 × 256, tiling. */
export function weaveHeightField(weave: Weave): Float32Array {
  const size = WEAVE_SIZE;
  const cell = weave === 'rib' ? 16 : 8;
  const S = (t: number) => Math.sin(Math.PI * t);
  const h = new Float32Array(size * size);
  for (let y = 0; y < size; y += 1) {
    for (let x = 0; x < size; x += 1) {
      const a = x / cell;
      const b = y / cell;
      const i = Math.floor(a);
      const j = Math.floor(b);
      const u = a - i;
      const w = b - j;
      let value: number;
      if (weave === 'rib') {
        value = S(u) ** 0.6 * (0.7 + 0.3 * Math.cos(2 * Math.PI * (0.5 * b + 0.35 * (u - 0.5))));
      } else {
        const warpOnTop = weave === 'twill' ? ((((i - j) % 4) + 4) % 4) < 2 : (i + j) % 2 === 0;
        value = warpOnTop ? S(u) * (0.55 + 0.45 * S(w)) : S(w) * (0.55 + 0.45 * S(u));
      }
      h[y * size + x] = value;
    }
  }
  return h;
}

export const weaveNormalPixels = (weave: Weave): Uint8ClampedArray => normalPixels(weaveHeightField(weave), WEAVE_SIZE, 1.6);
