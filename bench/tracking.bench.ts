// Face tracking speed in Chromium with the fake camera (the fixture video of a real face): the
// landmarker's own time per frame, the whole pipeline's time per frame (pump → worker → face
// signals → stage), the share of delivered camera frames that were tracked, and the latency from
// the camera frame to its pose on screen. Needs build/page and build/fixtures (make fixtures).
import { test } from 'vitest';
import { existsSync } from 'node:fs';
import { resolve } from 'node:path';
import { launchChromium } from '../e2e/support/browser';
import { startStaticServer } from '../e2e/support/server';

const VIDEO = resolve(__dirname, '../build/fixtures/face-motion.y4m');
const MEASURE_MS = 20_000;
const WARM_UP_MS = 4_000;

const percentile = (values: number[], p: number) => {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
};
const ms = (v: number) => `${v.toFixed(1)} ms`;

interface Snapshot {
  at: number;
  notified: number;
  processed: number;
  tracked: number;
  detect: number;
  pipeline: number;
  latency: number;
  frames: number;
  longTasks: number;
}

test('tracking pipeline speed', async () => {
  if (!existsSync(VIDEO)) throw new Error("build/fixtures/face-motion.y4m is missing: run 'make fixtures'");
  const server = await startStaticServer(process.env.WOBBLET_PAGE_DIR || undefined);
  const browser = await launchChromium({ fakeVideo: VIDEO });
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 780 } });
    // note each video frame's capture time, to measure from the camera rather than from the page
    await page.addInitScript(() => {
      const w = window as unknown as { __captureTimes: Map<number, number> };
      w.__captureTimes = new Map();
      type Callback = (now: number, meta: { captureTime?: number }) => void;
      const proto = HTMLVideoElement.prototype as unknown as { requestVideoFrameCallback?: (cb: Callback) => number };
      const original = proto.requestVideoFrameCallback;
      if (!original) return;
      proto.requestVideoFrameCallback = function (this: HTMLVideoElement, cb: Callback) {
        return original.call(this, (now, meta) => {
          if (typeof meta?.captureTime === 'number') w.__captureTimes.set(now, meta.captureTime);
          if (w.__captureTimes.size > 2000) w.__captureTimes.clear();
          cb(now, meta);
        });
      };
    });
    await page.goto(server.url + '/');
    await page.waitForFunction(() => !!(window as unknown as { __wobbletTracking?: unknown }).__wobbletTracking, undefined, { timeout: 60_000 });
    // the page thread's display frame before tracking starts: on software WebGL the stage's own
    // render can hold the page thread for most of each frame, and every tracked result waits for it
    const frameBefore = await page.evaluate(
      () =>
        new Promise<number>((done) => {
          const gaps: number[] = [];
          let last = performance.now();
          const step = (now: number) => {
            gaps.push(now - last);
            last = now;
            if (gaps.length < 40) requestAnimationFrame(step);
            else done(gaps.sort((a, b) => a - b)[gaps.length >> 1]);
          };
          requestAnimationFrame(step);
        }),
    );
    await page.locator('button.camera-button').click();
    await page.waitForFunction(() => (window as unknown as { __wobbletTracking: { camera: { counters: { tracked: number } } } }).__wobbletTracking.camera.counters.tracked > 0, undefined, { timeout: 120_000 });
    await page.evaluate(() => {
      const w = window as unknown as {
        __wobbletTracking: { camera: { onTracked: ((ts: number, at: number) => void) | null } };
        __captureTimes: Map<number, number>;
        __latency: number[];
      };
      w.__latency = [];
      const busy: { frames: number[]; longTasks: number } = { frames: [], longTasks: 0 };
      (window as unknown as { __busy: typeof busy }).__busy = busy;
      let last = performance.now();
      const step = (now: number) => {
        busy.frames.push(now - last);
        last = now;
        if (busy.frames.length > 4000) busy.frames.splice(0, 1000);
        requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
      try {
        new PerformanceObserver((list) => {
          for (const e of list.getEntries()) busy.longTasks += e.duration;
        }).observe({ entryTypes: ['longtask'] });
      } catch {
        // no long-task timing in this engine
      }
      w.__wobbletTracking.camera.onTracked = (ts) => {
        const from = w.__captureTimes.get(ts) ?? ts;
        // the pose is on screen once the next display frame has been drawn
        requestAnimationFrame(() => w.__latency.push(performance.now() - from));
      };
    });
    await page.waitForTimeout(WARM_UP_MS);
    const snap = () =>
      page.evaluate((): Snapshot => {
        const w = window as unknown as {
          __wobbletTracking: {
            camera: { counters: { notified: number; processed: number; tracked: number }; pipelineTimes: number[] };
            tracker: { detectTimes: number[] };
          };
          __latency: number[];
        };
        const { camera, tracker } = w.__wobbletTracking;
        return {
          at: performance.now(),
          ...camera.counters,
          detect: tracker.detectTimes.length,
          pipeline: camera.pipelineTimes.length,
          latency: w.__latency.length,
          frames: (window as unknown as { __busy: { frames: number[] } }).__busy.frames.length,
          longTasks: (window as unknown as { __busy: { longTasks: number } }).__busy.longTasks,
        };
      });
    const before = await snap();
    await page.waitForTimeout(MEASURE_MS);
    const after = await snap();
    const figures = await page.evaluate(
      ([b, a]) => {
        const w = window as unknown as {
          __wobbletTracking: { camera: { pipelineTimes: number[] }; tracker: { detectTimes: number[]; mode: string } };
          __latency: number[];
          __captureTimes: Map<number, number>;
        };
        const { camera, tracker } = w.__wobbletTracking;
        return {
          detect: tracker.detectTimes.slice(b.detect - a.detect),
          pipeline: camera.pipelineTimes.slice(b.pipeline - a.pipeline),
          latency: w.__latency.slice(b.latency),
          frames: (window as unknown as { __busy: { frames: number[] } }).__busy.frames.slice(b.frames - a.frames),
          mode: tracker.mode,
          captureTimes: w.__captureTimes.size > 0,
          softwareStage: !!(window as unknown as { __wobblet?: { stats?: { lightDrawing?: boolean } } }).__wobblet?.stats?.lightDrawing,
        };
      },
      [before, after] as const,
    );
    const seconds = (after.at - before.at) / 1000;
    const delivered = after.notified - before.notified;
    const processed = after.processed - before.processed;
    const bare = percentile(figures.detect, 0.5);
    const pipeline = percentile(figures.pipeline, 0.5);
    console.log(`tracker runs in: ${figures.mode} (${seconds.toFixed(1)} s measured)`);
    console.log(
      `stage drawing: ${figures.softwareStage ? 'light (WebGL rasterised on the CPU or slow: pixel budget, 30 frames a second)' : 'full'}`,
    );
    console.log(`bare detectForVideo: ${ms(bare)} per frame (median of ${figures.detect.length}), p95 ${ms(percentile(figures.detect, 0.95))}`);
    console.log(`full pipeline (pump → worker → signals → stage): ${ms(pipeline)} per frame (median of ${figures.pipeline.length}), p95 ${ms(percentile(figures.pipeline, 0.95))}`);
    console.log(`pipeline ÷ bare: ${(pipeline / bare).toFixed(2)} (target ≤ 1.10)`);
    console.log(`frames tracked ÷ frames delivered: ${processed} ÷ ${delivered} = ${((100 * processed) / Math.max(1, delivered)).toFixed(1)} % (target ≥ 95 %)`);
    console.log(`frames tracked ÷ camera frames at 30 fps: ${processed} ÷ ${Math.round(30 * seconds)} = ${((100 * processed) / (30 * seconds)).toFixed(1)} %`);
    console.log(`page display frame before the camera: ${ms(frameBefore)} (median)`);
    console.log(
      `page display frame while tracking: ${ms(percentile(figures.frames, 0.5))} (median of ${figures.frames.length}); page thread in long tasks: ${((100 * (after.longTasks - before.longTasks)) / (after.at - before.at)).toFixed(0)} % of the time`,
    );
    console.log(`pipeline − bare (transfer, page-thread waits, signals, stage calls): ${ms(pipeline - bare)}`);
    console.log(
      `camera frame → pose on screen: ${ms(percentile(figures.latency, 0.5))} (median of ${figures.latency.length}), p95 ${ms(percentile(figures.latency, 0.95))}, measured from the ${figures.captureTimes ? 'capture time' : 'frame presentation time'}`,
    );
  } finally {
    await browser.close();
    await server.close();
  }
});
