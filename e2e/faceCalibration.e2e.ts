// The mouth's rest calibration in the real page: the video's smile shows teeth and never counts
// as quiet; closed lips made from the recorded landmarks are stored two seconds in, reused after a
// reload, replace stored garbage, and a store that refuses writes changes nothing visible.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import type { FaceFeatures } from '../stage/records';
import { computeTrackingFrame, createEyeStabilisers } from '../tracking/faceSignals';
import { launchChromium } from './support/browser';
import { startStaticServer, type StaticServer } from './support/server';

const FIXTURES = resolve(__dirname, '../build/fixtures');
const VIDEO = resolve(FIXTURES, 'face-motion.y4m');
const KEY = 'wobblet.camera-mouth-rest.v2';
const camera = JSON.parse(readFileSync(resolve(__dirname, '../tracking/fixtures/camera-frame-landmarks.json'), 'utf8')) as {
  records: { landmarks: [number, number, number][] }[];
};

/** Features of the recorded face with the lips closed: the inner lip points meet. */
function closedLips(): FaceFeatures {
  const lm = camera.records[0].landmarks.map(([x, y, z]) => ({ x, y, z }));
  const pairs: [number, number][] = [[13, 14], [82, 87], [312, 317], [81, 178], [311, 402], [80, 88], [310, 318]];
  for (const [upper, lower] of pairs) {
    const mid = { x: (lm[upper].x + lm[lower].x) / 2, y: (lm[upper].y + lm[lower].y) / 2, z: lm[upper].z };
    lm[upper] = { ...mid };
    lm[lower] = { ...mid };
  }
  return computeTrackingFrame(lm, 640, 480, 0, createEyeStabilisers()).features!;
}

/** Feeds the same features as camera pictures 33 ms apart for `ms`, through accept and update. */
function feed(page: Page, features: FaceFeatures, ms: number) {
  return page.evaluate(
    ({ features, ms }) => {
      const w = window.__wobblet!;
      const face = w.face!;
      const picture = document.createElement('canvas');
      picture.width = 640;
      picture.height = 480;
      face.cutouts.captureFrom(picture, 640, 480);
      const start = performance.now() + 1000;
      for (let t = 0; t <= ms; t += 33) {
        w.stage!.acceptCameraFrame(features, start + t);
        w.stage!.updateFaceFeatures(features);
      }
      const m = face.cutouts.mouthWindow;
      return { ratio: m.ratio, calibrating: m.calibrating, quiet: m.quietSamples, modes: Object.values(face.insets.pieces).map((p) => p.uniforms.cartoonMode.value as number) };
    },
    { features, ms },
  );
}

describe('mouth rest calibration', () => {
  let server: StaticServer;
  let browser: Browser;
  const closed = closedLips();

  beforeAll(async () => {
    if (!existsSync(VIDEO)) throw new Error("build/fixtures/face-motion.y4m is missing: run 'make fixtures'");
    server = await startStaticServer(process.env.WOBBLET_PAGE_DIR || undefined);
    browser = await launchChromium({ fakeVideo: VIDEO });
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  const open = async (context: Awaited<ReturnType<Browser['newContext']>>) => {
    const page = await context.newPage();
    const errors: string[] = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.goto(server.url);
    await page.waitForFunction(() => !!window.__wobblet?.face && (window.__wobblet.stats?.ticks ?? 0) > 2);
    return { page, errors };
  };

  it('never counts the smiling video as quiet, and a mode switch calibrates again', async () => {
    expect(closed.mouth.openness).toBeLessThan(0.04);
    const context = await browser.newContext();
    const { page, errors } = await open(context);
    await page.locator('button.camera-button').click();
    await page.waitForFunction(() => (window.__wobblet!.face!.cutouts.figures.accepted ?? 0) > 0, null, { timeout: 90_000 });
    await page.waitForTimeout(3000);
    const after = await page.evaluate((key) => {
      const m = window.__wobblet!.face!.cutouts.mouthWindow;
      return { stored: localStorage.getItem(key), quiet: m.quietSamples, calibrating: m.calibrating, hasRatio: !!m.ratio };
    }, KEY);
    expect(after).toEqual({ stored: null, quiet: 0, calibrating: false, hasRatio: true });
    await page.evaluate(() => {
      window.__wobblet!.controller.setFacePieceMode('cartoon');
      window.__wobblet!.controller.setFacePieceMode('camera');
    });
    await page.waitForFunction(() => window.__wobblet!.face!.cutouts.mouthWindow.calibrating, null, { timeout: 30_000 });
    expect(errors).toEqual([]);
    await context.close();
  });

  it('stores closed lips two seconds in, reuses the record after a reload and replaces stored garbage', async () => {
    const context = await browser.newContext();
    const { page, errors } = await open(context);
    const first = await feed(page, closed, 2200);
    expect(first.quiet).toBeGreaterThanOrEqual(10);
    const text = await page.evaluate((key) => localStorage.getItem(key), KEY);
    const record = JSON.parse(text!);
    expect(Object.keys(record).sort()).toEqual(['faceAspect', 'height', 'midlineY', 'width', 'x', 'y']);
    expect(Object.values(record).every((v) => typeof v === 'number' && Number.isFinite(v))).toBe(true);
    expect(record.width).toBeGreaterThan(0.2);
    expect(record.width).toBeLessThan(1.5);
    expect(record.height).toBeGreaterThan(0.1);
    expect(record.faceAspect).toBeGreaterThan(0.3);
    await page.reload();
    await page.waitForFunction(() => !!window.__wobblet?.face);
    const reused = await feed(page, closed, 100);
    expect(reused.calibrating).toBe(false);
    expect(reused.ratio).toEqual(record);
    expect(await page.evaluate((key) => localStorage.getItem(key), KEY)).toBe(text);
    for (const garbage of ['not json', JSON.stringify({ ...record, width: 'wide' }), JSON.stringify({ ...record, faceAspect: undefined })]) {
      await page.evaluate(([key, g]) => localStorage.setItem(key, g), [KEY, garbage]);
      await page.reload();
      await page.waitForFunction(() => !!window.__wobblet?.face);
      await feed(page, closed, 2200);
      const now = JSON.parse((await page.evaluate((key) => localStorage.getItem(key), KEY))!);
      expect(Object.values(now).length, garbage).toBe(6);
      expect(Object.values(now).every((v) => typeof v === 'number' && Number.isFinite(v)), garbage).toBe(true);
    }
    expect(errors).toEqual([]);
    await context.close();
  });

  it('keeps the cut-outs working, silently, when the store refuses writes', async () => {
    const context = await browser.newContext();
    await context.addInitScript(() => {
      const set = Storage.prototype.setItem;
      Storage.prototype.setItem = function (key: string, value: string) {
        if (key.startsWith('wobblet.camera-mouth')) throw new DOMException('full', 'QuotaExceededError');
        set.call(this, key, value);
      };
    });
    const { page, errors } = await open(context);
    const warnings: string[] = [];
    page.on('console', (m) => (m.type() === 'warning' || m.type() === 'error') && warnings.push(m.text()));
    const result = await feed(page, closed, 2200);
    expect(result.quiet).toBeGreaterThanOrEqual(10);
    expect(result.modes).toEqual([0, 0, 0]);
    expect(await page.evaluate(() => window.__wobblet!.face!.cutouts.masks.mouth.state.valid)).toBe(true);
    expect(errors).toEqual([]);
    expect(warnings.filter((w) => /mouth|storage|quota/i.test(w))).toEqual([]);
    await context.close();
  });
});
