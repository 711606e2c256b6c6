// Scene and hotkey figures in the host (run under xvfb-run by bench/scenes.sh): saving a scene with
// an imported picture background, a built-in cover, an accessory and hair; loading it from the
// Scene Library (click to "Loaded scene …"); and from a system-wide hotkey press (xdotool) to the
// first drawn frame that shows a preloaded accessory.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startHost } from './hostControl.mjs';

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const root = mkdtempSync(join(tmpdir(), 'wobblet-bench-'));
const host = startHost({ root });
await host.load;
const wait = async (body, ms = 120_000) => {
  const end = Date.now() + ms;
  for (;;) {
    if (await host.evaluate(body)) return;
    if (Date.now() > end) throw new Error(`timed out: ${body}`);
    await new Promise((r) => setTimeout(r, 100));
  }
};
await wait(`const s = window.__wobblet?.controller?.getState(); return !!s && s.modelBytes && s.accessories.length && s.headHair.length && s.covers.length && !s.busy;`);

const appData = join(root, 'data', process.env.APP_ID ?? 'wobblet');
const media = join(appData, 'bench-media');
mkdirSync(media, { recursive: true });
execFileSync('convert', ['-size', '1920x1080', 'gradient:#204080-#e0a040', join(media, 'backdrop.png')]);

await host.evaluate(`
  const w = window.__wobblet;
  const c = w.controller;
  const b64 = await window.wobbletHost.invoke('fs_read_file', { path: 'bench-media/backdrop.png', base: 'AppData' });
  const file = new File([Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0))], 'backdrop.png', { type: 'image/png' });
  await c.runAction(() => w.backgrounds.importBackground(file));
  await c.runAction(() => w.backgrounds.useCover(c.getState().covers.find((i) => i.name === 'Beach Shop')));
  const s = c.getState();
  await c.runAction(() => w.wearables.duplicateAccessory(s.accessories.find((a) => a.name === 'Headphones'), 'Bench Phones'));
  await c.runAction(() => w.wearables.wearAccessory(c.getState().accessories.find((a) => a.name === 'Round Glasses'), false));
  await c.runAction(() => w.wearables.wearHair(c.getState().headHair.find((h) => h.mode === 'static'), false));
  c.update({ sceneName: 'Bench scene' });
  return true;`);

const timed = async (body, status) =>
  host.evaluate(`
    const c = window.__wobblet.controller;
    const t0 = performance.now();
    ${body}
    while (!(c.getState().statusMessage.startsWith(${JSON.stringify(status)}) && !c.getState().busy)) await new Promise((r) => setTimeout(r, 5));
    return performance.now() - t0;`);

const saves = [];
for (let i = 0; i < 5; i++) {
  saves.push(await timed(`document.querySelector('.scene-library button[type=submit]').click();`, i === 0 ? 'Saved OBS scene' : 'Updated OBS scene'));
}
const loads = [];
for (let i = 0; i < 5; i++) {
  await host.evaluate(`const w = window.__wobblet; await w.controller.runAction(() => w.controller.loadOpeningCharacter()); w.controller.update({ activeSceneId: null, baseline: null }); await w.controller.captureBaseline(); return true;`);
  loads.push(await timed(`document.querySelector('button[aria-label="Load Bench scene"]').click();`, 'Loaded scene'));
}
console.log(`scene save: ${median(saves).toFixed(0)} ms (median of ${saves.length}; target ≤ 1000 ms)`);
console.log(`scene load: ${median(loads).toFixed(0)} ms (median of ${loads.length}, click to "Loaded scene …"; target ≤ 3000 ms)`);

// Hotkey to frame: the accessory is preloaded (hidden) by its hotkey; each press wears it. The keys
// go through one xdotool process reading commands from its input, so a press is sent the moment it
// is written (starting xdotool per press would add its own start-up to every figure), and the frame
// is timed when the stage's draw call that first shows the accessory returns.
await host.evaluate(`
  const w = window.__wobblet;
  const c = w.controller;
  await c.runAction(() => w.hotkeys.assignAccessoryHotkey(c.getState().accessories.find((a) => a.name === 'Bench Phones'), 'Ctrl+Alt+9'));
  await w.hotkeys.settled();
  const renderer = w.context.renderer;
  const render = renderer.render;
  renderer.render = function (scene, camera) {
    render.call(this, scene, camera);
    const watched = window.__hotkeyWatch;
    if (watched && window.__hotkeyFrame === null && w.controller.getState().activeAccessoryIds.top === watched && scene === w.context.scene) window.__hotkeyFrame = Date.now();
  };
  return true;`);
const keys = spawn('xdotool', ['-'], { stdio: ['pipe', 'ignore', 'ignore'] });
const presses = [];
for (let i = 0; i < 9; i++) {
  await host.evaluate(`
    const w = window.__wobblet;
    w.wearables.removeFromSlot('top');
    window.__hotkeyWatch = w.controller.getState().accessories.find((a) => a.name === 'Bench Phones').id;
    window.__hotkeyFrame = null;
    await new Promise((r) => setTimeout(r, 300 + ${i} * 37));
    return true;`);
  const pressed = Date.now();
  keys.stdin.write('key --clearmodifiers ctrl+alt+9\n');
  await wait(`return window.__hotkeyFrame !== null;`, 20_000);
  presses.push((await host.evaluate(`return window.__hotkeyFrame;`)) - pressed);
}
keys.stdin.end();
console.log(`hotkey to frame: ${median(presses).toFixed(0)} ms (median of ${presses.length}, max ${Math.max(...presses).toFixed(0)}, key press to the first frame drawn with the accessory; target ≤ 150 ms)`);
await host.close();
