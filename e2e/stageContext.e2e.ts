// The stage's WebGL context in Chromium: a page holds only a few contexts, and the browser takes
// the oldest one away (the stage's) when one too many is alive. The Lighting panel's preview must
// give its context back when the panel folds, and a stage whose context was taken away must draw
// again once the browser restores it.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchChromium } from './support/browser';
import { startStaticServer, type StaticServer } from './support/server';
import { near, openStudio, stagePixels, type Rgb } from './support/studio';

/** Points of the stage where only the background shows (no help text, no character). */
const OPEN_POINTS: [number, number][] = [[0.98, 0.03], [0.5, 0.1], [0.97, 0.5], [0.25, 0.9], [0.97, 0.97]];
/** A colour the page shows nowhere else, so only a drawing stage can show it. */
const PROBE_COLOUR = '#10a040';
const PROBE_RGB: Rgb = [0x10, 0xa0, 0x40];

/** Frames the stage draws with a live context over the given time. */
async function framesDrawnOver(page: Page, ms: number): Promise<number> {
  const start = await page.evaluate(() => window.__wobblet!.stats!.framesDrawn);
  await page.waitForTimeout(ms);
  return (await page.evaluate(() => window.__wobblet!.stats!.framesDrawn)) - start;
}

/** Sets a new background colour and waits (at most 10 s) for the stage to show it. */
async function expectStageToDrawProbeColour(page: Page): Promise<void> {
  await page.evaluate((colour) => window.__wobblet!.stage!.setBackgroundColor(colour, false), PROBE_COLOUR);
  await expect
    .poll(async () => (await stagePixels(page, OPEN_POINTS)).map((p) => near(p, PROBE_RGB, 3)), { timeout: 10_000, interval: 500 })
    .toEqual(OPEN_POINTS.map(() => true));
}

describe('the stage keeps its WebGL context in Chromium', () => {
  let server: StaticServer;
  let browser: Browser;
  beforeAll(async () => {
    server = await startStaticServer();
    browser = await launchChromium();
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  it('folding and unfolding the Lighting panel twenty times releases each preview context and leaves the stage drawing', async () => {
    const { page, errors, close } = await openStudio(browser, server.url + '/');
    const header = page.getByRole('button', { name: 'Lighting', exact: true });
    const preview = page.locator('canvas.lighting-preview');
    for (let i = 0; i < 20; i++) {
      await header.click();
      await preview.waitFor({ state: 'attached' });
      // Keep hold of the preview's context to see what becomes of it once the panel folds.
      await page.evaluate(() => {
        const canvas = document.querySelector('canvas.lighting-preview') as HTMLCanvasElement;
        const w = window as unknown as { previewContexts?: WebGLRenderingContext[] };
        (w.previewContexts ??= []).push((canvas.getContext('webgl2') ?? canvas.getContext('webgl')) as WebGLRenderingContext);
      });
      await header.click();
      await preview.waitFor({ state: 'detached' });
    }
    await expectStageToDrawProbeColour(page);
    expect(await page.evaluate(() => window.__wobblet!.stats!.contextLosses)).toBe(0);
    expect(await framesDrawnOver(page, 1000)).toBeGreaterThan(0);
    const released = await page.evaluate(() =>
      (window as unknown as { previewContexts: WebGLRenderingContext[] }).previewContexts.map((gl) => gl.isContextLost()),
    );
    expect(released).toEqual(new Array(20).fill(true));
    expect(errors).toEqual([]);
    await close();
  });

  it('draws the same picture again after its context is lost and restored', async () => {
    const { page, errors, close } = await openStudio(browser, server.url + '/');
    // Something textured and lit in the middle of the stage, whatever character is loaded.
    await page
      .waitForFunction(() => window.__wobblet?.context?.character.placeholder === false, undefined, { timeout: 30_000 })
      .catch(() => undefined);
    await page.evaluate(() => {
      window.__wobblet!.context!.character.root.visible = true;
    });
    await page.waitForTimeout(300);
    const centre: [number, number][] = [[0.5, 0.5], [0.5, 0.4], [0.48, 0.55], [0.52, 0.62]];
    const before = await stagePixels(page, [...centre, ...OPEN_POINTS]);

    await page.evaluate(() => {
      const gl = window.__wobblet!.context!.renderer.getContext();
      (window as unknown as { loseContext: WEBGL_lose_context }).loseContext = gl.getExtension('WEBGL_lose_context')!;
      (window as unknown as { loseContext: WEBGL_lose_context }).loseContext.loseContext();
    });
    await page.waitForFunction(() => window.__wobblet!.stats!.contextLosses === 1);
    expect(await framesDrawnOver(page, 500)).toBe(0);

    await page.evaluate(() => (window as unknown as { loseContext: WEBGL_lose_context }).loseContext.restoreContext());
    await page.waitForFunction(() => !window.__wobblet!.context!.renderer.getContext().isContextLost());
    expect(await framesDrawnOver(page, 1000)).toBeGreaterThan(0);
    const after = await stagePixels(page, [...centre, ...OPEN_POINTS]);
    expect(after.every((p, i) => near(p, before[i], 3)), `${before} → ${after}`).toBe(true);

    // And it keeps following edits.
    await expectStageToDrawProbeColour(page);
    expect(errors).toEqual([]);
    await close();
  });
});
