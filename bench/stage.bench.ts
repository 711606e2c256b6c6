// Stage speed in Chromium (software WebGL): the render tick's JS time on the empty stage (the
// opening character withheld) and with the opening character, and the time from navigation to the
// first rendered stage frame. Needs build/page.
import { test } from 'vitest';
import type { Browser } from 'playwright-core';
import { launchChromium } from '../e2e/support/browser';
import { startStaticServer } from '../e2e/support/server';

const percentile = (values: number[], p: number) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
};

const TICKS = 600;
const COLLECT_MS = 60_000;

async function tickTimes(browser: Browser, url: string, withCharacter: boolean) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 780 } });
  const page = await context.newPage();
  if (!withCharacter) await page.route('**/opening/**', (route) => route.fulfill({ status: 404, body: '' }));
  await page.goto(url);
  await page.waitForFunction(() => (window.__wobblet?.stats?.ticks ?? 0) > 0, undefined, { timeout: 60_000 });
  if (withCharacter) {
    await page
      .waitForFunction(() => window.__wobblet?.context?.character.placeholder === false, undefined, { timeout: 30_000 })
      .catch(() => undefined);
  }
  // The ring holds the latest 600 ticks; collect until it is full or the time is up.
  const started = Date.now();
  const startTicks = await page.evaluate(() => window.__wobblet!.stats!.ticks);
  while (Date.now() - started < COLLECT_MS) {
    const n = await page.evaluate(() => window.__wobblet!.stats!.ticks);
    if (n - startTicks >= TICKS) break;
    await page.waitForTimeout(500);
  }
  const result = await page.evaluate((start) => {
    const w = window.__wobblet!;
    const fresh = Math.min(w.stats!.tickMs.length, w.stats!.ticks - start);
    const canvas = document.querySelector('canvas.viewport') as HTMLCanvasElement;
    return {
      ticks: w.stats!.tickMs.slice(-fresh),
      character: w.context!.character.placeholder ? 'none' : w.context!.character.root.name || 'loaded',
      size: `${canvas.width}×${canvas.height}${w.stats!.lightDrawing ? ' (lighter drawing: WebGL rasterised on the CPU)' : ''}`,
    };
  }, startTicks);
  await context.close();
  return result;
}

test('render tick JS time and navigation to first frame', async () => {
  const server = await startStaticServer();
  const browser = await launchChromium();
  try {
    for (const withCharacter of [false, true]) {
      const { ticks, character, size } = await tickTimes(browser, server.url + '/', withCharacter);
      const what = withCharacter ? `with the opening character (${character})` : 'on the empty stage';
      console.log(`stage drawing buffer: ${size}`);
      console.log(`render tick JS ${what}: ${percentile(ticks, 0.5).toFixed(2)} ms (median of ${ticks.length})`);
      console.log(`render tick JS ${what}: ${percentile(ticks, 0.95).toFixed(2)} ms (p95 of ${ticks.length})`);
    }

    const firstFrames: number[] = [];
    const phases: { script: number; stage: number }[] = [];
    for (let run = 0; run < 5; run++) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 780 } });
      const page = await context.newPage();
      await page.goto(server.url + '/');
      // performance.now() counts from the start of navigation.
      const at = await page.waitForFunction(() => window.__wobblet?.stats?.firstFrameAt ?? null, undefined, { timeout: 60_000 });
      firstFrames.push(Number(await at.jsonValue()));
      phases.push(await page.evaluate(() => ({ script: window.__wobblet!.startedAt, stage: window.__wobblet!.stats!.createdAt })));
      await context.close();
    }
    const mid = phases[firstFrames.indexOf(percentile(firstFrames, 0.5))];
    console.log(`navigation → first rendered frame: ${percentile(firstFrames, 0.5).toFixed(0)} ms (median of ${firstFrames.length})`);
    console.log(`  of which navigation → page script: ${mid.script.toFixed(0)} ms, → stage creation: ${mid.stage.toFixed(0)} ms`);
    console.log(`navigation → first rendered frame: ${Math.max(...firstFrames).toFixed(0)} ms (slowest of ${firstFrames.length})`);
  } finally {
    await browser.close();
    await server.close();
  }
});
