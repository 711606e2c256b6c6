// Cartoon mouths from the real face model on the face video fed as the camera: the photo's toothy
// smile reads the same through the roll, pan and zoom, and the face-less stretch starts every
// mouth over, shut and neutral.
import { existsSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium } from './support/browser';
import { startStaticServer, type StaticServer } from './support/server';
import { openStudio } from './support/studio';

const VIDEO = resolve(__dirname, '../build/fixtures/face-motion.y4m');

interface Reading {
  closedBlend: number;
  smile: number;
  open: Record<string, number>;
}
interface Record_ {
  readings: Reading[];
  resets: { shut: boolean; neutral: boolean }[];
}

describe('cartoon mouths on the face video', () => {
  let server: StaticServer;
  let browser: Browser;

  beforeAll(async () => {
    if (!existsSync(VIDEO)) throw new Error("build/fixtures/face-motion.y4m is missing: run 'make fixtures'");
    server = await startStaticServer(process.env.WOBBLET_PAGE_DIR || undefined);
    browser = await launchChromium({ fakeVideo: VIDEO });
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  it('keeps the smile open and smiling on every tracked picture, and the face-less stretch resets every mouth', async () => {
    const { page, close, errors } = await openStudio(browser, server.url);
    await page.waitForFunction(() => window.__wobblet?.context?.character.placeholder === false, null, { timeout: 60_000 });
    await page.evaluate(() => {
      const w = window.__wobblet!;
      const mouths = w.face!.mouths;
      const record: Record_ = { readings: [], resets: [] };
      (window as unknown as { __mouthRecord: Record_ }).__mouthRecord = record;
      const pieces = { sprite: mouths.sprite, ...mouths.bigLips, ...mouths.mouths3D };
      const update = w.stage!.updateFaceFeatures;
      w.stage!.updateFaceFeatures = (features) => {
        update(features);
        if (!features?.mouth?.cartoonMouth) return;
        // Every piece takes the same measures, as it would when chosen.
        for (const p of Object.values(pieces)) p.update(features.mouth.cartoonMouth);
        record.readings.push({
          closedBlend: mouths.rig.targetClosedBlend,
          smile: mouths.rig.target.smile,
          open: Object.fromEntries(Object.entries(pieces).map(([id, p]) => [id, p.weights.target[0]])),
        });
      };
      const lost = w.stage!.setTrackingLost;
      w.stage!.setTrackingLost = () => {
        lost();
        const all = Object.values(pieces);
        record.resets.push({
          shut: mouths.rig.closedBlend === 1 && !mouths.rig.gate.isOpen && all.every((p) => p.weights.current.every((v) => v === 0)),
          neutral: mouths.rig.referenceWidth === null && mouths.rig.target.smile === 0 && all.every((p) => p.weights.target.every((v) => v === 0)),
        });
      };
      w.controller.setFacePieceMode('cartoon');
      w.controller.setMouthStyle('classic');
    });
    await page.locator('button.camera-button').click();
    await page.waitForFunction(
      () => {
        const r = (window as unknown as { __mouthRecord: Record_ }).__mouthRecord;
        return r.readings.length >= 40 && r.resets.length >= 1;
      },
      null,
      { timeout: 240_000, polling: 500 },
    );
    const record = await page.evaluate(() => (window as unknown as { __mouthRecord: Record_ }).__mouthRecord);
    await close();
    expect(errors).toEqual([]);
    const { readings } = record;
    expect(readings.filter((r) => !(r.closedBlend < 0.2 && r.smile > 0.5))).toEqual([]);
    for (const id of Object.keys(readings[0].open)) {
      const values = readings.map((r) => r.open[id]);
      const mean = values.reduce((a, b) => a + b, 0) / values.length;
      expect(values.filter((v) => Math.abs(v - mean) > 0.1), id).toEqual([]);
    }
    expect(record.resets.every((r) => r.shut && r.neutral)).toBe(true);
  }, 300_000);
});
