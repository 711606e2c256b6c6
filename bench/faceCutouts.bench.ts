// Camera cut-outs in Chromium with the fake camera video: page-thread time per camera picture
// (capture + accept + features), texture bytes uploaded per picture, mask redraws in still
// stretches, and tracked pictures per second in camera mode against cartoon mode.
import { test } from 'vitest';
import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { launchChromium } from '../e2e/support/browser';
import { startStaticServer } from '../e2e/support/server';

const FIXTURES = resolve(__dirname, '../build/fixtures');
const VIDEO = resolve(FIXTURES, 'face-motion.y4m');
const q = (v: number[], p: number) => [...v].sort((a, b) => a - b)[Math.min(v.length - 1, Math.floor(p * v.length))];

test('camera cut-outs with the fake camera', async () => {
  if (!existsSync(VIDEO)) throw new Error("build/fixtures/face-motion.y4m is missing: run 'make fixtures'");
  const motion = JSON.parse(readFileSync(resolve(FIXTURES, 'face-motion.json'), 'utf8')) as { width: number; height: number; frames: { index: number; timeMs: number }[] };
  const server = await startStaticServer(process.env.WOBBLET_PAGE_DIR || undefined);
  const browser = await launchChromium({ fakeVideo: VIDEO });
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 780 } });
    await page.goto(server.url);
    await page.waitForFunction(() => window.__wobblet?.context?.character.placeholder === false, null, { timeout: 90_000 });
    await page.evaluate(() => {
      const w = window.__wobblet!;
      const stage = w.stage!;
      const face = w.face!;
      const rec = { pictures: [] as { ms: number; bytes: number; redraws: number; frame: number }[], current: { ms: 0, bytes: 0 } };
      (window as unknown as { __bench: typeof rec }).__bench = rec;
      const timed = <K extends 'captureCameraFrame' | 'acceptCameraFrame' | 'updateFaceFeatures'>(name: K, after?: () => void) => {
        const original = stage[name].bind(stage) as (...a: unknown[]) => unknown;
        (stage as unknown as Record<string, unknown>)[name] = (...args: unknown[]) => {
          const t0 = performance.now();
          const out = original(...args);
          rec.current.ms += performance.now() - t0;
          after?.();
          return out;
        };
      };
      let redraws = 0;
      timed('captureCameraFrame');
      timed('acceptCameraFrame');
      timed('updateFaceFeatures', () => {
        const c = face.cutouts.captured().getContext('2d')!;
        const row = c.getImageData(0, face.cutouts.captured().height - 8, 160, 1).data;
        let index = 0;
        for (let bit = 1; bit <= 8; bit++) index = index * 2 + (row[(bit * 16 + 8) * 4] > 128 ? 1 : 0);
        const now = face.cutouts.figures.maskRedraws;
        rec.pictures.push({ ms: rec.current.ms, bytes: rec.current.bytes, redraws: now - redraws, frame: index });
        redraws = now;
        rec.current = { ms: 0, bytes: 0 };
      });
      // Texture uploads of the accepted picture, in bytes.
      const gl = w.context!.renderer.getContext() as WebGL2RenderingContext;
      const accepted = () => face.cutouts.accepted().canvas;
      for (const name of ['texImage2D', 'texSubImage2D'] as const) {
        const original = gl[name].bind(gl) as (...a: unknown[]) => void;
        (gl as unknown as Record<string, unknown>)[name] = (...args: unknown[]) => {
          const source = args.find((a) => a === accepted());
          if (source) rec.current.bytes += accepted().width * accepted().height * 4;
          return original(...args);
        };
      }
    });
    const tracked = async (ms: number) => {
      const a = await page.evaluate(() => (window as unknown as { __wobbletTracking: { camera: { counters: { tracked: number } } } }).__wobbletTracking.camera.counters.tracked);
      await page.waitForTimeout(ms);
      const b = await page.evaluate(() => (window as unknown as { __wobbletTracking: { camera: { counters: { tracked: number } } } }).__wobbletTracking.camera.counters.tracked);
      return ((b - a) * 1000) / ms;
    };
    await page.locator('button.camera-button').click();
    await page.waitForFunction(() => (window.__wobblet!.face!.cutouts.figures.accepted ?? 0) > 5, null, { timeout: 90_000 });
    const cameraFps = await tracked(13_000);
    const pictures = await page.evaluate(() => (window as unknown as { __bench: { pictures: { ms: number; bytes: number; redraws: number; frame: number }[] } }).__bench.pictures);
    await page.evaluate(() => window.__wobblet!.controller.setFacePieceMode('cartoon'));
    await page.waitForTimeout(1000);
    const cartoonFps = await tracked(13_000);

    const used = pictures.slice(3);
    const still = new Set(motion.frames.filter((f) => (f.timeMs > 100 && f.timeMs < 760) || f.timeMs >= 5400).map((f) => f.index));
    const stillPictures = used.filter((p) => still.has(p.frame));
    const fullFrame = motion.width * motion.height * 4;
    console.log(`camera pictures measured: ${used.length}`);
    console.log(`page-thread cut-out time per picture (capture + accept + features): median ${q(used.map((p) => p.ms), 0.5).toFixed(2)} ms, p95 ${q(used.map((p) => p.ms), 0.95).toFixed(2)} ms (targets ≤ 4 ms, ≤ 10 ms)`);
    console.log(`accepted-picture texture bytes per picture: ${(used.reduce((s, p) => s + p.bytes, 0) / used.length / fullFrame).toFixed(3)} × a full camera frame (target ≤ 0.15)`);
    console.log(`mask redraws per picture in still stretches: ${(stillPictures.reduce((s, p) => s + p.redraws, 0) / Math.max(1, stillPictures.length)).toFixed(3)} over ${stillPictures.length} pictures (target ≤ 0.1)`);
    console.log(`tracked pictures per second: camera mode ${cameraFps.toFixed(1)}, cartoon mode ${cartoonFps.toFixed(1)}, ratio ${(cameraFps / cartoonFps).toFixed(3)} (target ≥ 0.95)`);
  } finally {
    await browser.close();
    await server.close();
  }
}, 300_000);
