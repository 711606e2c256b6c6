// The render tick: once per display frame, independent of camera frames. It works out dt (capped
// at 0.05 s), runs the modules' hooks in step order (context.ts), draws and schedules the next
// tick. Where the stage draws lighter it runs at most 30 times a second. While it is asked to draw
// sparingly and its frames come slowly (they are costly here), it runs at most 5 times a second.
// It also keeps the figures for the benchmark and wakes those waiting for a number of ticks.
import { TICK_STEPS, type TickHook, type TickStep } from './context';
import { FRAME_SLACK_MS, SlowFrameWatch, SOFTWARE_FRAME_INTERVAL_MS, SPARING_FRAME_INTERVAL_MS, SPARING_PACE_MS } from './renderQuality';

/** Figures for the benchmark and the debug handle. */
export interface StageStats {
  ticks: number;
  /** Ticks that drew with a live WebGL context. */
  framesDrawn: number;
  /** Times the WebGL context was lost. */
  contextLosses: number;
  /** now() when creation began and when the first tick rendered. */
  createdAt: number;
  firstFrameAt: number | null;
  /** JS time of the most recent ticks, milliseconds (ring of 600). */
  tickMs: number[];
  /** The stage draws lighter: WebGL rasterises on the CPU, or its frames came too slowly. */
  lightDrawing: boolean;
}

export interface RenderLoopOptions {
  hooks: Record<TickStep, TickHook[]>;
  /** Draws the frame; false when nothing could be drawn (lost context). */
  draw(): boolean;
  /** Whether the stage draws lighter (at most 30 frames a second). */
  lightDrawing(): boolean;
  /** Whether to draw sparingly at the moment, where frames come slowly (never by default). */
  sparing?(): boolean;
  /** The frames keep coming too slowly: draw lighter from now on. */
  onSlowFrames(): void;
  stats: StageStats;
  now: () => number;
  requestFrame: (cb: (t: number) => void) => number;
  cancelFrame: (id: number) => void;
}

export interface RenderLoop {
  start(): void;
  stop(): void;
  /** Resolves after the given number of ticks (at once once stopped). */
  waitTicks(count: number): Promise<void>;
}

export function createRenderLoop(o: RenderLoopOptions): RenderLoop {
  const { hooks, stats, now } = o;
  let running = false;
  let stopped = false;
  let frameId = 0;
  let last = -1;
  let waiters: { remaining: number; resolve: () => void }[] = [];
  const failedSteps = new Set<TickStep>();
  const slowWatch = new SlowFrameWatch();
  // The last few intervals between ticks, for the pace sparing drawing looks at.
  const paces: number[] = [];
  const slowPace = () => {
    if (paces.length < 3) return false;
    const sorted = [...paces].sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)] > SPARING_PACE_MS;
  };

  const runHooks = (dt: number, t: number) => {
    for (const step of TICK_STEPS) {
      for (const hook of hooks[step]) {
        try {
          hook(dt, t);
        } catch (error) {
          // One warning per step: a failing step must not flood the log at the frame rate.
          if (!failedSteps.has(step)) console.warn(`Stage step ${step} failed.`, error);
          failedSteps.add(step);
        }
      }
    }
  };

  const wakeWaiters = () => {
    if (!waiters.length) return;
    const waiting = waiters;
    waiters = [];
    for (const w of waiting) {
      w.remaining -= 1;
      if (w.remaining <= 0) w.resolve();
      else waiters.push(w);
    }
  };

  const tick = (t: number) => {
    if (!running) return;
    const interval = o.sparing?.() && slowPace() ? SPARING_FRAME_INTERVAL_MS : o.lightDrawing() ? SOFTWARE_FRAME_INTERVAL_MS : 0;
    if (interval > 0 && last >= 0 && t - last < interval - FRAME_SLACK_MS) {
      frameId = o.requestFrame(tick);
      return;
    }
    const started = now();
    const dt = last < 0 ? 0 : Math.min(0.05, Math.max(0, (t - last) / 1000));
    if (last >= 0) {
      paces.push(t - last);
      if (paces.length > 8) paces.shift();
    }
    last = t;
    runHooks(dt, t);
    const drew = o.draw();
    frameId = o.requestFrame(tick);
    if (!o.lightDrawing() && slowWatch.note(t)) o.onSlowFrames();
    stats.ticks += 1;
    if (drew) stats.framesDrawn += 1;
    if (stats.firstFrameAt === null) stats.firstFrameAt = now();
    stats.tickMs.push(now() - started);
    if (stats.tickMs.length > 600) stats.tickMs.shift();
    wakeWaiters();
  };

  return {
    start() {
      if (running || stopped) return;
      running = true;
      frameId = o.requestFrame(tick);
    },
    stop() {
      running = false;
      stopped = true;
      o.cancelFrame(frameId);
      for (const w of waiters) w.resolve();
      waiters = [];
    },
    waitTicks(count) {
      if (stopped || count <= 0) return Promise.resolve();
      return new Promise<void>((resolve) => waiters.push({ remaining: count, resolve }));
    },
  };
}
