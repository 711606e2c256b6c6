// Cartoon mouths in Chromium with synthetic mouth measures at 30 a second: render-tick JS time with
// each design against the same stage with the mouth steps taken out, the time spent building mouth
// pieces before the first frame and after it (idle slices), and navigation to the first drawn frame
// with and (estimated) without the building done before it.
import { test } from 'vitest';
import { launchChromium } from '../e2e/support/browser';
import { startStaticServer } from '../e2e/support/server';
import { MOUTH_DESIGNS } from '../face/mouthCatalogue';

const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

test('cartoon mouths', async () => {
  const server = await startStaticServer(process.env.WOBBLET_PAGE_DIR || undefined);
  const browser = await launchChromium();
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 780 } });
    await page.goto(server.url);
    await page.waitForFunction(() => window.__wobblet?.context?.character.placeholder === false && !!window.__wobblet.stats?.firstFrameAt, null, { timeout: 90_000 });
    const start = await page.evaluate(async () => {
      const w = window.__wobblet!;
      await w.face!.mouths.bigLipsLoaded;
      await w.face!.mouths.piecesBuilt;
      return { firstFrame: w.stats!.firstFrameAt!, buildMs: w.face!.mouths.buildMs, laterMs: w.face!.mouths.laterBuildMs() };
    });
    await page.evaluate(() => {
      const w = window.__wobblet!;
      w.controller.setFacePieceMode('cartoon');
      let t = 0;
      setInterval(() => {
        t += 1 / 30;
        const cartoonMouth = {
          openness: 0.2 + 0.18 * Math.sin(t * 3),
          relativeWidth: 0.43 * (1 + 0.15 * Math.sin(t * 1.3)),
          relativeHeight: 0.1,
          leftCornerElevation: 0,
          rightCornerElevation: 0,
          asymmetry: 0.05 * Math.sin(t * 0.7),
          smile: Math.sin(t * 2),
        };
        w.stage!.updateFaceFeatures({ mouth: { openness: cartoonMouth.openness, smile: cartoonMouth.smile, cartoonMouth, cartoonMouthSupported: true } } as never);
      }, 1000 / 30);
    });
    const sample = async () => {
      await page.waitForTimeout(1500);
      await page.evaluate(() => (window.__wobblet!.stats!.tickMs.length = 0));
      await page.waitForTimeout(3000);
      return page.evaluate(() => [...window.__wobblet!.stats!.tickMs]);
    };
    // Without: the mouth steps taken out of the tick and the tracking results.
    await page.evaluate(() => {
      const w = window.__wobblet!;
      const saved = { hooks: [...w.context!.hooks.cartoonFace], listeners: [...w.face!.insets.listeners.cartoonFeatures] };
      (window as unknown as { __saved: typeof saved }).__saved = saved;
      w.context!.hooks.cartoonFace.length = 0;
      w.face!.insets.listeners.cartoonFeatures.length = 0;
    });
    const without = median(await sample());
    await page.evaluate(() => {
      const w = window.__wobblet!;
      const saved = (window as unknown as { __saved: { hooks: never[]; listeners: never[] } }).__saved;
      w.context!.hooks.cartoonFace.push(...saved.hooks);
      w.face!.insets.listeners.cartoonFeatures.push(...saved.listeners);
    });
    let worst = { id: '', ms: -Infinity };
    for (const { id } of MOUTH_DESIGNS) {
      await page.evaluate((id) => window.__wobblet!.controller.setMouthStyle(id), id);
      const extra = median(await sample()) - without;
      console.log(`render tick JS with ${id} minus without mouths: ${extra.toFixed(3)} ms (median)`);
      if (extra > worst.ms) worst = { id, ms: extra };
    }
    console.log(`render tick JS without mouths: ${without.toFixed(3)} ms (median)`);
    console.log(`worst mouth design: ${worst.id} +${worst.ms.toFixed(3)} ms (target 0.3 ms)`);
    console.log(`building mouth pieces at stage creation (before the first frame): ${start.buildMs.toFixed(1)} ms`);
    console.log(`building the other mouth pieces after the first frame, in idle slices: ${start.laterMs.toFixed(1)} ms`);
    console.log(`navigation to first frame: ${start.firstFrame.toFixed(0)} ms`);
    console.log(`first frame with mouths / without (estimated, building time taken off): ${(start.firstFrame / (start.firstFrame - start.buildMs)).toFixed(3)} (target 1.05)`);
  } finally {
    await browser.close();
    await server.close();
  }
}, 600_000);
