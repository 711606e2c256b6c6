// The windows the camera cut-outs sample: steadied eye frames (a dead band on the eye width and
// the sub-pixel eye-corner centres), the mouth window with its one-off rest calibration and its
// growth for a wide-open mouth, the mouth plane's proportions, and the outline filters.
import type { MouthRest } from '../app/settings';
import type { EyeFeatures, FaceFeatures, FeatureFrame, MouthFeatures, Vec2 } from '../stage/records';
import { OneEuroFilter } from '../tracking/poseFilter';
import { blurWidth } from './masks';

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));
const finite = (...xs: number[]) => xs.every(Number.isFinite);
const sat = (x: number) => {
  const t = clamp(x, 0, 1);
  return t * t * (3 - 2 * t);
};
export const clampDt = (dt: number | undefined) => (dt !== undefined && Number.isFinite(dt) ? clamp(dt, 1 / 120, 0.1) : 1 / 30);

/** A contour point of a feature in picture fractions. */
export const contourPoint = (f: FeatureFrame, p: Vec2): Vec2 => ({
  x: f.center.x + (p.x - 0.5) * f.axisX.x + (0.5 - p.y) * f.axisY.x,
  y: f.center.y + (p.x - 0.5) * f.axisX.y + (0.5 - p.y) * f.axisY.y,
});

// ---- outline filter -------------------------------------------------------------------------

/** Each point's x and y (in 384 × 192 units) through a One Euro filter. */
export class OutlineFilter {
  private filters: OneEuroFilter[] = [];
  last: Vec2[] | null = null;
  constructor(private readonly minCutoff: number, private readonly beta: number) {}

  reset(): void {
    this.filters = [];
    this.last = null;
  }

  /** Filtered points, or the last ones when the outline is unusable (eyes). */
  filter(points: readonly Vec2[] | undefined, openness: number, dt: number | undefined): Vec2[] | null {
    if (!points || points.length < 3 || !Number.isFinite(openness) || points.some((p) => !(p.x >= 0 && p.x <= 1 && p.y >= 0 && p.y <= 1))) return this.last;
    return this.run(points, dt);
  }

  /** Filtered points; an unusable outline passes unfiltered (the mouth, whose window may grow). */
  pass(points: Vec2[], openness: number, dt: number | undefined): Vec2[] {
    if (points.length < 3 || !Number.isFinite(openness) || points.some((p) => !Number.isFinite(p.x) || !Number.isFinite(p.y))) return points;
    return this.run(points, dt);
  }

  private run(points: readonly Vec2[], dt: number | undefined): Vec2[] {
    if (this.filters.length !== points.length * 2) {
      this.filters = Array.from({ length: points.length * 2 }, () => new OneEuroFilter({ minCutoff: this.minCutoff, beta: this.beta, dCutoff: 8 }));
    }
    const step = clampDt(dt);
    this.last = points.map((p, i) => ({
      x: this.filters[i * 2].update(p.x * 384, step) / 384,
      y: this.filters[i * 2 + 1].update(p.y * 192, step) / 192,
    }));
    return this.last;
  }
}

// ---- eye steadier ---------------------------------------------------------------------------

interface HeldWidth {
  held: number | null;
  lastRaw: number | null;
  lastChange: number;
  lastOpenness: number | null;
}

const newHeld = (): HeldWidth => ({ held: null, lastRaw: null, lastChange: 0, lastOpenness: null });

/** A dead band on a value: small wobbles are held, real moves go through. */
export function deadBand(s: HeldWidth, raw: number, band: number, expression: boolean): number {
  const change = s.lastRaw === null ? 0 : raw - s.lastRaw;
  const sameWay = s.lastRaw !== null && Math.sign(change) === Math.sign(s.lastChange) && Math.abs(change) > 0.35 * band && Math.abs(s.lastChange) > 0.35 * band;
  if (s.held === null || expression || sameWay || Math.abs(change) > 4 * band) s.held = raw;
  else if (Math.abs(raw - s.held) > band) s.held = raw - Math.sign(raw - s.held) * band;
  s.lastChange = change;
  s.lastRaw = raw;
  return s.held;
}

export class EyeSteadier {
  private eyes: Record<'leftEye' | 'rightEye', HeldWidth> = { leftEye: newHeld(), rightEye: newHeld() };
  private size = '';
  private time = -Infinity;

  reset(): void {
    this.eyes = { leftEye: newHeld(), rightEye: newHeld() };
    this.time = -Infinity;
  }

  /** Steadied copies of both eye records; `centres` are the corner tracker's eye centres (or null). */
  steady(f: FaceFeatures, width: number, height: number, timeMs: number, centres: [Vec2, Vec2] | null): { leftEye: EyeFeatures; rightEye: EyeFeatures } {
    const size = `${width}x${height}`;
    if (size !== this.size || !(timeMs > this.time) || timeMs - this.time > 350) this.reset();
    this.size = size;
    this.time = timeMs;
    const usable = (e: EyeFeatures) => e && e.frame && finite(e.frame.center.x, e.frame.center.y, e.frame.axisX.x, e.frame.axisX.y, e.frame.axisY.x, e.frame.axisY.y, e.frame.widthPixels, e.frame.heightPixels, e.openness);
    const eyes = { leftEye: f.leftEye, rightEye: f.rightEye };
    const sw = Math.max(usable(f.leftEye) ? f.leftEye.frame.widthPixels : 0, usable(f.rightEye) ? f.rightEye.frame.widthPixels : 0);
    const sh = Math.max(usable(f.leftEye) ? f.leftEye.frame.heightPixels : 0, usable(f.rightEye) ? f.rightEye.frame.heightPixels : 0);
    const k = (384 * height) / width;
    const out = {} as { leftEye: EyeFeatures; rightEye: EyeFeatures };
    (['leftEye', 'rightEye'] as const).forEach((name, idx) => {
      const e = eyes[name];
      if (!usable(e) || !(sw > 0) || !(sh > 0)) {
        out[name] = e;
        return;
      }
      // One common size for both eyes.
      const i = e.frame.widthPixels / sw;
      const j = e.frame.heightPixels / sh;
      const common: EyeFeatures = {
        ...e,
        contour: e.contour.map((p) => ({ x: 0.5 + (p.x - 0.5) * i, y: 0.5 + (p.y - 0.5) * j })),
        frame: {
          center: { ...e.frame.center },
          axisX: { x: e.frame.axisX.x / i, y: e.frame.axisX.y / i },
          axisY: { x: e.frame.axisY.x / j, y: e.frame.axisY.y / j },
          widthPixels: sw,
          heightPixels: sh,
        },
      };
      const u = Math.hypot(common.frame.axisX.x * 384, common.frame.axisX.y * k);
      const v = Math.hypot(common.frame.axisY.x * 384, common.frame.axisY.y * k);
      if (!(u > 1) || !(v > 1)) {
        out[name] = common;
        return;
      }
      const s = this.eyes[name];
      const expression = s.lastOpenness !== null && Math.abs(e.openness - s.lastOpenness) > 0.035;
      s.lastOpenness = e.openness;
      const held = deadBand(s, u, clamp(0.025 * u, 0.4, 1.2), expression);
      const centre = centres && centres[idx] && !expression ? centres[idx] : common.frame.center;
      const scale = held / u;
      const steadied: FeatureFrame = {
        center: { ...centre },
        axisX: { x: common.frame.axisX.x * scale, y: common.frame.axisX.y * scale },
        axisY: { x: common.frame.axisY.x * scale, y: common.frame.axisY.y * scale },
        widthPixels: common.frame.widthPixels * scale,
        heightPixels: common.frame.heightPixels * scale,
      };
      const back = common.frame.widthPixels / steadied.widthPixels;
      out[name] = { ...common, frame: steadied, contour: common.contour.map((p) => ({ x: 0.5 + (p.x - 0.5) * back, y: 0.5 + (p.y - 0.5) * back })) };
    });
    return out;
  }
}

// ---- mouth window ---------------------------------------------------------------------------

export interface MouthStore {
  read(): MouthRest | null;
  write(rest: MouthRest): void;
}

export class MouthWindow {
  ratio: MouthRest | null = null;
  calibrating = false;
  private calibrationStart = 0;
  quietSamples = 0;
  private faceHeight: number | null = null;
  vx = 1;
  vy = 1;
  offset = 0;
  private time: number | null = null;
  private size = '';
  readonly filter = new OutlineFilter(1.8, 0.07);
  /** Whether the record was written since the last full reset (at most once). */
  stored = false;

  constructor(private readonly store: MouthStore) {}

  /** Full reset: calibration, growth and smile offset (the stored record is read again). */
  reset(): void {
    this.ratio = null;
    this.calibrating = false;
    this.quietSamples = 0;
    this.faceHeight = null;
    this.vx = 1;
    this.vy = 1;
    this.light();
    this.stored = false;
  }

  /** Light reset: the calibration and growth stay. */
  light(): void {
    this.offset = 0;
    this.time = null;
    this.filter.reset();
  }

  /**
   * The mouth record with the calibrated window (or the raw one when it cannot be made).
   * `centre` is the mouth corner tracker's centre in picture fractions.
   */
  window(f: FaceFeatures, width: number, height: number, timeMs: number, padding: number, feather: number, planeAspect: number, centre: Vec2 | null): MouthFeatures {
    const m = f.mouth;
    const size = `${width}x${height}`;
    if (size !== this.size || (this.time !== null && !(timeMs > this.time))) {
      this.reset();
    }
    this.size = size;
    const dt = this.time === null ? 1 / 30 : clamp((timeMs - this.time) / 1000, 1 / 120, 0.1);
    this.time = timeMs;
    const k = (384 * height) / width;
    const P = (p: Vec2) => ({ x: p.x * 384, y: p.y * k });
    const line = m.cameraMouthEyeLine ?? { left: f.leftEye?.frame?.center, right: f.rightEye?.frame?.center };
    if (!line.left || !line.right || !m.contour || m.contour.length !== 20 || !m.frame) return m;
    const l = P(line.left), r = P(line.right);
    const h = Math.hypot(r.x - l.x, r.y - l.y);
    if (!(h > 1)) return m;
    const bx = (r.x - l.x) / h, by = (r.y - l.y) / h;
    const across = (d: Vec2) => d.x * -by + d.y * bx;
    const along = (d: Vec2) => d.x * bx + d.y * by;
    const span = (m.cameraMouthFaceSpan ?? NaN) * 384;
    const S = span > 1 ? span : h;
    const fh = (m.cameraMouthFaceHeight ?? NaN) * 384;
    if (fh > 1) this.faceHeight = fh;
    const Hf = this.faceHeight ?? S;
    const pts = m.contour.map((p) => P(contourPoint(m.frame, p)));
    if (!pts.every((p) => finite(p.x, p.y))) return m;
    const C = { x: (pts[0].x + pts[10].x) / 2, y: (pts[0].y + pts[10].y) / 2 };
    const L = { x: (pts[5].x + pts[15].x) / 2, y: (pts[5].y + pts[15].y) / 2 };
    const fc = P(m.frame.center);
    const D = { x: fc.x - C.x, y: fc.y - C.y };
    const ax = P(m.frame.axisX), ay = P(m.frame.axisY);
    const now: MouthRest = {
      width: Math.hypot(ax.x, ax.y) / S,
      height: Math.hypot(ay.x, ay.y) / Hf,
      x: along(D) / S,
      y: across(D) / Hf,
      midlineY: across({ x: L.x - C.x, y: L.y - C.y }) / Hf,
      faceAspect: S / Hf,
    };
    if (!Object.values(now).every(Number.isFinite)) return m;
    // Calibration: a stored record, else two seconds of quiet pictures.
    if (!this.ratio) {
      const stored = this.store.read();
      if (stored) this.ratio = { ...stored };
      else {
        this.ratio = { ...now };
        this.calibrating = true;
        this.calibrationStart = timeMs;
        this.quietSamples = 0;
      }
    }
    const ratio = this.ratio;
    if (this.calibrating) {
      if (timeMs - this.calibrationStart <= 2000) {
        const near = (a: number, b: number) => Math.abs(a - b) <= 0.06 * Math.abs(b);
        if (m.openness < 0.04 && near(now.width, ratio.width) && near(now.faceAspect, ratio.faceAspect)) {
          const a = 1 - Math.exp(-dt / 0.4);
          ratio.width += (now.width - ratio.width) * a;
          ratio.height += (now.height - ratio.height) * a;
          ratio.x += (now.x - ratio.x) * a;
          ratio.y += (now.y - ratio.y) * a;
          this.quietSamples++;
        }
      } else {
        this.calibrating = false;
        if (this.quietSamples >= 10 && !this.stored) {
          this.stored = true;
          this.store.write({ ...ratio });
        }
      }
    }
    const A = centre && finite(centre.x, centre.y) ? P(centre) : C;
    const Hu = Math.max(Hf, S / ratio.faceAspect);
    const restAspect = (ratio.width * ratio.faceAspect) / ratio.height;
    const M = planeAspect > 0 && Number.isFinite(restAspect) && restAspect > 0 ? clamp(restAspect / planeAspect, 0.5, 3) : 1;
    const N = ratio.width * S;
    const Pp = ratio.height * Hu * M;
    if (!(N > 0) || !(Pp > 0)) return m;
    const centreW = { x: A.x - by * ratio.y * Hu, y: A.y + bx * ratio.y * Hu };
    const shift = { x: A.x - C.x, y: A.y - C.y };
    const inWindow = pts.map((p) => {
      const d = { x: p.x + shift.x - centreW.x, y: p.y + shift.y - centreW.y };
      return { x: 0.5 + along(d) / N, y: 0.5 + across(d) / Pp };
    });
    const g = S / (Hu * ratio.faceAspect);
    let outline = this.filter.pass(inWindow, m.openness, dt);
    // Smile offset: a smile lifts the corners; the window follows the lips down.
    const e = Math.hypot((outline[10].x - outline[0].x) * N, (outline[10].y - outline[0].y) * Pp);
    const s = ((outline[5].y + outline[15].y) / 2 - (outline[0].y + outline[10].y) / 2) * Pp;
    const measure = e > 1 ? (s / e) * 5.5 * g : 0;
    const wanted = Math.max(0, s - ratio.midlineY * Hu) * sat((measure - 0.35) / 0.3);
    const stepMax = 0.75 * dt * 30;
    this.offset += clamp(wanted - this.offset, -stepMax, stepMax);
    if (this.offset > 0) outline = outline.map((p) => ({ x: p.x, y: p.y - this.offset / Pp }));
    // Growth for a wide-open mouth, in sixths across and thirds up and down; never shrinks.
    let mx = 0, my = 0;
    for (const p of outline) {
      mx += p.x;
      my += p.y;
    }
    mx /= outline.length;
    my /= outline.length;
    const beta = blurWidth(feather);
    let needX = 1, needY = 1;
    for (const p of outline) {
      const px = mx + (p.x - mx) * (1 + padding), py = my + (p.y - my) * (1 + padding);
      needX = Math.max(needX, Math.abs(px - 0.5) / Math.max(0.05, 0.49 - (3 * beta) / 384));
      needY = Math.max(needY, Math.abs(py - 0.5) / Math.max(0.05, 0.49 - (3 * beta) / 192));
    }
    this.vx = Math.max(this.vx, Math.ceil(6 * needX) / 6);
    this.vy = Math.max(this.vy, Math.ceil(3 * needY) / 3);
    const c2 = { x: centreW.x - by * this.offset, y: centreW.y + bx * this.offset };
    const toPicture = (p: Vec2) => ({ x: p.x / 384, y: p.y / k });
    return {
      ...m,
      contour: outline.map((p) => ({ x: 0.5 + (p.x - 0.5) / this.vx, y: 0.5 + (p.y - 0.5) / this.vy })),
      frame: {
        center: toPicture(c2),
        axisX: toPicture({ x: bx * N * this.vx, y: by * N * this.vx }),
        axisY: toPicture({ x: by * Pp * this.vy, y: -bx * Pp * this.vy }),
        widthPixels: N * this.vx,
        heightPixels: Pp * this.vy,
      },
      cameraMouthViewport: { x: this.vx, y: this.vy },
    };
  }
}

// ---- mouth plane proportions ------------------------------------------------------------------

export class MouthAspect {
  referenceAspect: number | null = null;
  referenceWidth: number | null = null;
  scaleX = 1;
  scaleY = 1;

  reset(): void {
    this.referenceAspect = null;
    this.referenceWidth = null;
    this.scaleX = 1;
    this.scaleY = 1;
  }

  /** The mouth window stretched to the plane's rest aspect (at accept time). */
  stretch(m: MouthFeatures, planeAspect: number): MouthFeatures {
    const f0 = m.frame;
    if (!f0) return m;
    const n = f0.widthPixels / f0.heightPixels;
    const r = this.referenceAspect ?? n;
    const f = clamp(r / planeAspect, 0.5, 3);
    if (!Number.isFinite(n) || !(n > 0) || !Number.isFinite(f)) return m;
    return {
      ...m,
      frame: { ...f0, axisY: { x: f0.axisY.x * f, y: f0.axisY.y * f }, heightPixels: f0.heightPixels * f },
      cameraMouthMeasuredAspect: n,
    };
  }

  /** The plane's scale following the mouth's proportions (at feature update). */
  update(m: MouthFeatures): { x: number; y: number } {
    const measured = m.cameraMouthMeasuredAspect ?? (m.frame ? m.frame.widthPixels / m.frame.heightPixels : NaN);
    const e = Math.max(0.1, Number.isFinite(measured) ? measured : 1);
    const width = m.cartoonMouth?.relativeWidth;
    this.referenceAspect ??= e;
    if (this.referenceWidth === null && Number.isFinite(width)) this.referenceWidth = width!;
    if (m.openness < 0.055) {
      this.referenceAspect += (e - this.referenceAspect) * 0.025;
      if (this.referenceWidth !== null && Number.isFinite(width)) this.referenceWidth += (width! - this.referenceWidth) * 0.025;
    }
    const q = Number.isFinite(width) && this.referenceWidth ? clamp(width! / this.referenceWidth, 0.55, 2.5) : 1;
    const o = clamp((q * this.referenceAspect) / e, 0.55, 3);
    this.scaleX += (q - this.scaleX) * 0.96;
    this.scaleY += (o - this.scaleY) * 0.96;
    return { x: this.scaleX, y: this.scaleY };
  }
}
