// The fake camera video of the fixtures, through Chromium's getUserMedia and the built face
// landmarker: what the camera delivers must match what face-motion.json says each frame shows,
// so tracking tests can trust its known roll, position, size and face-less stretch.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Browser } from 'playwright-core';
import { launchChromium } from './support/browser';
import { startStaticServer, type StaticServer } from './support/server';
import { FIXTURES_DIR, openProbe, type CameraWatch, type LandmarkerProbe } from '../tools/facemodel/landmarker-probe';

interface MotionFrame {
  index: number;
  timeMs: number;
  face: boolean;
  rollDegrees?: number;
  scale?: number;
  pupils?: [[number, number], [number, number]];
}
interface Motion {
  width: number;
  height: number;
  fps: number;
  durationMs: number;
  frames: MotionFrame[];
}

const VIDEO = resolve(FIXTURES_DIR, 'face-motion.y4m');
const MOTION = resolve(FIXTURES_DIR, 'face-motion.json');
const dist = (a: [number, number], b: [number, number]) => Math.hypot(a[0] - b[0], a[1] - b[1]);

describe('fake camera video with known face motion', () => {
  let server: StaticServer;
  let browser: Browser;
  let probe: LandmarkerProbe;
  let motion: Motion;
  let watch: CameraWatch;

  beforeAll(async () => {
    if (!existsSync(VIDEO)) throw new Error("build/fixtures/face-motion.y4m is missing: run 'make fixtures'");
    motion = JSON.parse(readFileSync(MOTION, 'utf8')) as Motion;
    server = await startStaticServer();
    browser = await launchChromium({ fakeVideo: VIDEO });
    probe = await openProbe(browser, server.url, 'VIDEO');
    // A little more than one pass of the looping video.
    watch = await probe.watchCamera(motion.durationMs + 1000, true);
  });
  afterAll(async () => {
    await probe?.close();
    await browser?.close();
    await server?.close();
  });

  it('is delivered at the size the motion file describes', () => {
    expect([watch.width, watch.height]).toEqual([motion.width, motion.height]);
    expect(watch.frames.length).toBeGreaterThan(20);
  });

  it('shows the irises where the motion file puts the pupils, across the whole roll range', () => {
    const faces = motion.frames.filter((f) => f.face);
    const seen = watch.frames.filter((f) => f.irises);
    let matched = 0;
    const rolls: number[] = [];
    for (const f of seen) {
      // The motion frame whose pupils fit this detection best.
      let best: MotionFrame | undefined;
      let bestErr = Infinity;
      for (const m of faces) {
        const err = Math.max(dist(f.irises![0], m.pupils![0]), dist(f.irises![1], m.pupils![1]));
        if (err < bestErr) [best, bestErr] = [m, err];
      }
      if (bestErr < 4) {
        matched++;
        rolls.push(best!.rollDegrees!);
      }
    }
    const summary = `${watch.frames.length} camera frames, ${seen.length} with a face, ${matched} matched`;
    expect(matched / seen.length, summary).toBeGreaterThan(0.9);
    // Both turning directions were seen (and matched), even when frames are analysed sparsely.
    expect(Math.max(...rolls), summary).toBeGreaterThan(8);
    expect(Math.min(...rolls), summary).toBeLessThan(-3);
  });

  it('has a face-less stretch of at least 1.2 s, after which the face returns', () => {
    // Runs of frames without a face, bounded by the face frames around them: however sparsely
    // frames are analysed, those lie further apart than the stretch. (Camera time under a busy
    // machine lags the video's own clock, so no upper bound is checked here.)
    const gaps: number[] = [];
    let lastFace = -Infinity;
    let inRun = false;
    for (const f of watch.frames) {
      if (!f.irises) {
        inRun = true;
        continue;
      }
      if (inRun && Number.isFinite(lastFace)) gaps.push(f.timeMs - lastFace);
      inRun = false;
      lastFace = f.timeMs;
    }
    expect(gaps.length, 'a face-less run with the face before and after it').toBeGreaterThan(0);
    expect(Math.max(...gaps)).toBeGreaterThan(1200 - 1000 / motion.fps);
  });
});
