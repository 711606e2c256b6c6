// Library shelves in the real page, started as a new user would: the Character Library shows the
// "Snacks" chip and Bear Pink unsorted; search on the Accessories shelf; moving a built-in character
// out of its folder and deleting the folder stick across reloads; a long folder name is cut; a
// duplicate lands in its source's folder; a corrupt folder store reads as empty; a saved scene lands
// in the folder selected on the Scene Library's shelf; a long list mounts its first cards and the rest
// as the sidebar scrolls or the keyboard walks on, and search finds all.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchChromium } from './support/browser';
import { startStaticServer, type StaticServer } from './support/server';
import { openStudio } from './support/studio';

const poll = <T>(fn: () => T | Promise<T>) => expect.poll(fn, { timeout: 30_000, interval: 150 });
const FOLDERS = 'wobblet.asset-folders.v1';

const characterShelf = (page: Page) => page.locator('.shelf[data-scope=characters]');
const cardNames = (page: Page, scope: string) => page.locator(`.shelf[data-scope=${scope}] :is(.library-card-name, .wear-card-name)`).allTextContents();

async function charactersReady(page: Page) {
  await page.waitForFunction(() => window.__wobblet!.controller.getState().characters.length >= 3, undefined, { timeout: 60_000 });
}

describe('library shelves', () => {
  let server: StaticServer;
  let browser: Browser;
  let page: Page;
  let errors: string[];
  let close: () => Promise<void>;

  beforeAll(async () => {
    server = await startStaticServer();
    browser = await launchChromium();
    ({ page, close, errors } = await openStudio(browser, server.url));
    await charactersReady(page);
  }, 120_000);

  afterAll(async () => {
    await close?.();
    await browser?.close();
    await server?.close();
  });

  it('a first start shows Bear Pink unsorted and the built-in Snacks chip in its colours', async () => {
    await poll(() => cardNames(page, 'characters')).toEqual(['Bear Pink']);
    const chip = characterShelf(page).locator('.shelf-chip-group').filter({ hasText: 'Snacks' });
    await expect(chip.count()).resolves.toBe(1);
    const colours = await chip.evaluate((el) => [getComputedStyle(el).backgroundColor, getComputedStyle(el).color]);
    expect(colours).toEqual(['rgb(223, 169, 45)', 'rgb(67, 44, 16)']);
    expect(await characterShelf(page).locator('.shelf-chip').first().textContent()).toBe('Unsorted');
    await chip.locator('.shelf-chip').click();
    await poll(() => cardNames(page, 'characters')).toEqual(['Banana', 'Pickle']);
  });

  it('the Accessories shelf searches names in any case; nothing found says so', async () => {
    await page.locator('[data-panel-id=accessories] .panel-toggle').click();
    await page.waitForFunction(() => window.__wobblet!.controller.getState().accessories.length === 19, undefined, { timeout: 60_000 });
    const search = page.getByRole('searchbox', { name: 'Search accessories' });
    await search.fill('HAT');
    await poll(async () => (await cardNames(page, 'accessories')).sort()).toEqual(['Bandit Hat', 'Cowboy Hat High', 'Hat Santa', 'Worker Hardhat']);
    await search.fill('zzz');
    await poll(() => page.locator('.shelf[data-scope=accessories] .shelf-empty').textContent()).toBe('No matching items here.');
    await search.fill('');
    await page.locator('[data-panel-id=accessories] .panel-toggle').click();
  });

  it('moving Pickle to Unsorted and deleting Snacks stick across reloads; names are cut to 48; duplicates keep the folder', async () => {
    await page.getByRole('button', { name: 'Options for Pickle' }).click();
    await page.getByRole('menuitem', { name: 'Move Pickle to folder' }).click();
    await page.getByRole('menuitemradio', { name: 'Unsorted' }).click();
    await poll(() => cardNames(page, 'characters')).toEqual(['Banana']);

    await page.getByRole('button', { name: 'Options for Banana' }).click();
    await page.getByRole('menuitem', { name: 'Duplicate' }).click();
    await page.getByRole('button', { name: 'Save copy' }).click();
    await poll(() => cardNames(page, 'characters')).toEqual(['Banana', 'Banana copy']);

    await page.getByRole('button', { name: 'Edit Snacks' }).click();
    const long = 'L'.repeat(60);
    await page.getByRole('textbox', { name: 'Folder name' }).fill(long);
    await page.getByRole('button', { name: 'Rename', exact: true }).click();
    await poll(() => characterShelf(page).locator('.shelf-chip-group .shelf-chip').textContent()).toBe('L'.repeat(48));

    // The folder stays selected for the session; Pickle stays out of it.
    await page.reload();
    await charactersReady(page);
    await poll(() => cardNames(page, 'characters')).toEqual(['Banana', 'Banana copy']);
    await characterShelf(page).getByRole('button', { name: 'Unsorted' }).click();
    await poll(() => cardNames(page, 'characters')).toEqual(['Bear Pink', 'Pickle']);

    await page.getByRole('button', { name: `Edit ${'L'.repeat(48)}` }).click();
    await page.getByRole('button', { name: 'Delete folder · keep items' }).click();
    await poll(() => cardNames(page, 'characters')).toEqual(['Banana', 'Banana copy', 'Bear Pink', 'Pickle']);
    await page.reload();
    await charactersReady(page);
    await poll(() => cardNames(page, 'characters')).toEqual(['Banana', 'Banana copy', 'Bear Pink', 'Pickle']);
    expect(await characterShelf(page).locator('.shelf-chip-group').count()).toBe(0);
    expect(errors).toEqual([]);
  });

  it('a corrupt folder store reads as empty and nothing fails', async () => {
    await page.evaluate((key) => localStorage.setItem(key, '{oops'), FOLDERS);
    await page.reload();
    await charactersReady(page);
    await poll(() => cardNames(page, 'characters')).toEqual(['Banana', 'Banana copy', 'Bear Pink', 'Pickle']);
    expect(errors).toEqual([]);
  });

  it('a saved scene lands in the folder selected on the Scene Library shelf and moves out of it from its menu', async () => {
    await page.evaluate(
      (key) => localStorage.setItem(key, JSON.stringify({ folders: { 'obs-scenes': [{ id: 'f-shows', name: 'Shows', color: '#299f82' }] }, assignments: {} })),
      FOLDERS,
    );
    await page.reload();
    await page.waitForFunction(() => window.__wobblet!.controller.getState().modelBytes !== null, undefined, { timeout: 60_000 });
    const shelf = page.locator('.shelf[data-scope=obs-scenes]');
    await shelf.getByRole('button', { name: 'Shows', exact: true }).click();
    await page.getByRole('textbox', { name: 'Scene name' }).fill('Mine');
    await page.locator('.scene-library .library-name-row button[type=submit]').click();
    await poll(() => page.evaluate(() => window.__wobblet!.controller.getState().statusMessage)).toBe('Saved OBS scene “Mine”');
    await poll(() => cardNames(page, 'obs-scenes')).toEqual(['Mine']);

    await page.getByRole('button', { name: 'Options for Mine' }).click();
    await page.getByRole('menuitem', { name: 'Move Mine to folder' }).click();
    await page.getByRole('menuitemradio', { name: 'Unsorted' }).click();
    await poll(() => shelf.locator('.shelf-empty').textContent()).toBe('No matching items here.');
    await shelf.getByRole('button', { name: 'Unsorted', exact: true }).click();
    await poll(() => cardNames(page, 'obs-scenes')).toEqual(['Mine']);
    expect(errors).toEqual([]);
  });

  it('130 characters: the first 48 cards, the rest as the wheel scrolls the sidebar or Tab walks on; search reaches every item', async () => {
    await page.evaluate(() => {
      const many = Array.from({ length: 130 }, (_, i) => ({ id: `many-${i}`, name: `Many ${String(i).padStart(3, '0')}`, savedAt: i, modelName: 'x.glb', modelType: 'model/gltf-binary', modelBlob: new Blob([]) }));
      window.__wobblet!.controller.update({ characters: many as never });
    });
    const count = async () => (await cardNames(page, 'characters')).length;
    await poll(count).toBe(48);
    const search = page.getByRole('searchbox', { name: 'Search characters' });
    await search.fill('many 12');
    await poll(() => cardNames(page, 'characters')).toEqual(Array.from({ length: 10 }, (_, i) => `Many 12${i}`));
    await search.fill('');
    await poll(count).toBe(48);

    // The wheel over the sidebar: more cards as the end of the grid comes near, up to all of them.
    const box = (await characterShelf(page).boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, 400);
    await poll(async () => {
      await page.mouse.wheel(0, 1500);
      return count();
    }).toBe(130);

    // A new search starts from the first page again; Tab from card to card keeps finding the next one.
    await search.fill('Many');
    await poll(count).toBe(48);
    await characterShelf(page).getByRole('button', { name: 'Use Many 000' }).focus();
    // Two stops per card (its picture, its "•••"), at a brisk typing pace.
    for (let i = 0; i < 2 * 60; i++) {
      await page.keyboard.press('Tab');
      await page.waitForTimeout(20);
    }
    expect(await page.evaluate(() => document.activeElement?.closest('.library-card')?.querySelector('.library-card-name')?.textContent)).toBe('Many 060');
    expect(await count()).toBeGreaterThan(60);
    expect(errors).toEqual([]);
  });
});
