// The page side of face tracking: a worker thread running the landmarker behind a small
// request/reply protocol with ids and time-outs, and the same landmarker on the page thread when
// a worker cannot be had or fails (from then on, for the rest of the page's life).
import { t } from '../app/i18n';
import { LandmarkerCore, type LandmarkerFactory } from './landmarkerCore';
import type { TrackingFrame } from './types';
import {
  BOOTSTRAP_PATH,
  errorText,
  TRACKING_CANVAS_WIDTH,
  WORKER_CANVAS_HEIGHT,
  type TrackerReply,
  type TrackerRequest,
} from './workerProtocol';

export const INIT_TIMEOUT_MS = 20_000;
export const FRAME_TIMEOUT_MS = 8_000;
export const MSG_NO_RESPONSE = t('Camera worker did not respond');
export const MSG_UNAVAILABLE = t('Camera worker unavailable');
export const MSG_STOPPED = t('Camera tracking stopped');
export const MSG_INIT_CANCELLED = t('Camera initialization cancelled');
export const MSG_WORKER_FAILED = 'Face tracking worker failed; tracking on the page thread.';
export const MSG_PAGE_FAILED = 'Face tracking failed on a camera picture.';

export interface WorkerLike {
  postMessage(message: TrackerRequest, transfer: Transferable[]): void;
  terminate(): void;
  onmessage: ((event: MessageEvent<TrackerReply>) => void) | null;
  onerror: ((event: ErrorEvent | Event) => void) | null;
}

export interface TrackerEnvironment {
  /** Whether the page has workers, off-screen surfaces and bitmap creation. */
  supportsWorker(): boolean;
  createWorker(url: string): WorkerLike;
  createBitmap(picture: CanvasImageSource | OffscreenCanvas): Promise<ImageBitmap>;
  /** The page's base address ("./" resolved against the page). */
  baseUrl(): string;
  /** Absolute address of the worker module. */
  moduleUrl(): string;
  /** The page-thread landmarker's factory (the real runtime when not given). */
  factory?: LandmarkerFactory;
  /**
   * The page-thread landmarker's drawing surface. Left to itself the runtime takes an off-screen
   * surface wherever the engine has them, even one that cannot draw with WebGL (WebKitGTK), and
   * then fails on every picture; a document canvas always can.
   */
  pageSurface?: () => HTMLCanvasElement | OffscreenCanvas | undefined;
  /**
   * Whether 3D is drawn slowly here (the stage draws lighter). The page-thread landmarker then
   * tries the CPU first: on a software renderer its "GPU" path is several times slower than the
   * CPU's (about 50 against 10 ms a picture, and seconds more to start).
   */
  preferCpu?: () => boolean;
  /** A blank tracking-sized picture for the landmarker's first run. */
  blankPicture?: () => HTMLCanvasElement | null;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  warn(message: string): void;
}

interface Pending {
  resolve(result: TrackingFrame | null): void;
  reject(err: Error): void;
}

export class FaceTracker {
  private worker: WorkerLike | null = null;
  private workerReady = false;
  private workerFailed = false;
  private load: Promise<void> | null = null;
  private frameInFlight = false;
  private pageFailureSaid = false;
  private loadGeneration = 0;
  private requestCounter = 0;
  private readonly pending = new Map<number, Pending>();
  readonly page: LandmarkerCore;
  /** Landmarker milliseconds of recent frames (worker or page thread), for the speed figures. */
  readonly detectTimes: number[] = [];

  constructor(private readonly env: TrackerEnvironment) {
    this.page = new LandmarkerCore({
      factory: env.factory,
      delegates: () => (env.preferCpu?.() ? ['CPU', 'GPU'] : ['GPU', 'CPU']),
      canvas: () => env.pageSurface?.(),
      warn: (m) => env.warn(m),
    });
  }

  /** Where tracking runs now: "worker", "page" or "none". */
  get mode(): 'worker' | 'page' | 'none' {
    if (this.worker && this.workerReady) return 'worker';
    if (this.workerFailed && this.page.ready) return 'page';
    return 'none';
  }

  get pendingCount(): number {
    return this.pending.size;
  }

  loadTracker(): Promise<void> {
    if (this.load) return this.load;
    const load = this.doLoad();
    this.load = load;
    const clear = () => {
      if (this.load === load) this.load = null;
    };
    load.then(clear, clear);
    return load;
  }

  private async doLoad(): Promise<void> {
    if (this.worker && this.workerReady) return;
    if (this.workerFailed || !this.env.supportsWorker()) {
      this.workerFailed = true;
      await this.ensurePage();
      return;
    }
    const generation = this.loadGeneration;
    try {
      const worker = this.env.createWorker(new URL(BOOTSTRAP_PATH, this.env.baseUrl()).href);
      this.worker = worker;
      worker.onmessage = (event) => this.onReply(event.data);
      worker.onerror = () => {
        if (this.worker !== worker) return;
        this.dropWorker();
        this.rejectAll(MSG_UNAVAILABLE);
      };
      await this.request({ kind: 'init', id: 0, baseUrl: this.env.baseUrl(), moduleUrl: this.env.moduleUrl() }, []);
      if (generation !== this.loadGeneration) throw new Error(MSG_INIT_CANCELLED);
      this.workerReady = true;
    } catch (err) {
      if (generation !== this.loadGeneration) throw err;
      this.env.warn(`${MSG_WORKER_FAILED} ${errorText(err)}`);
      this.dropWorker();
      await this.ensurePage();
    }
  }

  /**
   * The page-thread landmarker, run once on a blank picture: its first run sets up the inference
   * engine and holds the page for a long moment (seconds on a software renderer), better spent
   * while the studio says it is loading the tracker than with the camera live.
   */
  private async ensurePage(): Promise<void> {
    const fresh = !this.page.ready;
    await this.page.ensure(this.env.baseUrl());
    if (fresh) this.page.warmUp(this.env.blankPicture?.() ?? null);
  }

  /** The TrackingFrame of one picture, or nothing when a frame is already in flight. */
  async trackFrame(picture: CanvasImageSource | OffscreenCanvas, timestamp: number): Promise<TrackingFrame | null> {
    if (this.frameInFlight) return null;
    this.frameInFlight = true;
    let bitmap: ImageBitmap | null = null;
    try {
      await this.loadTracker();
      const worker = this.worker;
      if (!worker) {
        let frame: TrackingFrame | null;
        try {
          frame = this.page.processFrame(picture as never, timestamp);
        } catch (err) {
          // The pump keeps quiet about skipped frames while the face counts as lost, so a
          // landmarker that fails on every picture would never be heard of: say it once.
          if (!this.pageFailureSaid) this.env.warn(`${MSG_PAGE_FAILED} ${errorText(err)}`);
          this.pageFailureSaid = true;
          throw err;
        }
        if (frame) this.noteDetect(this.page.lastDetectMs);
        return frame;
      }
      try {
        bitmap = await this.env.createBitmap(picture);
        const image = bitmap;
        return await this.request({ kind: 'frame', id: 0, image, timestamp }, [image]);
      } catch (err) {
        try {
          bitmap?.close();
        } catch {
          // transferred bitmaps are already detached
        }
        if (this.worker === worker) this.dropWorker();
        // Said here as well as by the pump: the pump keeps quiet about skipped frames while the
        // face counts as lost, and the move to the page thread must never go unnoticed.
        if (errorText(err) !== MSG_STOPPED) this.env.warn(`${MSG_WORKER_FAILED} ${errorText(err)}`);
        throw err;
      }
    } finally {
      this.frameInFlight = false;
    }
  }

  /** Tear down the worker and cancel everything pending; a later start may try a worker again. */
  stopTracking(): void {
    this.loadGeneration++;
    this.worker?.terminate();
    this.worker = null;
    this.workerReady = false;
    this.workerFailed = false;
    this.load = null;
    this.rejectAll(MSG_STOPPED);
  }

  /** Close the page-thread landmarker and cancel its creation. */
  closePageTracker(): void {
    this.page.close();
    this.pageFailureSaid = false;
  }

  private request(message: TrackerRequest, transfer: Transferable[]): Promise<TrackingFrame | null> {
    const id = ++this.requestCounter;
    return new Promise<TrackingFrame | null>((resolve, reject) => {
      const timer = this.env.setTimeout(
        () => {
          this.dropWorker();
          this.rejectAll(MSG_NO_RESPONSE);
        },
        message.kind === 'init' ? INIT_TIMEOUT_MS : FRAME_TIMEOUT_MS,
      );
      this.pending.set(id, {
        resolve: (r) => {
          this.env.clearTimeout(timer);
          resolve(r);
        },
        reject: (e) => {
          this.env.clearTimeout(timer);
          reject(e);
        },
      });
      if (!this.worker) {
        this.pending.get(id)!.reject(new Error(MSG_UNAVAILABLE));
        this.pending.delete(id);
        return;
      }
      try {
        this.worker.postMessage({ ...message, id }, transfer);
      } catch (err) {
        this.pending.delete(id);
        this.env.clearTimeout(timer);
        reject(err instanceof Error ? err : new Error(String(err)));
      }
    });
  }

  private noteDetect(ms: number | undefined): void {
    if (typeof ms !== 'number' || !Number.isFinite(ms)) return;
    this.detectTimes.push(ms);
    if (this.detectTimes.length > 4000) this.detectTimes.splice(0, 1000);
  }

  private onReply(reply: TrackerReply): void {
    const entry = reply ? this.pending.get(reply.id) : undefined;
    if (!entry) return;
    this.pending.delete(reply.id);
    if (reply.error === undefined && reply.result) this.noteDetect(reply.detectMs);
    if (reply.error !== undefined) entry.reject(new Error(reply.error));
    else entry.resolve(reply.result ?? null);
  }

  private dropWorker(): void {
    this.workerFailed = true;
    this.workerReady = false;
    const w = this.worker;
    this.worker = null;
    if (w) {
      w.onmessage = null;
      w.onerror = null;
      w.terminate();
    }
  }

  private rejectAll(message: string): void {
    const entries = [...this.pending.values()];
    this.pending.clear();
    for (const e of entries) e.reject(new Error(message));
  }
}

/**
 * Whether an off-screen surface can be drawn with WebGL: the runtime needs it to take pictures
 * in, even on the CPU. Some engines (WebKitGTK) offer off-screen surfaces without WebGL, and the
 * worker would load and then fail every frame.
 */
export function offscreenSurfaceDraws(): boolean {
  try {
    if (typeof OffscreenCanvas === 'undefined') return false;
    const surface = new OffscreenCanvas(1, 1);
    const gl = (surface.getContext('webgl2') ?? surface.getContext('webgl')) as WebGLRenderingContext | null;
    // The probe's context is released at once: a page holds only a few, the stage's among them.
    gl?.getExtension('WEBGL_lose_context')?.loseContext();
    return !!gl;
  } catch {
    return false;
  }
}

/** A document canvas the size of the worker's surface (384 × 216). */
function trackingSizedCanvas(): HTMLCanvasElement | null {
  if (typeof document === 'undefined') return null;
  const canvas = document.createElement('canvas');
  canvas.width = TRACKING_CANVAS_WIDTH;
  canvas.height = WORKER_CANVAS_HEIGHT;
  return canvas;
}

/** The environment of a real page. */
export function browserTrackerEnvironment(moduleUrl: () => string): TrackerEnvironment {
  return {
    supportsWorker: () =>
      typeof Worker !== 'undefined' && typeof createImageBitmap === 'function' && offscreenSurfaceDraws(),
    createWorker: (url) => new Worker(url) as unknown as WorkerLike,
    createBitmap: (picture) => createImageBitmap(picture as ImageBitmapSource),
    blankPicture: () => {
      const picture = trackingSizedCanvas();
      picture?.getContext('2d')?.fillRect(0, 0, picture.width, picture.height);
      return picture;
    },
    pageSurface: () => trackingSizedCanvas() ?? undefined,
    baseUrl: () => new URL('./', document.baseURI).href,
    moduleUrl,
    setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
    clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
    warn: (m) => console.warn(m),
  };
}
