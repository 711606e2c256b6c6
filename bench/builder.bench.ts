// Character builder in Chromium (its pictures are drawn on page canvases): baking a full biped
// into its GLB (the first, cold bake beside the warm ones), the procedural fur set from nothing,
// each pattern picture, each weave map, and the dialog's preview rebuild after a slider change
// (from the change to the new model in the preview) and during a ten-step drag. Needs build/page.
import { test } from 'vitest';
import { launchChromium } from '../e2e/support/browser';
import { startStaticServer } from '../e2e/support/server';

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/** Chained antennae, a nose, patterned top and bottom, plush, procedural fur and the ear twitch. */
const FULL_BIPED = {
  body: 'biped',
  ears: 'wobbly',
  nose: 'muzzle',
  top: 'longshirt',
  bottom: 'cargo',
  patterns: { top: 'plaid', bottom: 'camo' },
  fluffy: { puffy: 0.3, plush: true, furTexture: 1, furStyle: '11', furSize: 1.4 },
  earTwitch: true,
};

test('character builder', async () => {
  const server = await startStaticServer();
  const browser = await launchChromium();
  try {
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    const page = await context.newPage();
    await page.goto(server.url + '/');
    await page.waitForFunction(() => (window.__wobblet?.stats?.ticks ?? 0) > 2 && !!window.__wobblet?.builder, null, { timeout: 90_000 });

    const bakes = await page.evaluate(async (stored) => {
      const b = window.__wobblet!.builder!;
      const times: number[] = [];
      for (let i = 0; i < 4; i++) {
        const t0 = performance.now();
        await b.buildCharacterFile(b.mergeDesign(stored), 'Bench');
        times.push(performance.now() - t0);
      }
      return times;
    }, FULL_BIPED);
    console.log(`builder bake: ${median(bakes.slice(1)).toFixed(0)} ms warm (median of 3), ${bakes[0].toFixed(0)} ms cold (first bake of the page)`);

    const pictures = await page.evaluate(async () => {
      const b = window.__wobblet!.builder!;
      const fur: number[] = [];
      for (let i = 0; i < 3; i++) {
        const fresh = b.freshMaterials();
        const t0 = performance.now();
        const set = await fresh.loadFurSet('11');
        set.ramp(0.42);
        fur.push(performance.now() - t0);
      }
      const patterns: Record<string, number> = {};
      for (const p of ['stripes', 'checks', 'plaid', 'dots', 'camo', 'floral', 'knit', 'denim'] as const) {
        const fresh = b.freshMaterials();
        const t0 = performance.now();
        fresh.patternPicture(p, '#c9403f', '#3a3a3a');
        patterns[p] = performance.now() - t0;
      }
      const weaves: Record<string, number> = {};
      for (const w of ['plain', 'twill', 'rib'] as const) {
        const fresh = b.freshMaterials();
        const t0 = performance.now();
        fresh.weaveTexture(w);
        weaves[w] = performance.now() - t0;
      }
      return { fur, patterns, weaves };
    });
    console.log(`procedural fur set (height field, normal map, first ramp): ${median(pictures.fur).toFixed(0)} ms (median of 3)`);
    for (const [p, ms] of Object.entries(pictures.patterns)) console.log(`pattern picture ${p}: ${ms.toFixed(1)} ms`);
    for (const [w, ms] of Object.entries(pictures.weaves)) console.log(`weave map ${w}: ${ms.toFixed(1)} ms`);

    // The dialog with the full biped; "Size" moved five times, each time until the new model shows.
    await page.evaluate((stored) => {
      const b = window.__wobblet!.builder!;
      b.openBuilder(b.mergeDesign(stored), 'Bench');
    }, FULL_BIPED);
    await page.waitForFunction(() => (window.__wobblet!.builder!.preview()?.shown ?? 0) > 0, null, { timeout: 120_000 });
    const size = page.getByRole('dialog').locator('label.builder-slider', { hasText: /^Size/ }).locator('input[type=range]');
    // Each change is made in the page (as the slider's own input event), timed from the event to
    // the new model in the preview: the driver's round trips stay out of the figure.
    const slide = (values: string[]) =>
      size.evaluate((input: HTMLInputElement, values) => {
        const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
        const at = performance.now();
        for (const v of values) {
          set.call(input, v);
          input.dispatchEvent(new Event('input', { bubbles: true }));
        }
        return at;
      }, values);
    const rebuilds: number[] = [];
    for (const value of ['1.1', '0.9', '1.2', '0.8', '1']) {
      const shown = await page.evaluate(() => window.__wobblet!.builder!.preview()!.shown);
      const at = await slide([value]);
      await page.waitForFunction((n) => window.__wobblet!.builder!.preview()!.shown > n, shown, { timeout: 60_000 });
      rebuilds.push((await page.evaluate(() => window.__wobblet!.builder!.preview()!.shownAt)) - at);
    }
    console.log(`preview rebuild after a slider change (full biped): ${median(rebuilds).toFixed(0)} ms (median of 5)`);

    // A drag: ten steps at once; the time until the preview shows the last one, and how many
    // models were assembled on the way.
    const before = await page.evaluate(() => window.__wobblet!.builder!.preview()!.shown);
    const dragStarted = await slide(['0.95', '0.9', '0.88', '0.85', '0.82', '0.8', '0.85', '0.9', '0.95', '1.05']);
    await page.waitForFunction(() => window.__wobblet!.builder!.preview()!.shownDesign?.bodySize === 1.05, null, { timeout: 120_000 });
    const dragged = await page.evaluate((b) => ({ at: window.__wobblet!.builder!.preview()!.shownAt, shown: window.__wobblet!.builder!.preview()!.shown - b }), before);
    console.log(`preview after a ten-step slider drag (full biped): ${(dragged.at - dragStarted).toFixed(0)} ms, ${dragged.shown} models shown`);
    await context.close();
  } finally {
    await browser.close();
    await server.close();
  }
}, 600_000);
