// The Character Library in the page without the host: the built-in characters with their
// pictures, an import kept in the page's database across a reload, a built-in character saved
// as a copy by its source, the save reminder saving the character (and asking about the scene
// once the lights change), and the card menu.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { launchChromium } from './support/browser';
import { startStaticServer, type StaticServer } from './support/server';
import { toGlb, unriggedModel } from '../character/testing/models';

const poll = <T>(fn: () => T | Promise<T>) => expect.poll(fn, { timeout: 60_000, interval: 100 });

/** Every status the page shows from now on, in order. */
async function recordStatuses(page: Page): Promise<void> {
  await page.evaluate(() => {
    const c = window.__wobblet!.controller;
    const seen: string[] = [];
    (window as unknown as { statuses: string[] }).statuses = seen;
    c.subscribe(() => {
      const s = c.getState().statusMessage;
      if (seen[seen.length - 1] !== s) seen.push(s);
    });
  });
}
const statuses = (page: Page) => page.evaluate(() => (window as unknown as { statuses: string[] }).statuses);
const state = (page: Page) =>
  page.evaluate(() => {
    const s = window.__wobblet!.controller.getState();
    return { status: s.statusMessage, active: s.activeCharacterId, name: s.characterName, context: s.editContext, characters: s.characters.map((c) => c.name) };
  });

/** Stored records of the character store, without their payload bytes. */
const storedCharacters = (page: Page) =>
  page.evaluate(
    () =>
      new Promise<{ id: string; name: string; modelSource?: string; modelSize: number }[]>((resolve, reject) => {
        const open = indexedDB.open('character-face-studio', 5);
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const all = open.result.transaction('character-assets').objectStore('character-assets').getAll();
          all.onsuccess = () => {
            resolve(all.result.map((r) => ({ id: r.id, name: r.name, modelSource: r.modelSource, modelSize: (r.modelBlob as Blob).size })));
            open.result.close();
          };
        };
      }),
  );

/** Whether every card picture has decoded into a picture that is not one flat colour. */
const picturesDecoded = (page: Page, names: string[]) =>
  page.evaluate(async (names) => {
    const out: Record<string, boolean> = {};
    for (const name of names) {
      const img = document.querySelector<HTMLImageElement>(`button[aria-label="Use ${name}"] img`);
      if (!img || !img.complete || img.naturalWidth === 0) {
        out[name] = false;
        continue;
      }
      const canvas = new OffscreenCanvas(32, 32);
      const g = canvas.getContext('2d')!;
      g.drawImage(img, 0, 0, 32, 32);
      const d = g.getImageData(0, 0, 32, 32).data;
      const colours = new Set<number>();
      for (let i = 0; i < d.length; i += 4) colours.add((d[i] << 16) | (d[i + 1] << 8) | d[i + 2]);
      out[name] = colours.size > 8;
    }
    return out;
  }, names);

describe('Character Library without the host', () => {
  let server: StaticServer;
  let browser: Browser;
  let context: BrowserContext;
  let page: Page;
  let importPath: string;
  const errors: string[] = [];

  beforeAll(async () => {
    server = await startStaticServer();
    browser = await launchChromium();
    const dir = mkdtempSync(join(tmpdir(), 'wobblet-library-'));
    importPath = join(dir, 'Tall Friend.glb');
    writeFileSync(importPath, new Uint8Array(await toGlb(unriggedModel({ height: 3, markers: true }))));
    context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    page = await context.newPage();
    page.on('pageerror', (e) => errors.push(String(e)));
  });
  afterAll(async () => {
    await context?.close();
    await browser?.close();
    await server?.close();
  });

  const openStudio = async () => {
    await page.goto(server.url + '/');
    await page.waitForFunction(() => (window.__wobblet?.stats?.ticks ?? 0) > 2 && window.__wobblet!.controller.getState().modelBytes !== null, null, { timeout: 90_000 });
    await recordStatuses(page);
  };
  const libraryPanel = () => page.locator('.character-library');
  const card = (name: string) => page.getByRole('button', { name: `Use ${name}`, exact: true });
  // Banana and Pickle come in the built-in folder "Snacks"; Bear Pink and new imports are unsorted.
  const showFolder = (name: 'Unsorted' | 'Snacks') =>
    page.locator('.shelf[data-scope=characters] .shelf-chip', { hasText: name }).click();

  it('shows the built-in characters with their pictures and keeps an import across a reload', async () => {
    await openStudio();
    await poll(async () => (await state(page)).characters).toEqual(['Banana', 'Bear Pink', 'Pickle']);
    await poll(() => picturesDecoded(page, ['Bear Pink'])).toEqual({ 'Bear Pink': true });
    await showFolder('Snacks');
    await poll(() => picturesDecoded(page, ['Banana', 'Pickle'])).toEqual({ Banana: true, Pickle: true });
    await showFolder('Unsorted');
    await libraryPanel().getByRole('button', { name: 'Save', exact: true }).waitFor();

    await page.setInputFiles('input[aria-label="Import static / animated GLB"]', importPath);
    await poll(async () => (await state(page)).status).toBe('Added Tall Friend.glb to the Character Library');
    const imported = await state(page);
    expect(imported.characters).toContain('Tall Friend');
    expect(imported.name).toBe('Tall Friend');
    // The active user character offers "Update", and its card is highlighted.
    await libraryPanel().getByRole('button', { name: 'Update', exact: true }).waitFor();
    expect(await page.locator('.library-card.active .library-card-name').textContent()).toBe('Tall Friend');

    await openStudio();
    await poll(async () => (await state(page)).characters).toEqual(['Banana', 'Bear Pink', 'Pickle', 'Tall Friend']);
    await card('Tall Friend').click();
    await poll(async () => (await state(page)).status).toBe('Using “Tall Friend”');
    expect((await state(page)).name).toBe('Tall Friend');
  });

  it('saves a built-in character as a copy that stores the built-in model by its source', async () => {
    await showFolder('Snacks');
    await card('Banana').click();
    await poll(async () => (await state(page)).status).toBe('Using “Banana”');
    await libraryPanel().getByRole('button', { name: 'Save', exact: true }).click();
    await poll(async () => (await state(page)).status).toBe('Saved character “Banana”');
    const copy = (await storedCharacters(page)).find((r) => r.name === 'Banana')!;
    expect(copy).toMatchObject({ modelSource: '/library/characters/banana.glb', modelSize: 0 });
    expect((await state(page)).active).toBe(copy.id);
  });

  it('the reminder saves the renamed character; after a lighting edit it asks about the scene', async () => {
    await page.getByLabel('Character name').fill('Banana Split');
    await card('Pickle').click();
    const reminder = page.getByRole('dialog');
    await reminder.getByText('Save the current character changes!').waitFor();
    await reminder.getByRole('button', { name: 'Save character & continue' }).click();
    await poll(async () => (await state(page)).status).toBe('Using “Pickle”');
    expect(await statuses(page)).toContain('Updated character “Banana Split”');
    expect((await storedCharacters(page)).map((r) => r.name).sort()).toEqual(['Banana Split', 'Tall Friend']);

    await page.evaluate(() => {
      const c = window.__wobblet!.controller;
      c.setLighting({ ...c.getState().lighting, globalEnabled: !c.getState().lighting.globalEnabled });
    });
    // A lighting change edits the scene: using another character now asks about the scene.
    expect((await state(page)).context).toBe('scene');
    await showFolder('Unsorted');
    await card('Bear Pink').click();
    await reminder.getByText('Save the current scene changes!').waitFor();
    await reminder.getByRole('button', { name: 'Cancel' }).click();
    await reminder.waitFor({ state: 'hidden' });
    expect(errors).toEqual([]);
  });

  it('duplicates and deletes through the card menu', async () => {
    const menuOf = (name: string) => page.getByRole('button', { name: `Options for ${name}`, exact: true });
    // The copy saved while "Snacks" was open was filed there; its duplicate lands beside it.
    await showFolder('Snacks');
    await menuOf('Banana Split').click();
    await page.getByRole('menuitem', { name: 'Duplicate' }).click();
    expect(await page.getByLabel('Duplicate as').inputValue()).toBe('Banana Split copy');
    await page.getByRole('button', { name: 'Save copy' }).click();
    await poll(async () => (await state(page)).status).toBe('Duplicated character “Banana Split” as “Banana Split copy”');

    await menuOf('Pickle').click();
    expect(await page.getByRole('menuitem').allTextContents()).toEqual(['Duplicate', 'Move to folder']);
    await page.mouse.click(5, 5);
    await menuOf('Banana Split copy').click();
    await page.getByRole('menuitem', { name: 'Delete item' }).click();
    await poll(async () => (await state(page)).status).toBe('Removed “Banana Split copy” from the Character Library');
    expect((await storedCharacters(page)).map((r) => r.name).sort()).toEqual(['Banana Split', 'Tall Friend']);
    expect(errors).toEqual([]);
  });
});
