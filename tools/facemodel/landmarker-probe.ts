// Runs the served face landmarker bundle in a real browser page on still pictures, the way the
// tracker configures it (one face, the same confidences). Used by the model's browser tests and
// to record the landmark fixtures of the tracking tests.
import { readFile } from 'node:fs/promises';
import { resolve } from 'node:path';
import type { Browser, Page } from 'playwright-core';

const ROOT = resolve(__dirname, '../..');
export const FIXTURES_DIR = resolve(ROOT, 'build/fixtures');
const VISION_BUNDLE = resolve(ROOT, 'node_modules/@mediapipe/tasks-vision/vision_bundle.mjs');

// The probe page: loads the runtime as a module and creates the landmarker; `__probeReady`
// resolves to '' when it is made, or to the error text.
const PROBE_PAGE = `<!doctype html><title>probe</title>
<script type="module">
// Places a fixture picture on a canvas (see ProbeOptions).
globalThis.__draw = async (picture, o) => {
  const img = new Image();
  img.src = '/__probe/' + picture;
  await img.decode();
  const canvas = document.createElement('canvas');
  canvas.width = o.width ?? img.naturalWidth;
  canvas.height = o.height ?? img.naturalHeight;
  const from = o.from ?? [img.naturalWidth / 2, img.naturalHeight / 2];
  const to = o.to ?? [canvas.width / 2, canvas.height / 2];
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = '#808080';
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  ctx.translate(to[0], to[1]);
  ctx.rotate(((o.rollDegrees ?? 0) * Math.PI) / 180);
  ctx.scale(o.scale ?? 1, o.scale ?? 1);
  ctx.drawImage(img, -from[0], -from[1]);
  return canvas;
};
globalThis.__probeReady = (async () => {
  try {
    const vision = await import('/__probe/vision_bundle.mjs');
    const query = new URLSearchParams(location.search);
    const fileset = await vision.FilesetResolver.forVisionTasks(location.origin + '/mediapipe/wasm');
    // The GPU delegate draws through a canvas of its own.
    const canvas = query.get('delegate') === 'GPU' ? document.createElement('canvas') : undefined;
    globalThis.__landmarker = await vision.FaceLandmarker.createFromOptions(fileset, {
      baseOptions: { modelAssetPath: location.origin + '/mediapipe/face_landmarker.task', delegate: query.get('delegate') ?? 'CPU' },
      canvas,
      runningMode: query.get('mode') === 'VIDEO' ? 'VIDEO' : 'IMAGE',
      numFaces: 1,
      minFaceDetectionConfidence: 0.35,
      minFacePresenceConfidence: 0.35,
      minTrackingConfidence: 0.28,
      outputFaceBlendshapes: false,
      outputFacialTransformationMatrixes: false,
    });
    return '';
  } catch (e) {
    return e instanceof Error ? e.message : String(e);
  }
})();
</script>`;

/** One detection: landmarks as the runtime returns them (x, y in 0..1 of the picture, z). */
export interface ProbeResult {
  width: number;
  height: number;
  landmarks: [number, number, number][] | null;
  ms: number;
}

export interface CameraFrame {
  timeMs: number;
  /** Iris centres in video pixels (picture-left first), or null when no face was found. */
  irises: [[number, number], [number, number]] | null;
}

export interface CameraWatch {
  width: number;
  height: number;
  frames: CameraFrame[];
}

export interface ProbeOptions {
  /** Rotates the picture by this many degrees, clockwise on screen (about `from`). */
  rollDegrees?: number;
  /** Size of the picture handed to the landmarker (default: the photo's own size). */
  width?: number;
  height?: number;
  /** The photo's point `from` lands on `to`, scaled by `scale` (defaults: centres, 1). */
  from?: [number, number];
  to?: [number, number];
  scale?: number;
}

/**
 * Opens a blank page on `baseUrl` (the served page: "/mediapipe/…" must be there) and creates a
 * landmarker from "/mediapipe/face_landmarker.task" with the runtime in "/mediapipe/wasm".
 * Pictures named in `detect` are read from build/fixtures/.
 */
export async function openProbe(
  browser: Browser,
  baseUrl: string,
  mode: 'IMAGE' | 'VIDEO' = 'IMAGE',
  delegate: 'CPU' | 'GPU' = 'CPU',
): Promise<LandmarkerProbe> {
  const page = await browser.newPage();
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.route('**/__probe/**', async (route) => {
    const name = new URL(route.request().url()).pathname.replace(/^.*\/__probe\//, '');
    if (name === 'index.html') {
      return route.fulfill({ contentType: 'text/html', body: PROBE_PAGE });
    }
    if (name === 'vision_bundle.mjs') {
      return route.fulfill({ contentType: 'text/javascript', body: await readFile(VISION_BUNDLE) });
    }
    if (/^[\w.-]+\.png$/.test(name)) {
      return route.fulfill({ contentType: 'image/png', body: await readFile(resolve(FIXTURES_DIR, name)) });
    }
    return route.fulfill({ status: 404, body: 'not found' });
  });
  await page.goto(`${baseUrl}/__probe/index.html?mode=${mode}&delegate=${delegate}`);
  const created = await page.evaluate(() => (globalThis as Record<string, any>).__probeReady as Promise<string>);
  if (created) throw new Error(`face landmarker could not be created: ${created}`);
  return new LandmarkerProbe(page, errors);
}

export class LandmarkerProbe {
  constructor(
    readonly page: Page,
    readonly errors: string[],
  ) {}

  /**
   * Detects on a picture from build/fixtures/, placed on a canvas by `options` (grey fills the
   * rest): turned clockwise by rollDegrees and scaled about `from`, which lands on `to`.
   */
  async detect(picture: string, options: ProbeOptions = {}): Promise<ProbeResult> {
    return this.page.evaluate(
      async ({ picture, o }) => {
        const canvas: HTMLCanvasElement = await (globalThis as Record<string, any>).__draw(picture, o);
        const landmarker = (globalThis as Record<string, any>).__landmarker;
        const t0 = performance.now();
        const result = landmarker.detect(canvas);
        const ms = performance.now() - t0;
        const face = result.faceLandmarks[0] as { x: number; y: number; z: number }[] | undefined;
        return {
          width: canvas.width,
          height: canvas.height,
          landmarks: face ? face.map((p) => [p.x, p.y, p.z] as [number, number, number]) : null,
          ms,
        };
      },
      { picture, o: options },
    );
  }

  /**
   * Opens the camera (640×480 asked) and runs the landmarker (made with mode 'VIDEO') on every
   * new camera frame it can keep up with, until the frames seen span `spanMs` of camera time
   * and, with `untilFaceReturns`, a face was lost and found again (or `capMs` of wall time pass). The first frame only warms the landmarker up. Frame times
   * are the camera clock's, in milliseconds from the first frame kept.
   */
  async watchCamera(spanMs: number, untilFaceReturns = false, capMs = 90_000): Promise<CameraWatch> {
    return this.page.evaluate(
      async ({ spanMs, untilFaceReturns, capMs }) => {
        const stream = await navigator.mediaDevices.getUserMedia({ video: { width: 640, height: 480 } });
        const video = document.createElement('video');
        video.muted = true;
        video.playsInline = true;
        video.srcObject = stream;
        await video.play();
        const landmarker = (globalThis as Record<string, any>).__landmarker;
        const frames: CameraFrame[] = [];
        const cap = performance.now() + capMs;
        let first = -1;
        let last = -1;
        let warm = false;
        let phase = 0;
        await new Promise<void>((done) => {
          const step = (_now: number, meta: VideoFrameCallbackMetadata) => {
            const t = meta.captureTime ?? meta.mediaTime * 1000;
            const stamp = Math.max(Math.round(performance.now()), last + 1);
            last = stamp;
            const result = landmarker.detectForVideo(video, stamp);
            if (warm) {
              if (first < 0) first = t;
              const face = result.faceLandmarks[0] as { x: number; y: number }[] | undefined;
              const at = (i: number): [number, number] => [face![i].x * video.videoWidth, face![i].y * video.videoHeight];
              frames.push({ timeMs: t - first, irises: face ? [at(468), at(473)] : null });
            }
            warm = true;
            // Face, then none, then the face again: a whole face-less stretch was seen.
            if (frames.length) {
              const seen = frames[frames.length - 1].irises !== null;
              if (phase === 0 && seen) phase = 1;
              else if (phase === 1 && !seen) phase = 2;
              else if (phase === 2 && seen) phase = 3;
            }
            const spanDone = frames.length > 0 && frames[frames.length - 1].timeMs >= spanMs;
            if (spanDone && (phase === 3 || !untilFaceReturns)) done();
            else if (performance.now() > cap) done();
            else video.requestVideoFrameCallback(step);
          };
          video.requestVideoFrameCallback(step);
        });
        const size = { width: video.videoWidth, height: video.videoHeight };
        for (const track of stream.getTracks()) track.stop();
        return { ...size, frames };
      },
      { spanMs, untilFaceReturns, capMs },
    );
  }

  async close(): Promise<void> {
    await this.page.evaluate(() => (globalThis as Record<string, any>).__landmarker?.close());
    await this.page.close();
  }
}
