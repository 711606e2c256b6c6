// A saved scene round trip in the desktop host: the built-in bear with changed lights, an imported
// PNG background, the built-in "Beach Shop" cover moved and scaled, an accessory with a fit and a
// colour and static hair are saved, the host closes and starts again on the same data, and loading
// the scene draws the same stage pixel for pixel. Saving twice updates one record; Duplicate then
// Save writes a second one and leaves the first alone.
import { execFile } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { afterAll, describe, expect, it } from 'vitest';
import { launchHost, type HostHandle } from '../support/host';

const run = promisify(execFile);
const hosts: HostHandle[] = [];
let dir = '';
afterAll(async () => {
  for (const h of hosts) await h.close().catch(() => undefined);
  if (hosts[0]) await rm(hosts[0].root, { recursive: true, force: true });
  if (dir) await rm(dir, { recursive: true, force: true });
});

async function start(root?: string): Promise<HostHandle> {
  const host = await launchHost(root ? { root } : { keepData: true });
  hosts.push(host);
  await host.waitFor(
    `const c = window.__wobblet?.controller; const s = c?.getState();
     return !!s && s.modelBytes !== null && s.accessories.length > 0 && s.headHair.length > 0 && s.covers.length > 0 && !s.busy;`,
    { timeoutMs: 120_000 },
  );
  // One drawing mode in both runs, whatever the frame times were.
  await host.evaluate(`window.__wobblet.context.drawLighter?.(); return true;`);
  return host;
}

const waitStatus = (host: HostHandle, text: string) =>
  host.waitFor(`const s = window.__wobblet.controller.getState(); return s.statusMessage === ${JSON.stringify(text)} && !s.busy;`, { timeoutMs: 90_000 });

/** The stage area of a window screenshot, after the springs and animations have come to rest. */
async function stagePixels(host: HostHandle, name: string): Promise<string> {
  const frames = () => host.evaluate<number>('return window.__wobblet.stats.framesDrawn');
  const f0 = await frames();
  await new Promise((r) => setTimeout(r, 6000));
  expect(await frames()).toBeGreaterThan(f0);
  const r = await host.evaluate<{ x: number; y: number; w: number; h: number }>(`
    const r = document.querySelector('canvas.viewport').getBoundingClientRect();
    return { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) };`);
  const full = await host.screenshot(join(dir, `${name}-window.png`));
  const out = join(dir, `${name}.png`);
  await run('convert', [full, '-crop', `${r.w}x${r.h}+${r.x}+${r.y}`, '+repage', out]);
  return out;
}

async function differing(a: string, b: string): Promise<number> {
  const { stderr } = await run('compare', ['-metric', 'AE', a, b, 'null:']).catch((e: { stderr: string }) => ({ stderr: e.stderr }));
  return Number(stderr.trim().split(/\s/)[0]);
}

describe('saved scenes in the desktop host', () => {
  it('a scene saved before a restart loads to the same pixels; its files hold the imported media and the cover by path', async () => {
    dir = await mkdtemp(join(tmpdir(), 'wobblet-scenes-'));
    const first = await start();
    const picture = join(first.appData, 'test-media', 'stripes.png');
    await mkdir(join(first.appData, 'test-media'), { recursive: true });
    await run('convert', ['-size', '640x360', 'gradient:#2040c0-#f0a020', '-fill', '#ffffff', '-draw', 'rectangle 100,40 180,320', picture]);

    await first.evaluate(`
      const w = window.__wobblet;
      const c = w.controller;
      const l = c.getState().lighting;
      c.setLighting({ ...l, globalEnabled: true, slots: l.slots.map((s, i) => (i === 0 ? { ...s, enabled: true, color: '#ff8844', intensity: 3 } : s)) });
      const b64 = await window.wobbletHost.invoke('fs_read_file', { path: 'test-media/stripes.png', base: 'AppData' });
      const file = new File([Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0))], 'stripes.png', { type: 'image/png' });
      await c.runAction(() => w.backgrounds.importBackground(file));
      const cover = c.getState().covers.find((i) => i.name === 'Beach Shop');
      await c.runAction(() => w.backgrounds.useCover(cover));
      w.stage.setCoverTransform('x', 0.35, true);
      w.stage.setCoverTransform('scale', 1.2, true);
      return true;`);
    await first.evaluate(`
      const w = window.__wobblet;
      const c = w.controller;
      const hat = c.getState().accessories.find((a) => a.name === 'Headphones');
      const hair = c.getState().headHair.find((h) => h.mode === 'static');
      await c.runAction(() => w.wearables.wearAccessory(hat, true));
      if (c.getState().accessoryTransform?.id !== hat.id) throw new Error('not wearing Headphones: ' + c.getState().statusMessage);
      w.stage.setAccessoryPosition('y', 0.12);
      w.stage.setAccessoryRotation('z', 12);
      const target = hat.id;
      w.stage.setAccessoryColorAdjustment(target, 70, 20, -10);
      c.update((s) => ({ accessoryColors: { ...s.accessoryColors, [target]: { hue: 70, saturation: 20, luminosity: -10 } } }));
      await c.runAction(() => w.wearables.wearHair(hair, false));
      w.stage.selectAccessory('');
      c.update({ sceneName: 'Round trip' });
      return c.getState().activeHairId === hair.id;`);
    const save = `document.querySelector('.scene-library button[type=submit]').click(); return true;`;
    await first.evaluate(save);
    await waitStatus(first, 'Saved OBS scene “Round trip”');
    await first.evaluate(save);
    await waitStatus(first, 'Updated OBS scene “Round trip”');
    const before = await stagePixels(first, 'before');

    const root = first.root;
    const scenesDir = join(first.appData, 'WobbletLibrary', 'Characters');
    await first.close();
    const ids = readdirSync(scenesDir);
    expect(ids).toHaveLength(1);
    const folder = join(scenesDir, ids[0]);
    const record = JSON.parse(readFileSync(join(folder, 'record.json'), 'utf8'));
    expect(readFileSync(join(folder, 'background-media.bin')).equals(readFileSync(picture))).toBe(true);
    expect(record.coverImageSource).toBe('/library/backgrounds/covers/beach-shop.png');
    expect(readdirSync(folder)).not.toContain('cover-image.png');
    expect(record.setup.accessories.colors).toMatchObject({ [record.setup.accessories.activeAccessoryIds.top]: { hue: 70, saturation: 20, luminosity: -10 } });
    expect(record.setup.headHair.activeId).toBeTruthy();

    const second = await start(root);
    await second.waitFor(`return window.__wobblet.controller.getState().scenes.length === 1;`);
    await second.evaluate(`document.querySelector('button[aria-label="Load Round trip"]').click(); return true;`);
    await waitStatus(second, 'Loaded scene “Round trip”');
    const after = await stagePixels(second, 'after');
    expect(await differing(before, after)).toBe(0);

    // Duplicate, then Save: a second record; the first is unchanged.
    const firstRecord = readFileSync(join(folder, 'record.json'), 'utf8');
    await second.evaluate(`
      const w = window.__wobblet;
      const scene = w.controller.getState().scenes[0];
      void w.controller.runAction(() => w.scenes.duplicateScene(w.controller, scene));
      return true;`);
    await waitStatus(second, 'Duplicated “Round trip” — rename it, then press Save');
    await second.evaluate(save);
    await waitStatus(second, 'Saved OBS scene “Round trip copy”');
    expect(readdirSync(scenesDir)).toHaveLength(2);
    expect(readFileSync(join(folder, 'record.json'), 'utf8')).toBe(firstRecord);
  }, 600_000);
});
