// Stage speed in Chromium (software WebGL): the render tick's JS time on the stage as it starts,
// and the time from navigation to the first rendered stage frame. Needs build/page.
import { test } from 'vitest';
import { launchChromium } from '../e2e/support/browser';
import { startStaticServer } from '../e2e/support/server';

const percentile = (values: number[], p: number) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
};

test('render tick JS time and navigation to first frame', async () => {
  const server = await startStaticServer();
  const browser = await launchChromium();
  try {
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
      if (run < 4) await context.close();
      else {
        await page.waitForFunction(() => (window.__wobblet?.stats?.ticks ?? 0) > 700, undefined, { timeout: 120_000 });
        const { ticks, character, size } = await page.evaluate(() => {
          const w = window.__wobblet!;
          const canvas = document.querySelector('canvas.viewport') as HTMLCanvasElement;
          return {
            ticks: w.stats!.tickMs.slice(-600),
            character: w.context!.character.placeholder ? 'none (empty stage)' : w.context!.character.root.name || 'loaded',
            size: `${canvas.width}×${canvas.height}`,
          };
        });
        console.log(`stage drawing buffer: ${size}, character: ${character}`);
        console.log(`render tick JS: ${percentile(ticks, 0.5).toFixed(2)} ms (median of ${ticks.length})`);
        console.log(`render tick JS: ${percentile(ticks, 0.95).toFixed(2)} ms (p95 of ${ticks.length})`);
        await context.close();
      }
    }
    console.log(`navigation → first rendered frame: ${percentile(firstFrames, 0.5).toFixed(0)} ms (median of ${firstFrames.length})`);
    const mid = phases[firstFrames.indexOf(percentile(firstFrames, 0.5))];
    console.log(`  of which navigation → page script: ${mid.script.toFixed(0)} ms, → stage creation: ${mid.stage.toFixed(0)} ms`);
    console.log(`navigation → first rendered frame: ${Math.max(...firstFrames).toFixed(0)} ms (slowest of ${firstFrames.length})`);
  } finally {
    await browser.close();
    await server.close();
  }
});
