// Accessories on the opening bear in the real page: wearing from the Accessories panel changes the
// picture above the head and "Remove" restores it, the Colour block's hue turns it, a second Head-1
// item replaces the first while the other slots stay, an animated accessory reports its loop, and
// the cards' "•••" menu duplicates, renames and deletes a user's accessory but offers no deletion of
// a built-in one.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchChromium } from './support/browser';
import { startStaticServer, type StaticServer } from './support/server';
import { openStudio } from './support/studio';

const poll = <T>(fn: () => T | Promise<T>) => expect.poll(fn, { timeout: 60_000, interval: 150 });

/** The region just above the bear's head, in fractions of the stage surface. */
async function aboveHead(page: Page): Promise<{ x0: number; x1: number; y0: number; y1: number }> {
  return page.evaluate(() => {
    const ctx = window.__wobblet!.context!;
    ctx.scene.updateMatrixWorld(true);
    const box = ctx.character.bounds.clone().applyMatrix4(ctx.nodes.manualTransform.matrixWorld);
    const size = box.max.clone().sub(box.min);
    const centre = box.min.clone().add(box.max).multiplyScalar(0.5);
    const corner = (dx: number, dy: number) => {
      const p = centre.clone();
      p.x += dx * size.x;
      p.y = box.max.y + dy * size.y;
      p.z = box.max.z;
      p.project(ctx.camera);
      return [(p.x + 1) / 2, (1 - p.y) / 2];
    };
    const [x0, y1] = corner(-0.22, -0.06);
    const [x1, y0] = corner(0.22, 0.16);
    return { x0, x1, y0: Math.max(0, y0), y1 };
  });
}

/** The pixels of a rectangle of the stage (RGB, 0..255), from a screenshot. */
async function region(page: Page, r: { x0: number; x1: number; y0: number; y1: number }): Promise<number[][]> {
  const png = await page.locator('canvas.viewport').screenshot();
  return page.evaluate(
    async ({ data, r }) => {
      const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const g = canvas.getContext('2d')!;
      g.drawImage(bitmap, 0, 0);
      const x = Math.floor(r.x0 * bitmap.width);
      const y = Math.floor(r.y0 * bitmap.height);
      const w = Math.max(1, Math.floor((r.x1 - r.x0) * bitmap.width));
      const h = Math.max(1, Math.floor((r.y1 - r.y0) * bitmap.height));
      const d = g.getImageData(x, y, w, h).data;
      const out: number[][] = [];
      for (let i = 0; i < d.length; i += 4) out.push([d[i], d[i + 1], d[i + 2]]);
      return out;
    },
    { data: png.toString('base64'), r },
  );
}

const meanDifference = (a: number[][], b: number[][]) => a.reduce((s, p, i) => s + Math.abs(p[0] - b[i][0]) + Math.abs(p[1] - b[i][1]) + Math.abs(p[2] - b[i][2]), 0) / (3 * a.length);

/** Circular mean hue (degrees) of the pixels the hat covers (those that differ from the bare stage). */
function meanHue(pixels: number[][], bare: number[][]): number {
  let sx = 0;
  let sy = 0;
  for (const [i, [r, g, b]] of pixels.entries()) {
    const [r0, g0, b0] = bare[i];
    if (Math.abs(r - r0) + Math.abs(g - g0) + Math.abs(b - b0) < 30) continue;
    const max = Math.max(r, g, b);
    const min = Math.min(r, g, b);
    if (max - min < 4) continue;
    let h: number;
    if (max === r) h = ((g - b) / (max - min)) % 6;
    else if (max === g) h = (b - r) / (max - min) + 2;
    else h = (r - g) / (max - min) + 4;
    const a = (h * Math.PI) / 3;
    sx += Math.cos(a) * (max - min);
    sy += Math.sin(a) * (max - min);
  }
  return (Math.atan2(sy, sx) * 180) / Math.PI;
}
const hueGap = (a: number, b: number) => Math.abs(((a - b + 540) % 360) - 180);

const status = (page: Page) => page.evaluate(() => window.__wobblet!.controller.getState().statusMessage);
const visible = (page: Page, id: string) =>
  page.evaluate((id) => {
    let found = false;
    window.__wobblet!.context!.scene.traverse((n) => {
      if (n.userData?.accessoryId === id) found = n.visible;
    });
    return found;
  }, id);

describe('accessories on the opening bear', () => {
  let server: StaticServer;
  let browser: Browser;
  let page: Page;
  let close: () => Promise<void>;

  beforeAll(async () => {
    server = await startStaticServer();
    browser = await launchChromium();
    ({ page, close } = await openStudio(browser, server.url));
    await page.waitForFunction(() => window.__wobblet!.context!.character.placeholder === false, undefined, { timeout: 60_000 });
    await page.waitForFunction(() => window.__wobblet!.controller.getState().accessories.length === 19, undefined, { timeout: 60_000 });
    await page.locator('[data-panel-id=accessories] .panel-toggle').click();
  }, 120_000);

  afterAll(async () => {
    await close?.();
    await browser?.close();
    await server?.close();
  });

  const wear = async (name: string) => {
    await page.getByRole('button', { name: `Wear ${name}`, exact: true }).click();
    await poll(() => status(page)).toMatch(new RegExp(`Wearing “${name}”|Could not`));
  };

  it('wearing Bandit Hat changes the picture above the head, "Remove" restores it, and hue +180 turns it', async () => {
    const r = await aboveHead(page);
    await page.waitForTimeout(500);
    const bare = await region(page, r);
    await wear('Bandit Hat');
    expect(await status(page)).toBe('Wearing “Bandit Hat”');
    await page.waitForTimeout(500);
    const worn = await region(page, r);

    const changed = meanDifference(bare, worn);

    await page.getByRole('slider', { name: 'Hue' }).fill('180');
    await poll(() => page.evaluate(() => window.__wobblet!.stage!.getAccessoryColorAdjustment('bundled:accessory:bandit-hat-glb:top')?.hue)).toBe(180);
    await page.waitForTimeout(500);
    const turned = await region(page, r);

    const gap = hueGap(meanHue(worn, bare), meanHue(turned, bare));

    await page.locator('[data-slot=top]').getByRole('button', { name: 'Remove', exact: true }).click();
    await poll(() => status(page)).toBe('Head-1 accessory removed');
    await page.waitForTimeout(500);
    const removed = await region(page, r);
    const restored = meanDifference(bare, removed);
    console.info(`above the head: worn differs by ${changed.toFixed(1)}, removed by ${restored.toFixed(1)}; hue turned by ${gap.toFixed(0)} degrees`);
    expect(changed).toBeGreaterThan(5);
    expect(restored).toBeLessThan(changed / 5);
    expect(gap).toBeGreaterThan(90);
  }, 120_000);

  it('a second Head-1 item replaces the first while Head-2 and Body stay; Dizzy Chickens reports its loop', async () => {
    await wear('Bandit Hat');
    await wear('Round Glasses');
    await wear('Bear Shirt');
    await wear('Cowboy Hat High');
    const ids = await page.evaluate(() => window.__wobblet!.controller.getState().activeAccessoryIds);
    expect(ids).toEqual({
      top: 'bundled:accessory:cowboy-hat-high-glb:top',
      eyes: 'bundled:accessory:round-glasses-glb:eyes',
      mouthNeck: 'bundled:accessory:bear-shirt-glb:mouthNeck',
    });
    expect(await visible(page, 'bundled:accessory:bandit-hat-glb:top')).toBe(false);
    for (const id of Object.values(ids)) expect(await visible(page, id as string)).toBe(true);
    expect(await page.locator('[data-slot=top] .slot-state').textContent()).toBe('ON');

    await wear('Dizzy Chickens');
    expect(await status(page)).toBe('Wearing “Dizzy Chickens” · 1 loop playing');
  }, 120_000);

  it('the card menu duplicates, renames and deletes a saved accessory; a built-in card offers neither Rename nor Delete item', async () => {
    const menuOf = async (name: string) => {
      await page.getByRole('button', { name: `Options for ${name}`, exact: true }).click();
      const menu = page.getByRole('menu');
      await menu.waitFor();
      return menu;
    };
    const nameForm = page.locator('form.library-name-form');
    const names = () => page.evaluate(() => window.__wobblet!.controller.getState().accessories.map((a) => a.name).filter((n) => n.startsWith('Headphones') || n.startsWith('Party')).sort());

    const builtIn = await menuOf('Headphones');
    expect(await builtIn.getByRole('menuitem').allTextContents()).toEqual(['Duplicate', 'Move to folder']);

    // Pressing the card's picture closes the menu; a colour saved on the built-in item makes the user's own copy.
    await wear('Headphones');
    expect(await page.getByRole('menu').count()).toBe(0);
    await page.getByRole('slider', { name: 'Hue' }).fill('60');
    const save = page.locator('[data-slot=top]').getByRole('button', { name: 'Save the accessory colour' });
    await poll(() => save.isEnabled()).toBe(true);
    await save.click();
    await poll(() => status(page)).toBe('Saved “Headphones 2”');

    const own = await menuOf('Headphones 2');
    expect(await own.getByRole('menuitem').allTextContents()).toEqual(['Duplicate', 'Rename', 'Move to folder', 'Delete item']);
    await own.getByRole('menuitem', { name: 'Duplicate' }).click();
    const duplicateAs = page.getByRole('textbox', { name: 'Duplicate as' });
    expect(await duplicateAs.inputValue()).toBe('Headphones 2 copy');
    await duplicateAs.fill('Party Phones');
    await nameForm.getByRole('button', { name: 'Save copy', exact: true }).click();
    await poll(() => status(page)).toBe('Duplicated “Headphones 2” as “Party Phones”');
    await poll(names).toEqual(['Headphones', 'Headphones 2', 'Party Phones']);

    await (await menuOf('Party Phones')).getByRole('menuitem', { name: 'Rename' }).click();
    const rename = page.getByRole('textbox', { name: 'Rename' });
    expect(await rename.inputValue()).toBe('Party Phones');
    await rename.fill('Party Phones Blue');
    await nameForm.getByRole('button', { name: 'Save', exact: true }).click();
    await poll(() => status(page)).toBe('Renamed “Party Phones” to “Party Phones Blue”');
    await poll(names).toEqual(['Headphones', 'Headphones 2', 'Party Phones Blue']);

    await (await menuOf('Party Phones Blue')).getByRole('menuitem', { name: 'Delete item' }).click();
    await poll(() => status(page)).toBe('Removed “Party Phones Blue” from the accessory library');
    await poll(names).toEqual(['Headphones', 'Headphones 2']);
    expect(await page.getByRole('button', { name: 'Wear Party Phones Blue', exact: true }).count()).toBe(0);
  }, 120_000);
});
