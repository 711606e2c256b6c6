// Working on the opening bear with a real mouse: hover label and cursor, no context menu, the
// Transform panel after a click, turning by a left-drag, the wheel burst as one undo step, a
// right-drag side move, the gizmo's X arrow found by hovering along the projected axis and dragged,
// typed values clamped, "Center / reset object", and clicks that reach a worn accessory (and pass
// through it once it is hidden), the left eye inset, and a cover with a transparent hole.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchChromium } from './support/browser';
import { startStaticServer, type StaticServer } from './support/server';
import { openStudio } from './support/studio';

const poll = <T>(fn: () => T | Promise<T>) => expect.poll(fn, { timeout: 20_000, interval: 100 });

/** A point on the bear's belly (below the face pieces) on the page, and a point of empty stage. */
const points = (page: Page) =>
  page.evaluate(() => {
    const ctx = window.__wobblet!.context!;
    ctx.scene.updateMatrixWorld(true);
    const box = ctx.character.bounds.clone().applyMatrix4(ctx.nodes.manualTransform.matrixWorld);
    const c = box.getCenter(ctx.camera.position.clone());
    c.y = box.min.y + 0.35 * (box.max.y - box.min.y);
    c.z = box.max.z;
    c.project(ctx.camera);
    const r = ctx.canvas.getBoundingClientRect();
    return { x: r.left + ((c.x + 1) / 2) * r.width, y: r.top + ((1 - c.y) / 2) * r.height, empty: { x: r.left + 20, y: r.top + 20 }, rect: { left: r.left, top: r.top } };
  });

const fields = (page: Page) =>
  page.locator('[data-panel-id=transform] .transform-fields input').evaluateAll((els) => els.map((e) => (e as HTMLInputElement).value));
const title = (page: Page) => page.locator('[data-panel-id=transform] .panel-title').textContent();
const manual = (page: Page) =>
  page.evaluate(() => {
    const m = window.__wobblet!.context!.nodes.manualTransform;
    const deg = 180 / Math.PI;
    return [m.position.x, m.position.y, m.position.z, m.rotation.x * deg, m.rotation.y * deg, m.rotation.z * deg].map((v) => v.toFixed(3));
  });

/** Walks outwards from the gizmo's centre along the projected world X axis until the gizmo reports its X handle there. */
async function findXHandle(page: Page): Promise<{ x: number; y: number } | null> {
  const [o, unit] = await page.evaluate(() => {
    const ctx = window.__wobblet!.context!;
    const h = ctx.nodes.characterTransformHandle;
    h.updateMatrixWorld(true);
    const r = ctx.canvas.getBoundingClientRect();
    const screen = (dx: number) => {
      const v = h.position.clone();
      v.x += dx;
      v.project(ctx.camera);
      return { x: r.left + ((v.x + 1) / 2) * r.width, y: r.top + ((1 - v.y) / 2) * r.height };
    };
    return [screen(0), screen(1)];
  });
  const len = Math.hypot(unit.x - o.x, unit.y - o.y);
  for (let k = 10; k < 200; k += 4) {
    const at = { x: o.x + ((unit.x - o.x) / len) * k, y: o.y + ((unit.y - o.y) / len) * k };
    await page.mouse.move(at.x, at.y);
    if ((await page.evaluate(() => window.__wobblet!.picking!.gizmoAxis())) === 'X') return at;
  }
  return null;
}

/** The Transform panel's title after a real click at a page point. */
async function clickTitle(page: Page, at: { x: number; y: number }): Promise<string | null> {
  await page.mouse.click(at.x, at.y);
  await page.waitForTimeout(150);
  return title(page);
}

describe('picking and transform editing on the stage', () => {
  let server: StaticServer;
  let browser: Browser;
  let page: Page;
  let errors: string[];
  let close: () => Promise<void>;

  beforeAll(async () => {
    server = await startStaticServer();
    browser = await launchChromium();
    ({ page, close, errors } = await openStudio(browser, server.url));
    await page.waitForFunction(() => window.__wobblet!.context!.character.placeholder === false, undefined, { timeout: 60_000 });
    await page.evaluate(() => {
      window.addEventListener('contextmenu', (e) => ((window as unknown as { menus: boolean[] }).menus ??= []).push(!e.defaultPrevented));
    });
  }, 120_000);

  afterAll(async () => {
    await close?.();
    await browser?.close();
    await server?.close();
  });

  it('hovering shows the label beside the pointer and the cursor; a right click opens no menu', async () => {
    const p = await points(page);
    await page.mouse.move(p.x, p.y);
    await poll(() => page.locator('.scene-hover-label').textContent().catch(() => null)).toBe('3D character');
    const label = await page.locator('.scene-hover-label').boundingBox();
    expect(Math.abs(label!.x - (p.x + 14))).toBeLessThanOrEqual(1);
    expect(Math.abs(label!.y - (p.y + 14))).toBeLessThanOrEqual(1);
    expect(await page.locator('canvas.viewport').evaluate((c) => (c as HTMLElement).style.cursor)).toBe('grab');
    await page.mouse.move(p.empty.x, p.empty.y);
    await poll(() => page.locator('.scene-hover-label').count()).toBe(0);
    expect(await page.locator('canvas.viewport').evaluate((c) => (c as HTMLElement).style.cursor)).toBe('default');
    await page.mouse.click(p.empty.x, p.empty.y, { button: 'right' });
    expect(await page.evaluate(() => (window as unknown as { menus: boolean[] }).menus)).toEqual([false]);
  });

  it('a click selects the bear; a drag turns it, the wheel moves it in one undo step, a right-drag shifts it', async () => {
    const p = await points(page);
    await page.mouse.click(p.x, p.y);
    await poll(() => title(page)).toBe('Transform · 3D object');
    expect(await fields(page)).toEqual(['0.002', '-0.481', '-1.200', '0.0', '0.0', '0.0']);

    await page.mouse.move(p.x, p.y);
    await page.mouse.down();
    await page.mouse.move(p.x, p.y + 50, { steps: 5 });
    await page.mouse.move(p.x, p.y + 100, { steps: 5 });
    await page.mouse.up();
    await poll(async () => (await fields(page))[3]).toBe('34.4');

    for (let i = 0; i < 5; i++) await page.mouse.wheel(0, 100);
    await poll(async () => (await fields(page))[2]).toBe('-2.700');
    await page.waitForTimeout(300);
    await page.keyboard.press('Control+z');
    await page.waitForTimeout(500);
    await poll(async () => (await fields(page))[2]).toBe('-1.200');
    expect((await fields(page))[3]).toBe('34.4');

    const before = await page.evaluate(() => {
      const ctx = window.__wobblet!.context!;
      const centre = ctx.character.bounds.clone().applyMatrix4(ctx.nodes.manualTransform.matrixWorld).getCenter(ctx.camera.position.clone());
      const d = Math.max(0.1, ctx.camera.position.distanceTo(centre));
      const width = ctx.canvas.getBoundingClientRect().width;
      return { x: ctx.nodes.manualTransform.position.x, perPixel: (2 * Math.tan((ctx.camera.fov * Math.PI) / 360) * d * ctx.camera.aspect) / width };
    });
    const q = await points(page);
    await page.mouse.move(q.x, q.y);
    await page.mouse.down({ button: 'right' });
    await page.mouse.move(q.x + 100, q.y, { steps: 5 });
    await page.mouse.up({ button: 'right' });
    const after = await page.evaluate(() => window.__wobblet!.context!.nodes.manualTransform.position.x);
    expect(after - before.x).toBeCloseTo(100 * before.perPixel, 4);
    // The right button's menu never opens on the stage.
    expect(await page.evaluate(() => (window as unknown as { menus: boolean[] }).menus.some((opened) => opened))).toBe(false);
  });

  it('the gizmo X arrow, found by hovering along the axis, moves X; over it the wheel and right-drag do nothing; Ctrl+Z restores', async () => {
    await page.getByRole('button', { name: 'Center / reset object' }).click();
    await poll(() => fields(page)).toEqual(['0.002', '-0.481', '-1.200', '0.0', '0.0', '0.0']);
    const hit = await findXHandle(page);
    expect(hit).not.toBeNull();
    await page.waitForTimeout(100);
    expect(await page.locator('.scene-hover-label').count()).toBe(0);

    const still = await manual(page);
    await page.mouse.wheel(0, 100);
    await page.mouse.down({ button: 'right' });
    await page.mouse.move(hit!.x + 60, hit!.y, { steps: 3 });
    await page.mouse.up({ button: 'right' });
    await page.waitForTimeout(300);
    expect(await manual(page)).toEqual(still);

    await page.mouse.move(hit!.x, hit!.y);
    await page.mouse.down();
    await page.mouse.move(hit!.x + 40, hit!.y, { steps: 4 });
    await page.mouse.move(hit!.x + 80, hit!.y, { steps: 4 });
    await page.mouse.up();
    const moved = await manual(page);
    expect(Number(moved[0])).toBeGreaterThan(0.1);
    expect(moved.slice(1)).toEqual(still.slice(1));
    await poll(async () => (await fields(page)).slice(0, 3)).toEqual(moved.slice(0, 3));
    await page.keyboard.press('Control+z');
    await poll(() => fields(page)).toEqual(['0.002', '-0.481', '-1.200', '0.0', '0.0', '0.0']);
    expect(await manual(page)).toEqual(still);

  });

  it('in "Size" mode the X handle dragged far out and far in keeps the scale uniform within 0.25..3 and the bear in place', async () => {
    await page.getByRole('button', { name: 'Size', exact: true }).click();
    await poll(() => page.evaluate(() => window.__wobblet!.picking!.gizmo.getMode())).toBe('scale');
    const scale = () => page.evaluate(() => window.__wobblet!.context!.nodes.manualTransform.scale.toArray().map((v) => v.toFixed(3)));
    const still = await manual(page);
    for (const [dx, expected] of [
      [500, '3.000'],
      [-500, '0.250'],
    ] as const) {
      // The handle sits at the bear's middle, which moves as the bear grows about its own origin.
      const hit = await findXHandle(page);
      expect(hit, `X handle before a ${dx} px drag`).not.toBeNull();
      await page.mouse.down();
      await page.mouse.move(hit!.x + dx / 2, hit!.y, { steps: 6 });
      await page.mouse.move(hit!.x + dx, hit!.y, { steps: 6 });
      await page.mouse.up();
      expect(await scale(), `after ${dx} px`).toEqual([expected, expected, expected]);
      expect(await manual(page), `after ${dx} px`).toEqual(still);
      await poll(async () => (await fields(page)).slice(0, 3)).toEqual(still.slice(0, 3));
    }
    await page.getByRole('button', { name: 'Center / reset object' }).click();
    await poll(scale).toEqual(['1.000', '1.000', '1.000']);
  });

  it('typed values commit on change and are clamped; "Center / reset object" restores the defaults', async () => {
    await page.getByRole('button', { name: 'Move', exact: true }).click();
    const x = page.locator('[data-panel-id=transform] .transform-fields input').first();
    await x.fill('500');
    expect(await manual(page).then((m) => m[0])).toBe('0.002');
    await x.press('Enter');
    await poll(() => x.inputValue()).toBe('100.000');
    expect((await manual(page))[0]).toBe('100.000');
    await page.getByRole('button', { name: 'Center / reset object' }).click();
    await poll(() => fields(page)).toEqual(['0.002', '-0.481', '-1.200', '0.0', '0.0', '0.0']);
    expect(errors).toEqual([]);
  });

  it('a worn "Bandit Hat" is picked before the bear; hidden, a click on it reaches the bear', async () => {
    const HAT = 'bundled:accessory:bandit-hat-glb:top';
    await page.locator('[data-panel-id=accessories] .panel-toggle').click();
    await page.getByRole('button', { name: 'Wear Bandit Hat', exact: true }).click();
    await poll(() => page.evaluate(() => window.__wobblet!.controller.getState().statusMessage)).toBe('Wearing “Bandit Hat”');
    // A point of the hat with the bear right behind it, nearest the middle of the hat's box.
    const spot = await page.evaluate((id) => {
      const w = window.__wobblet!;
      const ctx = w.context!;
      let hat: import('three').Object3D | null = null;
      ctx.scene.traverse((n) => {
        if (n.userData?.accessoryId === id) hat = n;
      });
      if (!hat) return null;
      const wrapper = hat as import('three').Object3D;
      ctx.scene.updateMatrixWorld(true);
      const box = ctx.character.bounds.clone().setFromObject(wrapper);
      const r = ctx.canvas.getBoundingClientRect();
      const xs: number[] = [];
      const ys: number[] = [];
      for (const cx of [box.min.x, box.max.x]) {
        for (const cy of [box.min.y, box.max.y]) {
          for (const cz of [box.min.z, box.max.z]) {
            const v = box.min.clone().set(cx, cy, cz).project(ctx.camera);
            xs.push(((v.x + 1) / 2) * r.width);
            ys.push(((1 - v.y) / 2) * r.height);
          }
        }
      }
      const [x0, x1, y0, y1] = [Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys)];
      let best: { x: number; y: number; d: number } | null = null;
      for (let i = 1; i < 16; i++) {
        for (let j = 1; j < 16; j++) {
          const x = x0 + ((x1 - x0) * i) / 16;
          const y = y0 + ((y1 - y0) * j) / 16;
          if (w.picking!.pickAt(x, y)?.kind !== 'accessory') continue;
          wrapper.visible = false;
          const behind = w.picking!.pickAt(x, y)?.kind;
          wrapper.visible = true;
          const d = Math.hypot(x - (x0 + x1) / 2, y - (y0 + y1) / 2);
          if (behind === 'character' && (!best || d < best.d)) best = { x, y, d };
        }
      }
      return best && { x: r.left + best.x, y: r.top + best.y };
    }, HAT);
    expect(spot).not.toBeNull();
    const empty = (await points(page)).empty;
    await page.mouse.click(empty.x, empty.y);
    expect(await clickTitle(page, spot!)).toBe('Transform · Bandit Hat');

    await page.locator('[data-slot=top]').getByRole('button', { name: 'Remove', exact: true }).click();
    await poll(() => page.evaluate(() => window.__wobblet!.controller.getState().statusMessage)).toBe('Head-1 accessory removed');
    expect(await clickTitle(page, spot!)).toBe('Transform · 3D object');
  });

  it('a click on the left eye inset selects it', async () => {
    const eye = await page.evaluate(() => {
      const w = window.__wobblet!;
      const ctx = w.context!;
      ctx.scene.updateMatrixWorld(true);
      const v = w.face!.insets.pieces.leftEye.mesh.getWorldPosition(ctx.camera.position.clone()).project(ctx.camera);
      const r = ctx.canvas.getBoundingClientRect();
      return { x: r.left + ((v.x + 1) / 2) * r.width, y: r.top + ((1 - v.y) / 2) * r.height };
    });
    const empty = (await points(page)).empty;
    await page.mouse.click(empty.x, empty.y);
    expect(await clickTitle(page, eye)).toBe('Transform · Left eye');
  });

  it('a cover with a transparent hole: a click in the hole picks the bear, one on the opaque part the cover', async () => {
    // 400 × 200, opaque except a transparent hole over its middle (30–70 % across, 20–80 % down).
    const png = await page.evaluate(async () => {
      const c = new OffscreenCanvas(400, 200);
      const g = c.getContext('2d')!;
      g.fillStyle = '#3050ff';
      g.fillRect(0, 0, 400, 200);
      g.clearRect(120, 40, 160, 120);
      const bytes = new Uint8Array(await (await c.convertToBlob({ type: 'image/png' })).arrayBuffer());
      return btoa(String.fromCharCode(...bytes));
    });
    const toggle = page.locator('[data-panel-id="cover-image"] .panel-toggle');
    if ((await toggle.getAttribute('aria-expanded')) !== 'true') await toggle.click();
    await page.getByLabel('Import cover image', { exact: true }).setInputFiles({ name: 'holed-cover.png', mimeType: 'image/png', buffer: Buffer.from(png, 'base64') });
    await poll(() => page.evaluate(() => window.__wobblet!.controller.getState().statusMessage)).toBe('holed-cover.png cover ready');

    // The cover's box on the page, from its plane's corners.
    const cover = await page.evaluate(() => {
      const ctx = window.__wobblet!.context!;
      ctx.scene.updateMatrixWorld(true);
      const mesh = ctx.nodes.coverLayer.getObjectByName('CoverImage') as import('three').Mesh;
      mesh.geometry.computeBoundingBox();
      const b = mesh.geometry.boundingBox!;
      const r = ctx.canvas.getBoundingClientRect();
      const xs: number[] = [];
      const ys: number[] = [];
      for (const [x, y] of [[b.min.x, b.min.y], [b.max.x, b.max.y]]) {
        const v = b.min.clone().set(x, y, 0).applyMatrix4(mesh.matrixWorld).project(ctx.camera);
        xs.push(r.left + ((v.x + 1) / 2) * r.width);
        ys.push(r.top + ((1 - v.y) / 2) * r.height);
      }
      return { left: Math.min(...xs), right: Math.max(...xs), top: Math.min(...ys), bottom: Math.max(...ys), canvas: { left: r.left, top: r.top, right: r.right, bottom: r.bottom } };
    });
    const at = (fx: number, fy: number) => ({ x: cover.left + fx * (cover.right - cover.left), y: cover.top + fy * (cover.bottom - cover.top) });
    const belly = await points(page);
    // The bear's belly lies well inside the hole, and the opaque point on the stage.
    expect((belly.x - cover.left) / (cover.right - cover.left)).toBeGreaterThan(0.35);
    expect((belly.x - cover.left) / (cover.right - cover.left)).toBeLessThan(0.65);
    expect((belly.y - cover.top) / (cover.bottom - cover.top)).toBeGreaterThan(0.25);
    expect((belly.y - cover.top) / (cover.bottom - cover.top)).toBeLessThan(0.75);
    const opaque = at(0.15, 0.5);
    expect(opaque.x > cover.canvas.left && opaque.x < cover.canvas.right && opaque.y > cover.canvas.top && opaque.y < cover.canvas.bottom).toBe(true);

    expect(await clickTitle(page, belly)).toBe('Transform · 3D object');
    expect(await clickTitle(page, opaque)).toBe('Transform · Cover image');
    expect(errors).toEqual([]);
  });
});
