import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readFileSync } from 'node:fs';
import { constants, runInThisContext } from 'node:vm';
import { resolve } from 'node:path';
import { computeTrackingFrame, createEyeStabilisers } from './faceSignals';
import { LandmarkerCore, GPU_FALLBACK_WARNING, type LandmarkerFactory, type LandmarkerLike } from './landmarkerCore';
import { syntheticLandmarks } from './testing/syntheticFace';
import { FaceTracker, MSG_WORKER_FAILED, type TrackerEnvironment, type WorkerLike } from './tracker';
import type { Landmark } from './types';
import { createWorkerHandler } from './workerHandler';
import type { TrackerReply, TrackerRequest } from './workerProtocol';

const PICTURE = { width: 384, height: 216 };
const FACE = syntheticLandmarks({ W: 384, H: 216, roll: 0.2 });

/** A landmarker that finds the synthetic face and records the timestamps it was given. */
function fakeLandmarkerFactory(log: { delegates: string[]; stamps: number[]; closed: number }, fail: string[] = []): LandmarkerFactory {
  return async ({ delegate }) => {
    log.delegates.push(delegate);
    if (fail.includes(delegate)) throw new Error(`${delegate} delegate unavailable`);
    const lm: LandmarkerLike = {
      detectForVideo: (_img, ts) => {
        if (fail.includes('detect')) throw new Error('No drawing surface');
        log.stamps.push(ts);
        return { faceLandmarks: [FACE as Landmark[]] };
      },
      close: () => {
        log.closed++;
      },
    };
    return lm;
  };
}

type Behaviour = 'normal' | 'silent' | 'silent-frames' | 'fail-frames' | 'script-error' | 'late-init';

/** A worker that runs the real worker handler in this thread, with scripted misbehaviour. */
class FakeWorker implements WorkerLike {
  onmessage: WorkerLike['onmessage'] = null;
  onerror: WorkerLike['onerror'] = null;
  terminated = false;
  posted: TrackerRequest[] = [];
  private handler;
  constructor(
    private behaviour: Behaviour,
    readonly log: { delegates: string[]; stamps: number[]; closed: number },
  ) {
    this.handler = createWorkerHandler({ postMessage: (m) => this.reply(m) }, fakeLandmarkerFactory(log));
  }
  private reply(m: TrackerReply) {
    if (!this.terminated) this.onmessage?.({ data: m } as MessageEvent<TrackerReply>);
  }
  postMessage(message: TrackerRequest): void {
    if (this.terminated) throw new Error('terminated');
    this.posted.push(message);
    const b = this.behaviour;
    if (b === 'silent' || (b === 'silent-frames' && message.kind === 'frame')) return;
    if (b === 'script-error') {
      setTimeout(() => this.onerror?.({} as Event), 5);
      return;
    }
    if (b === 'fail-frames' && message.kind === 'frame') {
      setTimeout(() => this.reply({ id: message.id, error: 'Graph failed on frame' }), 5);
      return;
    }
    const delay = b === 'late-init' && message.kind === 'init' ? 15_000 : 5;
    setTimeout(() => void this.handler({ data: message }), delay);
  }
  terminate(): void {
    this.terminated = true;
  }
}

function setup(behaviour: Behaviour, opts: { workers?: boolean; preferCpu?: boolean; pageFails?: boolean } = {}) {
  const pageLog = { delegates: [] as string[], stamps: [] as number[], closed: 0 };
  const workerLog = { delegates: [] as string[], stamps: [] as number[], closed: 0 };
  const workers: FakeWorker[] = [];
  const bitmaps: Array<{ width: number; height: number; close: ReturnType<typeof vi.fn> }> = [];
  const warnings: string[] = [];
  const env: TrackerEnvironment = {
    supportsWorker: () => opts.workers ?? true,
    createWorker: (url) => {
      expect(url).toBe('http://wobblet.test/app/mediapipe/camera-tracking-bootstrap.js');
      const w = new FakeWorker(behaviour, workerLog);
      workers.push(w);
      return w;
    },
    createBitmap: async () => {
      const b = { ...PICTURE, close: vi.fn() };
      bitmaps.push(b);
      return b as unknown as ImageBitmap;
    },
    baseUrl: () => 'http://wobblet.test/app/',
    moduleUrl: () => 'http://wobblet.test/app/assets/trackerWorker.js',
    factory: fakeLandmarkerFactory(pageLog, opts.pageFails ? ['detect'] : []),
    blankPicture: () => PICTURE as unknown as HTMLCanvasElement,
    preferCpu: () => opts.preferCpu ?? false,
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    warn: (m) => warnings.push(m),
  };
  return { tracker: new FaceTracker(env), pageLog, workerLog, workers, bitmaps, warnings };
}

/** Settle a promise while fake time runs. */
async function settle<T>(p: Promise<T>, ms = 100): Promise<{ value?: T; error?: string }> {
  let out: { value?: T; error?: string } | null = null;
  p.then(
    (value) => (out = { value }),
    (e: Error) => (out = { error: e.message }),
  );
  await vi.advanceTimersByTimeAsync(ms);
  if (!out) throw new Error(`still pending after ${ms} ms`);
  return out;
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('FaceTracker', () => {
  it('tracks in the worker with the same result as the page thread and releases each bitmap', async () => {
    const { tracker, workers, workerLog, pageLog, bitmaps } = setup('normal');
    expect(await settle(tracker.loadTracker())).toEqual({ value: undefined });
    expect(tracker.mode).toBe('worker');
    expect(workers[0].posted[0]).toMatchObject({
      kind: 'init',
      id: 1,
      baseUrl: 'http://wobblet.test/app/',
      moduleUrl: 'http://wobblet.test/app/assets/trackerWorker.js',
    });
    expect(workerLog.delegates).toEqual(['CPU']);
    const { value } = await settle(tracker.trackFrame(PICTURE as never, 1000));
    expect(value).toEqual(computeTrackingFrame(FACE, 384, 216, 1000, createEyeStabilisers()));
    expect(value!.pose.roll).toBeCloseTo(0.2, 6);
    expect(bitmaps[0].close).toHaveBeenCalled();
    expect(pageLog.delegates).toEqual([]);
    expect(tracker.pendingCount).toBe(0);
  });

  it('returns nothing at once while a frame is in flight', async () => {
    const { tracker } = setup('normal');
    await settle(tracker.loadTracker());
    const first = tracker.trackFrame(PICTURE as never, 1);
    expect(await tracker.trackFrame(PICTURE as never, 2)).toBeNull();
    expect((await settle(first)).value?.pose.detected).toBe(true);
  });

  it('tracks on the page thread from the first frame without worker support, after one warm-up run', async () => {
    const { tracker, workers, pageLog } = setup('normal', { workers: false });
    const { value } = await settle(tracker.trackFrame(PICTURE as never, 5));
    expect(value?.pose.detected).toBe(true);
    expect(workers).toHaveLength(0);
    expect(pageLog.delegates).toEqual(['GPU']);
    expect(pageLog.stamps).toEqual([0, 5]);
    expect(tracker.mode).toBe('page');
  });

  it('says once that the page-thread landmarker fails on pictures', async () => {
    const { tracker, warnings } = setup('normal', { workers: false, pageFails: true });
    expect(await settle(tracker.trackFrame(PICTURE as never, 5))).toEqual({ error: 'No drawing surface' });
    expect(await settle(tracker.trackFrame(PICTURE as never, 6))).toEqual({ error: 'No drawing surface' });
    expect(warnings).toEqual(['Face tracking failed on a camera picture. No drawing surface']);
  });

  it('tries the CPU first on the page thread where 3D is drawn slowly', async () => {
    const { tracker, pageLog } = setup('normal', { workers: false, preferCpu: true });
    expect((await settle(tracker.trackFrame(PICTURE as never, 5))).value?.pose.detected).toBe(true);
    expect(pageLog.delegates).toEqual(['CPU']);
    expect(tracker.mode).toBe('page');
  });

  it.each([
    ['silent', 20_000],
    ['script-error', 5],
  ] as const)('falls back to the page thread when the worker is %s during init', async (behaviour, after) => {
    const { tracker, workers, pageLog } = setup(behaviour);
    const load = tracker.loadTracker();
    if (after > 100) {
      await vi.advanceTimersByTimeAsync(after - 100);
      expect(pageLog.delegates).toEqual([]); // still waiting for the worker
    }
    expect(await settle(load, 200)).toEqual({ value: undefined });
    expect(workers[0].terminated).toBe(true);
    expect(tracker.mode).toBe('page');
    expect((await settle(tracker.trackFrame(PICTURE as never, 7))).value?.pose.detected).toBe(true);
    expect(workers).toHaveLength(1); // no second worker for the rest of the page's life
  });

  it('takes a worker that answers its init late, within the 20 s', async () => {
    const { tracker, pageLog } = setup('late-init');
    expect(await settle(tracker.loadTracker(), 16_000)).toEqual({ value: undefined });
    expect(tracker.mode).toBe('worker');
    expect(pageLog.delegates).toEqual([]);
  });

  it.each([
    ['fail-frames', 100, 'Graph failed on frame'],
    ['silent-frames', 8_000, 'Camera worker did not respond'],
  ] as const)('skips a %s frame and tracks on the page thread afterwards', async (behaviour, wait, message) => {
    const { tracker, workers, bitmaps, pageLog, warnings } = setup(behaviour);
    await settle(tracker.loadTracker());
    expect(await settle(tracker.trackFrame(PICTURE as never, 10), wait + 10)).toEqual({ error: message });
    expect(workers[0].terminated).toBe(true);
    expect(warnings).toEqual([`${MSG_WORKER_FAILED} ${message}`]);
    expect(bitmaps).toHaveLength(1);
    const next = await settle(tracker.trackFrame(PICTURE as never, 20));
    expect(next.value?.pose.detected).toBe(true);
    expect(pageLog.delegates).toEqual(['GPU']);
    expect(bitmaps).toHaveLength(1); // no bitmap on the page thread
  });

  it('rejects a pending init with "Camera tracking stopped" on stop, without a fallback', async () => {
    const { tracker, pageLog, workers } = setup('silent');
    const load = tracker.loadTracker();
    await vi.advanceTimersByTimeAsync(50);
    tracker.stopTracking();
    expect(await settle(load)).toEqual({ error: 'Camera tracking stopped' });
    expect(workers[0].terminated).toBe(true);
    await vi.advanceTimersByTimeAsync(25_000);
    expect(pageLog.delegates).toEqual([]);
    // a later start may try a worker again
    const again = setup('normal');
    expect((await settle(again.tracker.loadTracker())).error).toBeUndefined();
  });

  it('cancels a load whose init reply arrived just before the stop', async () => {
    const { tracker, workers, pageLog } = setup('silent');
    const load = tracker.loadTracker();
    await vi.advanceTimersByTimeAsync(10);
    workers[0].onmessage!({ data: { id: 1, result: null } } as MessageEvent<TrackerReply>);
    tracker.stopTracking();
    expect(await settle(load)).toEqual({ error: 'Camera initialization cancelled' });
    expect(pageLog.delegates).toEqual([]);
    // an unknown id is ignored
    expect(() => workers[0].onmessage?.({ data: { id: 99, result: null } } as MessageEvent<TrackerReply>)).not.toThrow();
  });
});

describe('LandmarkerCore', () => {
  it('nudges equal or older timestamps forward and refuses pictures without size', async () => {
    const log = { delegates: [] as string[], stamps: [] as number[], closed: 0 };
    const core = new LandmarkerCore({ factory: fakeLandmarkerFactory(log), delegates: ['CPU'] });
    expect(core.processFrame(PICTURE, 1)).toBeNull(); // not ready
    await core.ensure('http://x/');
    for (const t of [100, 100, 90, 200]) core.processFrame(PICTURE, t);
    expect(log.stamps).toEqual([100, 101, 102, 200]);
    expect(core.processFrame({ width: 0, height: 216 }, 300)).toBeNull();
    expect(core.processFrame({ videoWidth: 640, videoHeight: 480, readyState: 1 }, 300)).toBeNull();
    expect(core.processFrame(PICTURE, Number.NaN)).toBeNull();
    core.close();
    await core.ensure('http://x/');
    core.processFrame(PICTURE, 5);
    expect(log.stamps.at(-1)).toBe(5); // the previous timestamp starts afresh at −1
  });

  it('tracks the largest of the faces found, whichever comes first', async () => {
    const near = syntheticLandmarks({ W: 384, H: 216, scale: 0.03, x: 0.6 });
    const far = syntheticLandmarks({ W: 384, H: 216, scale: 0.015, x: 0.3 });
    for (const faces of [[far, near], [near, far]]) {
      const core = new LandmarkerCore({
        factory: async () => ({ detectForVideo: () => ({ faceLandmarks: faces }), close: () => undefined }),
        delegates: ['CPU'],
      });
      await core.ensure('http://x/');
      expect(core.processFrame(PICTURE, 1)?.pose.trackingX).toBeCloseTo(computeTrackingFrame(near, 384, 216, 1, createEyeStabilisers()).pose.trackingX, 9);
    }
  });

  it('warms up once before the first frame without touching the eye stabilisers', async () => {
    const log = { delegates: [] as string[], stamps: [] as number[], closed: 0 };
    const core = new LandmarkerCore({ factory: fakeLandmarkerFactory(log), delegates: ['CPU'] });
    await core.ensure('http://x/');
    const stabilisers = JSON.stringify(core.stabilisers);
    core.warmUp(PICTURE);
    core.warmUp(PICTURE);
    expect(log.stamps).toEqual([0]);
    expect(JSON.stringify(core.stabilisers)).toBe(stabilisers);
    expect(core.processFrame(PICTURE, 0)?.pose.detected).toBe(true);
    expect(log.stamps).toEqual([0, 1]);
    core.warmUp(PICTURE); // not after real frames
    expect(log.stamps).toHaveLength(2);
  });

  it('warns and uses the CPU when the GPU fails, shares one creation, and cancels on close', async () => {
    const log = { delegates: [] as string[], stamps: [] as number[], closed: 0 };
    const warnings: string[] = [];
    const core = new LandmarkerCore({ factory: fakeLandmarkerFactory(log, ['GPU']), delegates: ['GPU', 'CPU'], warn: (m) => warnings.push(m) });
    const [a, b] = await Promise.all([core.ensure('http://x/'), core.ensure('http://x/')]);
    expect(a).toBe(b);
    expect(log.delegates).toEqual(['GPU', 'CPU']);
    expect(warnings).toEqual([GPU_FALLBACK_WARNING]);

    const log2 = { delegates: [] as string[], stamps: [] as number[], closed: 0 };
    const slow: LandmarkerFactory = async (r) => {
      await new Promise((ok) => setTimeout(ok, 100));
      return fakeLandmarkerFactory(log2)(r);
    };
    const cancelled = new LandmarkerCore({ factory: slow, delegates: ['CPU'] });
    const pending = cancelled.ensure('http://x/');
    cancelled.close();
    expect(await settle(pending, 200)).toEqual({ error: 'Face tracker initialization cancelled' });
    expect(log2.closed).toBe(1); // made after the stop, closed at once
    expect(cancelled.ready).toBe(false);
  });
});

describe('worker start script', () => {
  const source = readFileSync(resolve(__dirname, 'camera-tracking-bootstrap.js'), 'utf8');

  async function boot(moduleSource: string) {
    const replies: unknown[] = [];
    const fakeSelf: { onmessage: ((e: unknown) => void) | null; postMessage: (m: unknown) => void } = {
      onmessage: null,
      postMessage: (m) => replies.push(m),
    };
    (globalThis as Record<string, unknown>).self = fakeSelf;
    (globalThis as Record<string, unknown>).__seen = [];
    runInThisContext(source, { importModuleDynamically: constants.USE_MAIN_CONTEXT_DEFAULT_LOADER });
    const moduleUrl = `data:text/javascript,${encodeURIComponent(moduleSource)}`;
    fakeSelf.onmessage!({ data: { kind: 'init', id: 3, moduleUrl, baseUrl: 'http://x/' } });
    vi.useRealTimers();
    await new Promise((ok) => setTimeout(ok, 50));
    return { replies, seen: (globalThis as Record<string, unknown>).__seen as unknown[] };
  }

  it('hands the first message to the module it loads, or reports why it could not', async () => {
    const ok = await boot(`self.onmessage = (e) => { globalThis.__seen.push(e.data.id); self.postMessage({ id: e.data.id, result: null }); };`);
    expect(ok.replies).toEqual([{ id: 3, result: null }]);
    expect(ok.seen).toEqual([3]);
    expect(ok.replies).toEqual([{ id: 3, result: null }]);
    const lazy = await boot(`export const nothing = 1;`);
    expect(lazy.replies).toEqual([{ id: 3, error: 'Camera module did not initialize' }]);
    const broken = await boot(`throw new Error('module exploded');`);
    expect(broken.replies).toEqual([{ id: 3, error: 'module exploded' }]);
    delete (globalThis as Record<string, unknown>).self;
  });
});
