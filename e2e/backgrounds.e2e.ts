// Backgrounds and the cover image in Chromium, through the panels: colour swatches, the built-in
// gallery, imported pictures placed in the normal window and with the side panels hidden, the
// cover's Remove and undo, refusals, bad files, two loads in quick succession, and the galleries'
// shelves (search, folders). (Videos play in the desktop host: e2e/host/backgrounds.e2e.ts.)
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchChromium } from './support/browser';
import { startStaticServer, type StaticServer } from './support/server';
import { near, openStudio, stagePixels, type Rgb } from './support/studio';

const MEDIA = resolve(__dirname, '../build/fixtures/media');
const media = (name: string) => join(MEDIA, name);
const FOLDERS = 'wobblet.asset-folders.v1';
const poll = <T>(fn: () => T | Promise<T>) => expect.poll(fn, { timeout: 30_000, interval: 150 });
const ORANGE: Rgb = [0xff, 0x80, 0x00];
const GREEN: Rgb = [0, 255, 0];

async function waitForStatus(page: Page, text: string): Promise<void> {
  await page.waitForFunction((t) => window.__wobblet!.controller.getState().statusMessage === t, text, { timeout: 30_000 });
}

/** Opens a folded panel's content by its header. */
async function openPanel(page: Page, id: string): Promise<void> {
  const toggle = page.locator(`[data-panel-id="${id}"] .panel-toggle`);
  if ((await toggle.getAttribute('aria-expanded')) !== 'true') await toggle.click();
}

/** Waits until the stage has drawn a few more frames, so that a change is on screen. */
async function settle(page: Page, frames = 4): Promise<void> {
  const start = await page.evaluate(() => window.__wobblet!.stats!.framesDrawn);
  await page.waitForFunction((n) => window.__wobblet!.stats!.framesDrawn >= n, start + frames);
}

/** Columns of stage pixels at the left and right edges, top to bottom. */
// (The help line covers the bottom left corner, so the columns stop above it.)
const EDGES: [number, number][] = [0.05, 0.25, 0.5, 0.75, 0.9].flatMap((y): [number, number][] => [
  [0.02, y],
  [0.98, y],
]);

async function importBackground(page: Page, file: string): Promise<void> {
  await page.getByLabel('Import picture or video', { exact: true }).setInputFiles(media(file));
}

async function importCover(page: Page, file: string): Promise<void> {
  await page.getByLabel('Import cover image', { exact: true }).setInputFiles(media(file));
}

describe('backgrounds and cover in Chromium', () => {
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

  it('"Green" paints exactly #00ff00, the built-in Beach shows, and a built-in background cannot be deleted', async () => {
    const { page, errors, close } = await openStudio(browser, server.url + '/');
    await page.getByRole('button', { name: 'Green', exact: true }).click();
    await settle(page);
    for (const p of await stagePixels(page, EDGES)) expect(p).toEqual(GREEN);
    expect(await page.getByRole('button', { name: 'Green', exact: true }).getAttribute('aria-pressed')).toBe('true');

    await openPanel(page, 'virtual-background');
    await page.getByRole('button', { name: 'Use Beach', exact: true }).click();
    await waitForStatus(page, 'Beach background ready');
    await settle(page);
    // The beach's sky at the top, its sand at the bottom: bright blue over warm yellow.
    const [top, bottom] = await stagePixels(page, [[0.5, 0.02], [0.97, 0.9]]);
    expect(top[2]).toBeGreaterThan(200);
    expect(top[2]).toBeGreaterThan(top[0] + 60);
    expect(bottom[0]).toBeGreaterThan(200);
    expect(bottom[0]).toBeGreaterThan(bottom[2] + 40);
    expect(await page.evaluate(() => window.__wobblet!.controller.getState().backgroundNameField)).toBe('Beach');

    // Built-in cards offer no "Delete item"; the action itself refuses.
    await page.getByRole('button', { name: 'Options for Beach', exact: true }).click();
    expect(await page.getByRole('menuitem', { name: 'Delete item' }).count()).toBe(0);
    const refused = await page.evaluate(async () => {
      const w = window.__wobblet!;
      const id = w.controller.getState().backgrounds.find((b) => b.name === 'Beach')!.id;
      await w.backgrounds!.remove('background', id);
      return { status: w.controller.getState().statusMessage, listed: w.controller.getState().backgrounds.some((b) => b.id === id) };
    });
    expect(refused).toEqual({ status: 'Built-in backgrounds are read-only. Duplicate one to make your own copy.', listed: true });
    expect(errors).toEqual([]);
    await close();
  });

  it('a 4:3 picture keeps its proportions in the normal window and tiles to full width with the side panels hidden', async () => {
    const { page, errors, close } = await openStudio(browser, server.url + '/', { viewport: { width: 1920, height: 800 } });
    await page.getByRole('button', { name: 'Blue', exact: true }).click();
    await openPanel(page, 'virtual-background');
    await importBackground(page, 'picture-4x3.png');
    await waitForStatus(page, 'picture-4x3.png background ready');
    await settle(page);
    // The stage is wider than 4:3 here: the picture stands in the middle at full height and the
    // colour shows at the sides.
    const aspect = await page.evaluate(() => {
      const r = document.querySelector('canvas.viewport')!.getBoundingClientRect();
      return r.width / r.height;
    });
    expect(aspect).toBeGreaterThan(4 / 3 + 0.05);
    const edges = await stagePixels(page, EDGES);
    for (const p of edges) expect(p).toEqual([0x00, 0x66, 0xff]);
    // (A picture goes through the GPU's sRGB decoding: within one step of its own colour.)
    const half = (0.5 * (4 / 3)) / aspect;
    const middle = await stagePixels(page, [[0.5, 0.03], [0.5 - half + 0.02, 0.1], [0.5 + half - 0.02, 0.1], [0.5 - half + 0.02, 0.9]]);
    for (const p of middle) expect(near(p, ORANGE, 1), `pixel ${p}`).toBe(true);

    // Side panels hidden: a 16:9 stage, the picture repeated sideways over the full width, and
    // the window around the stage shows the colour and the picture.
    await page.getByRole('switch', { name: 'Hide both side panels' }).click();
    await page.waitForFunction(() => window.__wobblet!.context!.state.fullScreenOutput);
    await settle(page);
    for (const p of await stagePixels(page, EDGES)) expect(near(p, ORANGE, 1), `pixel ${p}`).toBe(true);
    const backdrop = await page.evaluate(() => {
      const style = getComputedStyle(document.querySelector('.workspace')!);
      return { color: style.backgroundColor, image: style.backgroundImage.startsWith('url("blob:'), repeat: style.backgroundRepeat };
    });
    expect(backdrop).toEqual({ color: 'rgb(0, 102, 255)', image: true, repeat: 'repeat-x' });
    expect(errors).toEqual([]);
    await close();
  });

  it('saves, updates, duplicates and deletes gallery backgrounds; saved ones are listed after a reload', async () => {
    const { page, errors, close } = await openStudio(browser, server.url + '/');
    await openPanel(page, 'virtual-background');
    const save = page.locator('.virtual-background-panel .gallery-save button[type="submit"]');
    const names = () => page.locator('.virtual-background-panel .library-card-name').allTextContents();

    // A built-in item in use is saved as a new item of the user's.
    await page.getByRole('button', { name: 'Use Beach', exact: true }).click();
    await waitForStatus(page, 'Beach background ready');
    await save.click();
    await waitForStatus(page, 'Saved background “Beach”');
    const ids = await page.evaluate(() => window.__wobblet!.controller.getState().backgrounds.filter((b) => b.name === 'Beach').map((b) => String(b.id)));
    expect(ids).toHaveLength(2);
    expect(ids.filter((id) => id.startsWith('bundled:'))).toHaveLength(1);

    // An imported picture: saved under its file name, then updated in place.
    await importBackground(page, 'picture-4x3.png');
    await waitForStatus(page, 'picture-4x3.png background ready');
    await save.click();
    await waitForStatus(page, 'Saved background “picture-4x3”');
    await page.getByPlaceholder('Background name').fill('Orange');
    expect(await save.textContent()).toBe('Update');
    await save.click();
    await waitForStatus(page, 'Updated background “Orange”');
    expect((await names()).filter((n) => n === 'Orange' || n === 'picture-4x3')).toEqual(['Orange']);

    await page.getByRole('button', { name: 'Options for Orange', exact: true }).click();
    await page.getByRole('menuitem', { name: 'Duplicate' }).click();
    await page.getByRole('button', { name: 'Save copy' }).click();
    await waitForStatus(page, 'Duplicated background “Orange” as “Orange copy”');

    await page.reload();
    await page.waitForFunction(() => (window.__wobblet?.stats?.ticks ?? 0) > 2);
    await openPanel(page, 'virtual-background');
    await page.getByRole('button', { name: 'Use Orange copy', exact: true }).waitFor();
    expect((await names()).filter((n) => ['Beach', 'Orange', 'Orange copy'].includes(n)).sort()).toEqual(['Beach', 'Beach', 'Orange', 'Orange copy']);

    await page.getByRole('button', { name: 'Options for Orange copy', exact: true }).click();
    await page.getByRole('menuitem', { name: 'Delete item' }).click();
    await page.getByRole('button', { name: 'Use Orange copy', exact: true }).waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Use Orange', exact: true }).click();
    await waitForStatus(page, 'Orange background ready');
    await settle(page);
    const [p] = await stagePixels(page, [[0.5, 0.03]]);
    expect(near(p, ORANGE, 1), `pixel ${p}`).toBe(true);
    expect(errors).toEqual([]);
    await close();
  });

  it('the galleries sit on shelves: search filters them, a saved background lands in the selected folder, Move to folder sticks', async () => {
    const { page, errors, close } = await openStudio(browser, server.url + '/');
    // A folder of the user's on the backgrounds shelf, as an earlier session left it.
    await page.evaluate(
      (key) => localStorage.setItem(key, JSON.stringify({ folders: { backgrounds: [{ id: 'f-warm', name: 'Warm', color: '#ef694c' }] }, assignments: {} })),
      FOLDERS,
    );
    await page.reload();
    await page.waitForFunction(() => (window.__wobblet?.stats?.ticks ?? 0) > 2);
    await openPanel(page, 'virtual-background');
    await openPanel(page, 'cover-image');
    const shelf = page.locator('.shelf[data-scope=backgrounds]');
    const names = async () => (await shelf.locator('.library-card-name').allTextContents()).sort();
    const search = page.getByRole('searchbox', { name: 'Search backgrounds' });
    await poll(names).toEqual(['Beach', 'Disco', 'Spaceship']);
    await search.fill('  dISc ');
    await poll(names).toEqual(['Disco']);
    await search.fill('');
    // The cover gallery has its own shelf and search.
    await page.getByRole('searchbox', { name: 'Search covers' }).fill('shop');
    await poll(async () => page.locator('.shelf[data-scope=covers] .library-card-name').allTextContents()).toEqual(['Beach Shop']);

    await shelf.getByRole('button', { name: 'Warm', exact: true }).click();
    await poll(() => shelf.locator('.shelf-empty').textContent()).toBe('No matching items here.');
    await importBackground(page, 'picture-4x3.png');
    await waitForStatus(page, 'picture-4x3.png background ready');
    await page.locator('.virtual-background-panel .gallery-save button[type="submit"]').click();
    await waitForStatus(page, 'Saved background “picture-4x3”');
    await poll(names).toEqual(['picture-4x3']);
    await shelf.getByRole('button', { name: 'Unsorted', exact: true }).click();
    await poll(names).toEqual(['Beach', 'Disco', 'Spaceship']);

    await page.getByRole('button', { name: 'Options for Beach', exact: true }).click();
    await page.getByRole('menuitem', { name: 'Move Beach to folder' }).click();
    await page.getByRole('menuitemradio', { name: 'Warm' }).click();
    await poll(names).toEqual(['Disco', 'Spaceship']);
    await page.reload();
    await page.waitForFunction(() => window.__wobblet!.controller.getState().backgrounds.length === 4, undefined, { timeout: 30_000 });
    await openPanel(page, 'virtual-background');
    await shelf.getByRole('button', { name: 'Warm', exact: true }).click();
    await poll(names).toEqual(['Beach', 'picture-4x3']);
    expect(errors).toEqual([]);
    await close();
  });

  it('"Remove" hides the cover and undo shows it again; Save without a visible cover is refused', async () => {
    const { page, errors, close } = await openStudio(browser, server.url + '/');
    await page.getByRole('button', { name: 'Green', exact: true }).click();
    await openPanel(page, 'cover-image');
    await importCover(page, 'cover.png');
    await waitForStatus(page, 'cover.png cover ready');
    await settle(page);
    // The cover's opaque lower half stands in front of the lower middle of the stage.
    const probe: [number, number][] = [[0.5, 0.93]];
    const [shown] = await stagePixels(page, probe);
    expect(shown).toEqual([0x30, 0x50, 0xff]);

    await page.getByRole('region', { name: 'Cover Image' }).getByRole('button', { name: 'Remove', exact: true }).click();
    await waitForStatus(page, 'Cover image hidden');
    await settle(page);
    const [hidden] = await stagePixels(page, probe);
    expect(hidden).not.toEqual(shown);
    expect(await page.getByRole('region', { name: 'Cover Image' }).getByRole('button', { name: 'Remove', exact: true }).isDisabled()).toBe(true);
    await page.getByPlaceholder('Cover image name').fill('Mine');
    await page.locator('.cover-image-panel .gallery-save button[type="submit"]').click();
    await waitForStatus(page, 'Upload or use an imported cover image before saving');

    await page.locator('body').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('Control+z');
    await waitForStatus(page, 'Undid last change');
    await settle(page);
    expect(await stagePixels(page, probe)).toEqual([shown]);
    expect(await page.evaluate(() => window.__wobblet!.controller.getState().coverVisible)).toBe(true);
    expect(errors).toEqual([]);
    await close();
  });

  describe('bad files leave the previous background or cover exactly as it was', () => {
    let page: Page;
    let close: () => Promise<void>;
    const logged: string[] = [];
    beforeAll(async () => {
      const opened = await openStudio(browser, server.url + '/');
      page = opened.page;
      close = opened.close;
      page.on('console', (m) => logged.push(m.text()));
      await openPanel(page, 'virtual-background');
      await openPanel(page, 'cover-image');
      await importBackground(page, 'picture-4x3.png');
      await waitForStatus(page, 'picture-4x3.png background ready');
      await importCover(page, 'cover.png');
      await waitForStatus(page, 'cover.png cover ready');
    });
    afterAll(async () => close?.());

    const SAMPLES: [number, number][] = [...EDGES, [0.5, 0.03], [0.5, 0.93], [0.3, 0.9], [0.7, 0.9]];

    it.each([
      ['a text file named .png', 'background', 'not-a-picture.png', 'Could not load that background', 'Could not decode this picture'],
      ['a truncated PNG', 'background', 'truncated.png', 'Could not load that background', 'Could not decode this picture'],
      ['an empty file', 'background', 'empty.png', 'Could not load that background', 'The picture file is empty'],
      ['a non-picture', 'cover', 'not-a-picture.png', 'Could not load that cover image', 'Could not decode this picture'],
    ])('%s as %s', async (_what, layer, file, shown, logText) => {
      await settle(page);
      const before = await stagePixels(page, SAMPLES);
      await page.evaluate(() => window.__wobblet!.controller.setStatus('Ready'));
      logged.length = 0;
      if (layer === 'background') await importBackground(page, file);
      else await importCover(page, file);
      await waitForStatus(page, shown);
      await settle(page);
      expect(await stagePixels(page, SAMPLES)).toEqual(before);
      expect(logged.some((l) => l.includes(logText))).toBe(true);
      const s = await page.evaluate(() => {
        const st = window.__wobblet!.controller.getState();
        return { media: st.backgroundMediaName, cover: st.coverName, mode: st.virtualBackground };
      });
      expect(s).toEqual({ media: 'picture-4x3.png', cover: 'cover.png', mode: 'media' });
    });

    it('two loads in quick succession: the last one wins, whatever finishes first', async () => {
      await page.evaluate(async () => {
        const w = window.__wobblet!;
        const fetchFile = async (name: string) => {
          const blob = await (await fetch(`/backgrounds/${name}`)).blob();
          return new File([blob], name, { type: 'image/png' });
        };
        // The big picture first, the small one right after: the first load finishes last.
        const [big, small] = await Promise.all([fetchFile('Japan.png'), fetchFile('terraform.png')]);
        const first = w.backgrounds!.importBackground(big);
        const second = w.backgrounds!.importBackground(small);
        await Promise.all([first, second]);
      });
      await settle(page);
      const state = await page.evaluate(() => ({
        name: window.__wobblet!.controller.getState().backgroundMediaName,
        source: (window.__wobblet!.context!.state.mediaSource as File).name,
      }));
      expect(state).toEqual({ name: 'terraform.png', source: 'terraform.png' });
      expect(logged.some((l) => l.includes('Background load cancelled'))).toBe(true);
    });
  });
});
