// The studio's window and stage in Chromium: first start, the stage's pixels, lighting, undo by
// keyboard, thumbnails and the busy overlay.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { launchChromium } from './support/browser';
import { startStaticServer, type StaticServer } from './support/server';
import { near, openStudio, stagePixels, type Rgb } from './support/studio';

const STAGE_RGB: Rgb = [0x2f, 0x09, 0x34];

describe('studio shell in Chromium', () => {
  let server: StaticServer;
  let browser: Browser;
  beforeAll(async () => {
    server = await startStaticServer();
    browser = await launchChromium();
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  it('starts with empty storage: the window, exactly the start-up keys, and the stage colour', async () => {
    const { page, errors, close } = await openStudio(browser, server.url + '/');
    expect(await page.getAttribute('html', 'lang')).toBe('en');
    expect(await page.getAttribute('meta[name="theme-color"]', 'content')).toBe('#951b81');
    expect(await page.getAttribute('link[rel="icon"]', 'href')).toBe('/brand/wobblet-icon.png');
    const keys = await page.evaluate(() => Object.keys(localStorage).sort());
    expect(keys).toEqual(
      [
        'wobblet-panel-layout-v2',
        'wobblet.camera-brightness',
        'wobblet.camera-contrast',
        'wobblet.camera-hue',
        'wobblet.camera-vibrance',
        'wobblet.inset-face-fit',
        'wobblet.interface-language',
        'wobblet.motion-steadiness',
      ].sort(),
    );
    const layout = JSON.parse((await page.evaluate(() => localStorage.getItem('wobblet-panel-layout-v2')))!);
    expect(Object.keys(layout)).toHaveLength(13);

    // The window: top bar controls, both sidebars with the catalogue's panels in order, help line.
    await expect(page.locator('.topbar .brand-area [alt="Wobblet"], .topbar .brand-area [aria-label="Wobblet"]').count()).resolves.toBe(1);
    for (const label of ['Static', 'Free', 'Stretchy', 'Record', 'Panels']) {
      expect(await page.getByRole('button', { name: label, exact: true }).count(), label).toBe(1);
    }
    expect(await page.getByRole('group', { name: 'Character movement mode' }).count()).toBe(1);
    expect(await page.getByRole('switch', { name: 'Hide both side panels' }).count()).toBe(1);
    expect(await page.locator('.sidebar.left-panel .panel-title').allTextContents()).toEqual([
      'Character Library', 'Rig & skeleton', 'Accessories', 'Head-Hair', 'Face pieces', 'Transform', 'Lighting', 'Inset edge',
    ]);
    expect(await page.locator('.sidebar.right-panel .panel-title').allTextContents()).toEqual([
      'Background & Camera', 'Camera Control', 'Scene Library', 'Virtual Background', 'Cover Image',
    ]);
    expect(await page.locator('.stage-help').textContent()).toBe(
      '3D viewCharacter mode: left-drag rotates · right-drag moves side to side · mouse wheel moves in depth',
    );

    // The stage's background, away from any character in the middle.
    const pixels = await stagePixels(page, [[0.02, 0.02], [0.98, 0.03], [0.03, 0.6], [0.97, 0.97]]);
    for (const p of pixels) expect(near(p, STAGE_RGB), `pixel ${p}`).toBe(true);

    // Full screen: both sidebars go and the stage is the largest centred 16:9 box.
    await page.getByRole('switch', { name: 'Hide both side panels' }).click();
    await page.getByRole('switch', { name: 'Show both side panels' }).waitFor();
    expect(await page.evaluate(() => document.body.classList.contains('wobblet-fullscreen'))).toBe(true);
    expect(await page.locator('.sidebar').first().isVisible()).toBe(false);
    const fit = await page.evaluate(() => {
      const ws = document.querySelector('.workspace')!.getBoundingClientRect();
      const st = document.querySelector('canvas.viewport')!.getBoundingClientRect();
      return { ws: [ws.left, ws.top, ws.width, ws.height], st: [st.left, st.top, st.width, st.height] };
    });
    const [wx, wy, ww, wh] = fit.ws;
    const [sx, sy, sw, sh] = fit.st;
    expect(Math.abs(sw / sh - 16 / 9)).toBeLessThan(0.01);
    expect(Math.min(ww - sw, wh - sh)).toBeLessThan(1); // fills one dimension
    expect(Math.abs(sx - wx - (ww - sw) / 2)).toBeLessThan(1);
    expect(Math.abs(sy - wy - (wh - sh) / 2)).toBeLessThan(1);
    expect(errors).toEqual([]);
    await close();
  });

  it('a lighting change changes the picture, and Ctrl+Z puts it back', async () => {
    const { page, errors, close } = await openStudio(browser, server.url + '/');
    // Something lit in the middle of the stage, whatever character is loaded.
    await page.evaluate(() => {
      window.__wobblet!.context!.character.root.visible = true;
    });
    await page.waitForTimeout(200);
    const centre: [number, number][] = [[0.5, 0.5], [0.5, 0.4], [0.48, 0.55]];
    const before = await stagePixels(page, centre);
    await page.getByRole('button', { name: 'Lighting', exact: true }).click();
    await page.getByRole('switch', { name: 'Turn global light off' }).click();
    await expect.poll(() => page.locator('.status-message').textContent()).toBe('Global light off');
    await page.waitForTimeout(200);
    const dark = await stagePixels(page, centre);
    expect(dark.some((p, i) => !near(p, before[i], 6)), `${before} → ${dark}`).toBe(true);

    await page.mouse.click(700, 300); // focus back on the window, not a text field
    await page.keyboard.press('Control+z');
    await expect.poll(() => page.locator('.status-message').textContent()).toBe('Undid last change');
    expect(await page.getByRole('switch', { name: 'Turn global light off' }).count()).toBe(1);
    await page.waitForTimeout(200);
    const restored = await stagePixels(page, centre);
    expect(restored.every((p, i) => near(p, before[i], 3)), `${before} → ${restored}`).toBe(true);

    await page.keyboard.press('Control+Shift+z');
    await page.waitForTimeout(100);
    expect(await page.locator('.status-message').textContent()).toBe('Undid last change');
    expect(errors).toEqual([]);
    await close();
  });

  it('panels: reopened from the menu they float mid-stage, a drag docks them, a 4 px drag only folds', async () => {
    const { page, errors, close } = await openStudio(browser, server.url + '/');
    const transform = page.locator('.panel-transform');
    await page.getByRole('button', { name: 'Close Transform' }).click();
    await expect.poll(() => transform.count()).toBe(0);
    await page.getByRole('button', { name: 'Panels', exact: true }).click();
    await page.getByRole('menuitemcheckbox', { name: 'Transform' }).click();
    await expect.poll(() => page.getByRole('menu', { name: 'Panels' }).count()).toBe(0);
    const floating = page.locator('.floating-panel .panel-transform');
    await floating.waitFor();
    const stage = (await page.locator('section.stage').boundingBox())!;
    const box = (await floating.boundingBox())!;
    expect(Math.abs(box.x + box.width / 2 - (stage.x + stage.width / 2))).toBeLessThan(2);
    await page.getByRole('button', { name: 'Panels', exact: true }).click();
    expect(await page.getByRole('menuitemcheckbox', { name: /Transform.*Floating/ }).count()).toBe(1);
    await page.keyboard.press('Escape');
    await expect.poll(() => page.getByRole('menu', { name: 'Panels' }).count()).toBe(0);

    // Drag it by its header into the right sidebar, between its first two panels.
    const header = (await floating.locator('.panel-header').boundingBox())!;
    const second = (await page.locator('.right-panel .panel-camera-control').boundingBox())!;
    await page.mouse.move(header.x + 40, header.y + header.height / 2);
    await page.mouse.down();
    await page.mouse.move(header.x + 60, header.y + 30, { steps: 3 });
    await page.mouse.move(second.x + 40, second.y + 10, { steps: 8 });
    await expect.poll(() => page.locator('.right-panel .panel-drop-placeholder').count()).toBe(1);
    await page.mouse.up();
    await expect.poll(() => page.locator('.right-panel .panel-title').allTextContents()).toEqual([
      'Background & Camera', 'Transform', 'Camera Control', 'Scene Library', 'Virtual Background', 'Cover Image',
    ]);
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('wobblet-panel-layout-v2')!).transform);
    expect(stored).toMatchObject({ visible: true, floating: false, side: 'right', order: 100 });

    // A press that moves only 4 px folds or opens the panel instead of moving it.
    const docked = page.locator('.right-panel .panel-transform');
    const wasOpen = await docked.getAttribute('class');
    const h = (await docked.locator('.panel-header').boundingBox())!;
    await page.mouse.move(h.x + 40, h.y + h.height / 2);
    await page.mouse.down();
    await page.mouse.move(h.x + 44, h.y + h.height / 2, { steps: 2 });
    await page.mouse.up();
    // the fold shows once the page has handled the release
    await expect.poll(() => docked.getAttribute('class')).not.toBe(wasOpen);
    expect(await page.locator('.floating-panel').count()).toBe(0);
    expect(errors).toEqual([]);
    await close();
  });

  it('captures a 256 × 256 JPEG thumbnail and shows the busy overlay while an action runs', async () => {
    const { page, close } = await openStudio(browser, server.url + '/');
    const thumb = await page.evaluate(async () => {
      const blob = await window.__wobblet!.stage!.captureThumbnail();
      if (!blob) return null;
      const head = new Uint8Array(await blob.slice(0, 3).arrayBuffer());
      const bitmap = await createImageBitmap(blob);
      return { type: blob.type, head: [...head], width: bitmap.width, height: bitmap.height };
    });
    expect(thumb).toEqual({ type: 'image/jpeg', head: [0xff, 0xd8, 0xff], width: 256, height: 256 });
    const pixels = await stagePixels(page, [[0.02, 0.02]]);
    expect(near(pixels[0], STAGE_RGB)).toBe(true); // the scene is back after the capture

    const overlay = page.locator('.studio-busy-overlay[role="status"][aria-label="Working"]');
    expect(await overlay.count()).toBe(0);
    await page.evaluate(() => {
      void window.__wobblet!.controller.runAction(() => new Promise((r) => setTimeout(r, 1500)));
    });
    await overlay.waitFor({ state: 'visible' });
    expect(await page.locator('.app-shell').getAttribute('aria-busy')).toBe('true');
    await overlay.waitFor({ state: 'detached', timeout: 5000 });
    await close();
  });
});
