// Render tick JS time in Chromium with the opening bear wearing the dynamic Hair Quiff and three
// accessories (hat, glasses, shirt) while poses flow in, beside the bare bear with the same poses.
// Target: ≤ 2 ms median. Needs build/page.
import { test } from 'vitest';
import type { Browser } from 'playwright-core';
import { launchChromium } from '../e2e/support/browser';
import { startStaticServer } from '../e2e/support/server';

const percentile = (values: number[], p: number) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
};

async function tickTimes(browser: Browser, url: string, dressed: boolean) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 780 } });
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForFunction(() => window.__wobblet?.context?.character.placeholder === false, undefined, { timeout: 60_000 });
  await page.waitForFunction(() => (window.__wobblet?.controller.getState().headHair.length ?? 0) > 0, undefined, { timeout: 60_000 });
  if (dressed) {
    await page.evaluate(async () => {
      const w = window.__wobblet!;
      const s = w.controller.getState();
      const stage = w.stage!;
      const hair = s.headHair.find((h) => h.id === 'bundled:head-hair:hair-quiff-glb:dynamic')!;
      await stage.loadHeadHair(hair.id, hair.modelBlob as Blob, 'dynamic', true);
      for (const id of ['bundled:accessory:bandit-hat-glb:top', 'bundled:accessory:round-glasses-glb:eyes', 'bundled:accessory:bear-shirt-glb:mouthNeck']) {
        const item = s.accessories.find((a) => a.id === id)!;
        await stage.loadAccessory(id, item.modelBlob as Blob, true, id.endsWith('mouthNeck') ? 'body' : 'head');
      }
    });
  }
  // Poses flow in at 30 a second, the head swaying.
  await page.evaluate(() => {
    const stage = window.__wobblet!.stage!;
    const started = performance.now();
    setInterval(() => {
      const t = (performance.now() - started) / 1000;
      stage.setPose({ yaw: Math.sin(t * 2) * 0.5, pitch: Math.sin(t * 1.3) * 0.2, roll: 0, trackingX: 0, trackingY: 0, faceSize: 0.3, detected: true }, performance.now());
    }, 33);
  });
  const start = await page.evaluate(() => window.__wobblet!.stats!.ticks);
  const began = Date.now();
  while (Date.now() - began < 60_000) {
    if ((await page.evaluate(() => window.__wobblet!.stats!.ticks)) - start >= 600) break;
    await page.waitForTimeout(500);
  }
  const ticks = await page.evaluate((start) => {
    const st = window.__wobblet!.stats!;
    return st.tickMs.slice(-Math.min(st.tickMs.length, st.ticks - start));
  }, start);
  await context.close();
  return ticks;
}

test('render tick JS with hair and three accessories, poses flowing', async () => {
  const server = await startStaticServer();
  const browser = await launchChromium();
  try {
    for (const dressed of [false, true]) {
      const ticks = await tickTimes(browser, server.url + '/', dressed);
      const what = dressed ? 'bear + dynamic hair + 3 accessories' : 'bare bear';
      console.log(`render tick JS, ${what}: ${percentile(ticks, 0.5).toFixed(2)} ms (median of ${ticks.length}; target ≤ 2 ms)`);
      console.log(`render tick JS, ${what}: ${percentile(ticks, 0.95).toFixed(2)} ms (p95 of ${ticks.length})`);
    }
  } finally {
    await browser.close();
    await server.close();
  }
});
