// Cartoon eyes: the time to build the 24 eye pieces (Node, Node canvases; in the page, what is
// built before the first frame and what after it), and in Chromium (software WebGL) the render tick's JS time with cartoon eyes
// minus without (camera mode, no camera), with synthetic tracking results at 30 per second:
// `classic`, `screen` while the gaze sweeps (its lit dots change almost every frame) and `googly` on a shaking head; and the
// navigation → first rendered frame with the eyes against the same less the pieces' build time.
// Needs build/page.
import { test } from 'vitest';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { launchChromium } from '../e2e/support/browser';
import { startStaticServer } from '../e2e/support/server';
import { EYE_STYLES_3D } from '../face/eyesCatalogue';
import { buildEyePiece, GeometryPool } from '../face/eyePieces';
import { toLandmarks } from '../face/testing/eyeSequences';
import { nodeCanvas } from '../stage/testing/headlessStage';
import { computeTrackingFrame, createEyeStabilisers } from '../tracking/faceSignals';

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const TICKS = 400;

test('cartoon eye pieces and render tick', async () => {
  const builds: number[] = [];
  for (let run = 0; run < 5; run++) {
    const t0 = performance.now();
    const pieces = [0, 1].flatMap(() => EYE_STYLES_3D.map((s) => buildEyePiece(s, nodeCanvas)));
    builds.push(performance.now() - t0);
    for (const p of pieces) p.dispose();
  }
  console.log(`build the 24 eye pieces, each on its own, painted at once (Node): ${median(builds).toFixed(1)} ms (median of 5)`);
  const staged: number[] = [];
  for (let run = 0; run < 5; run++) {
    const t0 = performance.now();
    const pool = new GeometryPool();
    const pieces = [0, 1].flatMap(() => EYE_STYLES_3D.map((s) => buildEyePiece(s, nodeCanvas, { pool, lazyPaint: true })));
    staged.push(performance.now() - t0);
    for (const p of pieces) p.dispose();
  }
  console.log(`build the 24 eye pieces as the stage does, shared geometries, painted when first drawn (Node): ${median(staged).toFixed(1)} ms (median of 5)`);

  const base = JSON.parse(readFileSync(resolve(__dirname, '../tracking/fixtures/astronaut-landmarks.json'), 'utf8')).records[0].landmarks;
  const features = computeTrackingFrame(toLandmarks(base), 512, 512, 33, createEyeStabilisers()).features!;

  const server = await startStaticServer();
  const browser = await launchChromium();
  try {
    const tickMedian = async (mode: 'camera' | 'cartoon', style: string, motion: 'still' | 'sweep' | 'shake') => {
      const context = await browser.newContext({ viewport: { width: 1280, height: 780 } });
      const page = await context.newPage();
      await page.goto(server.url + '/');
      await page.waitForFunction(() => window.__wobblet?.context?.character.placeholder === false, undefined, { timeout: 60_000 });
      await page.evaluate(
        ({ mode, style, motion, features }) => {
          const w = window.__wobblet!;
          w.controller.setEyeStyle(style);
          w.controller.setFacePieceMode(mode);
          let k = 0;
          setInterval(() => {
            k++;
            const gaze = motion === 'sweep' ? { x: Math.sin(k / 7), y: 0.5 * Math.cos(k / 11) } : { x: 0, y: 0 };
            w.stage!.updateFaceFeatures({
              ...features,
              leftEye: { ...features.leftEye, cartoonGaze: gaze },
              rightEye: { ...features.rightEye, cartoonGaze: gaze },
            });
          }, 1000 / 30);
          if (motion === 'shake') {
            const group = w.context!.nodes.followGroup;
            const shake = () => {
              group.position.x = 0.08 * Math.sin(performance.now() / 90);
              requestAnimationFrame(shake);
            };
            shake();
          }
        },
        { mode, style, motion, features },
      );
      const start = await page.evaluate(() => window.__wobblet!.stats!.ticks);
      const until = Date.now() + 60_000;
      while (Date.now() < until && (await page.evaluate(() => window.__wobblet!.stats!.ticks)) - start < TICKS) await page.waitForTimeout(500);
      const ticks = await page.evaluate((s) => {
        const st = window.__wobblet!.stats!;
        return st.tickMs.slice(-Math.min(st.tickMs.length, st.ticks - s));
      }, start);
      const buildMs = await page.evaluate(() => window.__wobblet!.face!.eyes.buildMs);
      await context.close();
      return { median: median(ticks), count: ticks.length, buildMs };
    };

    const without = await tickMedian('camera', 'classic', 'still');
    console.log(`render tick JS without cartoon eyes (camera mode, no camera): ${without.median.toFixed(3)} ms (median of ${without.count})`);
    for (const [style, motion, target] of [['classic', 'still', 0.3], ['screen', 'sweep', 1], ['googly', 'shake', 0.3]] as const) {
      const withEyes = await tickMedian('cartoon', style, motion);
      console.log(`render tick JS with ${style} (${motion}) minus without: ${(withEyes.median - without.median).toFixed(3)} ms (medians of ${withEyes.count} and ${without.count}, target ≤ ${target} ms)`);
    }

    const first: number[] = [];
    const built: number[] = [];
    const later: number[] = [];
    for (let run = 0; run < 5; run++) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 780 } });
      const page = await context.newPage();
      await page.goto(server.url + '/');
      const at = await page.waitForFunction(() => window.__wobblet?.stats?.firstFrameAt ?? null, undefined, { timeout: 60_000 });
      first.push(Number(await at.jsonValue()));
      built.push(await page.evaluate(() => window.__wobblet!.face!.eyes.buildMs));
      later.push(await page.evaluate(async () => {
        const eyes = window.__wobblet!.face!.eyes;
        await eyes.piecesBuilt;
        return eyes.laterBuildMs();
      }));
      await context.close();
    }
    const f = median(first), b = median(built);
    console.log(`build eye pieces and brows at stage creation, before the first frame (page): ${b.toFixed(1)} ms (median of 5)`);
    console.log(`build the 24 eye pieces after the first frame, in idle slices (page): ${median(later).toFixed(1)} ms (median of 5)`);
    console.log(`navigation → first rendered frame with the eye pieces: ${f.toFixed(0)} ms (median of 5)`);
    console.log(`first frame with ÷ without the pieces' build time: ${(f / (f - b)).toFixed(3)} (target ≤ 1.10)`);
  } finally {
    await browser.close();
    await server.close();
  }
}, 900_000);
