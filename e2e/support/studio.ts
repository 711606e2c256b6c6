// The studio page in Chromium: opening it with a drawing stage, and reading the stage's pixels.
import type { Browser, Page } from 'playwright-core';

export type Rgb = [number, number, number];

/** Whether two colours differ by at most `tolerance` in every channel. */
export const near = (a: Rgb, b: Rgb, tolerance = 2) => a.every((v, i) => Math.abs(v - b[i]) <= tolerance);

/**
 * Opens the studio in a new browser context (1366 × 800 unless told; the system language when
 * given) and waits until the stage has drawn; page errors are collected.
 */
export async function openStudio(
  browser: Browser,
  url: string,
  options: { viewport?: { width: number; height: number }; locale?: string } = {},
) {
  const context = await browser.newContext({ viewport: options.viewport ?? { width: 1366, height: 800 }, locale: options.locale });
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(url);
  await page.waitForFunction(() => (window.__wobblet?.stats?.ticks ?? 0) > 2);
  return { context, page, errors, close: () => context.close() };
}

/** Decodes a screenshot of the stage's drawing surface in the page and returns pixels at fractions of its size. */
export async function stagePixels(page: Page, points: [number, number][]): Promise<Rgb[]> {
  const png = await page.locator('canvas.viewport').screenshot();
  return page.evaluate(
    async ({ data, points }) => {
      const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const g = canvas.getContext('2d')!;
      g.drawImage(bitmap, 0, 0);
      return points.map(([fx, fy]) => {
        const d = g.getImageData(Math.floor(fx * (bitmap.width - 1)), Math.floor(fy * (bitmap.height - 1)), 1, 1).data;
        return [d[0], d[1], d[2]] as Rgb;
      });
    },
    { data: png.toString('base64'), points },
  );
}
