// Panel layouts in the real page: "Lighting" dragged by its header onto the stage floats there and
// is back there after a reload, dragged back between two panels it docks there for good, and the
// stored key says what is shown; unreadable or ill-typed records give the defaults member by
// member, a floating panel saved far outside the window comes back inside it, the key is rewritten
// as a full valid record, and full screen hides a floating panel until the sidebars return.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchChromium } from './support/browser';
import { startStaticServer, type StaticServer } from './support/server';
import { openStudio } from './support/studio';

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

  it('"Lighting" dragged onto the stage floats there and stays after a reload; dragged back between "Head-Hair" and "Face pieces" it docks there for good', async () => {
    const { page, errors, close } = await openStudio(browser, server.url);
    const poll = <T>(fn: () => T | Promise<T>) => expect.poll(fn, { timeout: 20_000, interval: 100 });
    const stored = () => page.evaluate((key) => JSON.parse(localStorage.getItem(key)!), KEY);
    const reload = async () => {
      await page.reload();
      await page.waitForFunction(() => (window.__wobblet?.stats?.ticks ?? 0) > 2);
    };
    const leftTitles = () => page.locator('.sidebar.left-panel .panel-title').allTextContents();
    /** Presses a panel's header and moves the pointer to (x, y) in steps, as a hand would. */
    const dragHeader = async (header: { x: number; y: number; width: number; height: number }, x: number, y: number, during?: () => Promise<void>) => {
      await page.mouse.move(header.x + 60, header.y + header.height / 2);
      await page.mouse.down();
      await page.mouse.move(header.x + 70, header.y + header.height / 2 + 10, { steps: 3 });
      await page.mouse.move(x, y, { steps: 10 });
      await during?.();
      await page.mouse.up();
    };
    const floating = page.locator('.floating-panel [data-panel-id=lighting]');

    // Onto the stage: it floats where it was dropped, by the header's move.
    const docked = page.locator('.left-panel [data-panel-id=lighting] .panel-header');
    await docked.scrollIntoViewIfNeeded();
    const header = (await docked.boundingBox())!;
    const stage = (await page.locator('section.stage').boundingBox())!;
    const drop = { x: stage.x + stage.width / 2, y: stage.y + stage.height / 3 };
    await dragHeader(header, drop.x, drop.y);
    await poll(() => floating.count()).toBe(1);
    const floated = (await floating.boundingBox())!;
    expect(Math.abs(floated.x - (header.x + drop.x - (header.x + 60)))).toBeLessThanOrEqual(1);
    expect(Math.abs(floated.y - (header.y + drop.y - (header.y + header.height / 2)))).toBeLessThanOrEqual(1);
    expect(await leftTitles()).not.toContain('Lighting');
    const saved = (await stored()).lighting;
    expect(saved).toMatchObject({ visible: true, floating: true, centered: false });
    expect(Math.abs(saved.x - floated.x) + Math.abs(saved.y - floated.y)).toBeLessThanOrEqual(2);

    await reload();
    await poll(() => floating.count()).toBe(1);
    expect(await floating.boundingBox()).toEqual(floated);

    // Back into the left sidebar, just above the middle of "Face pieces".
    // (The open panel is taller than the window: its top edge is brought into view.)
    await page.locator('.left-panel [data-panel-id=face-pieces]').evaluate((el) => el.scrollIntoView({ block: 'start' }));
    const faces = (await page.locator('.left-panel [data-panel-id=face-pieces]').boundingBox())!;
    const floatingHeader = (await floating.locator('.panel-header').boundingBox())!;
    await dragHeader(floatingHeader, faces.x + 60, faces.y + 4, () => poll(() => page.locator('.left-panel .panel-drop-placeholder').count()).toBe(1));
    const order = ['Character Library', 'Rig & skeleton', 'Accessories', 'Head-Hair', 'Lighting', 'Face pieces', 'Transform', 'Inset edge'];
    await poll(leftTitles).toEqual(order);
    expect(await floating.count()).toBe(0);

    await reload();
    await poll(leftTitles).toEqual(order);
    expect(await page.locator('.floating-panel').count()).toBe(0);
    // The stored layout says what is shown: the left sidebar's docked panels by their order.
    const layout = await stored();
    expect(Object.keys(layout)).toHaveLength(13);
    expect(layout.lighting).toMatchObject({ visible: true, floating: false, side: 'left' });
    const shown = await page.locator('.sidebar.left-panel .panel[data-panel-id]').evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.panelId!));
    const fromStore = Object.entries(layout as Record<string, { visible: boolean; floating: boolean; side: string; order: number }>)
      .filter(([, p]) => p.visible && !p.floating && p.side === 'left')
      .sort(([, a], [, b]) => a.order - b.order)
      .map(([id]) => id);
    expect(fromStore).toEqual(shown);
    expect(errors).toEqual([]);
    await close();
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
