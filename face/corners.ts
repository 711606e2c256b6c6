// Sub-pixel tracking of eye and mouth corners between camera pictures. The patch around each
// corner in the previous picture is found again in the new one by a few Gauss-Newton steps; a
// corner that jumped, a flat or featureless patch or a poor match keeps the tracked landmark.
import type { Vec2 } from '../stage/records';

/** Luminance (0..1) of a rectangle of a picture, in work pixels. */
export interface LumaCrop {
  x0: number;
  y0: number;
  width: number;
  height: number;
  data: Float32Array;
}

const N = 11;
const R = 5;

/** Bilinear sample; NaN outside the crop. */
export function sampleLuma(crop: LumaCrop, x: number, y: number): number {
  const fx = x - crop.x0;
  const fy = y - crop.y0;
  const ix = Math.floor(fx);
  const iy = Math.floor(fy);
  if (ix < 0 || iy < 0 || ix + 1 >= crop.width || iy + 1 >= crop.height) return NaN;
  const ax = fx - ix;
  const ay = fy - iy;
  const d = crop.data;
  const i = iy * crop.width + ix;
  return (d[i] * (1 - ax) + d[i + 1] * ax) * (1 - ay) + (d[i + crop.width] * (1 - ax) + d[i + crop.width + 1] * ax) * ay;
}

function patch(crop: LumaCrop, at: Vec2, out: Float64Array): boolean {
  for (let j = 0; j < N; j++) {
    for (let i = 0; i < N; i++) {
      const s = sampleLuma(crop, at.x + i - R, at.y + j - R);
      if (!Number.isFinite(s)) return false;
      out[j * N + i] = s;
    }
  }
  return true;
}

const T = new Float64Array(N * N);
const GX = new Float64Array(N * N);
const GY = new Float64Array(N * N);
const S = new Float64Array(N * N);

function removeMean(a: Float64Array): void {
  let m = 0;
  for (let i = 0; i < a.length; i++) m += a[i];
  m /= a.length;
  for (let i = 0; i < a.length; i++) a[i] -= m;
}

/**
 * The corner in the new crop that matches the patch around `prevRefined` in the previous crop,
 * starting from where the raw landmark moved; `raw` itself when the match cannot be trusted.
 * `limit` caps the distance from the raw point.
 */
export function refineCorner(prev: LumaCrop, prevRefined: Vec2, prevRaw: Vec2, cur: LumaCrop, raw: Vec2, limit: number): Vec2 {
  const keep = { x: raw.x, y: raw.y };
  for (let j = 0; j < N; j++) {
    for (let i = 0; i < N; i++) {
      const x = prevRefined.x + i - R;
      const y = prevRefined.y + j - R;
      const c = sampleLuma(prev, x, y);
      const l = sampleLuma(prev, x - 1, y), r = sampleLuma(prev, x + 1, y);
      const u = sampleLuma(prev, x, y - 1), d = sampleLuma(prev, x, y + 1);
      if (![c, l, r, u, d].every(Number.isFinite)) return keep;
      T[j * N + i] = c;
      GX[j * N + i] = (r - l) / 2;
      GY[j * N + i] = (d - u) / 2;
    }
  }
  removeMean(T);
  let energy = 0;
  for (let i = 0; i < T.length; i++) energy += T[i] * T[i];
  if (energy < 0.035) return keep;
  removeMean(GX);
  removeMean(GY);
  let gxx = 0, gxy = 0, gyy = 0;
  for (let i = 0; i < T.length; i++) {
    gxx += GX[i] * GX[i];
    gxy += GX[i] * GY[i];
    gyy += GY[i] * GY[i];
  }
  const det = gxx * gyy - gxy * gxy;
  if (det < 1e-8) return keep;
  const p = { x: prevRefined.x + raw.x - prevRaw.x, y: prevRefined.y + raw.y - prevRaw.y };
  for (let iter = 0; iter < 4; iter++) {
    if (!patch(cur, p, S)) return keep;
    removeMean(S);
    let bx = 0, by = 0;
    for (let i = 0; i < S.length; i++) {
      const r = S[i] - T[i];
      bx += GX[i] * r;
      by += GY[i] * r;
    }
    let sx = (gyy * bx - gxy * by) / det;
    let sy = (gxx * by - gxy * bx) / det;
    const len = Math.hypot(sx, sy);
    if (!Number.isFinite(len)) return keep;
    if (len > 1.5) {
      sx *= 1.5 / len;
      sy *= 1.5 / len;
    }
    p.x -= sx;
    p.y -= sy;
    if (len < 0.01) break;
  }
  if (!patch(cur, p, S)) return keep;
  removeMean(S);
  let st = 0, ss = 0;
  for (let i = 0; i < S.length; i++) {
    st += S[i] * T[i];
    ss += S[i] * S[i];
  }
  const ncc = st / Math.sqrt(ss * energy);
  if (!(ncc >= 0.96)) return keep;
  const dx = p.x - raw.x;
  const dy = p.y - raw.y;
  const dist = Math.hypot(dx, dy);
  if (dist > limit) return { x: raw.x + (dx * limit) / dist, y: raw.y + (dy * limit) / dist };
  return p;
}

/** Reads the luminance of a rectangle (work pixels) of the current picture. */
export type LumaReader = (x0: number, y0: number, width: number, height: number) => LumaCrop | null;

/**
 * Tracks corner pairs over successive pictures: one tracker for both eyes (four corners), one
 * for the mouth (two). Returns the refined midpoint of each pair in picture fractions.
 */
export class CornerTracker {
  private prevCrop: LumaCrop | null = null;
  private prevRefined: Vec2[] = [];
  private prevRaw: Vec2[] = [];
  private size = '';
  private time = -Infinity;

  reset(): void {
    this.prevCrop = null;
    this.prevRefined = [];
    this.prevRaw = [];
    this.time = -Infinity;
  }

  /**
   * `corners` are pairs of raw corner points in picture fractions; `read` gives luminance crops of
   * a work copy `workWidth` × `workHeight` of the picture.
   */
  track(corners: Vec2[], width: number, height: number, timeMs: number, read: LumaReader): Vec2[] | null {
    const size = `${width}x${height}`;
    if (size !== this.size || !(timeMs > this.time) || timeMs - this.time > 350) this.reset();
    this.size = size;
    this.time = timeMs;
    const w = Math.min(960, width);
    const h = Math.round((w * height) / width);
    const raw = corners.map((c) => ({ x: c.x * w, y: c.y * h }));
    if (!raw.every((p) => Number.isFinite(p.x) && Number.isFinite(p.y))) {
      this.reset();
      return null;
    }
    const x0 = Math.max(0, Math.floor(Math.min(...raw.map((p) => p.x)) - 20));
    const y0 = Math.max(0, Math.floor(Math.min(...raw.map((p) => p.y)) - 20));
    const x1 = Math.min(w, Math.ceil(Math.max(...raw.map((p) => p.x)) + 20));
    const y1 = Math.min(h, Math.ceil(Math.max(...raw.map((p) => p.y)) + 20));
    if (x1 - x0 <= 1 || y1 - y0 <= 1) {
      this.reset();
      return null;
    }
    const crop = read(x0, y0, x1 - x0, y1 - y0);
    if (!crop) {
      this.reset();
      return null;
    }
    const limit = (0.7 * w) / 384;
    const refined = raw.map((p, i) => {
      const prevRaw = this.prevRaw[i];
      const prevRefined = this.prevRefined[i];
      if (this.prevCrop && prevRaw && prevRefined && Math.hypot(p.x - prevRaw.x, p.y - prevRaw.y) < 0.08 * w) {
        return refineCorner(this.prevCrop, prevRefined, prevRaw, crop, p, limit);
      }
      return p;
    });
    this.prevCrop = crop;
    this.prevRefined = refined;
    this.prevRaw = raw;
    const out: Vec2[] = [];
    for (let i = 0; i + 1 < refined.length; i += 2) out.push({ x: (refined[i].x + refined[i + 1].x) / 2 / w, y: (refined[i].y + refined[i + 1].y) / 2 / h });
    return out;
  }
}

/** A reader over RGBA pixels of a picture already at work size (tests, small cameras). */
export function lumaFromRgba(rgba: ArrayLike<number>, stride: number, x0: number, y0: number, width: number, height: number): LumaCrop {
  const data = new Float32Array(width * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = ((y0 + y) * stride + x0 + x) * 4;
      data[y * width + x] = (0.299 * rgba[i] + 0.587 * rgba[i + 1] + 0.114 * rgba[i + 2]) / 255;
    }
  }
  return { x0, y0, width, height, data };
}
