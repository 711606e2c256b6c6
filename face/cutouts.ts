// The camera side of the inset planes: the picture the tracker analyses is kept, the region that
// covers the eyes and the mouth is copied into a small canvas the planes sample, the eye windows
// are steadied, the mouth window calibrated and grown, the masks drawn from the tracked outlines,
// and the picture adjustments handed to the program.
import * as THREE from 'three';
import { t } from '../app/i18n';
import { Settings } from '../app/settings';
import { characterEvents } from '../character/events';
import { characterMotionOf } from '../character/motion';
import type { StageContext } from '../stage/context';
import type { StageOperations } from '../stage/operations';
import { FACE_PIECES, type CameraImageAdjustment, type EyeFeatures, type FaceFeatures, type FacePiece, type FeatureFrame, type InsetMask, type MouthFeatures, type Vec2 } from '../stage/records';
import { CornerTracker, lumaFromRgba, type LumaCrop } from './corners';
import { EyeSteadier, MouthAspect, MouthWindow, OutlineFilter, contourPoint, type MouthStore } from './cutoutSignals';
import type { FaceInsets, InsetPiece } from './insets';
import { PLANE_SIZE } from './layout';
import { LearnedEyeOutline, MASK_HEIGHT, MASK_WIDTH, drawMask, insideCutout, newMaskState, type MaskState, type Surface } from './masks';

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));

interface PieceMask {
  canvas: HTMLCanvasElement;
  texture: THREE.CanvasTexture;
  state: MaskState;
  points: Vec2[] | null;
}

export interface CameraCutouts {
  ops: Partial<StageOperations>;
  /** Draws a picture into the captured canvas as the camera would (tests, benches). */
  captureFrom(source: CanvasImageSource, width: number, height: number): HTMLCanvasElement;
  /** Whether a texture point of a plane lies inside its visible cut-out. */
  insideCutout(piece: FacePiece, u: number, v: number): boolean;
  /** Gives a piece's tracked mask new outline points (mask coordinates, 0..1) and redraws it. */
  setMaskPoints(piece: FacePiece, points: Vec2[]): void;
  /** The captured picture (the one the tracker analyses). */
  captured(): HTMLCanvasElement;
  /** The accepted canvas and the region it holds, in camera pixels. */
  accepted(): { canvas: HTMLCanvasElement; region: { x: number; y: number; width: number; height: number } };
  /** The steadied features of the last accepted picture. */
  steadied(): FaceFeatures | null;
  mouthWindow: MouthWindow;
  masks: Record<FacePiece, PieceMask>;
  figures: { maskRedraws: number; accepted: number };
}

function maskTexture(canvas: HTMLCanvasElement): THREE.CanvasTexture {
  const tex = new THREE.CanvasTexture(canvas);
  tex.colorSpace = THREE.NoColorSpace;
  tex.minFilter = THREE.LinearMipmapLinearFilter;
  tex.magFilter = THREE.LinearFilter;
  tex.generateMipmaps = true;
  return tex;
}

function pictureTexture(canvas: HTMLCanvasElement): THREE.CanvasTexture {
  const tex = new THREE.CanvasTexture(canvas);
  tex.colorSpace = THREE.NoColorSpace;
  tex.minFilter = THREE.LinearFilter;
  tex.magFilter = THREE.LinearFilter;
  tex.generateMipmaps = false;
  return tex;
}

// The captured picture is read back for corner tracking every picture: it lives in memory.
const READ_BACK: CanvasRenderingContext2DSettings = { willReadFrequently: true };
const context2d = (c: HTMLCanvasElement) => c.getContext('2d', READ_BACK) as CanvasRenderingContext2D | null;

export function createCameraCutouts(ctx: StageContext, insets: FaceInsets): CameraCutouts {
  const { state } = ctx;
  const make = (w: number, h: number, message: string): HTMLCanvasElement => {
    const canvas = ctx.createCanvas(w, h);
    if (!canvas || !context2d(canvas)) throw new Error(message);
    return canvas;
  };
  const captured = make(1, 1, t('Could not create camera frame canvas'));
  const acceptedCanvas = make(1, 1, t('Could not create accepted camera canvas'));
  const blackOut = (c: HTMLCanvasElement) => {
    const g = context2d(c)!;
    g.fillStyle = '#000';
    g.fillRect(0, 0, c.width, c.height);
  };
  blackOut(acceptedCanvas);
  let acceptedTexture = pictureTexture(acceptedCanvas);
  const newPieceMask = (): PieceMask => {
    const canvas = make(MASK_WIDTH, MASK_HEIGHT, t('Could not create tracked mask canvas'));
    blackOut(canvas);
    return { canvas, texture: maskTexture(canvas), state: newMaskState(), points: null };
  };
  const masks = Object.fromEntries(FACE_PIECES.map((p) => [p, newPieceMask()])) as Record<FacePiece, PieceMask>;
  const learnedMasks = { leftEye: newPieceMask(), rightEye: newPieceMask() };
  const learned = { leftEye: new LearnedEyeOutline(), rightEye: new LearnedEyeOutline() };
  const eyeFilters = { leftEye: new OutlineFilter(1.6, 0.09), rightEye: new OutlineFilter(1.6, 0.09) };
  const figures = { maskRedraws: 0, accepted: 0 };
  for (const piece of FACE_PIECES) insets.pieces[piece].uniforms.videoMap.value = acceptedTexture;

  // The rest calibration lives in the settings store given to the stage.
  const settings = new Settings(ctx.settingsStore);
  const store: MouthStore = { read: () => settings.readMouthRest(), write: (rest) => settings.writeMouthRest(rest) };
  const mouthWindow = new MouthWindow(store);
  const aspect = new MouthAspect();
  const steadier = new EyeSteadier();
  const eyeCorners = new CornerTracker();
  const mouthCorners = new CornerTracker();
  let lastAccepted: FaceFeatures | null = null;
  let steadied: FaceFeatures | null = null;
  let lastSize = '';
  let region = { x: 0, y: 0, width: 1, height: 1 };
  let adjustment: CameraImageAdjustment = { brightness: 1, contrast: 1, vibrance: 0, hue: 0 };

  const fullReset = () => {
    eyeFilters.leftEye.reset();
    eyeFilters.rightEye.reset();
    steadier.reset();
    eyeCorners.reset();
    mouthCorners.reset();
    mouthWindow.reset();
    aspect.reset();
    lastAccepted = null;
    steadied = null;
  };
  const lightReset = () => {
    eyeFilters.leftEye.reset();
    eyeFilters.rightEye.reset();
    steadier.reset();
    eyeCorners.reset();
    mouthCorners.reset();
    mouthWindow.light();
    lastAccepted = null;
    steadied = null;
  };

  // ---- masks --------------------------------------------------------------------------------
  const canvasFactory = (w: number, h: number) => ctx.createCanvas(w, h) as Surface | null;
  const redraw = (piece: FacePiece) => {
    const m = masks[piece];
    const p = insets.pieces[piece];
    if (drawMask(m.state, m.canvas, m.points, p.mask, piece === 'mouth' ? 'mouth' : 'eye', m.texture.id, canvasFactory)) {
      m.texture.needsUpdate = true;
      figures.maskRedraws++;
    }
  };
  const learnedInUse = (piece: 'leftEye' | 'rightEye') => {
    const p = insets.pieces[piece];
    return !p.mask.trackedEdges && p.uniforms.cartoonMode.value < 0.5 && learnedMasks[piece].state.valid;
  };
  const applyMask = (piece: FacePiece) => {
    const p = insets.pieces[piece];
    insets.applyMaskUniforms(p);
    const u = p.uniforms;
    if (piece === 'mouth') {
      u.trackedMaskMap.value = masks.mouth.texture;
      u.trackedMaskEnabled.value = p.mask.trackedEdges && masks.mouth.state.valid ? 1 : 0;
      return;
    }
    const useLearned = learnedInUse(piece);
    u.trackedMaskMap.value = useLearned ? learnedMasks[piece].texture : masks[piece].texture;
    u.trackedMaskEnabled.value = useLearned || (p.mask.trackedEdges && masks[piece].state.valid) ? 1 : 0;
  };
  const clearMask = (piece: FacePiece) => {
    const m = masks[piece];
    m.points = null;
    m.state.valid = false;
    m.state.points = null;
    m.state.key = '';
  };
  for (const piece of FACE_PIECES) applyMask(piece);

  insets.listeners.maskChanged.push((p: InsetPiece) => {
    redraw(p.piece);
    applyMask(p.piece);
  });
  insets.listeners.modeChanged.push((_mode, fromCartoon) => {
    fullReset();
    for (const piece of FACE_PIECES) {
      if (fromCartoon) clearMask(piece);
      applyMask(piece);
    }
  });
  insets.listeners.mouthReset.push(() => aspect.reset());
  characterEvents(ctx).trackingReset.add(lightReset);

  // ---- accepting a picture ------------------------------------------------------------------
  let work: HTMLCanvasElement | null = null;
  const readLuma = (W: number, H: number) => (x0: number, y0: number, w: number, h: number): LumaCrop | null => {
    const wp = Math.min(960, W);
    if (wp === W) {
      const g = context2d(captured);
      if (!g) return null;
      return { ...lumaFromRgba(g.getImageData(x0, y0, w, h).data, w, 0, 0, w, h), x0, y0 };
    }
    const s = W / wp;
    work ??= ctx.createCanvas(w, h);
    if (!work) return null;
    if (work.width !== w || work.height !== h) {
      work.width = w;
      work.height = h;
    }
    const g = context2d(work);
    if (!g) return null;
    g.drawImage(captured, x0 * s, y0 * s, w * s, h * s, 0, 0, w, h);
    return { ...lumaFromRgba(g.getImageData(0, 0, w, h).data, w, 0, 0, w, h), x0, y0 };
  };
  const corners = (e: EyeFeatures | MouthFeatures, a: number, b: number): Vec2[] => {
    if (!e?.frame || !e.contour || e.contour.length <= b) return [{ x: NaN, y: NaN }, { x: NaN, y: NaN }];
    return [contourPoint(e.frame, e.contour[a]), contourPoint(e.frame, e.contour[b])];
  };
  const planeAspect = () => {
    const a = insets.pieces.mouth.anchor;
    const s = a.getWorldScale(new THREE.Vector3());
    const { width, height } = PLANE_SIZE.mouth;
    return (width * s.x) / (height * s.y);
  };
  const halfExtents = (f: FeatureFrame, W: number, H: number) => ({
    x: ((Math.abs(f.axisX.x) + Math.abs(f.axisY.x)) / 2) * W,
    y: ((Math.abs(f.axisX.y) + Math.abs(f.axisY.y)) / 2) * H,
  });

  const accept = (f: FaceFeatures, time: number) => {
    if (!f || typeof f !== 'object') return;
    const W = captured.width;
    const H = captured.height;
    const size = `${W}x${H}`;
    const sizeChanged = size !== lastSize;
    if (sizeChanged) fullReset();
    lastSize = size;
    lastAccepted = f;
    let centres: Vec2[] | null = null;
    try {
      centres = eyeCorners.track([...corners(f.leftEye, 0, 8), ...corners(f.rightEye, 0, 8)], W, H, time, readLuma(W, H));
    } catch {
      centres = null;
    }
    const eyes = steadier.steady(f, W, H, time, centres && centres.length === 2 ? [centres[0], centres[1]] : null);
    let mouth: MouthFeatures = f.mouth;
    const mouthMask = insets.pieces.mouth.mask;
    try {
      if (mouthMask.trackedEdges) {
        const c = mouthCorners.track(corners(f.mouth, 0, 10), W, H, time, readLuma(W, H));
        mouth = mouthWindow.window(f, W, H, time, mouthMask.edgePadding, mouthMask.feather, planeAspect(), c?.[0] ?? null);
      } else mouth = aspect.stretch(f.mouth, planeAspect());
    } catch {
      mouth = f.mouth;
    }
    steadied = { leftEye: eyes.leftEye, rightEye: eyes.rightEye, mouth };
    // The region that covers the three windows.
    let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
    for (const rec of [eyes.leftEye, eyes.rightEye, mouth]) {
      const fr = rec?.frame;
      if (!fr) {
        x0 = NaN;
        break;
      }
      const he = halfExtents(fr, W, H);
      x0 = Math.min(x0, fr.center.x * W - he.x);
      x1 = Math.max(x1, fr.center.x * W + he.x);
      y0 = Math.min(y0, fr.center.y * H - he.y);
      y1 = Math.max(y1, fr.center.y * H + he.y);
    }
    if (![x0, y0, x1, y1].every(Number.isFinite)) [x0, y0, x1, y1] = [0, 0, W, H];
    x0 = clamp(Math.floor(x0 - 2), 0, W);
    y0 = clamp(Math.floor(y0 - 2), 0, H);
    x1 = clamp(Math.ceil(x1 + 2), 0, W);
    y1 = clamp(Math.ceil(y1 + 2), 0, H);
    if (x1 - x0 < 1 || y1 - y0 < 1) [x0, y0, x1, y1] = [0, 0, W, H];
    const rw = x1 - x0;
    const rh = y1 - y0;
    const needW = Math.min(W, Math.ceil(rw / 64) * 64);
    const needH = Math.min(H, Math.ceil(rh / 64) * 64);
    let resized = false;
    if (sizeChanged) {
      acceptedCanvas.width = needW;
      acceptedCanvas.height = needH;
      resized = true;
    } else if (rw > acceptedCanvas.width || rh > acceptedCanvas.height) {
      acceptedCanvas.width = Math.max(acceptedCanvas.width, needW);
      acceptedCanvas.height = Math.max(acceptedCanvas.height, needH);
      resized = true;
    }
    if (resized) {
      acceptedTexture.dispose();
      acceptedTexture = pictureTexture(acceptedCanvas);
      for (const piece of FACE_PIECES) insets.pieces[piece].uniforms.videoMap.value = acceptedTexture;
    }
    const cw = acceptedCanvas.width;
    const ch = acceptedCanvas.height;
    // The canvas keeps its place at the region's top-left corner, inside the picture.
    const ox = Math.min(x0, W - cw);
    const oy = Math.min(y0, H - ch);
    const g = context2d(acceptedCanvas)!;
    g.drawImage(captured, ox, oy, cw, ch, 0, 0, cw, ch);
    region = { x: ox, y: oy, width: cw, height: ch };
    for (const piece of FACE_PIECES) {
      const u = insets.pieces[piece].uniforms;
      u.videoRegion.value.set(ox / W, 1 - (oy + ch) / H, cw / W, ch / H);
      u.videoPixelSize.value.set(1 / cw, 1 / ch);
    }
    acceptedTexture.needsUpdate = true;
    figures.accepted++;
    insets.setAccepted(true);
  };

  // ---- feature update -----------------------------------------------------------------------
  const finiteFrame = (f: FeatureFrame | undefined) =>
    !!f && [f.center.x, f.center.y, f.axisX.x, f.axisX.y, f.axisY.x, f.axisY.y].every(Number.isFinite);
  const update = (features: FaceFeatures | null) => {
    if (state.facePieceMode !== 'camera') {
      for (const fn of insets.listeners.cartoonFeatures) fn(features);
      return;
    }
    if (!features || typeof features !== 'object') return;
    const records = features === lastAccepted && steadied ? steadied : features;
    const motion = characterMotionOf(ctx);
    const dt = motion?.poseFilter.sampleDeltaSeconds;
    const pose = motion?.lastAcceptedSample();
    const frontal = !!pose && Math.abs(pose.yaw) < 0.18 && Math.abs(pose.pitch) < 0.18;
    const byPiece: Record<FacePiece, EyeFeatures | MouthFeatures | undefined> = {
      leftEye: records.rightEye,
      rightEye: records.leftEye,
      mouth: records.mouth,
    };
    for (const piece of FACE_PIECES) {
      const rec = byPiece[piece];
      const p = insets.pieces[piece];
      if (!rec) continue;
      if (finiteFrame(rec.frame)) {
        const f = rec.frame;
        p.uniforms.sampleCenter.value.set(f.center.x, 1 - f.center.y);
        p.uniforms.sampleAxisX.value.set(f.axisX.x, -f.axisX.y);
        p.uniforms.sampleAxisY.value.set(f.axisY.x, -f.axisY.y);
      }
      if (piece !== 'mouth') {
        const eye = piece as 'leftEye' | 'rightEye';
        const filtered = eyeFilters[eye].filter(rec.contour, rec.openness, dt);
        if (filtered) {
          masks[eye].points = filtered;
          redraw(eye);
        }
        learned[eye].update(rec.contour ?? null, rec.openness, dt ?? NaN, frontal, filtered);
        if (!p.mask.trackedEdges && p.uniforms.cartoonMode.value < 0.5) {
          const placed = learned[eye].placed();
          if (placed && drawMask(learnedMasks[eye].state, learnedMasks[eye].canvas, placed, p.mask, 'eye', learnedMasks[eye].texture.id, canvasFactory)) {
            learnedMasks[eye].texture.needsUpdate = true;
            figures.maskRedraws++;
          }
        }
        p.mesh.scale.y = 1;
      } else {
        const mouth = rec as MouthFeatures;
        const vp = mouth.cameraMouthViewport;
        const m = masks.mouth;
        if (vp && Number.isFinite(vp.x) && Number.isFinite(vp.y)) {
          const w = Math.round(MASK_WIDTH * vp.x);
          const h = Math.round(MASK_HEIGHT * vp.y);
          if (m.canvas.width !== w || m.canvas.height !== h) {
            m.canvas.width = w;
            m.canvas.height = h;
            m.texture.dispose();
            m.texture = maskTexture(m.canvas);
          }
          m.points = mouth.contour ? mouth.contour.map((q) => ({ ...q })) : null;
          redraw('mouth');
          p.mesh.scale.set(vp.x, vp.y, 1);
        } else {
          m.points = mouth.contour ? mouth.contour.map((q) => ({ ...q })) : null;
          redraw('mouth');
          const s = aspect.update(mouth);
          if (Number.isFinite(s.x) && Number.isFinite(s.y)) p.mesh.scale.set(s.x, s.y, 1);
        }
      }
      applyMask(piece);
    }
  };

  // ---- operations ---------------------------------------------------------------------------
  const setMask = (change: (m: InsetMask) => void) => {
    const piece = insets.primary();
    if (!piece) return;
    ctx.checkpoint();
    const p = insets.pieces[piece];
    change(p.mask);
    redraw(piece);
    applyMask(piece);
    insets.report();
  };
  const RANGES: Record<string, [number, number]> = {
    feather: [0.005, 0.3],
    edgePadding: [-0.25, 0.8],
    centerCurve: [0, 1],
    endCurve: [0, 1],
  };
  const captureFrom = (source: CanvasImageSource, width: number, height: number) => {
    if (captured.width !== width || captured.height !== height) {
      captured.width = width;
      captured.height = height;
    }
    context2d(captured)!.drawImage(source, 0, 0, width, height);
    return captured;
  };

  const ops: Partial<StageOperations> = {
    captureCameraFrame() {
      if (state.closed || state.facePieceMode !== 'camera') return null;
      const video = ctx.video;
      if (!video || video.readyState < 2 || !(video.videoWidth > 0) || !(video.videoHeight > 0)) return null;
      return captureFrom(video, video.videoWidth, video.videoHeight);
    },
    acceptCameraFrame(features: FaceFeatures, timeMs: number) {
      if (state.closed) return;
      accept(features, timeMs);
    },
    updateFaceFeatures: update,
    setCameraImageAdjustment(brightness: number, contrast: number, vibrance: number, hue: number) {
      const v = (x: number, lo: number, hi: number, d: number) => (typeof x === 'number' && Number.isFinite(x) ? clamp(x, lo, hi) : d);
      adjustment = { brightness: v(brightness, 0, 2, 1), contrast: v(contrast, 0, 2, 1), vibrance: v(vibrance, 0, 1, 0), hue: v(hue, -180, 180, 0) };
      for (const piece of FACE_PIECES) {
        const u = insets.pieces[piece].uniforms;
        u.cameraBrightness.value = adjustment.brightness;
        u.cameraContrast.value = adjustment.contrast;
        u.cameraVibrance.value = adjustment.vibrance;
        u.cameraHue.value = adjustment.hue;
      }
      return { ...adjustment };
    },
    getCameraImageAdjustment: () => ({ ...adjustment }),
    setSelectedTrackedEdges(on: boolean) {
      if (typeof on !== 'boolean') return;
      setMask((m) => {
        m.trackedEdges = on;
      });
    },
    setSelectedMaskSetting(key: string, value: number) {
      const range = RANGES[key];
      if (!range || typeof value !== 'number' || !Number.isFinite(value)) return;
      setMask((m) => {
        (m as unknown as Record<string, number>)[key] = clamp(value, range[0], range[1]);
      });
    },
  };

  ctx.disposers.push(() => {
    acceptedTexture.dispose();
    for (const m of [...Object.values(masks), ...Object.values(learnedMasks)]) m.texture.dispose();
  });

  return {
    ops,
    captureFrom,
    insideCutout(piece, u, v) {
      const p = insets.pieces[piece];
      if (state.facePieceMode !== 'camera' || p.uniforms.cartoonMode.value > 0.5) return u >= 0 && u <= 1 && v >= 0 && v <= 1;
      let canvas: Surface | null = null;
      if (piece !== 'mouth' && learnedInUse(piece)) canvas = learnedMasks[piece].canvas;
      else if (p.mask.trackedEdges && masks[piece].state.valid) canvas = masks[piece].canvas;
      return insideCutout(u, v, p.mask, canvas);
    },
    setMaskPoints(piece, points) {
      masks[piece].points = points.map((p) => ({ ...p }));
      redraw(piece);
      applyMask(piece);
    },
    captured: () => captured,
    accepted: () => ({ canvas: acceptedCanvas, region: { ...region } }),
    steadied: () => steadied,
    mouthWindow,
    masks,
    figures,
  };
}
