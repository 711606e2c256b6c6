// Face signals: from the 478 landmarks of one tracking picture to a TrackingFrame (head pose,
// eye and mouth measures). Pure arithmetic on fixed landmark lists; runs in the tracking worker
// or on the page thread, once per tracked picture.
import type {
  CartoonEyeMeasures,
  CartoonMouthMeasures,
  CropRect,
  EyeFeatures,
  FacePose,
  FeatureFrame,
  Landmark,
  MouthFeatures,
  Point2,
  TrackingFrame,
} from './types';
import { UNTRACKED_POSE } from './types';

export const LEFT_EYE_CONTOUR = [362, 382, 381, 380, 374, 373, 390, 249, 263, 466, 388, 387, 386, 385, 384, 398];
export const RIGHT_EYE_CONTOUR = [33, 7, 163, 144, 145, 153, 154, 155, 133, 173, 157, 158, 159, 160, 161, 246];
export const MOUTH_CONTOUR = [61, 146, 91, 181, 84, 17, 314, 405, 321, 375, 291, 409, 270, 269, 267, 0, 37, 39, 40, 185];

/** Reference face for the pose fit: x right, y up, z toward the camera. */
export const MODEL_POINTS: ReadonlyArray<readonly [number, readonly [number, number, number]]> = [
  [6, [0, 2.473255, 5.788627]],
  [8, [0, 4.019042, 5.284764]],
  [9, [0, 4.885979, 5.385258]],
  [10, [0, 8.261778, 4.481535]],
  [127, [-7.743095, 2.364999, -2.005167]],
  [162, [-7.555811, 4.106811, -0.991917]],
  [356, [7.743095, 2.364999, -2.005167]],
  [389, [7.555811, 4.106811, -0.991917]],
];
/** Mean model distance of the temple pairs 127–356 and 162–389. */
const MODEL_FACE_WIDTH = 15.298906;
const MAX_FIT_RESIDUAL = 0.32;

type Vec3 = [number, number, number];
const MODEL_MEAN: Vec3 = (() => {
  const m: Vec3 = [0, 0, 0];
  for (const [, p] of MODEL_POINTS) for (let k = 0; k < 3; k++) m[k] += p[k] / MODEL_POINTS.length;
  return m;
})();
const MODEL_CENTRED: Vec3[] = MODEL_POINTS.map(([, p]) => [p[0] - MODEL_MEAN[0], p[1] - MODEL_MEAN[1], p[2] - MODEL_MEAN[2]]);
const MODEL_SPREAD = MODEL_CENTRED.reduce((s, m) => s + m[0] * m[0] + m[1] * m[1] + m[2] * m[2], 0);

const clamp = (v: number, lo: number, hi: number) => (v < lo ? lo : v > hi ? hi : v);
const sym = (v: number, limit: number) => clamp(v, -limit, limit);
const sat = (v: number) => clamp(v, 0, 1);
const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/** Width and height of the tracking picture plus its landmarks. */
interface View {
  lm: Landmark[];
  W: number;
  H: number;
}

function finite(v: View, ...ids: number[]): boolean {
  for (const i of ids) {
    const p = v.lm[i];
    if (!p || !Number.isFinite(p.x) || !Number.isFinite(p.y)) return false;
  }
  return true;
}
const px = (v: View, i: number): Point2 => ({ x: v.lm[i].x * v.W, y: v.lm[i].y * v.H });
const dist = (a: Point2, b: Point2) => Math.hypot(b.x - a.x, b.y - a.y);
const pxDist = (v: View, i: number, j: number) => dist(px(v, i), px(v, j));

/** A rectangle of the given centre and size, kept inside the picture. */
export function clampedRect(cx: number, cy: number, w: number, h: number): CropRect {
  const width = clamp(w, 0.02, 0.96);
  const height = clamp(h, 0.02, 0.96);
  return { x: clamp(cx - width / 2, 0, 1 - width), y: clamp(cy - height / 2, 0, 1 - height), width, height };
}

/** The box shared by eye and mouth records: centre p (pixels), size bw × bh (pixels), turned by a. */
function orientedBox(v: View, pts: Point2[], p: Point2, bw: number, bh: number, a: number) {
  const c = Math.cos(a);
  const s = Math.sin(a);
  const crop = clampedRect(p.x / v.W, p.y / v.H, bw / v.W, bh / v.H);
  const contour = pts.map((q) => {
    const dx = q.x - p.x;
    const dy = q.y - p.y;
    return { x: sat((dx * c + dy * s) / bw + 0.5), y: sat((-dx * s + dy * c) / bh + 0.5) };
  });
  const frame: FeatureFrame = {
    center: { x: p.x / v.W, y: p.y / v.H },
    axisX: { x: (c * bw) / v.W, y: (s * bw) / v.H },
    axisY: { x: (s * bh) / v.W, y: (-c * bh) / v.H },
    widthPixels: bw,
    heightPixels: bh,
  };
  return { crop, contour, frame };
}

function meanPoint(pts: Point2[]): Point2 {
  let x = 0;
  let y = 0;
  for (const p of pts) {
    x += p.x;
    y += p.y;
  }
  return { x: x / pts.length, y: y / pts.length };
}

// ---------------------------------------------------------------- pose

/** Absolute orientation of the reference face onto the observed landmarks (Horn's quaternion method). */
export function fitPose(lm: Landmark[], W: number, H: number): FacePose | null {
  const obs: Vec3[] = [];
  for (const [i] of MODEL_POINTS) {
    const p = lm[i];
    if (!p) return null;
    const o: Vec3 = [p.x, (-p.y * H) / W, -p.z];
    if (!o.every(Number.isFinite)) return null;
    obs.push(o);
  }
  const om: Vec3 = [0, 0, 0];
  for (const o of obs) for (let k = 0; k < 3; k++) om[k] += o[k] / obs.length;
  const oc = obs.map((o): Vec3 => [o[0] - om[0], o[1] - om[1], o[2] - om[2]]);

  const S = [
    [0, 0, 0],
    [0, 0, 0],
    [0, 0, 0],
  ];
  for (let i = 0; i < oc.length; i++)
    for (let r = 0; r < 3; r++) for (let c = 0; c < 3; c++) S[r][c] += MODEL_CENTRED[i][r] * oc[i][c];
  const [[Sxx, Sxy, Sxz], [Syx, Syy, Syz], [Szx, Szy, Szz]] = S;
  const N = [
    [Sxx + Syy + Szz, Syz - Szy, Szx - Sxz, Sxy - Syx],
    [Syz - Szy, Sxx - Syy - Szz, Sxy + Syx, Szx + Sxz],
    [Szx - Sxz, Sxy + Syx, -Sxx + Syy - Szz, Syz + Szy],
    [Sxy - Syx, Szx + Sxz, Syz + Szy, -Sxx - Syy + Szz],
  ];
  const q = largestEigenvector(N);
  const [w, x, y, z] = q;
  const R = [
    [1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)],
    [2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)],
    [2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)],
  ];
  const rot = (m: readonly number[]): Vec3 => [
    R[0][0] * m[0] + R[0][1] * m[1] + R[0][2] * m[2],
    R[1][0] * m[0] + R[1][1] * m[1] + R[1][2] * m[2],
    R[2][0] * m[0] + R[2][1] * m[1] + R[2][2] * m[2],
  ];
  let dot = 0;
  const rm = MODEL_CENTRED.map(rot);
  for (let i = 0; i < rm.length; i++) dot += rm[i][0] * oc[i][0] + rm[i][1] * oc[i][1] + rm[i][2] * oc[i][2];
  const s = dot / MODEL_SPREAD;
  if (!Number.isFinite(s) || s < 0.0001) return null;
  let residual = 0;
  for (let i = 0; i < rm.length; i++)
    for (let k = 0; k < 3; k++) residual += (oc[i][k] - s * rm[i][k]) ** 2;
  if (Math.sqrt(residual / (s * s * MODEL_SPREAD)) > MAX_FIT_RESIDUAL) return null;
  const rmm = rot(MODEL_MEAN);
  const t: Vec3 = [om[0] - s * rmm[0], om[1] - s * rmm[1], om[2] - s * rmm[2]];
  // Angles of R = Rz(−roll)·Ry(−yaw)·Rx(pitch): roll turns about the camera's axis, last. A head
  // that only tilts in the picture then changes roll alone, even when the face is seen a little
  // from above or below (most faces read a few degrees of pitch against the reference face);
  // with roll taken first, about the face's own axis, such a tilt also read as yaw.
  return {
    yaw: sym(Math.asin(clamp(R[2][0], -1, 1)), 0.85),
    pitch: sym(Math.atan2(R[2][1], R[2][2]), 0.65),
    roll: sym(-Math.atan2(R[1][0], R[0][0]), 0.75),
    trackingX: sym((0.5 - t[0]) * 2, 1.35),
    trackingY: sym((0.5 + (t[1] * W) / H) * 2, 1.35),
    faceSize: clamp(s * MODEL_FACE_WIDTH, 0.02, 0.95),
    detected: true,
  };
}

/** Eigenvector of the largest eigenvalue of a symmetric 4 × 4 matrix by Jacobi rotations. */
export function largestEigenvector(input: number[][]): [number, number, number, number] {
  const n = 4;
  const a = input.map((row) => [...row]);
  const v = [
    [1, 0, 0, 0],
    [0, 1, 0, 0],
    [0, 0, 1, 0],
    [0, 0, 0, 1],
  ];
  for (let step = 0; step < 48; step++) {
    let p = 0;
    let q = 1;
    let big = 0;
    for (let i = 0; i < n; i++)
      for (let j = i + 1; j < n; j++)
        if (Math.abs(a[i][j]) > big) {
          big = Math.abs(a[i][j]);
          p = i;
          q = j;
        }
    if (big < 1e-12) break;
    const theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
    const t = Math.sign(theta || 1) / (Math.abs(theta) + Math.sqrt(theta * theta + 1));
    const c = 1 / Math.sqrt(t * t + 1);
    const s = t * c;
    for (let k = 0; k < n; k++) {
      const akp = a[k][p];
      const akq = a[k][q];
      a[k][p] = c * akp - s * akq;
      a[k][q] = s * akp + c * akq;
    }
    for (let k = 0; k < n; k++) {
      const apk = a[p][k];
      const aqk = a[q][k];
      a[p][k] = c * apk - s * aqk;
      a[q][k] = s * apk + c * aqk;
    }
    for (let k = 0; k < n; k++) {
      const vkp = v[k][p];
      const vkq = v[k][q];
      v[k][p] = c * vkp - s * vkq;
      v[k][q] = s * vkp + c * vkq;
    }
  }
  let best = 0;
  for (let i = 1; i < n; i++) if (a[i][i] > a[best][best]) best = i;
  const e: [number, number, number, number] = [v[0][best], v[1][best], v[2][best], v[3][best]];
  const norm = Math.hypot(...e) || 1;
  const sign = e[0] < 0 ? -1 : 1;
  return e.map((x) => (x * sign) / norm) as [number, number, number, number];
}

/** Pose from a few landmark distances, used when the model fit fails. */
export function geometricPose(lm: Landmark[], W: number, H: number): FacePose {
  const v: View = { lm, W, H };
  if (!finite(v, 33, 263, 1, 10, 152)) return { ...UNTRACKED_POSE };
  const e1 = px(v, 33);
  const e2 = px(v, 263);
  const nose = px(v, 1);
  const top = px(v, 10);
  const chin = px(v, 152);
  const ev = { x: e2.x - e1.x, y: e2.y - e1.y };
  const d = Math.max(1, Math.hypot(ev.x, ev.y));
  const g = Math.atan2(ev.y, ev.x);
  const c = { x: (e1.x + e2.x) / 2, y: (e1.y + e2.y) / 2 };
  const k = ((nose.x - c.x) * ev.x + (nose.y - c.y) * ev.y) / (d * d);
  const yaw = sym(-1.75 * k, 0.85);
  const f = { x: chin.x - top.x, y: chin.y - top.y };
  const L = Math.max(1, Math.hypot(f.x, f.y));
  const q = (((nose.x - top.x) * f.x + (nose.y - top.y) * f.y) / L - 0.52 * L) / L;
  const pitch = sym(2.2 * q, 0.65);
  let sx = 0;
  let sy = 0;
  let used = 0;
  const widths: number[] = [];
  for (const [i, j] of [
    [127, 356],
    [162, 389],
    [234, 454],
  ]) {
    if (!finite(v, i, j)) continue;
    const a = px(v, i);
    const b = px(v, j);
    const len = dist(a, b);
    if (len < 1) continue;
    sx += (b.x - a.x) / len;
    sy += (b.y - a.y) / len;
    used++;
    if (i !== 234) widths.push(len);
  }
  const roll = sym(used > 0 ? Math.atan2(sy, sx) : g, 0.75);
  const w = widths.length ? widths.reduce((s, x) => s + x, 0) / widths.length : d;
  return {
    yaw,
    pitch,
    roll,
    trackingX: sym((0.5 - c.x / W) * 2, 1.35),
    trackingY: sym((0.5 - (top.y + chin.y) / 2 / H) * 2, 1.35),
    faceSize: clamp(w / Math.sqrt(Math.max(0.65, Math.cos(Math.abs(yaw)))) / W, 0.02, 0.95),
    detected: true,
  };
}

// ---------------------------------------------------------------- eyes

interface EyeSide {
  contour: number[];
  outer: number;
  inner: number;
  upperLid: number;
  lowerLid: number;
  /** Corners and lid pairs for the cartoon openness. */
  openCorners: [number, number];
  lidPairs: [number, number][];
  gazeLids: [number, number];
  iris: number[];
  brow: { inner: [number, number]; outer: [number, number] };
  /** Corners as used by the stabilised box: outer, inner. */
}

const LEFT: EyeSide = {
  contour: LEFT_EYE_CONTOUR,
  outer: 263,
  inner: 362,
  upperLid: 386,
  lowerLid: 374,
  openCorners: [362, 263],
  lidPairs: [
    [385, 380],
    [386, 374],
    [387, 373],
  ],
  gazeLids: [386, 374],
  iris: [474, 475, 476, 477],
  brow: { inner: [285, 295], outer: [276, 283] },
};
const RIGHT: EyeSide = {
  contour: RIGHT_EYE_CONTOUR,
  outer: 33,
  inner: 133,
  upperLid: 159,
  lowerLid: 145,
  openCorners: [33, 133],
  lidPairs: [
    [158, 153],
    [159, 145],
    [160, 144],
  ],
  gazeLids: [159, 145],
  iris: [469, 470, 471, 472],
  brow: { inner: [55, 65], outer: [46, 53] },
};
const LIP_PAIRS: [number, number][] = [
  [13, 14],
  [82, 87],
  [312, 317],
];

function eyeRecord(v: View, side: EyeSide, a: number): EyeFeatures {
  const pts = side.contour.map((i) => px(v, i));
  const p = meanPoint(pts);
  const d = Math.max(4, pxDist(v, side.outer, side.inner));
  const openness = sat(pxDist(v, side.upperLid, side.lowerLid) / d);
  const box = orientedBox(v, pts, p, 1.58 * d, 0.78 * d, a);
  const rec: EyeFeatures = { ...box, openness };
  const co = cartoonOpenness(v, side);
  if (co !== undefined) rec.cartoonOpenness = co;
  const gaze = cartoonGaze(v, side);
  if (gaze) rec.cartoonGaze = gaze;
  const ce = cartoonEye(v, side, a);
  if (ce) rec.cartoonEye = ce;
  return rec;
}

function cartoonOpenness(v: View, side: EyeSide): number | undefined {
  const [c1, c2] = side.openCorners;
  if (!finite(v, c1, c2, ...side.lidPairs.flat())) return undefined;
  const a = px(v, c1);
  const b = px(v, c2);
  const c = { x: b.x - a.x, y: b.y - a.y };
  const cl = Math.hypot(c.x, c.y);
  if (cl < 4) return undefined;
  const ratios = side.lidPairs.map(([i, j]) => {
    const p = px(v, i);
    const q = px(v, j);
    const l = { x: q.x - p.x, y: q.y - p.y };
    return Math.abs(l.x * c.y - l.y * c.x) / (cl * cl);
  });
  return sat(median(ratios));
}

function cartoonGaze(v: View, side: EyeSide): Point2 | undefined {
  const [c1, c2] = side.openCorners;
  const [l1, l2] = side.gazeLids;
  if (!finite(v, c1, c2, l1, l2, ...side.iris)) return undefined;
  const a = px(v, c1);
  const b = px(v, c2);
  const c = dist(a, b);
  if (c < 4) return undefined;
  const ux = (b.x - a.x) / c;
  const uy = (b.y - a.y) / c;
  const lid1 = px(v, l1);
  const lid2 = px(v, l2);
  if (Math.abs((lid2.x - lid1.x) * -uy + (lid2.y - lid1.y) * ux) / c < 0.12) return undefined;
  const i = meanPoint(side.iris.map((k) => px(v, k)));
  const mid = { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 };
  const lidMid = { x: (lid1.x + lid2.x) / 2, y: (lid1.y + lid2.y) / 2 };
  return {
    x: sym(((i.x - mid.x) * ux + (i.y - mid.y) * uy) / (0.2 * c), 1),
    y: sym(-((i.x - lidMid.x) * -uy + (i.y - lidMid.y) * ux) / (0.16 * c), 1),
  };
}

/** Level across the tilted eye line, growing downward. */
const level = (v: View, i: number, a: number) => -Math.sin(a) * v.lm[i].x * v.W + Math.cos(a) * v.lm[i].y * v.H;

function cartoonEye(v: View, side: EyeSide, a: number): CartoonEyeMeasures | undefined {
  const ids = [side.outer, side.inner, ...side.brow.inner, ...side.brow.outer, ...LIP_PAIRS.flat(), 61, 291];
  if (!Number.isFinite(a) || !finite(v, ...ids)) return undefined;
  const d = pxDist(v, side.outer, side.inner);
  const mw = pxDist(v, 61, 291);
  if (d < 4 || mw < 5) return undefined;
  const lv = (i: number) => level(v, i, a);
  const e = (lv(side.outer) + lv(side.inner)) / 2;
  const innerBrowHeight = (e - (lv(side.brow.inner[0]) + lv(side.brow.inner[1])) / 2) / d;
  const browSlope = (e - (lv(side.brow.outer[0]) + lv(side.brow.outer[1])) / 2) / d - innerBrowHeight;
  const lipMid = median(LIP_PAIRS.map(([i, j]) => (lv(i) + lv(j)) / 2));
  const smileLift = (lipMid - (lv(61) + lv(291)) / 2) / mw;
  return { innerBrowHeight, browSlope, smileLift };
}

// ---------------------------------------------------------------- mouth

function mouthRecord(v: View, a: number): MouthFeatures {
  const pts = MOUTH_CONTOUR.map((i) => px(v, i));
  const p = meanPoint(pts);
  const nx = -Math.sin(a);
  const ny = Math.cos(a);
  let lo = Infinity;
  let hi = -Infinity;
  for (const q of pts) {
    const t = (q.x - p.x) * nx + (q.y - p.y) * ny;
    lo = Math.min(lo, t);
    hi = Math.max(hi, t);
  }
  const oh = Math.max(4, hi - lo);
  const mw = Math.max(5, pxDist(v, 61, 291));
  const openness = clamp(pxDist(v, 13, 14) / mw, 0, 1.2);
  const y = (i: number) => v.lm[i].y * v.H;
  const smile = sym((((y(13) + y(14)) / 2 - (y(61) + y(291)) / 2) / mw) * 5.5, 1);
  const box = orientedBox(v, pts, p, 1.42 * mw, Math.max(1.62 * oh, mw * (0.46 + 1.25 * openness)), a);
  const rec: MouthFeatures = { ...box, openness, smile, cartoonMouthSupported: cartoonMouthSupported(v) };
  const cm = cartoonMouth(v, a);
  if (cm) rec.cartoonMouth = cm;
  return rec;
}

function cartoonMouth(v: View, a: number): CartoonMouthMeasures | undefined {
  if (!Number.isFinite(a) || !finite(v, 61, 291, 13, 14, 82, 87, 312, 317, 127, 356, 162, 389, 234, 454)) return undefined;
  const mw = pxDist(v, 61, 291);
  const fw = median([pxDist(v, 127, 356), pxDist(v, 162, 389), pxDist(v, 234, 454)]);
  if (mw < 5 || fw < 8) return undefined;
  const lv = (i: number) => level(v, i, a);
  const g = median(LIP_PAIRS.map(([i, j]) => Math.abs(lv(j) - lv(i))));
  const c = median(LIP_PAIRS.map(([i, j]) => (lv(i) + lv(j)) / 2));
  const leftCornerElevation = (c - lv(61)) / fw;
  const rightCornerElevation = (c - lv(291)) / fw;
  return {
    openness: clamp(g / mw, 0, 1.2),
    relativeWidth: mw / fw,
    relativeHeight: clamp(g / fw, 0, 0.8),
    leftCornerElevation,
    rightCornerElevation,
    asymmetry: leftCornerElevation - rightCornerElevation,
    smile: sym(((c - (lv(61) + lv(291)) / 2) / mw) * 5.5, 1),
  };
}

function cartoonMouthSupported(v: View): boolean {
  if (!finite(v, 13, 14, 82, 87, 312, 317)) return false;
  const g0 = pxDist(v, 13, 14);
  return g0 < 1 || Math.max(pxDist(v, 82, 87), pxDist(v, 312, 317)) >= 0.35 * g0;
}

function addCameraMouthMeasures(v: View, mouth: MouthFeatures): void {
  const widths = [
    [127, 356],
    [162, 389],
    [234, 454],
  ]
    .map(([i, j]) => (finite(v, i, j) ? pxDist(v, i, j) : NaN))
    .sort((a, b) => a - b);
  const fm = widths[1];
  if (Number.isFinite(fm) && fm >= 8) mouth.cameraMouthFaceSpan = fm / v.W;
  if (!finite(v, 362, 263, 33, 133)) return;
  const left = { x: (v.lm[362].x + v.lm[263].x) / 2, y: (v.lm[362].y + v.lm[263].y) / 2 };
  const right = { x: (v.lm[33].x + v.lm[133].x) / 2, y: (v.lm[33].y + v.lm[133].y) / 2 };
  mouth.cameraMouthEyeLine = { left, right };
  const ex = (left.x - right.x) * v.W;
  const ey = (left.y - right.y) * v.H;
  const el = Math.hypot(ex, ey);
  let fh = 0;
  if (el > 1 && finite(v, 6, 10)) {
    const dy = (v.lm[6].y - v.lm[10].y) * v.H;
    const dx = (v.lm[6].x - v.lm[10].x) * v.W;
    fh = Math.abs(dy * ex - dx * ey) / el;
  }
  if (fh >= 8) mouth.cameraMouthFaceHeight = fh / v.W;
}

// ---------------------------------------------------------------- stabilised eye box

/** Keeps the eye box's proportion to the between-eye distance learned while the user faces the camera. */
export class EyeBoxStabiliser {
  imageProportion: number | null = null;
  imageAt: number | null = null;
  dimensions = '';

  reset(): void {
    this.imageProportion = null;
    this.imageAt = null;
    this.dimensions = '';
  }

  /** Forget the time (a picture without a face) but keep the learned proportion. */
  release(): void {
    this.imageAt = null;
  }

  /** The box width in pixels for measured width wm and between-eye distance B. */
  width(wm: number, B: number, W: number, H: number, pose: FacePose, timestamp: number): number {
    const dims = `${W}x${H}`;
    if (dims !== this.dimensions || (this.imageAt !== null && !(timestamp > this.imageAt))) {
      this.reset();
      this.dimensions = dims;
    }
    const dt = this.imageAt === null ? 1 / 30 : clamp((timestamp - this.imageAt) / 1000, 1 / 120, 0.1);
    const r = wm / B;
    if (Math.abs(pose.yaw) < 0.25 && Math.abs(pose.pitch) < 0.22) {
      if (this.imageProportion === null) this.imageProportion = r;
      else {
        const p = this.imageProportion;
        this.imageProportion = p + sym(r - p, 0.12 * p) * (1 - Math.exp(-dt / 0.4));
      }
    }
    this.imageAt = timestamp;
    return this.imageProportion === null ? wm : this.imageProportion * B;
  }
}

export interface EyeStabilisers {
  left: EyeBoxStabiliser;
  right: EyeBoxStabiliser;
}

export function createEyeStabilisers(): EyeStabilisers {
  return { left: new EyeBoxStabiliser(), right: new EyeBoxStabiliser() };
}

export function resetEyeStabilisers(s: EyeStabilisers): void {
  s.left.reset();
  s.right.reset();
}

function stabilisedEyeBox(
  v: View,
  side: EyeSide,
  stab: EyeBoxStabiliser,
  pose: FacePose,
  timestamp: number,
): Pick<EyeFeatures, 'crop' | 'contour' | 'frame'> | null {
  if (!finite(v, 33, 133, 362, 263, ...side.contour)) return null;
  const bx = ((v.lm[362].x + v.lm[263].x - v.lm[33].x - v.lm[133].x) / 2) * v.W;
  const by = ((v.lm[362].y + v.lm[263].y - v.lm[33].y - v.lm[133].y) / 2) * v.H;
  const B = Math.hypot(bx, by);
  if (!(B > 1)) return null;
  const ang = Math.atan2(by, bx);
  const o = v.lm[side.outer];
  const n = v.lm[side.inner];
  const m = { x: (o.x + n.x) / 2, y: (o.y + n.y) / 2 };
  const wm = 1.58 * pxDist(v, side.outer, side.inner);
  let w = stab.width(wm, B, v.W, v.H, pose, timestamp);
  if (Math.abs(pose.yaw) >= 0.25) w = Math.max(6.32, wm);
  w = Math.max(w, wm);
  if (!Number.isFinite(w) || !(w > 1)) return null;
  const h = w / 1.75;
  const c = Math.cos(ang);
  const s = Math.sin(ang);
  const axisX = { x: (c * w) / v.W, y: (s * w) / v.H };
  const axisY = { x: (s * h) / v.W, y: (-c * h) / v.H };
  const k = axisX.x * axisY.y - axisX.y * axisY.x;
  if (!Number.isFinite(k) || Math.abs(k * v.W * v.H) < 1) return null;
  const contour = side.contour.map((i) => {
    const rx = v.lm[i].x - m.x;
    const ry = v.lm[i].y - m.y;
    return {
      x: sat(0.5 + (rx * axisY.y - ry * axisY.x) / k),
      y: sat(0.5 - (axisX.x * ry - axisX.y * rx) / k),
    };
  });
  const hx = (Math.abs(axisX.x) + Math.abs(axisY.x)) / 2;
  const hy = (Math.abs(axisX.y) + Math.abs(axisY.y)) / 2;
  return {
    crop: { x: m.x - hx, y: m.y - hy, width: 2 * hx, height: 2 * hy },
    contour,
    frame: { center: m, axisX, axisY, widthPixels: w, heightPixels: h },
  };
}

// ---------------------------------------------------------------- per picture

function untracked(landmarks: Landmark[] | null): TrackingFrame {
  return { pose: { ...UNTRACKED_POSE }, landmarks, crops: null, features: null };
}

/**
 * The TrackingFrame for the first face's landmarks of a W × H picture (null or a short list when
 * the landmarker found no face).
 */
export function computeTrackingFrame(
  landmarks: Landmark[] | null | undefined,
  W: number,
  H: number,
  timestamp: number,
  stabilisers: EyeStabilisers,
): TrackingFrame {
  if (!landmarks || landmarks.length < 468 || landmarks.some((p) => !Number.isFinite(p?.x) || !Number.isFinite(p?.y))) {
    stabilisers.left.release();
    stabilisers.right.release();
    return untracked(null);
  }
  const v: View = { lm: landmarks, W, H };
  const e1 = px(v, 33);
  const e2 = px(v, 263);
  const a = Math.atan2(e2.y - e1.y, e2.x - e1.x);
  const leftEye = eyeRecord(v, LEFT, a);
  const rightEye = eyeRecord(v, RIGHT, a);
  const mouth = mouthRecord(v, a);
  const pose = fitPose(landmarks, W, H) ?? geometricPose(landmarks, W, H);
  const leftBox = stabilisedEyeBox(v, LEFT, stabilisers.left, pose, timestamp);
  const rightBox = stabilisedEyeBox(v, RIGHT, stabilisers.right, pose, timestamp);
  if (!leftBox || !rightBox) return untracked(landmarks);
  Object.assign(leftEye, leftBox);
  Object.assign(rightEye, rightBox);
  addCameraMouthMeasures(v, mouth);
  return {
    pose,
    landmarks,
    crops: { leftEye: leftEye.crop, rightEye: rightEye.crop, mouth: mouth.crop },
    features: { leftEye, rightEye, mouth },
  };
}
