// The Character Builder in Chromium, used as a new user would: a ball character with a pig nose
// and fox ears through the rig wizard onto the stage and into the Character Library, edited again
// in place; the preview's context given back on every close; a stored design with an unknown body.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { launchChromium } from './support/browser';
import { startStaticServer, type StaticServer } from './support/server';

const poll = <T>(fn: () => T | Promise<T>, timeout = 90_000) => expect.poll(fn, { timeout, interval: 200 });

const appState = (page: Page) =>
  page.evaluate(() => {
    const s = window.__wobblet!.controller.getState();
    return { status: s.statusMessage, name: s.characterName, active: s.activeCharacterId, face: s.facePieceMode, eyes: s.eyeStyle, mouth: s.mouthStyle, rig: s.twoBoneRig.message };
  });

/** The user characters in the store with what the builder saved with them. */
const builtRecords = (page: Page) =>
  page.evaluate(async () => {
    const list = (await (window.__wobblet!.library as { listCharacters(): Promise<{ id: string; name: string; bundled?: boolean; builder?: { design: Record<string, unknown>; rig?: unknown } }[]> }).listCharacters()).filter((c) => !c.bundled);
    return list.map((c) => ({ id: c.id, name: c.name, body: c.builder?.design.body, ears: c.builder?.design.ears, nose: c.builder?.design.nose, rig: c.builder?.rig }));
  });

describe('the Character Builder', () => {
  let server: StaticServer;
  let browser: Browser;
  let context: BrowserContext;
  let page: Page;
  const errors: string[] = [];

  beforeAll(async () => {
    server = await startStaticServer();
    browser = await launchChromium();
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
  };
  const dialog = () => page.getByRole('dialog', { name: /your (own )?character/ });
  const tab = (name: string) => dialog().getByRole('tab', { name, exact: true });
  const option = (name: string) => dialog().getByRole('button', { name, exact: true });
  const tabNames = () => dialog().getByRole('tab').allTextContents();
  const pressed = async (name: string) => (await option(name).getAttribute('aria-pressed')) === 'true';
  const colourOf = (label: string) => dialog().getByRole('group', { name: label, exact: true }).locator('input[type=color]');
  const previewReady = () => dialog().locator('.builder-status').waitFor({ state: 'detached', timeout: 120_000 });
  const continueButton = () => dialog().getByRole('button', { name: 'Continue to rigging', exact: true });

  /** Through the rig wizard: the built file is in it; "Let’s go!" puts it on the stage. */
  const finishInWizard = async () => {
    const wizard = page.getByRole('dialog', { name: 'Character setup' });
    await wizard.waitFor();
    await dialog().waitFor({ state: 'detached' });
    // The wizard holds the built file: its rig (a ball keeps its own) is shown, nothing to choose.
    await wizard.getByRole('button', { name: 'Choose another GLB' }).waitFor();
    await poll(() => wizard.getByRole('status').textContent()).toBe('Original Head / Body rig preserved. Drag the handles to move or rotate.');
    const go = wizard.getByRole('button', { name: 'Let’s go!', exact: true });
    await poll(() => go.isEnabled()).toBe(true);
    await go.click();
    await wizard.waitFor({ state: 'detached' });
  };

  it('builds a ball with a pig nose and fox ears, puts it on the stage in cartoon mode and edits the same record', async () => {
    await openStudio();
    await page.getByRole('button', { name: 'Build a character', exact: true }).click();
    await dialog().getByRole('heading', { name: 'Build your own character' }).waitFor();
    expect(await dialog().getByRole('textbox', { name: 'Name' }).inputValue()).toBe('My character');
    await previewReady();
    expect(await continueButton().isEnabled()).toBe(true);
    expect(await tabNames()).toEqual(['Body', 'Head', 'Ears', 'Nose', 'Eyes', 'Mouth', 'Clothes', 'Fluffy', 'Colours']);

    // A ball has no head or clothes; going back brings the earlier choices.
    await tab('Head').click();
    await option('Egg').click();
    await tab('Body').click();
    await option('Ball').click();
    expect(await tabNames()).toEqual(['Body', 'Ears', 'Nose', 'Eyes', 'Mouth', 'Fluffy', 'Colours']);
    await option('Arms & legs').click();
    await tab('Head').click();
    expect(await pressed('Egg')).toBe(true);
    await tab('Clothes').click();
    expect([await pressed('T-shirt'), await pressed('Trousers')]).toEqual([true, true]);
    await tab('Body').click();
    await option('Ball').click();

    await tab('Nose').click();
    await option('Pig').click();
    await tab('Ears').click();
    await option('Fox').click();
    await tab('Eyes').click();
    await option('Anime').click();
    await tab('Mouth').click();
    await option('Kawaii Cat').click();
    await tab('Colours').click();
    expect(await dialog().getByRole('checkbox', { name: 'Nose same colour as body' }).isChecked()).toBe(false);
    expect([await colourOf('Nose').inputValue(), await colourOf('Nose detail').inputValue()]).toEqual(['#f2a0ae', '#4a2228']);
    expect(await dialog().getByRole('checkbox', { name: 'Ears same colour as body' }).isChecked()).toBe(true);
    expect(await colourOf('Ears').isDisabled()).toBe(true);
    expect(await colourOf('Inner ears').inputValue()).toBe('#ffffff');
    // A linked colour offers no swatches; an unlinked one offers all sixteen.
    expect(await dialog().getByRole('group', { name: 'Ears', exact: true }).locator('.builder-swatch').count()).toBe(0);
    expect(await dialog().getByRole('group', { name: 'Nose', exact: true }).locator('.builder-swatch').count()).toBe(16);

    await previewReady();
    await continueButton().click();
    await finishInWizard();
    await poll(async () => (await appState(page)).status).toBe('Added My-character-Wobblet.glb · 1 animation loop playing');
    const built = await appState(page);
    expect(built).toMatchObject({ name: 'My character', face: 'cartoon', eyes: 'anime', mouth: 'kawaii', rig: 'Rig ready: Body → Head.' });
    const [record] = await builtRecords(page);
    expect(record).toMatchObject({ id: built.active, name: 'My character', body: 'ball', ears: 'fox', nose: 'pig' });
    expect(record.rig).toEqual({ bodyPivot: 0, headJoint: expect.any(Number), blendWidth: 0.12 });

    // "Edit in builder" reopens the design; new ears replace the same record.
    await page.getByRole('button', { name: 'Options for My character', exact: true }).click();
    expect((await page.getByRole('menuitem').allTextContents())[0]).toBe('Edit in builder');
    await page.getByRole('menuitem', { name: 'Edit in builder' }).click();
    await dialog().getByRole('heading', { name: 'Change your character' }).waitFor();
    expect(await dialog().getByRole('textbox', { name: 'Name' }).inputValue()).toBe('My character');
    await previewReady();
    expect(await pressed('Ball')).toBe(true);
    await tab('Ears').click();
    expect(await pressed('Fox')).toBe(true);
    await option('Cat').click();
    await previewReady();
    await continueButton().click();
    await finishInWizard();
    await poll(async () => (await appState(page)).status).toBe('Updated “My character” in the Character Library');
    expect(await builtRecords(page)).toEqual([{ ...record, ears: 'cat' }]);
    expect((await appState(page)).active).toBe(record.id);
    expect(errors).toEqual([]);
  }, 400_000);

  it('opening and closing the builder ten times gives every preview context back and leaves the stage drawing', async () => {
    await openStudio();
    for (let i = 0; i < 10; i++) {
      await page.getByRole('button', { name: 'Build a character', exact: true }).click();
      await previewReady();
      await dialog()
        .locator('canvas.builder-canvas')
        .evaluate((canvas: HTMLCanvasElement) => {
          const w = window as unknown as { builderContexts?: WebGLRenderingContext[] };
          (w.builderContexts ??= []).push((canvas.getContext('webgl2') ?? canvas.getContext('webgl')) as WebGLRenderingContext);
        });
      await dialog()
        .getByRole('button', { name: i % 2 ? 'Cancel' : 'Close', exact: true })
        .click();
      await dialog().waitFor({ state: 'detached' });
    }
    const released = await page.evaluate(() => (window as unknown as { builderContexts: WebGLRenderingContext[] }).builderContexts.map((gl) => gl.isContextLost()));
    expect(released).toEqual(new Array(10).fill(true));
    const before = await page.evaluate(() => window.__wobblet!.stats!.framesDrawn);
    await page.waitForTimeout(1000);
    expect(await page.evaluate(() => window.__wobblet!.stats!.framesDrawn)).toBeGreaterThan(before);
    expect(await page.evaluate(() => window.__wobblet!.stats!.contextLosses)).toBe(0);
    expect(errors).toEqual([]);
  });

  it('a part that cannot be fetched shows the download error, is tried again next time, and nothing is saved', async () => {
    await openStudio();
    const before = await builtRecords(page);
    let failing = true;
    await page.route('**/builder/noses/pig.glb*', (route) => (failing ? route.fulfill({ status: 404, body: 'gone' }) : route.fallback()));
    await page.getByRole('button', { name: 'Build a character', exact: true }).click();
    await previewReady();
    await tab('Nose').click();
    await option('Pig').click();
    const status = () => dialog().locator('.builder-status').textContent({ timeout: 1000 }).catch(() => '');
    await poll(status).toBe('Could not load bundled asset /builder/noses/pig.glb (404)');
    expect(await continueButton().isDisabled()).toBe(true);
    // Another nose works; the failed one is fetched again when chosen again.
    await option('Cat').click();
    await previewReady();
    expect(await continueButton().isEnabled()).toBe(true);
    await option('Pig').click();
    await poll(status).toBe('Could not load bundled asset /builder/noses/pig.glb (404)');
    failing = false;
    await option('Cat').click();
    await previewReady();
    await option('Pig').click();
    await previewReady();
    expect(await continueButton().isEnabled()).toBe(true);
    await dialog().getByRole('button', { name: 'Cancel', exact: true }).click();
    await dialog().waitFor({ state: 'detached' });
    await page.unroute('**/builder/noses/pig.glb*');
    expect(await builtRecords(page)).toEqual(before);
    expect(errors).toEqual([]);
  });

  it('while a slider is dragged, rebuilds one preview at a time and ends on the latest values', async () => {
    await openStudio();
    await page.getByRole('button', { name: 'Build a character', exact: true }).click();
    await previewReady();
    const shown = () => page.evaluate(() => window.__wobblet!.builder!.preview()!.shown);
    const first = await shown();
    // Each rebuild asks the part cache for the body twice (assembly, then the shared geometries).
    await page.evaluate(() => {
      const parts = window.__wobblet!.builder!.parts();
      const load = parts.load.bind(parts);
      const w = window as unknown as { bodyLoads: number };
      w.bodyLoads = 0;
      parts.load = (path: string) => {
        if (path.startsWith('/builder/bodies/')) w.bodyLoads += 1;
        return load(path);
      };
    });
    // Ten steps in one go, far quicker than one assembly of the full biped.
    const values = ['1.01', '1.03', '1.06', '1.1', '1.14', '1.18', '1.2', '1.24', '1.27', '0.83'];
    await dialog()
      .locator('label.builder-slider', { hasText: /^Size/ })
      .locator('input[type=range]')
      .evaluate((input: HTMLInputElement, steps) => {
        const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
        for (const v of steps) {
          set.call(input, v);
          input.dispatchEvent(new Event('input', { bubbles: true }));
        }
      }, values);
    await poll(() => page.evaluate(() => window.__wobblet!.builder!.preview()!.shownDesign?.bodySize)).toBe(0.83);
    await page.waitForTimeout(1500);
    expect(await page.evaluate(() => window.__wobblet!.builder!.preview()!.shownDesign?.bodySize)).toBe(0.83);
    const rebuilt = (await shown()) - first;
    expect(rebuilt).toBeGreaterThanOrEqual(1);
    expect(rebuilt).toBeLessThanOrEqual(2);
    expect(await page.evaluate(() => (window as unknown as { bodyLoads: number }).bodyLoads)).toBe(2 * rebuilt);
    expect(await continueButton().isEnabled()).toBe(true);
    await dialog().getByRole('button', { name: 'Close', exact: true }).click();
    expect(errors).toEqual([]);
  });

  it('a stored design with an unknown body says so and cannot continue', async () => {
    await page.evaluate(async () => {
      const library = window.__wobblet!.library as {
        listCharacters(): Promise<Record<string, unknown>[]>;
        saveCharacter(record: Record<string, unknown>): Promise<void>;
      };
      const [built] = (await library.listCharacters()).filter((c) => !c.bundled);
      const design = { ...((built.builder as { design: object }).design), body: 'blob' };
      await library.saveCharacter({ ...built, id: 'broken-design', name: 'Broken', builder: { design } });
    });
    await openStudio();
    await page.getByRole('button', { name: 'Options for Broken', exact: true }).click();
    await page.getByRole('menuitem', { name: 'Edit in builder' }).click();
    await poll(() => dialog().locator('.builder-status').textContent()).toBe('Unknown body blob');
    expect(await continueButton().isDisabled()).toBe(true);
    await dialog().getByRole('button', { name: 'Close', exact: true }).click();
    expect(errors).toEqual([]);
  });
});
