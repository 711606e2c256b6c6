// Stage speed in Chromium (software WebGL): the render tick's JS time on the empty stage (the
// opening character withheld) and with the opening character, the time from navigation to the
// first rendered stage frame, and the frames the stage draws before and after the Lighting panel
// is folded and unfolded twenty times (each unfolding makes a preview renderer with a WebGL
// context of its own; the stage must keep drawing). Needs build/page.
import { test } from 'vitest';
import type { Browser, Page } from 'playwright-core';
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

/** Frames the stage drew with a live WebGL context over `ms` milliseconds. */
async function framesDrawn(page: Page, ms: number): Promise<number> {
  const start = await page.evaluate(() => window.__wobblet!.stats!.framesDrawn);
  await page.waitForTimeout(ms);
  return (await page.evaluate(() => window.__wobblet!.stats!.framesDrawn)) - start;
}

async function foldUnfoldLighting(browser: Browser, url: string) {
  const context = await browser.newContext({ viewport: { width: 1366, height: 800 } });
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForFunction(() => (window.__wobblet?.stats?.ticks ?? 0) > 0, undefined, { timeout: 60_000 });
  await page
    .waitForFunction(() => window.__wobblet?.context?.character.placeholder === false, undefined, { timeout: 30_000 })
    .catch(() => undefined);
  const WINDOW_MS = 3000;
  const before = await framesDrawn(page, WINDOW_MS);
  const header = page.getByRole('button', { name: 'Lighting', exact: true });
  const preview = page.locator('canvas.lighting-preview');
  const started = Date.now();
  for (let i = 0; i < 20; i++) {
    await header.click();
    await preview.waitFor({ state: 'attached' });
    await header.click();
    await preview.waitFor({ state: 'detached' });
  }
  const foldMs = Date.now() - started;
  const after = await framesDrawn(page, WINDOW_MS);
  const losses = await page.evaluate(() => window.__wobblet!.stats!.contextLosses);
  await context.close();
  return { before, after, losses, windowMs: WINDOW_MS, foldMs };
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

    const fold = await foldUnfoldLighting(browser, server.url + '/');
    const seconds = fold.windowMs / 1000;
    console.log(`stage frames drawn before Lighting fold/unfold ×20: ${fold.before} frames (in ${seconds} s)`);
    console.log(`stage frames drawn after Lighting fold/unfold ×20: ${fold.after} frames (in ${seconds} s)`);
    console.log(`stage WebGL context losses during Lighting fold/unfold ×20: ${fold.losses} (the folding took ${(fold.foldMs / 1000).toFixed(1)} s)`);
  } finally {
    await browser.close();
    await server.close();
  }
});
