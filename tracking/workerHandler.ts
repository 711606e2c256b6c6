// The tracking worker's message handler: one landmarker on its own off-screen surface, CPU only.
import { LandmarkerCore, type LandmarkerFactory } from './landmarkerCore';
import { errorText, TRACKING_CANVAS_WIDTH, WORKER_CANVAS_HEIGHT, type TrackerReply, type TrackerRequest } from './workerProtocol';

export interface WorkerScopeLike {
  postMessage(message: TrackerReply): void;
}

export function createWorkerHandler(scope: WorkerScopeLike, factory?: LandmarkerFactory) {
  let surface: OffscreenCanvas | undefined;
  const core = new LandmarkerCore({
    factory,
    delegates: ['CPU'],
    canvas: () => {
      if (!surface && typeof OffscreenCanvas !== 'undefined') surface = new OffscreenCanvas(TRACKING_CANVAS_WIDTH, WORKER_CANVAS_HEIGHT);
      return surface;
    },
  });
  let baseUrl = '';
  const blankPicture = () => {
    if (typeof OffscreenCanvas === 'undefined') return null;
    const picture = new OffscreenCanvas(TRACKING_CANVAS_WIDTH, WORKER_CANVAS_HEIGHT);
    const ctx = picture.getContext('2d');
    if (!ctx) return null;
    ctx.fillRect(0, 0, picture.width, picture.height);
    return picture;
  };
  return async (event: { data: TrackerRequest }): Promise<void> => {
    const msg = event.data;
    const id = msg?.id;
    try {
      if (msg?.kind === 'init') {
        baseUrl = msg.baseUrl;
        await core.ensure(baseUrl);
        scope.postMessage({ id, result: null });
        core.warmUp(blankPicture());
      } else if (msg?.kind === 'frame') {
        const result = core.processFrame(msg.image, msg.timestamp);
        scope.postMessage({ id, result, detectMs: core.lastDetectMs });
      } else {
        throw new Error('Unknown tracking request');
      }
    } catch (err) {
      scope.postMessage({ id, error: errorText(err) });
    } finally {
      if (msg?.kind === 'frame') {
        try {
          msg.image?.close?.();
        } catch {
          // already released
        }
      }
    }
  };
}
