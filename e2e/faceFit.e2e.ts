// "Fit to face" on a character imported through "Character setup": the three planes get their
// fits soon after the load; an eye pushed into the head is hidden without the fit and shows again
// after the refit; unticking clears every fit and is remembered across a reload.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { CylinderGeometry, Group, Mesh, MeshStandardMaterial, SphereGeometry } from 'three';
import { toGlb } from '../character/testing/models';
import { launchChromium } from './support/browser';
import { startStaticServer, type StaticServer } from './support/server';

const poll = expect.poll;

/** A figure 2 high with a big round head (a third of its height across). */
function roundHeaded(): Group {
  const scene = new Group();
  scene.name = 'Figure';
  const material = new MeshStandardMaterial({ color: 0xd9a066 });
  const body = new Mesh(new CylinderGeometry(0.3, 0.36, 1.3, 24, 12).translate(0, 0.65, 0), material);
  body.name = 'Body';
  const head = new Mesh(new SphereGeometry(0.35, 48, 32).translate(0, 1.65, 0), material);
  head.name = 'Head';
  scene.add(body, head);
  return scene;
}

/** Pixels the left-eye plane changes in the drawing buffer (drawn with and without it, one task). */
function eyePixels(page: Page): Promise<number> {
  return page.evaluate(() => {
    const w = window.__wobblet!;
    const ctx = w.context!;
    const mesh = w.face!.insets.pieces.leftEye.mesh;
    const gl = ctx.renderer.getContext();
    const read = () => {
      ctx.render();
      const px = new Uint8Array(gl.drawingBufferWidth * gl.drawingBufferHeight * 4);
      gl.readPixels(0, 0, gl.drawingBufferWidth, gl.drawingBufferHeight, gl.RGBA, gl.UNSIGNED_BYTE, px);
      return px;
    };
    const withEye = read();
    mesh.visible = false;
    const without = read();
    mesh.visible = true;
    let n = 0;
    for (let i = 0; i < withEye.length; i += 4) if (withEye[i] !== without[i] || withEye[i + 1] !== without[i + 1] || withEye[i + 2] !== without[i + 2]) n++;
    return n;
  });
}

/** Each plane's fit (the mouth's placeholder draws unbent whatever its fit, so not the program's switch). */
const fits = (page: Page) => page.evaluate(() => Object.values(window.__wobblet!.face!.insets.pieces).map((p) => p.fit.on));
/** The fit switch each plane draws with. */
const drawnFits = (page: Page) => page.evaluate(() => Object.values(window.__wobblet!.face!.insets.pieces).map((p) => p.uniforms.insetFitOn.value as number));

describe('fit to face on an imported character', () => {
  let server: StaticServer;
  let browser: Browser;
  let figure: string;

  beforeAll(async () => {
    server = await startStaticServer(process.env.WOBBLET_PAGE_DIR || undefined);
    browser = await launchChromium();
    const dir = mkdtempSync(join(tmpdir(), 'wobblet-fit-'));
    figure = join(dir, 'Round Head.glb');
    writeFileSync(figure, new Uint8Array(await toGlb(roundHeaded())));
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  it('fits the planes after the load, refits a pushed eye, and remembers when it is off', async () => {
    const context = await browser.newContext({ viewport: { width: 1400, height: 860 } });
    const page = await context.newPage();
    const errors: string[] = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.goto(server.url);
    await page.waitForFunction(() => window.__wobblet?.context?.character.placeholder === false, null, { timeout: 60_000 });
    await page.getByRole('button', { name: 'Set up external GLB' }).click();
    const dialog = page.getByRole('dialog', { name: 'Character setup' });
    await dialog.locator('input[type="file"]').setInputFiles(figure);
    await poll(() => dialog.getByRole('status').textContent(), { timeout: 60_000 }).toContain('Rig ready');
    const rootBefore = await page.evaluate(() => window.__wobblet!.context!.character.root.uuid);
    await dialog.getByRole('button', { name: 'Let’s go!' }).click();
    await page.waitForFunction((uuid) => window.__wobblet!.context!.character.root.uuid !== uuid, rootBefore, { timeout: 60_000 });
    const loadedAt = Date.now();
    await page.waitForFunction(() => Object.values(window.__wobblet!.face!.insets.pieces).every((p) => p.fit.on > 0), null, { timeout: 3500, polling: 50 });
    expect(Date.now() - loadedAt).toBeLessThan(3500);
    // Camera mode without a camera: the eyes bend, the mouth's resting placeholder stays flat until
    // cartoon mode (or a camera picture) bends it too.
    const fitted = await fits(page);
    expect(await drawnFits(page)).toEqual([fitted[0], fitted[1], 0]);
    await page.evaluate(() => window.__wobblet!.controller.setFacePieceMode('cartoon'));
    expect(await drawnFits(page)).toEqual(fitted);
    await page.evaluate(() => window.__wobblet!.controller.setFacePieceMode('camera'));

    const before = await eyePixels(page);
    expect(before).toBeGreaterThan(50);
    // Push the left eye half a rest half width into the head, with the fit off.
    await page.evaluate(() => window.__wobblet!.controller.setInsetFaceFit(false));
    expect(await fits(page)).toEqual([0, 0, 0]);
    await page.evaluate(() => {
      const p = window.__wobblet!.face!.insets.pieces.leftEye;
      const e = p.mesh.matrixWorld.elements;
      const restHalfWorld = 0.14 * Math.hypot(e[0], e[1], e[2]);
      const parentScale = Math.hypot(...p.anchor.parent!.matrixWorld.elements.slice(8, 11));
      p.anchor.translateZ(-(0.5 * restHalfWorld) / parentScale);
      p.anchor.updateMatrixWorld(true);
    });
    await page.waitForTimeout(300);
    const hidden = await eyePixels(page);
    expect(hidden).toBeLessThan(0.2 * before);
    await page.evaluate(() => window.__wobblet!.controller.setInsetFaceFit(true));
    await poll(() => fits(page), { timeout: 3000 }).not.toContain(0);
    const shown = await eyePixels(page);
    expect(shown).toBeGreaterThanOrEqual(0.9 * before);

    await page.getByRole('checkbox', { name: 'Fit to face' }).uncheck();
    expect(await fits(page)).toEqual([0, 0, 0]);
    await page.reload();
    await page.waitForFunction(() => (window.__wobblet?.stats?.ticks ?? 0) > 2);
    expect(await page.evaluate(() => localStorage.getItem('wobblet.inset-face-fit'))).toBe('off');
    expect(await page.getByRole('checkbox', { name: 'Fit to face' }).isChecked()).toBe(false);
    await page.waitForTimeout(4000);
    expect(await fits(page)).toEqual([0, 0, 0]);
    expect(errors).toEqual([]);
    await context.close();
  });
});
