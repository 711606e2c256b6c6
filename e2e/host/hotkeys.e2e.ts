// Hotkeys in the desktop host under a window manager: recording one from real key presses, wearing
// an accessory and a hair item by their system-wide hotkeys while another window has the focus,
// nothing while typing in the studio, a combination held by another program, conflict clearing
// across accessories and hair, and hotkeys that fire after a restart without opening any panel.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchHost, x11, type HostHandle } from '../support/host';
import { startStaticServer, type StaticServer } from '../support/server';

let wm: ChildProcess | undefined;
let studio: HostHandle;
let quiet: HostHandle;
let blank: StaticServer;
let blankDir = '';

const ready = `const s = window.__wobblet?.controller?.getState();
  return !!s && s.modelBytes !== null && s.accessories.length > 0 && s.headHair.length > 0 && !s.busy;`;

async function startStudio(root?: string): Promise<HostHandle> {
  const host = await launchHost(root ? { root } : { keepData: true });
  await host.waitFor(ready, { timeoutMs: 120_000 });
  return host;
}

const state = <T>(host: HostHandle, expr: string) => host.evaluate<T>(`const s = window.__wobblet.controller.getState(); return ${expr};`);
const waitStatus = (host: HostHandle, text: string) =>
  host.waitFor(`const s = window.__wobblet.controller.getState(); return s.statusMessage === ${JSON.stringify(text)} && !s.busy;`, { timeoutMs: 60_000 });
const focus = (host: HostHandle) => x11('xdotool', 'windowactivate', '--sync', String(host.xid));
const key = (combo: string) => x11('xdotool', 'key', '--clearmodifiers', combo);

beforeAll(async () => {
  wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  wm.on('error', (err) => console.warn(`openbox did not start: ${err.message}`));
  studio = await startStudio();
  blankDir = await mkdtemp(join(tmpdir(), 'wobblet-blank-'));
  await writeFile(join(blankDir, 'index.html'), '<!doctype html><title>blank</title><p>another program</p>');
  blank = await startStaticServer(blankDir);
  quiet = await launchHost({ url: `${blank.url}/index.html` });
  // The other program's window sits in a corner, clear of the studio's stage.
  await x11('xdotool', 'windowsize', '--sync', String(quiet.xid), '240', '160');
  await x11('xdotool', 'windowmove', '--sync', String(quiet.xid), '1660', '1020');
  // The user's own copies: built-in items carry no hotkeys.
  await studio.evaluate(`
    const w = window.__wobblet;
    const c = w.controller;
    const s = c.getState();
    await c.runAction(() => w.wearables.duplicateAccessory(s.accessories.find((a) => a.name === 'Headphones'), 'My Phones'));
    await c.runAction(() => w.wearables.duplicateAccessory(s.accessories.find((a) => a.name === 'Round Glasses'), 'My Glasses'));
    await c.runAction(() => w.wearables.duplicateHair(s.headHair.find((h) => h.mode === 'static'), 'My Hair'));
    return true;`);
  await studio.waitFor(`const s = window.__wobblet.controller.getState();
    return s.accessories.some((a) => a.name === 'My Glasses') && s.headHair.some((h) => h.name === 'My Hair' && h.mode === 'static');`);
}, 300_000);

afterAll(async () => {
  await quiet?.close();
  await blank?.close();
  await studio?.close();
  if (studio) await rm(studio.root, { recursive: true, force: true });
  if (blankDir) await rm(blankDir, { recursive: true, force: true });
  wm?.kill('SIGTERM');
});

const idOf = (host: HostHandle, list: 'accessories' | 'headHair', name: string) =>
  state<string>(host, `s.${list}.find((i) => i.name === ${JSON.stringify(name)} && (i.mode === undefined || i.mode === 'static')).id`);
const hotkeyOf = (host: HostHandle, list: 'accessories' | 'headHair', name: string) =>
  state<string | null>(host, `s.${list}.find((i) => i.name === ${JSON.stringify(name)} && (i.mode === undefined || i.mode === 'static')).hotkey ?? null`);

describe('hotkeys in the desktop host', () => {
  it.each([
    ['Shift alone does nothing', 'shift', null, 'Press keys…'],
    ['Shift+A stores "Shift+A"', 'shift+a', 'Shift+A', 'Shift+A'],
    ['Ctrl+Z is refused with its text', 'ctrl+z', 'Shift+A', 'Press keys…'],
    ['Escape cancels', 'Escape', 'Shift+A', 'Shift+A'],
    ['Delete clears', 'Delete', null, 'None'],
  ] as const)('recording: %s', async (_name, combo, stored, display) => {
    await studio.evaluate(`
      const w = window.__wobblet;
      const c = w.controller;
      const item = c.getState().accessories.find((a) => a.name === 'My Phones');
      if (c.getState().selectedAccessoryId !== item.id) await c.runAction(() => w.wearables.wearAccessory(item, true));
      if (!c.getState().panelLayout.accessories.visible) c.togglePanel('accessories');
      await new Promise((r) => setTimeout(r, 200));
      const p = document.querySelector('[data-panel-id=accessories]');
      if (p && p.classList.contains('folded')) p.querySelector('.panel-toggle').click();
      return true;`);
    await studio.waitFor(`return !!document.querySelector('[data-panel-id=accessories] .hotkey-row');`);
    const recording = await state<string | null>(studio, 's.hotkeyRecordingTarget');
    if (!recording) await studio.evaluate(`[...document.querySelectorAll('.accessories-panel .hotkey-row button')].find((b) => b.textContent === 'Record').click(); return true;`);
    await studio.waitFor(`return document.querySelector('.accessories-panel .hotkey-display').textContent === 'Press keys…';`);
    await focus(studio);
    await key(combo);
    if (combo === 'ctrl+z') await waitStatus(studio, 'Ctrl+Z is reserved for Undo. Choose another shortcut.');
    else if (combo === 'Escape') await waitStatus(studio, 'Hotkey recording cancelled');
    else if (combo === 'shift+a') await waitStatus(studio, 'Shift+A assigned to “My Phones”');
    else if (combo === 'Delete') await waitStatus(studio, 'Hotkey cleared for “My Phones”');
    else await new Promise((r) => setTimeout(r, 500));
    expect(await hotkeyOf(studio, 'accessories', 'My Phones')).toBe(stored);
    await studio.waitFor(`return document.querySelector('.accessories-panel .hotkey-display').textContent === ${JSON.stringify(display)};`);
  }, 120_000);

  it('wears an accessory and a hair item by hotkey while another window has the focus; nothing while typing a scene name', async () => {
    const phones = await idOf(studio, 'accessories', 'My Phones');
    const hair = await idOf(studio, 'headHair', 'My Hair');
    await studio.evaluate(`
      const w = window.__wobblet;
      const c = w.controller;
      const s = c.getState();
      await c.runAction(() => w.hotkeys.assignAccessoryHotkey(s.accessories.find((a) => a.id === ${JSON.stringify(phones)}), 'Ctrl+Alt+1'));
      await c.runAction(() => w.hotkeys.assignHairHotkey(s.headHair.find((h) => h.id === ${JSON.stringify(hair)}), 'Ctrl+Alt+2'));
      w.wearables.removeFromSlot('top');
      w.wearables.removeHair();
      await w.hotkeys.settled();
      return true;`);
    await focus(quiet);
    // The middle of the stage, where the character's head is.
    const r = await studio.evaluate<{ x: number; y: number; w: number; h: number }>(`
      const r = document.querySelector('canvas.viewport').getBoundingClientRect();
      return { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) };`);
    const head = async () => {
      const full = await studio.screenshot(join(studio.root, `window-${Date.now()}.png`));
      const out = full.replace('window-', 'head-');
      await x11('convert', full, '-crop', `${Math.round(r.w / 3)}x${Math.round(r.h / 2)}+${r.x + Math.round(r.w / 3)}+${r.y}`, '+repage', out);
      return out;
    };
    const before = await head();
    await key('ctrl+alt+1');
    await studio.waitFor(`return window.__wobblet.controller.getState().activeAccessoryIds.top === ${JSON.stringify(phones)} && !window.__wobblet.controller.getState().busy;`, { timeoutMs: 20_000 });
    await key('ctrl+alt+2');
    await studio.waitFor(`return window.__wobblet.controller.getState().activeHairId === ${JSON.stringify(hair)} && !window.__wobblet.controller.getState().busy;`, { timeoutMs: 20_000 });
    expect(await studio.evaluate(`return window.__wobblet.stage.getAccessoryTransform(${JSON.stringify(phones)}) !== null;`)).toBe(true);
    await new Promise((r) => setTimeout(r, 800));
    const after = await head();
    const { execFile } = await import('node:child_process');
    const diff = await new Promise<number>((ok) =>
      execFile('compare', ['-metric', 'AE', before, after, 'null:'], (_e, _o, stderr) => ok(Number(String(stderr).trim().split(/\s/)[0]))),
    );
    expect(diff).toBeGreaterThan(500);

    // Typing in "Scene name" in the studio: the hotkey does nothing.
    await studio.evaluate(`window.__wobblet.wearables.removeFromSlot('top'); return true;`);
    // The removal is an action of its own: wait for it, so that a slow one is not read as the hotkey.
    await studio.waitFor(`const s = window.__wobblet.controller.getState(); return s.activeAccessoryIds.top === null && !s.busy;`, { timeoutMs: 20_000 });
    await focus(studio);
    expect(await studio.evaluate(`document.querySelector('.scene-library input[type=text]').focus(); return document.activeElement.placeholder;`)).toBe('Scene name');
    await key('ctrl+alt+1');
    await new Promise((r) => setTimeout(r, 1500));
    expect(await state(studio, 's.activeAccessoryIds.top')).toBe(null);
  }, 180_000);

  it('a combination held by another program is reported and the other hotkeys still fire; accessory B taking hair C\'s hotkey clears it on C', async () => {
    const taken = await quiet.evaluate(`return await window.wobbletHost.invoke('shortcut_register', { shortcuts: ['Ctrl+Alt+K'] }) ?? null;`);
    expect(taken).toBe(null);
    const glasses = await idOf(studio, 'accessories', 'My Glasses');
    await studio.evaluate(`
      const w = window.__wobblet;
      const c = w.controller;
      await c.runAction(() => w.hotkeys.assignAccessoryHotkey(c.getState().accessories.find((a) => a.id === ${JSON.stringify(glasses)}), 'Ctrl+Alt+K'));
      return true;`);
    await waitStatus(studio, 'Could not register Ctrl+Alt+K. It may be used by another app; choose another shortcut.');
    expect(await hotkeyOf(studio, 'accessories', 'My Glasses')).toBe('Ctrl+Alt+K');
    await studio.evaluate(`window.__wobblet.wearables.removeHair(); return true;`);
    await focus(quiet);
    await key('ctrl+alt+2');
    const hair = await idOf(studio, 'headHair', 'My Hair');
    await studio.waitFor(`return window.__wobblet.controller.getState().activeHairId === ${JSON.stringify(hair)};`, { timeoutMs: 20_000 });
    await quiet.evaluate(`await window.wobbletHost.invoke('shortcut_unregister_all'); return true;`);

    await studio.evaluate(`
      const w = window.__wobblet;
      const c = w.controller;
      await c.runAction(() => w.hotkeys.assignAccessoryHotkey(c.getState().accessories.find((a) => a.id === ${JSON.stringify(glasses)}), 'Ctrl+Alt+2'));
      return true;`);
    await waitStatus(studio, 'Ctrl+Alt+2 assigned to “My Glasses”');
    expect(await hotkeyOf(studio, 'headHair', 'My Hair')).toBe(null);
  }, 120_000);

  it('after a restart the hotkeys fire without opening any panel', async () => {
    const root = studio.root;
    const phones = await idOf(studio, 'accessories', 'My Phones');
    await studio.close();
    studio = await startStudio(root);
    await studio.evaluate(`await window.__wobblet.hotkeys.settled(); return true;`);
    await focus(quiet);
    await key('ctrl+alt+1');
    await studio.waitFor(`return window.__wobblet.controller.getState().activeAccessoryIds.top === ${JSON.stringify(phones)};`, { timeoutMs: 20_000 });
  }, 240_000);
});
