// The camera in the real page: Chromium's fake camera plays a video of a real face with known
// roll and a face-less stretch; the page must go live, track in the worker, follow the roll, hide
// the character with "POFF!" when the face goes and show it again when it returns.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { launchChromium } from './support/browser';
import { startStaticServer, type StaticServer } from './support/server';

const FIXTURES = resolve(__dirname, '../build/fixtures');
const VIDEO = resolve(FIXTURES, 'face-motion.y4m');

interface Motion {
  width: number;
  height: number;
  fps: number;
  durationMs: number;
  segments: Array<{ fromMs: number; toMs: number; what: string }>;
  frames: Array<{ index: number; timeMs: number; face: boolean; rollDegrees?: number; scale?: number; anchor?: [number, number] }>;
}

interface StageEvent {
  t: number;
  kind: string;
  /** setPose: the frame time it was given (the camera's clock), and the pose in degrees */
  ts?: number;
  roll?: number;
  yaw?: number;
  trackingX?: number;
  visible?: boolean;
}

interface CameraFrame {
  now: number;
  at: number;
}

/** One picture handed to the tracker: its frame time, the video frame it shows, when it came back. */
interface Analysis {
  ts: number;
  frame: number | null;
  doneAt: number;
  face: boolean;
}

interface Watch {
  __events: StageEvent[];
  __statuses: string[];
  __analyses: Analysis[];
  /** Every camera frame of the source video: its frame time and when its callbacks ran. */
  __cameraFrames: CameraFrame[];
  /** Extra milliseconds the tracker takes for the n-th picture (0-based). */
  __slowness: (n: number) => number;
}

/**
 * Records the stage calls of the camera, every status text, the camera's frames and every picture
 * the tracker analyses with the index of the video frame it shows (the fixture codes each frame's
 * index along its bottom edge), from the page's start.
 */
async function instrument(page: Page): Promise<void> {
  await page.waitForFunction(() => !!window.__wobblet?.stage && !!(window as unknown as { __wobbletTracking?: unknown }).__wobbletTracking);
  await page.evaluate(() => {
    const w = window as unknown as Watch;
    w.__events = [];
    w.__statuses = [];
    w.__analyses = [];
    w.__cameraFrames = [];
    w.__slowness ??= () => 0;
    const handle = window.__wobblet!;
    const ops = handle.stage as unknown as Record<string, (...a: unknown[]) => unknown>;
    const wrap = (name: string, note: (...a: unknown[]) => Partial<StageEvent> = () => ({})) => {
      const orig = ops[name].bind(ops);
      ops[name] = (...args: unknown[]) => {
        w.__events.push({ t: performance.now(), kind: name, ...note(...args) });
        return orig(...args);
      };
    };
    const deg = (r: number) => (r * 180) / Math.PI;
    wrap('setPose', (pose, ts) => {
      const p = pose as { roll: number; yaw: number; trackingX: number };
      return { ts: ts as number, roll: deg(p.roll), yaw: deg(p.yaw), trackingX: p.trackingX };
    });
    wrap('setTrackingLost');
    wrap('setTrackedCharacterVisible', (v) => ({ visible: v as boolean }));
    wrap('resetFaceFollow');
    const c = handle.controller;
    let last = '';
    c.subscribe(() => {
      const s = c.getState().statusMessage;
      if (s !== last) w.__statuses.push((last = s));
    });

    // the frame code: ten blocks along the bottom edge, white, 8 bits, black
    const frameOf = (picture: HTMLCanvasElement): number | null => {
      const row = picture.getContext('2d')!.getImageData(0, Math.round((picture.height * 472) / 480), picture.width, 1).data;
      const bit = (k: number) => {
        const i = Math.round(((8 + 16 * k) * picture.width) / 640) * 4;
        return (row[i] + row[i + 1] + row[i + 2]) / 3 > 128 ? 1 : 0;
      };
      if (bit(0) !== 1 || bit(9) !== 0) return null;
      let n = 0;
      for (let k = 1; k <= 8; k++) n = n * 2 + bit(k);
      return n;
    };
    const tracker = (window as unknown as { __wobbletTracking: { tracker: { trackFrame: (p: HTMLCanvasElement, ts: number) => Promise<{ pose: { detected: boolean } } | null> } } }).__wobbletTracking.tracker;
    const track = tracker.trackFrame.bind(tracker);
    tracker.trackFrame = async (picture, ts) => {
      const frame = frameOf(picture);
      const extra = w.__slowness(w.__analyses.length);
      const entry: Analysis = { ts, frame, doneAt: NaN, face: false };
      w.__analyses.push(entry);
      // a slower tracker: the picture is taken now, its result comes later
      const result = track(picture, ts);
      if (extra > 0) await new Promise((ok) => setTimeout(ok, extra));
      const r = await result;
      entry.doneAt = performance.now();
      entry.face = !!r?.pose.detected;
      return r;
    };
    // registered before the camera starts, so it runs just before the pump's own callback
    const video = document.querySelector<HTMLVideoElement>('video.camera-source')!;
    const onFrame = (now: number) => {
      w.__cameraFrames.push({ now, at: performance.now() });
      video.requestVideoFrameCallback(onFrame);
    };
    video.requestVideoFrameCallback(onFrame);
  });
}

const watched = <K extends keyof Watch>(page: Page, key: K) => page.evaluate((k) => (window as unknown as Watch)[k], key) as Promise<Watch[K]>;

/** Least-squares slope of y over x. */
function slope(x: number[], y: number[]): number {
  const mx = x.reduce((a, b) => a + b, 0) / x.length;
  const my = y.reduce((a, b) => a + b, 0) / y.length;
  let sxy = 0;
  let sxx = 0;
  x.forEach((v, i) => {
    sxy += (v - mx) * (y[i] - my);
    sxx += (v - mx) ** 2;
  });
  return sxy / sxx;
}

/**
 * The shift (in camera frames, tenths) of the known motion that best explains a measured value:
 * the value is fitted by least squares as a linear function of the known quantities of frame
 * n − shift (interpolated), for each tracked frame n.
 */
function lagFrames(
  motion: Motion,
  paired: Array<{ p: StageEvent; f: Motion['frames'][number] }>,
  measured: (p: StageEvent) => number,
  known: (f: Motion['frames'][number]) => number[],
): number {
  const count = motion.frames.length;
  let best = { shift: NaN, misfit: Infinity };
  for (let tenths = -10; tenths <= 30; tenths++) {
    const shift = tenths / 10;
    const rows: number[][] = [];
    const values: number[] = [];
    for (const { p, f } of paired) {
      const at = f.index - shift;
      const [a, b] = [motion.frames[(Math.floor(at) + count) % count], motion.frames[(Math.floor(at) + 1 + count) % count]];
      if (!a.face || !b.face) continue;
      const w = at - Math.floor(at);
      const ka = known(a);
      const kb = known(b);
      rows.push([1, ...ka.map((v, i) => v * (1 - w) + kb[i] * w)]);
      values.push(measured(p));
    }
    const misfit = leastSquaresMisfit(rows, values);
    if (misfit < best.misfit) best = { shift, misfit };
  }
  return best.shift;
}

/** Mean squared residual of the least-squares fit of values by the rows' columns. */
function leastSquaresMisfit(rows: number[][], values: number[]): number {
  const n = rows[0].length;
  // normal equations, solved by Gaussian elimination with partial pivoting
  const m = Array.from({ length: n }, (_, i) => [
    ...Array.from({ length: n }, (_, j) => rows.reduce((s, r) => s + r[i] * r[j], 0)),
    rows.reduce((s, r, k) => s + r[i] * values[k], 0),
  ]);
  for (let c = 0; c < n; c++) {
    const pivot = m.slice(c).reduce((p, r, i) => (Math.abs(r[c]) > Math.abs(m[p][c]) ? c + i : p), c);
    [m[c], m[pivot]] = [m[pivot], m[c]];
    for (let r = 0; r < n; r++) {
      if (r === c || m[c][c] === 0) continue;
      const k = m[r][c] / m[c][c];
      for (let j = c; j <= n; j++) m[r][j] -= k * m[c][j];
    }
  }
  const x = m.map((r, i) => (r[i] === 0 ? 0 : r[n] / r[i]));
  return rows.reduce((s, r, k) => s + (values[k] - r.reduce((t, v, i) => t + v * x[i], 0)) ** 2, 0) / rows.length;
}

/**
 * Each time the face was lost: the last pose before it (its frame time), when the tracker had
 * first seen a picture without the face after it, when the loss came, and the camera frames on
 * which it was due: the first frame more than 650 ms after the last face whose callbacks ran
 * once the tracker had seen the face missing, and the frame after that one.
 */
function losses(events: StageEvent[], analyses: Analysis[], frames: CameraFrame[]) {
  const out: Array<{ lastFace: number; knownAt: number; lostAt: number; due: CameraFrame; next: CameraFrame }> = [];
  events.forEach((e, i) => {
    if (e.kind !== 'setTrackingLost') return;
    const lastPose = events.slice(0, i).filter((x) => x.kind === 'setPose').at(-1);
    // the first call after the face was last tracked (later ones repeat it on every frame)
    if (!lastPose || events.slice(events.indexOf(lastPose), i).some((x) => x.kind === 'setTrackingLost')) return;
    const lastFace = lastPose.ts!;
    const knownAt = analyses.find((a) => a.ts > lastFace && !a.face)?.doneAt ?? NaN;
    const due = frames.findIndex((f) => f.now > lastFace + 650 && f.at >= knownAt);
    if (due < 0 || due + 1 >= frames.length) return;
    out.push({ lastFace, knownAt, lostAt: e.t, due: frames[due], next: frames[due + 1] });
  });
  return out;
}

/** A loss comes once it is due, on the camera frame it became due (or sooner, as the news came). */
function expectTimely(lost: ReturnType<typeof losses>): void {
  for (const l of lost) {
    expect(l.lostAt - l.lastFace).toBeGreaterThan(650);
    expect(l.lostAt).toBeGreaterThanOrEqual(l.knownAt);
    expect(l.lostAt).toBeLessThan(l.next.at);
  }
}

const describeLosses = (lost: ReturnType<typeof losses>) =>
  JSON.stringify(lost.map((l) => ({ afterFace: Math.round(l.lostAt - l.lastFace), afterDue: Math.round(l.lostAt - Math.max(l.lastFace + 650, l.knownAt)) })));

describe('camera with the fake face video', () => {
  let server: StaticServer;
  let browser: Browser;
  let motion: Motion;

  beforeAll(async () => {
    if (!existsSync(VIDEO)) throw new Error("build/fixtures/face-motion.y4m is missing: run 'make fixtures'");
    motion = JSON.parse(readFileSync(resolve(FIXTURES, 'face-motion.json'), 'utf8')) as Motion;
    server = await startStaticServer(process.env.WOBBLET_PAGE_DIR || undefined);
    browser = await launchChromium({ fakeVideo: VIDEO });
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  it('goes live, tracks in the worker, follows the roll and hides the character while the face is away', async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 780 } });
    const page = await context.newPage();
    page.on('pageerror', (e) => console.warn('page error:', e.message));
    await page.goto(server.url);
    await instrument(page);
    const button = page.locator('button.camera-button');
    await expect.poll(() => button.textContent()).toContain('Start camera');
    await button.click();
    await page.waitForFunction(() => (window as unknown as { __statuses: string[] }).__statuses.some((s) => s.startsWith('Camera live')), null, { timeout: 60_000 });
    const statuses = await page.evaluate(() => (window as unknown as { __statuses: string[] }).__statuses);
    const loading = statuses.indexOf('Loading face tracker…');
    expect(loading).toBeGreaterThanOrEqual(0);
    expect(statuses.slice(loading)).toContain('Face tracker ready');
    expect(statuses.at(-1)).toBe(`Camera live · ${motion.width}×${motion.height} @ 30 fps`);
    await expect.poll(() => button.textContent()).toContain('Stop camera');
    expect(await page.evaluate(() => (window as unknown as { __wobbletTracking: { tracker: { mode: string } } }).__wobbletTracking.tracker.mode)).toBe('worker');

    // at least two passes of the looping video and enough tracked frames to see its motion (a
    // busy machine tracks fewer frames per pass), watching for the effect on the way
    const start = await page.evaluate(() => performance.now());
    const began = Date.now();
    let poffSeen = false;
    const poseCount = () => page.evaluate((t0) => (window as unknown as { __events: StageEvent[] }).__events.filter((e) => e.t >= t0 && e.kind === 'setPose').length, start);
    while (Date.now() - began < 2 * motion.durationMs + 1000 || ((await poseCount()) < 90 && Date.now() - began < 150_000)) {
      if (!poffSeen) poffSeen = await page.locator('.poff-effect', { hasText: 'POFF!' }).isVisible();
      await page.waitForTimeout(100);
    }
    expect(poffSeen).toBe(true);
    const events = (await page.evaluate(() => (window as unknown as { __events: StageEvent[] }).__events)).filter((e) => e.t >= start);
    const poses = events.filter((e) => e.kind === 'setPose');
    expect(poses.length).toBeGreaterThan(40);

    // the face-less stretch: hidden when the face was away for 650 ms, shown again (face follow
    // reset first) when the face returns, and tracked on from there
    const firstPose = events.indexOf(poses[0]);
    const hidden: Array<{ gap: number; away: number }> = [];
    events.forEach((e, i) => {
      if (i < firstPose || e.kind !== 'setTrackedCharacterVisible' || e.visible !== false) return;
      const lastPose = events.slice(0, i).filter((x) => x.kind === 'setPose').at(-1)!;
      expect(events[i - 1].kind).toBe('setTrackingLost');
      const show = events.findIndex((x, j) => j > i && x.kind === 'setTrackedCharacterVisible' && x.visible === true);
      if (show < 0) return;
      expect(events[show - 1].kind).toBe('resetFaceFollow');
      expect(events[show + 1]?.kind).toBe('setPose');
      hidden.push({ gap: e.t - lastPose.ts!, away: events[show].t - e.t });
    });
    expect(hidden.length).toBeGreaterThanOrEqual(1);
    // on the camera's clock: at the first camera frame 650 ms after the last face's frame
    const lost = losses(events, await watched(page, '__analyses'), await watched(page, '__cameraFrames'));
    console.log(`losses (ms): ${describeLosses(lost)}`);
    expect(lost.length).toBeGreaterThanOrEqual(1);
    expectTimely(lost);

    // the roll follows the video: it turns clockwise to +20° first, then to −10° (a 30° swing)
    const rolls = poses.map((p) => p.roll!);
    const sorted = [...rolls].sort((a, b) => a - b);
    const median = sorted[Math.floor(sorted.length / 2)];
    const known = motion.frames.filter((f) => f.face).map((f) => f.rollDegrees ?? 0);
    const knownSwing = Math.max(...known) - Math.min(...known);
    const swing = sorted.at(-1)! - sorted[0];
    console.log(`roll ${sorted[0].toFixed(1)}..${sorted.at(-1)!.toFixed(1)} (median ${median.toFixed(1)}), ${poses.length} poses, hidden ${JSON.stringify(hidden)}`);
    expect(swing).toBeGreaterThan(knownSwing - 6);
    expect(swing).toBeLessThan(knownSwing + 4);
    expect(sorted.at(-1)! - median).toBeGreaterThan(median - sorted[0]);

    // a face that only rolls in the picture keeps its yaw: well under 0.05° of yaw per degree of
    // roll, measured against the known roll of each tracked frame
    const frameOf = new Map((await watched(page, '__analyses')).map((a) => [a.ts, a.frame]));
    const paired = poses
      .map((p) => ({ p, f: motion.frames[frameOf.get(p.ts!) ?? -1] }))
      .filter((x): x is { p: StageEvent; f: Motion['frames'][number] } => !!x.f?.face);
    expect(paired.length).toBeGreaterThan(0.9 * poses.length);
    const crossTalk = slope(paired.map((x) => x.f.rollDegrees!), paired.map((x) => x.p.yaw!));
    console.log(`yaw per degree of roll: ${crossTalk.toFixed(3)}°/° over ${paired.length} frames (yaw ${Math.min(...paired.map((x) => x.p.yaw!)).toFixed(1)}..${Math.max(...paired.map((x) => x.p.yaw!)).toFixed(1)}°)`);
    expect(Math.abs(crossTalk)).toBeLessThan(0.05);

    // roll and position reach the stage together: each lags its tracked frame's known motion
    // by the same (the smallest-misfit shift of the known motion, in camera frames)
    const rollLag = lagFrames(motion, paired, (p) => p.roll!, (f) => [f.rollDegrees!]);
    const xLag = lagFrames(motion, paired, (p) => p.trackingX!, (f) => {
      // the model's origin sits off the eyes: turning and zooming move it too
      const a = (f.rollDegrees! * Math.PI) / 180;
      return [f.anchor![0], f.scale! * Math.sin(a), f.scale! * Math.cos(a)];
    });
    console.log(`lag behind the known motion: roll ${rollLag.toFixed(1)}, position ${xLag.toFixed(1)} camera frames`);
    expect(Math.abs(rollLag - xLag)).toBeLessThan(0.2);
    await context.close();
  }, 300_000);

  it('with slow tracking: says the tracker is loading until the first face, and decides loss on the camera\'s clock', async () => {
    // a busy machine: the first picture takes 1.5 s, every later one 120 ms more than it needs
    const context = await browser.newContext({ viewport: { width: 1280, height: 780 } });
    await context.addInitScript(() => {
      (window as unknown as Watch).__slowness = (n) => (n === 0 ? 1500 : 120);
    });
    const page = await context.newPage();
    await page.goto(server.url);
    await instrument(page);
    await page.locator('button.camera-button').click();
    // on to the face's return after its face-less stretch
    await page.waitForFunction(
      () => {
        const w = window as unknown as Watch;
        const lost = w.__events.findIndex((e) => e.kind === 'setTrackingLost');
        return lost >= 0 && w.__events.slice(lost).some((e) => e.kind === 'setPose');
      },
      null,
      { timeout: 150_000 },
    );
    const events = await watched(page, '__events');
    const statuses = await watched(page, '__statuses');
    const firstPose = events.findIndex((e) => e.kind === 'setPose');
    expect(firstPose).toBeGreaterThan(0);
    // no "POFF!" and no hiding before the face was ever found: the tracker is still loading
    expect(events.slice(0, firstPose).filter((e) => e.kind === 'setTrackingLost' || e.visible === false)).toEqual([]);
    const live = `Camera live · ${motion.width}×${motion.height} @ 30 fps`;
    const wentLive = statuses.indexOf(live);
    expect(statuses.slice(wentLive)).toEqual([live, 'Loading face tracker…', live]);

    const lost = losses(events, await watched(page, '__analyses'), await watched(page, '__cameraFrames'));
    console.log(`slow tracking, losses (ms): ${describeLosses(lost)}`);
    expect(lost.length).toBeGreaterThanOrEqual(1);
    expectTimely(lost);
    await context.close();
  }, 300_000);

  it('reports a camera video that does not play and leaves the camera off', async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 780 } });
    // the engine refuses to play the source video, as an autoplay policy does
    await context.addInitScript(() => {
      const play = HTMLMediaElement.prototype.play;
      HTMLMediaElement.prototype.play = function (this: HTMLMediaElement) {
        if (!this.classList.contains('camera-source')) return play.call(this);
        return Promise.reject(new DOMException("play() failed because the user didn't interact with the document first.", 'NotAllowedError'));
      };
    });
    const page = await context.newPage();
    await page.goto(server.url);
    await instrument(page);
    await page.locator('button.camera-button').click();
    await expect
      .poll(() => page.locator('.status-message').textContent(), { timeout: 120_000 })
      .toBe("Camera: play() failed because the user didn't interact with the document first.");
    expect((await watched(page, '__statuses')).filter((t) => t.startsWith('Camera live'))).toEqual([]);
    expect(await page.locator('.camera-live-marker').textContent()).toBe('OFF');
    await expect.poll(() => page.locator('button.camera-button').textContent()).toContain('Start camera');
    expect(await page.evaluate(() => (window as unknown as { __wobbletTracking: { camera: { currentStream: unknown } } }).__wobbletTracking.camera.currentStream)).toBeNull();
    await context.close();
  }, 180_000);

  it('tracks the face on the page thread where off-screen surfaces cannot draw with WebGL', async () => {
    // as in WebKitGTK: no worker then, and the landmarker must draw on a document canvas
    const context = await browser.newContext({ viewport: { width: 1280, height: 780 } });
    await context.addInitScript(() => {
      const original = OffscreenCanvas.prototype.getContext;
      OffscreenCanvas.prototype.getContext = function (this: OffscreenCanvas, kind: string, ...rest: unknown[]) {
        return /webgl/.test(kind) ? null : (original as (...a: unknown[]) => unknown).call(this, kind, ...rest);
      } as typeof original;
    });
    const page = await context.newPage();
    await page.goto(server.url);
    await instrument(page);
    await page.locator('button.camera-button').click();
    await page.waitForFunction(
      () => (window as unknown as { __events: StageEvent[] }).__events.filter((e) => e.kind === 'setPose').length >= 5,
      null,
      { timeout: 120_000 },
    );
    const tracking = await page.evaluate(() => {
      const { tracker } = (window as unknown as { __wobbletTracking: { tracker: { mode: string; page: { lastDetectMs: number } } } }).__wobbletTracking;
      return { mode: tracker.mode, detectMs: tracker.page.lastDetectMs };
    });
    expect(tracking.mode).toBe('page');
    expect(tracking.detectMs).toBeGreaterThan(0);
    await context.close();
  }, 180_000);

  it('offers the camera controls and keeps their settings', async () => {
    const context = await browser.newContext({ viewport: { width: 1600, height: 900 } });
    await context.addInitScript(() => {
      if (localStorage.getItem('wobblet.camera-brightness') !== null) return;
      localStorage.setItem('wobblet.camera-brightness', '150');
      localStorage.setItem('wobblet.motion-steadiness', '40');
      localStorage.setItem('wobblet.camera-hue', '-30');
      localStorage.setItem('wobblet.camera-device-id', 'a-camera-that-is-gone');
    });
    const p = await context.newPage();
    await p.goto(server.url);
    const stored = (key: string) => p.evaluate((k) => localStorage.getItem(k), key);
    const shown = (label: string) => p.locator('label.camera-slider', { has: p.getByLabel(label, { exact: true }) }).locator('output').textContent();

    // the saved values are read at start
    expect(await p.getByLabel('Brightness', { exact: true }).inputValue()).toBe('150');
    expect(await shown('Brightness')).toBe('150%');
    expect(await shown('Colour')).toBe('-30°');
    expect(await shown('Steadiness')).toBe('40%');
    expect(await shown('Vibrance')).toBe('0%');
    await expect.poll(() => p.locator('.camera-live-marker').textContent()).toBe('OFF');
    expect(await p.getByText('Camera preview', { exact: true }).isVisible()).toBe(true);

    // changes are clamped, shown and saved
    await p.getByLabel('Colour', { exact: true }).fill('25');
    expect(await shown('Colour')).toBe('+25°');
    expect(await stored('wobblet.camera-hue')).toBe('25');
    await p.getByLabel('Steadiness', { exact: true }).fill('0');
    expect(await shown('Steadiness')).toBe('Off');
    expect(await stored('wobblet.motion-steadiness')).toBe('0');
    await p.getByLabel('Steadiness', { exact: true }).fill('55');
    await p.getByLabel('Vibrance', { exact: true }).fill('30');
    expect(await stored('wobblet.camera-vibrance')).toBe('30');

    // "Reset" puts the four picture adjustments back, not the steadiness
    const reset = p.getByRole('button', { name: 'Reset', exact: true });
    expect(await reset.isEnabled()).toBe(true);
    await reset.click();
    expect(await shown('Brightness')).toBe('100%');
    expect(await shown('Colour')).toBe('Natural');
    expect(await shown('Vibrance')).toBe('0%');
    expect(await shown('Steadiness')).toBe('55%');
    expect([await stored('wobblet.camera-brightness'), await stored('wobblet.camera-contrast'), await stored('wobblet.camera-vibrance'), await stored('wobblet.camera-hue')]).toEqual(['100', '100', '0', '0']);
    expect(await stored('wobblet.motion-steadiness')).toBe('55');
    expect(await reset.isEnabled()).toBe(false);

    // live: the saved device that is gone falls back to "default"; the list names the camera
    await p.locator('button.camera-button').click();
    await expect.poll(() => p.locator('.camera-live-marker').textContent(), { timeout: 90_000 }).toBe('LIVE');
    expect(await stored('wobblet.camera-device-id')).toBe('default');
    const source = p.getByLabel('Camera source', { exact: true });
    expect(await source.inputValue()).toBe('default');
    const options = await source.locator('option').allTextContents();
    expect(options[0]).toBe('Default camera');
    expect(options.length).toBeGreaterThanOrEqual(2);
    const preview = p.locator('video.camera-preview-video');
    await expect.poll(() => preview.evaluate((v: HTMLVideoElement) => !!v.srcObject && v.videoWidth > 0)).toBe(true);
    expect(await preview.evaluate((v: HTMLVideoElement) => v.style.filter)).toBe('brightness(100%) contrast(100%) saturate(100%) hue-rotate(0deg)');
    // the fake camera has no manual exposure: no shutter list
    expect(await p.getByLabel('Shutter', { exact: true }).count()).toBe(0);

    await p.getByRole('button', { name: 'Hide preview' }).click();
    expect(await p.getByText('Preview hidden', { exact: true }).isVisible()).toBe(true);
    expect(await preview.evaluate((v: HTMLVideoElement) => getComputedStyle(v).visibility)).toBe('hidden');
    await p.getByRole('button', { name: 'Show preview' }).click();
    expect(await preview.evaluate((v: HTMLVideoElement) => getComputedStyle(v).visibility)).toBe('visible');

    // choosing the device restarts the camera with it and saves it
    const deviceId = await source.locator('option').nth(1).getAttribute('value');
    await source.selectOption(deviceId!);
    await expect.poll(() => stored('wobblet.camera-device-id')).toBe(deviceId);
    await expect.poll(() => p.locator('.status-message').textContent(), { timeout: 90_000 }).toMatch(/^Camera live · \d+×\d+/);

    await p.locator('button.camera-button').click();
    await expect.poll(() => p.locator('.status-message').textContent()).toBe('Camera stopped');
    expect(await p.locator('.camera-live-marker').textContent()).toBe('OFF');
    expect(await p.getByText('Camera preview', { exact: true }).isVisible()).toBe(true);
    await context.close();
  }, 300_000);
});
