// Stored panel layouts in the real page: unreadable or ill-typed records give the defaults member
// by member, a floating panel saved far outside the window comes back inside it, the key is
// rewritten as a full valid record, and full screen hides a floating panel until the sidebars return.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { launchChromium } from './support/browser';
import { startStaticServer, type StaticServer } from './support/server';

const KEY = 'wobblet-panel-layout-v2';

describe('stored panel layout', () => {
  let server: StaticServer;
  let browser: Browser;

  beforeAll(async () => {
    server = await startStaticServer();
    browser = await launchChromium();
  }, 120_000);

  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  /** Opens the studio at 1280 × 780 with the key already stored; returns the rewritten key and the Lighting panel's box. */
  async function openWith(stored: string) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 780 } });
    await context.addInitScript(([key, value]) => localStorage.setItem(key, value), [KEY, stored] as const);
    const page = await context.newPage();
    const errors: string[] = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.goto(server.url);
    await page.waitForFunction(() => (window.__wobblet?.stats?.ticks ?? 0) > 2);
    const rewritten = JSON.parse((await page.evaluate((key) => localStorage.getItem(key), KEY))!);
    return { context, page, errors, rewritten };
  }

  it.each([
    ['not JSON', '{oops'],
    ['a list', '[1,2]'],
    ['ill-typed members', JSON.stringify({ lighting: { visible: 'no', floating: 1, side: 'up', order: 'first', x: null }, transform: 5 })],
  ])('%s gives the default placement and a valid key of 13 records', async (_name, stored) => {
    const { context, errors, rewritten } = await openWith(stored);
    expect(Object.keys(rewritten)).toHaveLength(13);
    expect(rewritten.lighting).toEqual({ visible: true, floating: false, centered: false, side: 'left', order: 600, x: 28, y: 76 + 28 * (7 % 5) });
    expect(errors).toEqual([]);
    await context.close();
  });

  it('a floating panel saved at x 5000 comes back inside the window and hides in full screen', async () => {
    const { context, page, errors, rewritten } = await openWith(JSON.stringify({ lighting: { floating: true, x: 5000, y: 4000 } }));
    expect([rewritten.lighting.x, rewritten.lighting.y]).toEqual([980, 700]);
    const panel = page.locator('.floating-panel [data-panel-id=lighting]');
    const box = await panel.boundingBox();
    expect(box && box.x + 20 < 1280 && box.y + 20 < 780).toBe(true);

    await page.getByRole('switch', { name: 'Hide both side panels' }).click();
    await expect.poll(() => panel.count()).toBe(0);
    await page.getByRole('switch', { name: 'Show both side panels' }).click();
    await expect.poll(() => panel.count()).toBe(1);
    expect(errors).toEqual([]);
    await context.close();
  });
});
