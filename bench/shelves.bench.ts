// Shelf search speed in Chromium (1366 × 800, opening bear loaded): the Character Library shelf
// holding 500 items, from a search keystroke to the next painted frame. The same keystrokes on the
// built-in list alone give the page's own floor: every frame also draws the stage, which software
// WebGL (as in these runs) makes the larger part, so the 500-item search is measured once more with
// the stage released. Also printed: the cards the shelf mounts for 500 items, and the main thread's
// script, style and layout time per keystroke for both lists.
// Needs build/page.
import { test } from 'vitest';
import type { Page } from 'playwright-core';
import { launchChromium } from '../e2e/support/browser';
import { startStaticServer } from '../e2e/support/server';

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/**
 * Types `text` into the focused field, one key every 120 ms, then takes `backspaces` keys back;
 * returns each keystroke's time to the next paint and the main thread's script + style + layout
 * time per keystroke.
 */
async function typeAndMeasure(page: Page, text: string, backspaces: number) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const work = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    const get = (name: string) => metrics.find((m) => m.name === name)?.value ?? 0;
    return (get('ScriptDuration') + get('RecalcStyleDuration') + get('LayoutDuration')) * 1000;
  };
  await page.evaluate(() => {
    const w = window as unknown as { paints: number[]; stopPaints(): void };
    w.paints = [];
    // The next paint: the frame after the key, once the page has drawn it.
    const onKey = (e: KeyboardEvent) => {
      const start = e.timeStamp;
      requestAnimationFrame(() => setTimeout(() => w.paints.push(performance.now() - start), 0));
    };
    window.addEventListener('keydown', onKey, true);
    w.stopPaints = () => window.removeEventListener('keydown', onKey, true);
  });
  const before = await work();
  for (const ch of text.split('')) {
    await page.keyboard.type(ch);
    await page.waitForTimeout(120);
  }
  for (let i = 0; i < backspaces; i++) {
    await page.keyboard.press('Backspace');
    await page.waitForTimeout(120);
  }
  const after = await work();
  const paints = await page.evaluate(() => {
    const w = window as unknown as { paints: number[]; stopPaints(): void };
    w.stopPaints();
    return w.paints;
  });
  await cdp.detach();
  return { paints, workPerKey: (after - before) / (text.length + backspaces) };
}

test('Chromium: a search keystroke on the Character Library shelf, 500 items against the built-in list', async () => {
  const server = await startStaticServer();
  const browser = await launchChromium();
  try {
    const context = await browser.newContext({ viewport: { width: 1366, height: 800 } });
    const page = await context.newPage();
    await page.goto(server.url);
    await page.waitForFunction(() => window.__wobblet?.context?.character.placeholder === false, undefined, { timeout: 60_000 });
    await page.waitForFunction(() => window.__wobblet!.controller.getState().characters.length >= 3, undefined, { timeout: 60_000 });
    const search = page.getByRole('searchbox', { name: 'Search characters' });
    await search.click();
    const floor = await typeAndMeasure(page, 'Bear Pinkxyz', 12);

    await page.evaluate(() => {
      const c = window.__wobblet!.controller;
      const many = Array.from({ length: 500 }, (_, i) => ({ id: `bench-${i}`, name: `Bench character ${String(i).padStart(3, '0')}`, savedAt: i, modelName: 'x.glb', modelType: 'model/gltf-binary', modelBlob: new Blob([]) }));
      c.update({ characters: many as never });
    });
    await page.waitForTimeout(500);
    const mounted = await page.locator('.shelf[data-scope=characters] .library-card').count();
    await search.click();
    const shelf = await typeAndMeasure(page, 'Bench character 1', 8);

    // The same again with the stage released: what the shelf alone costs a frame.
    await page.evaluate(() => window.__wobblet!.stage!.dispose());
    await search.click();
    await page.keyboard.press('Control+a');
    await page.keyboard.press('Backspace');
    await page.waitForTimeout(500);
    const alone = await typeAndMeasure(page, 'Bench character 1', 8);

    console.log(`Character shelf with 500 items, search keystroke to next paint: ${median(shelf.paints).toFixed(1)} ms (median of ${shelf.paints.length}; target ≤ 33 ms)`);
    console.log(`same keystrokes on the built-in list alone (the page's floor): ${median(floor.paints).toFixed(1)} ms (median of ${floor.paints.length})`);
    console.log(`the 500-item shelf with the stage released (the shelf alone): ${median(alone.paints).toFixed(1)} ms (median of ${alone.paints.length})`);
    console.log(`cards mounted for 500 items: ${mounted}`);
    console.log(`main-thread script + style + layout per keystroke, 500 items: ${shelf.workPerKey.toFixed(1)} ms; built-in list alone: ${floor.workPerKey.toFixed(1)} ms`);
    await context.close();
  } finally {
    await browser.close();
    await server.close();
  }
}, 300_000);
