// Accessories and hair with the real host and the library on disk: an older hair-physics accessory
// moves into Head-Hair at start, colours saved on a built-in accessory make numbered copies, and a
// saved character remembers what it wore, with fits and colours, across other characters and a
// restart.
import { mkdir, writeFile } from 'node:fs/promises';
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { openContainer } from '../../library/container';
import { launchHost, type HostHandle, showCharacterFolder } from '../support/host';

const PAGE = resolve(__dirname, '../../build/page');
const hosts: HostHandle[] = [];
afterAll(async () => {
  for (const h of hosts) await h.close().catch(() => undefined);
});

async function start(root?: string): Promise<HostHandle> {
  const host = await launchHost(root ? { root } : { keepData: true });
  hosts.push(host);
  await host.waitFor(
    `const c = window.__wobblet?.controller; return !!c && c.getState().modelBytes !== null && c.getState().accessories.length > 0 && c.getState().headHair.length > 0 && c.getState().characters.length > 0 && !c.getState().busy;`,
    { timeoutMs: 120_000 },
  );
  return host;
}

const waitStatus = (host: HostHandle, text: string) =>
  host.waitFor(`const s = window.__wobblet.controller.getState(); return s.statusMessage === ${JSON.stringify(text)} && !s.busy;`, { timeoutMs: 90_000 });


const click = (host: HostHandle, selector: string) =>
  host.evaluate(`const el = document.querySelector(${JSON.stringify(selector)}); if (!el) throw new Error('no ' + ${JSON.stringify(selector)}); el.click(); return true;`);

/** Moves the Colour block's hue slider as a user would. */
const setHue = (host: HostHandle, hue: number) =>
  host.evaluate(`
    const input = document.querySelector('input[aria-label="Hue"]');
    if (!input) throw new Error('no hue slider');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, '${hue}');
    input.dispatchEvent(new Event('input', { bubbles: true }));
    return true;`);

const openAccessories = (host: HostHandle) =>
  host.evaluate(`const p = document.querySelector('[data-panel-id=accessories]'); if (p.classList.contains('folded')) p.querySelector('.panel-toggle').click(); return true;`);

describe('accessories and hair on the library on disk', () => {
  it('an older accessory with hair physics shows as a dynamic and static pair under Head-Hair and leaves Accessories', async () => {
    const first = await launchHost({ keepData: true });
    hosts.push(first);
    const root = first.root;
    const appData = first.appData;
    await first.close();
    const dir = join(appData, 'WobbletLibrary', 'Accessories', 'legacy-quiff');
    await mkdir(dir, { recursive: true });
    await writeFile(join(dir, 'model.glb'), await openContainer(readFileSync(join(PAGE, 'library/head-hair/Dynamic/hair_quiff.glb'))));
    const record = {
      id: 'legacy-quiff',
      name: 'Legacy Quiff',
      savedAt: 1700000000000,
      modelName: 'quiff.glb',
      modelType: 'model/gltf-binary',
      modelFile: 'model.glb',
      slot: 'top',
      colorAdjustment: { hue: 0, saturation: 0 },
      hairPhysics: { enabled: true },
    };
    await writeFile(join(dir, 'record.json'), JSON.stringify(record, null, 2));
    const host = await start(root);
    await host.waitFor(`return window.__wobblet.controller.getState().headHair.filter((h) => h.name === 'Legacy Quiff').length === 2;`, { timeoutMs: 90_000 });
    const seen = await host.evaluate<{ hair: string[]; accessories: string[] }>(`
      const s = window.__wobblet.controller.getState();
      return { hair: s.headHair.filter((h) => h.name === 'Legacy Quiff').map((h) => h.mode).sort(), accessories: s.accessories.filter((a) => a.name === 'Legacy Quiff').map((a) => a.id) };`);
    expect(seen).toEqual({ hair: ['dynamic', 'static'], accessories: [] });
  }, 300_000);

  it('a colour saved on built-in Headphones makes "Headphones 2" and turns the button off; another colour makes "Headphones 3"', async () => {
    const host = await start();
    await openAccessories(host);
    await click(host, 'button[aria-label="Wear Headphones"]');
    await waitStatus(host, 'Wearing “Headphones”');
    const saveButton = `[data-slot=top] .wear-toolbar button:last-child`;
    const disabled = () => host.evaluate<boolean>(`return document.querySelector(${JSON.stringify(saveButton)}).disabled;`);
    expect(await disabled()).toBe(true);
    for (const [hue, name] of [
      [60, 'Headphones 2'],
      [-90, 'Headphones 3'],
    ] as const) {
      await setHue(host, hue);
      await host.waitFor(`return !document.querySelector(${JSON.stringify(saveButton)}).disabled;`);
      expect(await host.evaluate(`return document.querySelector(${JSON.stringify(saveButton)}).textContent;`)).toBe('Save copy');
      await click(host, saveButton);
      await waitStatus(host, `Saved “${name}”`);
      expect(await disabled()).toBe(true);
    }
    const names = await host.evaluate<string[]>(`return window.__wobblet.controller.getState().accessories.map((a) => a.name).filter((n) => n.startsWith('Headphones'));`);
    expect(names.sort()).toEqual(['Headphones', 'Headphones 2', 'Headphones 3']);
  }, 300_000);

  it('a saved character wears the same items with the same fits and colours after another character and after a restart', async () => {
    const host = await start();
    await openAccessories(host);
    const items: [string, string, string, number][] = [
      ['Bandit Hat', 'bundled:accessory:bandit-hat-glb:top', 'setAccessoryPosition("y", 0.07)', 40],
      ['Round Glasses', 'bundled:accessory:round-glasses-glb:eyes', 'setAccessoryScale("x", 1.2)', -60],
      ['Bear Shirt', 'bundled:accessory:bear-shirt-glb:mouthNeck', 'setAccessoryPosition("x", 0.02)', 90],
      ['Hair Quiff', 'bundled:head-hair:hair-quiff-glb:dynamic', 'setAccessoryPosition("z", 0.03)', 120],
    ];
    for (const [name, , edit, hue] of items) {
      await click(host, `button[aria-label="Wear ${name}"]`);
      await host.waitFor(`const s = window.__wobblet.controller.getState(); return !s.busy && (s.statusMessage === 'Hair applied' || s.statusMessage === ${JSON.stringify(`Wearing “${name}”`)});`, { timeoutMs: 90_000 });
      await host.evaluate(`window.__wobblet.stage.${edit}; return true;`);
      await setHue(host, hue);
    }
    const worn = () =>
      host.evaluate<Record<string, { visible: boolean; fit: unknown; colour: unknown }>>(`
        const w = window.__wobblet; const out = {};
        for (const id of ${JSON.stringify(items.map((i) => i[1]))}) {
          let visible = false;
          w.context.scene.traverse((n) => { if (n.userData && n.userData.accessoryId === id) visible = n.visible; });
          const fit = w.stage.getAccessoryTransform(id);
          out[id] = { visible, fit: fit && { position: fit.position, rotation: fit.rotation, scale: fit.scale }, colour: w.stage.getAccessoryColorAdjustment(id) };
        }
        return out;`);
    const before = await worn();
    expect(Object.values(before).every((v) => v.visible)).toBe(true);

    await host.evaluate(`window.__wobblet.controller.update({ characterName: 'Dressed Bear' }); return true;`);
    await host.evaluate(`
      const panel = document.querySelector('[data-panel-id=character-library]');
      const button = [...panel.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Save');
      button.click(); return true;`);
    await waitStatus(host, 'Saved character “Dressed Bear”');

    const close = (a: Record<string, { visible: boolean; fit: unknown; colour: unknown }>, b: typeof a) => {
      for (const id of Object.keys(b)) {
        expect(a[id].visible, id).toBe(true);
        expect(a[id].colour, id).toEqual(b[id].colour);
        const fa = JSON.stringify(a[id].fit, (_k, v) => (typeof v === 'number' ? Math.round(v * 1e6) / 1e6 : v));
        const fb = JSON.stringify(b[id].fit, (_k, v) => (typeof v === 'number' ? Math.round(v * 1e6) / 1e6 : v));
        expect(fa, id).toBe(fb);
      }
    };
    // Banana comes in the built-in folder "Snacks"; Dressed Bear was saved unsorted.
    await showCharacterFolder(host, 'Snacks');
    await click(host, 'button[aria-label="Use Banana"]');
    await host.waitFor(`const s = window.__wobblet.controller.getState(); return s.statusMessage.startsWith('Using “Banana”') && !s.busy;`, { timeoutMs: 90_000 });
    const onBanana = await worn();
    expect(Object.values(onBanana).some((v) => v.visible)).toBe(false);
    await showCharacterFolder(host, 'Unsorted');
    await click(host, 'button[aria-label="Use Dressed Bear"]');
    await host.waitFor(`const s = window.__wobblet.controller.getState(); return s.statusMessage.startsWith('Using “Dressed Bear”') && !s.busy;`, { timeoutMs: 90_000 });
    close(await worn(), before);

    const root = host.root;
    await host.close();
    const again = await start(root);
    await click(again, 'button[aria-label="Use Dressed Bear"]');
    await again.waitFor(`const s = window.__wobblet.controller.getState(); return s.statusMessage.startsWith('Using “Dressed Bear”') && !s.busy;`, { timeoutMs: 90_000 });
    const afterRestart = await again.evaluate<Record<string, { visible: boolean; fit: unknown; colour: unknown }>>(`
        const w = window.__wobblet; const out = {};
        for (const id of ${JSON.stringify(items.map((i) => i[1]))}) {
          let visible = false;
          w.context.scene.traverse((n) => { if (n.userData && n.userData.accessoryId === id) visible = n.visible; });
          const fit = w.stage.getAccessoryTransform(id);
          out[id] = { visible, fit: fit && { position: fit.position, rotation: fit.rotation, scale: fit.scale }, colour: w.stage.getAccessoryColorAdjustment(id) };
        }
        return out;`);
    close(afterRestart, before);
  }, 600_000);
});
