// The character in the real page: the opening character, imports through the file input and the
// "Character setup" dialog, movement modes and the glide on tracking loss.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { launchChromium } from './support/browser';
import { startStaticServer, type StaticServer } from './support/server';
import { facingAwayModel, toGlb, twoBoneFigure, unriggedModel } from '../character/testing/models';
import { sealContainer } from '../library/container';

/** Waits generously: the machine running the tests may be busy. */
const poll = <T>(fn: () => T | Promise<T>) => expect.poll(fn, { timeout: 45_000, interval: 100 });

const dir = mkdtempSync(join(tmpdir(), 'wobblet-character-'));
const write = (name: string, bytes: ArrayBuffer | Uint8Array) => {
  const path = join(dir, name);
  writeFileSync(path, new Uint8Array(bytes instanceof ArrayBuffer ? bytes : bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength)));
  return path;
};

interface Probe {
  placeholder: boolean;
  rootName: string;
  headQuaternion: number[];
  follow: number[];
  followVisible: boolean;
  status: string;
  rig: { valid: boolean; message: string; mode: string };
}

async function probe(page: Page): Promise<Probe> {
  return page.evaluate(() => {
    const w = window.__wobblet!;
    const ctx = w.context!;
    const head = ctx.character.binding ?? ctx.character.root;
    return {
      placeholder: ctx.character.placeholder,
      rootName: ctx.character.root.name,
      headQuaternion: head.quaternion.toArray() as number[],
      follow: ctx.nodes.followGroup.position.toArray() as number[],
      followVisible: ctx.nodes.followGroup.visible,
      status: w.controller.getState().statusMessage,
      rig: w.stage!.getTwoBoneRigState(),
    };
  });
}

/** Sends a steady pose for a short while, as the frame pump would. */
async function sendPose(page: Page, pose: Record<string, number>, frames = 12): Promise<void> {
  await page.evaluate(
    async ({ pose, frames }) => {
      const stage = window.__wobblet!.stage!;
      for (let i = 0; i < frames; i++) {
        stage.setPose({ yaw: 0, pitch: 0, roll: 0, trackingX: 0, trackingY: 0, faceSize: 0.3, detected: true, ...pose }, performance.now());
        await new Promise((r) => setTimeout(r, 34));
      }
    },
    { pose, frames },
  );
}

describe('character in the page', () => {
  let server: StaticServer;
  let browser: Browser;
  let sealedOpening: Uint8Array;
  let figurePath: string;
  let unriggedPath: string;
  let brokenPath: string;
  let gltfPath: string;
  let secondPath: string;

  beforeAll(async () => {
    server = await startStaticServer();
    browser = await launchChromium();
    sealedOpening = await sealContainer(await toGlb(twoBoneFigure().scene));
    figurePath = write('Facing Away.glb', await toGlb(facingAwayModel(4)));
    unriggedPath = write('My Hero (2).glb', await toGlb(unriggedModel({ height: 3, markers: true })));
    brokenPath = write('broken.glb', (await toGlb(unriggedModel())).slice(0, 500));
    gltfPath = write('text.gltf', new TextEncoder().encode('{"asset":{"version":"2.0"}}'));
    secondPath = write('Second.glb', await toGlb(unriggedModel({ height: 1.5, markers: true })));
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  async function open(withOpening: boolean): Promise<{ page: Page; warnings: string[]; errors: string[] }> {
    const page = await browser.newPage({ viewport: { width: 1400, height: 860 } });
    const warnings: string[] = [];
    const errors: string[] = [];
    page.on('console', (m) => m.type() === 'warning' && warnings.push(m.text()));
    page.on('pageerror', (e) => errors.push(String(e)));
    if (withOpening) {
      await page.route('**/opening/opening-bear.glb', (route) =>
        route.fulfill({ status: 200, contentType: 'application/octet-stream', body: Buffer.from(sealedOpening) }),
      );
    } else {
      await page.route('**/opening/opening-bear.glb', (route) => route.fulfill({ status: 404, body: 'missing' }));
    }
    await page.goto(server.url + '/');
    await page.waitForFunction(() => !!window.__wobblet?.context, null, { timeout: 60_000 });
    return { page, warnings, errors };
  }

  it('without an opening character the start-up logs the warning and the stage stays empty', async () => {
    const { page, warnings, errors } = await open(false);
    await page.waitForFunction(() => true);
    await poll(() => warnings.some((w) => w.includes('Could not load the opening character.'))).toBe(true);
    expect((await probe(page)).placeholder).toBe(true);
    expect(errors).toEqual([]);
    await page.close();
  });

  it('loads the opening character and turns its head when poses arrive', async () => {
    const { page, errors } = await open(true);
    await page.waitForFunction(() => window.__wobblet!.context!.character.placeholder === false, null, { timeout: 60_000 });
    const rest = await probe(page);
    await sendPose(page, { yaw: 0.45, pitch: 0.1 });
    const turned = await probe(page);
    const dot = Math.abs(rest.headQuaternion.reduce((s, v, i) => s + v * turned.headQuaternion[i], 0));
    expect(2 * Math.acos(Math.min(1, dot))).toBeGreaterThan(0.3);
    expect(errors).toEqual([]);
    await page.close();
  });

  it('imports through the file input and keeps the previous character when a file is bad', async () => {
    const { page, errors } = await open(true);
    await page.waitForFunction(() => window.__wobblet!.context!.character.placeholder === false, null, { timeout: 60_000 });
    await page.setInputFiles('input[aria-label="Import static / animated GLB"]', figurePath);
    await poll(async () => (await probe(page)).status).toBe('Added Facing Away.glb to the Character Library');
    const loaded = await page.evaluate(() => {
      const ctx = window.__wobblet!.context!;
      return { name: ctx.character.root.name, model: window.__wobblet!.controller.getState().modelFileName };
    });
    expect(loaded.model).toBe('Facing Away.glb');

    await page.setInputFiles('input[aria-label="Import static / animated GLB"]', brokenPath);
    await poll(async () => (await probe(page)).status).toMatch(/^Could not load this GLB\/GLTF file/);
    const after = await page.evaluate(() => window.__wobblet!.controller.getState().modelFileName);
    expect(after).toBe('Facing Away.glb');
    expect((await probe(page)).rootName).toBe(loaded.name);
    expect(errors).toEqual([]);
    await page.close();
  });

  it('sets up an external GLB in the dialog and puts the rigged character on the stage', async () => {
    const { page, errors } = await open(true);
    await page.waitForFunction(() => window.__wobblet!.context!.character.placeholder === false, null, { timeout: 60_000 });
    await page.getByRole('button', { name: 'Set up external GLB' }).click();
    const dialog = page.getByRole('dialog', { name: 'Character setup' });
    await poll(() => dialog.isVisible()).toBe(true);
    await poll(() => dialog.getByRole('status').textContent()).toBe('Choose a GLB to begin.');
    await dialog.locator('input[type="file"]').setInputFiles(gltfPath);
    await poll(() => dialog.getByRole('status').textContent()).toBe('Choose a binary .glb character file.');
    await dialog.locator('input[type="file"]').setInputFiles(brokenPath);
    await poll(() => dialog.getByRole('status').textContent()).toBe('Could not prepare this GLB.');
    await dialog.locator('input[type="file"]').setInputFiles(unriggedPath);
    await poll(() => dialog.getByRole('status').textContent()).toBe('Rig ready. Blue is Body weight; coral is Head weight.');
    const text = await dialog.textContent();
    expect(text).toContain('1.00 m');
    // Face markers at 0.80 of the height cap the head joint at 0.6508, under the default 0.68.
    expect(text).toContain('It stops just under the face, so the eyes and mouth turn with the head.');
    expect(text).toMatch(/Head joint\s*65%/);
    if (process.env.WOBBLET_SHOTS) await page.screenshot({ path: join(process.env.WOBBLET_SHOTS, 'character-setup.png') });
    await dialog.getByRole('button', { name: 'Let’s go!' }).click();
    await poll(() => dialog.count()).toBe(0);
    await poll(async () => (await probe(page)).rig.message).toBe('Rig ready: Body → Head.');
    const state = await page.evaluate(() => {
      const w = window.__wobblet!;
      return {
        file: w.controller.getState().modelFileName,
        hasRig: !!w.context!.character.root.getObjectByName('Wobblet_AutoRig'),
      };
    });
    expect(state).toEqual({ file: 'My-Hero-2--Wobblet.glb', hasRig: true });
    // The "Rig & skeleton" panel shows the rig and switches it.
    await page.getByRole('button', { name: 'Rig & skeleton' }).first().click();
    const panelMessage = page.locator('.rig-panel .rig-message');
    await poll(() => panelMessage.textContent()).toBe('Rig ready: Body → Head.');
    expect(await page.locator('.rig-panel .rig-message.ready').count()).toBe(1);
    await page.locator('.rig-panel').getByRole('button', { name: 'Standard' }).click();
    await poll(async () => (await probe(page)).rig.mode).toBe('standard');
    await page.locator('.rig-panel').getByRole('button', { name: 'Head + Body' }).click();
    await poll(async () => (await probe(page)).rig.valid).toBe(true);
    // A two-bone pose turns the head bone.
    const before = await probe(page);
    await sendPose(page, { yaw: -0.4 });
    const after = await probe(page);
    expect(after.headQuaternion).not.toEqual(before.headQuaternion);
    expect(errors).toEqual([]);
    await page.close();
  });

  it('Close or Cancel while creating imports nothing and leaves the dialog opened after it alone', async () => {
    const { page, errors } = await open(true);
    await page.waitForFunction(() => window.__wobblet!.context!.character.placeholder === false, null, { timeout: 60_000 });
    // Every status and model file the shell shows from here on.
    await page.evaluate(() => {
      const c = window.__wobblet!.controller;
      const seen: string[] = [];
      (window as unknown as { seen: string[] }).seen = seen;
      c.subscribe(() => seen.push(c.getState().statusMessage, c.getState().modelFileName));
    });
    const openingFile = await page.evaluate(() => window.__wobblet!.controller.getState().modelFileName);
    const dialog = page.getByRole('dialog', { name: 'Character setup' });
    const status = () => dialog.getByRole('status').textContent();
    await page.getByRole('button', { name: 'Set up external GLB' }).click();
    for (const button of ['Close', 'Cancel']) {
      await poll(status).toBe('Choose a GLB to begin.');
      await dialog.locator('input[type="file"]').setInputFiles(unriggedPath);
      await poll(status).toBe('Rig ready. Blue is Body weight; coral is Head weight.');
      // The moment "Creating…" shows, press the button and set up another GLB at once, while
      // the export of the first one is still running.
      const pressed = await page.evaluate((button) => {
        const inDialog = (text: string) =>
          [...document.querySelectorAll<HTMLButtonElement>('[role="dialog"] button')].find((b) => b.textContent === text)!;
        const create = inDialog('Let’s go!');
        return new Promise<string>((resolve) => {
          const observer = new MutationObserver(() => {
            if (create.textContent !== 'Creating…') return;
            observer.disconnect();
            inDialog(button).click();
            [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent === 'Set up external GLB')!.click();
            resolve(create.textContent);
          });
          observer.observe(create, { childList: true, characterData: true, subtree: true });
          create.click();
        });
      }, button);
      expect(pressed).toBe('Creating…');
    }
    // The dialog opened last is untouched by the cancelled exports and finishes its own.
    await poll(status).toBe('Choose a GLB to begin.');
    await dialog.locator('input[type="file"]').setInputFiles(secondPath);
    await poll(status).toBe('Rig ready. Blue is Body weight; coral is Head weight.');
    await dialog.getByRole('button', { name: 'Let’s go!' }).click();
    await poll(() => dialog.count()).toBe(0);
    await poll(async () => (await probe(page)).rig.message).toBe('Rig ready: Body → Head.');
    expect(await page.evaluate(() => window.__wobblet!.controller.getState().modelFileName)).toBe('Second-Wobblet.glb');
    const seen = await page.evaluate(() => (window as unknown as { seen: string[] }).seen);
    expect(seen.filter((s) => s.includes('My-Hero-2'))).toEqual([]);
    expect([...new Set(seen.filter((s) => s.startsWith('Loading ')))]).toEqual(['Loading Second-Wobblet.glb…']);
    expect([...new Set(seen.filter((s) => s.endsWith('.glb')))].filter((s) => s !== openingFile)).toEqual(['Second-Wobblet.glb']);
    expect(errors).toEqual([]);
    await page.close();
  });

  it('movement modes change the motion and tracking loss glides the character away and hides it', async () => {
    const { page, errors } = await open(true);
    await page.waitForFunction(() => window.__wobblet!.context!.character.placeholder === false, null, { timeout: 60_000 });
    await page.getByRole('button', { name: 'Static', exact: true }).click();
    await sendPose(page, { trackingX: 0.9 });
    const staticX = (await probe(page)).follow[0];
    await page.getByRole('button', { name: 'Free', exact: true }).click();
    await sendPose(page, { trackingX: 0.9 });
    const freeX = (await probe(page)).follow[0];
    expect(Math.abs(staticX)).toBeLessThan(0.15);
    expect(Math.abs(freeX)).toBeGreaterThan(1);

    // What the shell does while the face stays lost: glide each time, hide once.
    await page.evaluate(async () => {
      const stage = window.__wobblet!.stage!;
      for (let i = 0; i < 8; i++) {
        stage.setTrackingLost();
        if (i === 0) stage.setTrackedCharacterVisible(false);
        await new Promise((r) => setTimeout(r, 250));
      }
    });
    const lost = await probe(page);
    expect(Math.abs(lost.follow[0])).toBeGreaterThan(Math.abs(freeX) * 1.4);
    expect(lost.followVisible).toBe(false);
    expect(errors).toEqual([]);
    await page.close();
  });
});
