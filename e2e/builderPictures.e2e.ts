// The builder's pictures in Chromium: the generated textures come out the same byte for byte on
// every page load, and the preview shows each material look differently (and the same look the
// same way twice).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { PATTERNS } from '../builder/patterns';
import { launchChromium } from './support/browser';
import { startStaticServer, type StaticServer } from './support/server';

/** SHA-256 of every generated picture, by name, from a material set with empty caches. */
const pictureHashes = (page: Page) =>
  page.evaluate(async () => {
    const b = window.__wobblet!.builder!;
    const fresh = b.freshMaterials();
    const hash = async (texture: { image: unknown } | null) => {
      const canvas = texture!.image as HTMLCanvasElement;
      const pixels = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height).data;
      const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', pixels));
      return `${canvas.width}x${canvas.height} ${Array.from(digest, (v) => v.toString(16).padStart(2, '0')).join('')}`;
    };
    const out: Record<string, string> = {};
    for (const p of ['stripes', 'checks', 'plaid', 'dots', 'camo', 'floral', 'knit', 'denim'] as const) out[`pattern ${p}`] = await hash(fresh.patternPicture(p, '#c9403f', '#3a3a3a'));
    for (const w of ['plain', 'twill', 'rib'] as const) out[`weave ${w}`] = await hash(fresh.weaveTexture(w));
    const fur = await fresh.loadFurSet('11');
    out['fur normal'] = await hash(fur.normal);
    // Darkness never exceeds 0.42: nine ramps, 0 to 0.4 in twentieths.
    for (let step = 0; step <= 8; step += 1) out[`fur ramp ${step}`] = await hash(fur.ramp(step / 20));
    return out;
  });

const SIZE = 256;

/** The previews of stored designs, each drawn once, SIZE × SIZE RGBA. */
const previewsOf = (page: Page, stored: Record<string, unknown>[]) =>
  page.evaluate(
    async ({ stored, size }) => {
      const b = window.__wobblet!.builder!;
      return (await b.previewPixels(stored.map((s) => b.mergeDesign(s)), size)).map((p) => Array.from(p));
    },
    { stored, size: SIZE },
  );

/** Where the biped's top is drawn, which the ball fills as well. */
const REGION = { x0: 85, x1: 170, y0: 125, y1: 195 };

/** Mean absolute difference per channel (0..255) of two pictures inside the region. */
function regionDifference(a: number[], b: number[]): number {
  let sum = 0;
  let n = 0;
  for (let y = REGION.y0; y < REGION.y1; y += 1) {
    for (let x = REGION.x0; x < REGION.x1; x += 1) {
      const o = (y * SIZE + x) * 4;
      for (let c = 0; c < 3; c += 1) sum += Math.abs(a[o + c] - b[o + c]);
      n += 3;
    }
  }
  return sum / n;
}

describe('builder pictures in Chromium', () => {
  let server: StaticServer;
  let browser: Browser;
  let page: Page;
  const errors: string[] = [];

  beforeAll(async () => {
    server = await startStaticServer();
    browser = await launchChromium();
    // A small window: the stage keeps drawing in software all the while, and its size is what costs.
    page = await (await browser.newContext({ viewport: { width: 400, height: 300 } })).newPage();
    page.on('pageerror', (e) => errors.push(String(e)));
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  const openPage = async () => {
    await page.goto(server.url + '/');
    await page.waitForFunction(() => (window.__wobblet?.stats?.ticks ?? 0) > 2 && !!window.__wobblet?.builder, null, { timeout: 90_000 });
  };

  it('makes the pattern pictures, weave maps, fur normal map and fur ramps byte-identical on two page loads', async () => {
    await openPage();
    const first = await pictureHashes(page);
    expect(Object.keys(first)).toHaveLength(8 + 3 + 1 + 9);
    // Every picture is a picture of its own (a broken recipe drawing nothing would repeat).
    expect(new Set(Object.values(first)).size).toBe(Object.keys(first).length);
    await openPage();
    expect(await pictureHashes(page)).toEqual(first);
    expect(errors).toEqual([]);
  });

  it('draws each material look and each top pattern visibly differently, and a design the same way twice', async () => {
    await openPage();
    const ball = { body: 'ball', ears: 'none', earTwitch: false };
    const looks: [string, Record<string, unknown>][] = [
      ['plain ball', ball],
      ['plush', { ...ball, fluffy: { plush: true } }],
      ['procedural fur', { ...ball, fluffy: { furTexture: 1.5, furStyle: '11' } }],
      ['picture fur', { ...ball, fluffy: { furTexture: 1.5, furStyle: '4' } }],
      ['skin texture', { ...ball, bodyTexture: 'watermelon' }],
      ...PATTERNS.map((p): [string, Record<string, unknown>] => [`top ${p}`, { ears: 'none', earTwitch: false, top: 'tshirt', bottom: 'none', patterns: { top: p } }]),
    ];
    // Each look twice: the first and the last are drawn again at the end, from warm caches.
    const drawn = await previewsOf(page, [...looks.map(([, stored]) => stored), looks[0][1], looks[looks.length - 1][1]]);
    const pictures = drawn.slice(0, looks.length);
    for (const picture of pictures) expect(picture).toHaveLength(SIZE * SIZE * 4);

    let closest = { difference: Infinity, pair: '' };
    for (let i = 0; i < looks.length; i += 1) {
      for (let j = i + 1; j < looks.length; j += 1) {
        const difference = regionDifference(pictures[i], pictures[j]);
        if (difference < closest.difference) closest = { difference, pair: `${looks[i][0]} / ${looks[j][0]}` };
      }
    }
    console.log(`closest preview pair: ${closest.pair}, mean difference ${closest.difference.toFixed(2)} of 255`);
    expect(closest.difference, closest.pair).toBeGreaterThanOrEqual(2);

    // The same design again (parts and pictures from the caches now) draws the same pixels.
    expect(drawn[looks.length]).toEqual(pictures[0]);
    expect(drawn[looks.length + 1]).toEqual(pictures[looks.length - 1]);
    expect(errors).toEqual([]);
  });
});
