// The masks of the camera cut-outs: a soft-edged outline drawn from the tracked eye or mouth
// points (redrawn only when a point moves or a setting changes), the open-eye shape learned
// from a frontal head, and the test whether a point of a plane lies inside the visible cut-out.
import type { InsetMask, Vec2 } from '../stage/records';

export const MASK_WIDTH = 384;
export const MASK_HEIGHT = 192;

export type MaskKind = 'eye' | 'mouth';

export interface MaskState {
  points: Vec2[] | null;
  valid: boolean;
  key: string;
  /** Times the canvas was redrawn (figures). */
  redraws: number;
  /** Set when the canvas changed and its texture needs uploading. */
  dirty: boolean;
}

export const newMaskState = (): MaskState => ({ points: null, valid: false, key: '', redraws: 0, dirty: false });

export const blurWidth = (feather: number) => Math.max(0.45, 72 * feather);
export const lensScale = (mask: InsetMask) => Math.min(2, Math.max(0.3, 1 + mask.edgePadding - 0.08));

/** A surface with a 2D context (a document canvas, or a Node canvas in tests and benches). */
export interface Surface {
  width: number;
  height: number;
  getContext(kind: '2d'): unknown;
}

let scratch: { canvas: Surface; g: CanvasRenderingContext2D } | null = null;

/** Traces the outline: quadratic curves through point midpoints per half for eyes and mouths. */
function tracePath(g: CanvasRenderingContext2D, pts: Vec2[], w: number, h: number, dx: number): void {
  const X = (p: Vec2) => p.x * w + dx;
  const Y = (p: Vec2) => p.y * h;
  const half = pts.length === 16 ? 8 : pts.length === 20 ? 10 : 0;
  g.beginPath();
  if (!half) {
    g.moveTo(X(pts[0]), Y(pts[0]));
    for (let i = 1; i < pts.length; i++) g.lineTo(X(pts[i]), Y(pts[i]));
    g.closePath();
    return;
  }
  g.moveTo(X(pts[0]), Y(pts[0]));
  for (const start of [0, half]) {
    const next = (start + half) % pts.length;
    for (let k = 1; k < half; k++) {
      const c = pts[start + k];
      const isLast = k === half - 1;
      const n = isLast ? pts[next] : pts[start + k + 1];
      const end = isLast ? n : { x: (c.x + n.x) / 2, y: (c.y + n.y) / 2 };
      g.quadraticCurveTo(X(c), Y(c), X(end), Y(end));
    }
  }
  g.closePath();
}

/**
 * Draws a tracked mask when its points or settings changed. Returns true when it redrew.
 * `textureId` identifies the texture the canvas feeds (a new texture forces a redraw).
 */
export function drawMask(
  state: MaskState,
  canvas: Surface,
  points: readonly Vec2[] | null,
  mask: InsetMask,
  kind: MaskKind,
  textureId: string | number,
  createCanvas: (w: number, h: number) => Surface | null,
): boolean {
  const key = `${canvas.width}x${canvas.height}|${textureId}|${kind}|${mask.edgePadding}|${mask.feather}`;
  const pts = points ?? [];
  if (state.valid && state.key === key && state.points && state.points.length === pts.length) {
    const moved = pts.some((p, i) => Math.hypot((p.x - state.points![i].x) * canvas.width, (p.y - state.points![i].y) * canvas.height) >= 0.2);
    if (!moved) return false;
  }
  const g = canvas.getContext('2d') as CanvasRenderingContext2D | null;
  if (!g) return false;
  g.save();
  g.globalCompositeOperation = 'source-over';
  g.shadowColor = 'rgba(0,0,0,0)';
  g.fillStyle = '#000';
  g.fillRect(0, 0, canvas.width, canvas.height);
  state.redraws++;
  state.dirty = true;
  if (pts.length < 3) {
    g.restore();
    state.valid = false;
    state.points = pts.map((p) => ({ ...p }));
    state.key = key;
    return true;
  }
  let cx = 0, cy = 0;
  for (const p of pts) {
    cx += p.x;
    cy += p.y;
  }
  cx /= pts.length;
  cy /= pts.length;
  const grow = 1 + mask.edgePadding;
  const grown = pts.map((p) => ({
    x: Math.min(0.995, Math.max(0.005, cx + (p.x - cx) * grow)),
    y: Math.min(0.995, Math.max(0.005, cy + (p.y - cy) * grow)),
  }));
  // The blur: the outline is drawn off the canvas and only its blurred shadow lands on it, with a
  // shadow blur of twice the standard deviation (the 2D context's own Gaussian).
  const sigma = blurWidth(mask.feather);
  const offset = canvas.width + 64 + Math.ceil(6 * sigma);
  g.shadowColor = '#fff';
  g.shadowBlur = 2 * sigma;
  g.shadowOffsetX = offset;
  g.shadowOffsetY = 0;
  g.fillStyle = '#fff';
  tracePath(g, grown, canvas.width, canvas.height, -offset);
  g.fill();
  g.restore();
  void scratch;
  void createCanvas;
  state.valid = true;
  state.points = pts.map((p) => ({ ...p }));
  state.key = key;
  return true;
}

/** Bilinear red value (0..1) of a mask canvas at canvas pixel coordinates. */
function sampleRed(canvas: Surface, x: number, y: number): number {
  const g = canvas.getContext('2d') as CanvasRenderingContext2D | null;
  if (!g) return 0;
  const x0 = Math.floor(x), y0 = Math.floor(y);
  const cx = Math.min(Math.max(x0, 0), canvas.width - 2);
  const cy = Math.min(Math.max(y0, 0), canvas.height - 2);
  const d = g.getImageData(cx, cy, 2, 2).data;
  const ax = Math.min(1, Math.max(0, x - cx)), ay = Math.min(1, Math.max(0, y - cy));
  return ((d[0] * (1 - ax) + d[4] * ax) * (1 - ay) + (d[8] * (1 - ax) + d[12] * ax) * ay) / 255;
}

const smoothstep = (a: number, b: number, x: number) => {
  const t = Math.min(1, Math.max(0, (x - a) / (b - a)));
  return t * t * (3 - 2 * t);
};

/** The lens's edge distance at a plane point p (−1..1 both ways), as the fragment stage has it. */
export function lensEdge(px: number, py: number, scale: number, centerCurve: number, endCurve: number, exponent: number): number {
  const qx = px / Math.max(scale, 0.05);
  const qy = py / Math.max(scale, 0.05);
  const b = 1 + endCurve * (Math.max(Math.cos(Math.min(Math.abs(qx), 1) * (Math.PI / 2)), 0) ** exponent - 1);
  void centerCurve;
  const edge = Math.min(b - Math.abs(qy), 1 - Math.abs(qx)) * scale;
  return Math.min(edge, 1 - Math.abs(px), 1 - Math.abs(py));
}

/**
 * Whether the texture point (u, v) of a plane lies inside its visible cut-out. `maskCanvas` is
 * the mask in use when the tracked mask applies (null otherwise).
 */
export function insideCutout(u: number, v: number, mask: InsetMask, maskCanvas: Surface | null): boolean {
  if (!(u >= 0 && u <= 1 && v >= 0 && v <= 1)) return false;
  if (maskCanvas) return sampleRed(maskCanvas, (1 - u) * maskCanvas.width - 0.5, (1 - v) * maskCanvas.height - 0.5) >= 0.01;
  const edge = lensEdge(2 * u - 1, 2 * v - 1, lensScale(mask), mask.centerCurve, mask.endCurve, 0.35 + 1.85 * mask.centerCurve);
  return smoothstep(0, 1, edge / Math.max(mask.feather, 0.001)) >= 0.01;
}

/** The open-eye outline learned from a frontal head, and how it is laid onto the current corners. */
export class LearnedEyeOutline {
  outline: Vec2[] | null = null;
  openReference = 0;
  corners: [Vec2, Vec2] | null = null;

  /** One sample; `filtered` are the current filtered points (their corners are remembered). */
  update(raw: readonly Vec2[] | null, openness: number, dt: number, frontal: boolean, filtered: readonly Vec2[] | null): void {
    if (filtered && filtered.length >= 9 && [filtered[0], filtered[8]].every((p) => Number.isFinite(p.x) && Number.isFinite(p.y))) {
      this.corners = [{ ...filtered[0] }, { ...filtered[8] }];
    }
    if (!frontal || !raw || raw.length !== 16 || !Number.isFinite(openness) || !raw.every((p) => Number.isFinite(p.x) && Number.isFinite(p.y))) return;
    if (openness > this.openReference) this.openReference += (openness - this.openReference) / 2;
    else this.openReference += (openness - this.openReference) * 0.004;
    if (openness < 0.12 || openness < 0.75 * this.openReference) return;
    if (!this.outline) {
      this.outline = raw.map((p) => ({ ...p }));
      return;
    }
    const k = 1 - Math.exp(-Math.min(0.1, Math.max(1 / 120, Number.isFinite(dt) ? dt : 1 / 30)) / 1);
    this.outline = this.outline.map((p, i) => ({ x: p.x + (raw[i].x - p.x) * k, y: p.y + (raw[i].y - p.y) * k }));
  }

  /** The learned outline tidied toward an ellipse and laid onto the current corners; null when none. */
  placed(): Vec2[] | null {
    if (!this.outline || !this.corners) return null;
    const o = this.outline;
    const xs = o.map((p) => p.x), ys = o.map((p) => p.y);
    const cx = (Math.min(...xs) + Math.max(...xs)) / 2, cy = (Math.min(...ys) + Math.max(...ys)) / 2;
    const sx = Math.max(1e-4, (Math.max(...xs) - Math.min(...xs)) / 2), sy = Math.max(1e-4, (Math.max(...ys) - Math.min(...ys)) / 2);
    const lerp = (a: number, b: number, t: number) => a + (b - a) * t;
    let tidy = o.map((p) => {
      const th = Math.atan2((p.y - cy) / sy, (p.x - cx) / sx);
      return { x: lerp(p.x, cx + sx * Math.cos(th), 0.45), y: cy + (lerp(p.y, cy + sy * Math.sin(th), 0.45) - cy) * 1.08 };
    });
    const [c0, c1] = this.corners;
    const dl = Math.hypot(tidy[8].x - tidy[0].x, tidy[8].y - tidy[0].y);
    const dc = Math.hypot(c1.x - c0.x, c1.y - c0.y);
    if (dl > 1e-4 && dc > 1e-4) {
      const s = Math.min(2, Math.max(0.5, dc / dl));
      const lm = { x: (tidy[0].x + tidy[8].x) / 2, y: (tidy[0].y + tidy[8].y) / 2 };
      const cm = { x: (c0.x + c1.x) / 2, y: (c0.y + c1.y) / 2 };
      tidy = tidy.map((p) => ({ x: cm.x + (p.x - lm.x) * s, y: cm.y + (p.y - lm.y) * s }));
    }
    return tidy;
  }
}
