// The face landmarker and the per-picture processing around it. The same code runs in the
// tracking worker (CPU delegate, its own off-screen surface) and on the page thread (GPU first,
// then CPU), so both paths give identical TrackingFrames.
import { t } from '../app/i18n';
import { computeTrackingFrame, createEyeStabilisers, resetEyeStabilisers } from './faceSignals';
import type { Landmark, TrackingFrame } from './types';

export type Delegate = 'CPU' | 'GPU';

/** The part of the face landmarker this program uses. */
export interface LandmarkerLike {
  detectForVideo(image: TexImageSource | ImageBitmap | OffscreenCanvas, timestamp: number): { faceLandmarks?: Landmark[][] };
  close(): void;
}

export interface LandmarkerRequest {
  baseUrl: string;
  delegate: Delegate;
  canvas?: HTMLCanvasElement | OffscreenCanvas;
}

export type LandmarkerFactory = (request: LandmarkerRequest) => Promise<LandmarkerLike>;

export const MODEL_PATH = 'mediapipe/face_landmarker.task';
export const RUNTIME_PATH = 'mediapipe/wasm';

/**
 * Up to this many faces are looked for; the largest is tracked. With one, the runtime smooths
 * every landmark in video mode by how fast that landmark moves, so points near the centre of a
 * turn (the nose bridge the pose fit leans on) trail the rest and roll reached the stage about a
 * camera frame after position. With more than one it smooths nothing and looks for faces in
 * every picture, which costs a small detection run per frame; smoothing, when wanted, is the
 * pose filter's, alike for every channel.
 */
export const FACES_LOOKED_FOR = 2;

/** Video-mode options; blend shapes and the transformation matrix stay off. */
export function landmarkerOptions(baseUrl: string, delegate: Delegate, canvas?: HTMLCanvasElement | OffscreenCanvas) {
  return {
    baseOptions: { modelAssetPath: new URL(MODEL_PATH, baseUrl).href, delegate },
    runningMode: 'VIDEO' as const,
    numFaces: FACES_LOOKED_FOR,
    outputFaceBlendshapes: false,
    outputFacialTransformationMatrixes: false,
    minFaceDetectionConfidence: 0.35,
    minFacePresenceConfidence: 0.35,
    minTrackingConfidence: 0.28,
    ...(canvas ? { canvas } : {}),
  };
}

/** A tiny module using a v128 instruction: validates only where WebAssembly SIMD exists. */
const SIMD_PROBE = new Uint8Array([
  0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8, 0, 65, 0, 253, 15, 253, 98, 11,
]);

export function wasmSimdSupported(): boolean {
  try {
    return typeof WebAssembly === 'object' && WebAssembly.validate(SIMD_PROBE);
  } catch {
    return false;
  }
}

/** The runtime files: the SIMD build, or the no-SIMD build on engines without WebAssembly SIMD. */
export function runtimeFiles(baseUrl: string, simd = wasmSimdSupported()) {
  const root = new URL(RUNTIME_PATH, baseUrl).href;
  const name = simd ? 'vision_wasm_internal' : 'vision_wasm_nosimd_internal';
  return { wasmLoaderPath: `${root}/${name}.js`, wasmBinaryPath: `${root}/${name}.wasm` };
}

/** The real landmarker from the tasks-vision runtime (loaded on first use). */
export const createMediapipeLandmarker: LandmarkerFactory = async ({ baseUrl, delegate, canvas }) => {
  const { FaceLandmarker } = await import('@mediapipe/tasks-vision');
  const fileset = runtimeFiles(baseUrl);
  return FaceLandmarker.createFromOptions(fileset, landmarkerOptions(baseUrl, delegate, canvas)) as unknown as Promise<LandmarkerLike>;
};

export const GPU_FALLBACK_WARNING = 'GPU face tracking unavailable; trying CPU tracking.';
export const INIT_CANCELLED = t('Face tracker initialization cancelled');

export interface LandmarkerCoreOptions {
  factory?: LandmarkerFactory;
  /** Page thread: "GPU" then "CPU"; worker: "CPU" only. */
  delegates: Delegate[] | (() => Delegate[]);
  canvas?: () => HTMLCanvasElement | OffscreenCanvas | undefined;
  warn?: (message: string) => void;
}

/** The landmarker, its shared creation, its timestamps and the eye-box stabilisers. */
export class LandmarkerCore {
  private landmarker: LandmarkerLike | null = null;
  private init: Promise<LandmarkerLike> | null = null;
  private generation = 0;
  private lastTimestamp = -1;
  /** The camera-mouth measures are always computed. */
  readonly cameraMouthMeasures = true;
  readonly stabilisers = createEyeStabilisers();
  private readonly factory: LandmarkerFactory;
  /** Milliseconds the landmarker itself took on the last picture. */
  lastDetectMs = 0;

  constructor(private readonly options: LandmarkerCoreOptions) {
    this.factory = options.factory ?? createMediapipeLandmarker;
  }

  get ready(): boolean {
    return this.landmarker !== null;
  }

  /** Make the landmarker once; concurrent callers share the creation. */
  ensure(baseUrl: string): Promise<LandmarkerLike> {
    if (this.landmarker) return Promise.resolve(this.landmarker);
    if (this.init) return this.init;
    const generation = this.generation;
    const attempt = (async () => {
      let made: LandmarkerLike | null = null;
      let lastError: unknown = null;
      const canvas = this.options.canvas?.();
      const delegates = typeof this.options.delegates === 'function' ? this.options.delegates() : this.options.delegates;
      for (const [i, delegate] of delegates.entries()) {
        try {
          made = await this.factory({ baseUrl, delegate, canvas });
          break;
        } catch (err) {
          lastError = err;
          if (generation !== this.generation) break;
          if (delegate === 'GPU' && i + 1 < delegates.length) (this.options.warn ?? console.warn)(GPU_FALLBACK_WARNING);
        }
      }
      if (generation !== this.generation) {
        made?.close();
        throw new Error(INIT_CANCELLED);
      }
      if (!made) throw lastError instanceof Error ? lastError : new Error(lastError === undefined || lastError === null ? t('Face tracker unavailable') : String(lastError));
      this.landmarker = made;
      this.lastTimestamp = -1;
      resetEyeStabilisers(this.stabilisers);
      return made;
    })();
    this.init = attempt;
    attempt.then(
      () => {
        if (this.init === attempt) this.init = null;
      },
      () => {
        if (this.init === attempt) this.init = null;
      },
    );
    return attempt;
  }

  /** Landmarks of one picture turned into a TrackingFrame; nothing when not ready or no picture. */
  processFrame(picture: PictureLike, timestamp: number): TrackingFrame | null {
    const landmarker = this.landmarker;
    if (!landmarker) return null;
    const [W, H] = pictureSize(picture);
    if (!(W > 0) || !(H > 0) || !Number.isFinite(timestamp)) return null;
    const ts = Math.max(timestamp, this.lastTimestamp + 1);
    this.lastTimestamp = ts;
    const started = performance.now();
    const result = landmarker.detectForVideo(picture as TexImageSource, ts);
    this.lastDetectMs = performance.now() - started;
    return computeTrackingFrame(largestFace(result.faceLandmarks, W, H), W, H, ts, this.stabilisers);
  }

  /**
   * One run on a blank picture before the first frame. The landmarker's first run sets up its
   * inference engine and takes far longer than any later one (well over a second on a slow
   * processor); the tracking worker does it while the page opens the camera, so that the wait
   * does not fall on the first camera frame. Tracking state is left as it was, apart from the
   * timestamp, which real frames pass anyway.
   */
  warmUp(picture: PictureLike | null): void {
    const landmarker = this.landmarker;
    if (!landmarker || !picture || this.lastTimestamp >= 0) return;
    this.lastTimestamp = 0;
    try {
      landmarker.detectForVideo(picture as TexImageSource, 0);
    } catch {
      // the first camera frame meets the same fault and reports it
    }
  }

  /** Close the landmarker and cancel a creation in progress. */
  close(): void {
    this.generation++;
    this.init = null;
    try {
      this.landmarker?.close();
    } catch {
      // closing a landmarker that failed halfway is harmless
    }
    this.landmarker = null;
    this.lastTimestamp = -1;
    resetEyeStabilisers(this.stabilisers);
  }
}

/** The face with the widest span between the temples (the one nearest the camera), or null. */
export function largestFace(faces: Landmark[][] | undefined, W: number, H: number): Landmark[] | null {
  let best: Landmark[] | null = null;
  let widest = -1;
  for (const face of faces ?? []) {
    const a = face?.[127];
    const b = face?.[356];
    const span = a && b ? Math.hypot((b.x - a.x) * W, (b.y - a.y) * H) : 0;
    if (best === null || span > widest) [best, widest] = [face, Number.isFinite(span) ? span : 0];
  }
  return best;
}

/** Anything with a picture size: canvas, bitmap, video, image. */
export type PictureLike =
  | { width: number; height: number }
  | { videoWidth: number; videoHeight: number; readyState?: number }
  | { naturalWidth: number; naturalHeight: number };

export function pictureSize(p: PictureLike): [number, number] {
  const any = p as Record<string, unknown>;
  if (typeof any.videoWidth === 'number') {
    if (typeof any.readyState === 'number' && any.readyState < 2) return [0, 0];
    return [any.videoWidth as number, any.videoHeight as number];
  }
  if (typeof any.naturalWidth === 'number') return [any.naturalWidth as number, any.naturalHeight as number];
  return [Number(any.width) || 0, Number(any.height) || 0];
}
