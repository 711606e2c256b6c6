// @vitest-environment jsdom
// Hotkey texts from key events, recording one through the controller's key routing, conflicts
// across accessories, hair and scenes, and the registration with the host's shortcut service.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { Controller, type KeyEventLike } from '../app/controller';
import { displayHotkey, hotkeyFromEvent } from './hotkeyText';
import { hotkeyEntries, installHotkeys, type Hotkeys, type ShortcutService } from './hotkeys';
import { configureLibraryStore, listAccessories, listHeadHair, listScenes, saveAccessory, saveHeadHair, saveScene, type AccessoryRecord, type HeadHairRecord, type SceneRecord } from './store';
import { installSceneLibrary } from './scenes';
import { MemoryFs } from './testing/memoryFs';
import type { LibraryListItem } from '../app/state';
import { installWearables } from './wearActions';
import { installNodeShims } from '../character/testing/models';

type Mods = Partial<Pick<KeyEventLike, 'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey'>>;
const key = (code: string, k: string, mods: Mods = {}): KeyEventLike => ({
  code,
  key: k,
  repeat: false,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  target: null,
  preventDefault() {},
  stopPropagation() {},
  ...mods,
});

describe('hotkey text', () => {
  it.each([
    ['ShiftLeft', 'Shift', { shiftKey: true }, null],
    ['ControlRight', 'Control', { ctrlKey: true }, null],
    ['KeyA', 'A', { shiftKey: true }, 'Shift+A'],
    ['KeyH', 'H', { ctrlKey: true, shiftKey: true }, 'Ctrl+Shift+H'],
    ['F5', 'F5', { altKey: true }, 'Alt+F5'],
    ['F24', 'F24', {}, 'F24'],
    ['Numpad3', '3', {}, 'Numpad3'],
    ['Digit7', '&', { shiftKey: true }, 'Shift+7'],
    ['KeyQ', 'a', { metaKey: true, ctrlKey: true, altKey: true, shiftKey: true }, 'Ctrl+Alt+Shift+Super+Q'],
    ['BracketLeft', 'ü', { ctrlKey: true }, 'Ctrl+BracketLeft'],
    ['IntlBackslash', 'z', { ctrlKey: true }, 'Ctrl+Z'],
    ['IntlRo', 'é', {}, null],
    ['Escape', 'Escape', { ctrlKey: true }, null],
    ['NumpadAdd', '+', { ctrlKey: true }, null],
  ] as const)('%s (%s) %j → %s', (code, k, mods, text) => {
    expect(hotkeyFromEvent(key(code, k, mods))).toBe(text);
  });

  it('shows Control as Ctrl and Super as Win', () => {
    expect(['Control+K', 'CONTROL+Alt+1', 'Ctrl+Super+F2'].map(displayHotkey)).toEqual(['Ctrl+K', 'Ctrl+Alt+1', 'Ctrl+Win+F2']);
  });
});

const accessory = (id: string, hotkey?: string): AccessoryRecord => ({
  id,
  name: id.toUpperCase(),
  savedAt: 1,
  modelName: `${id}.glb`,
  modelType: 'model/gltf-binary',
  modelBlob: new Blob([new Uint8Array([1, 2, 3])], { type: 'model/gltf-binary' }),
  slot: 'top',
  colorAdjustment: { hue: 0, saturation: 0 },
  ...(hotkey ? { hotkey } : {}),
});
const hair = (id: string, hotkey?: string): HeadHairRecord => ({
  id,
  name: id.toUpperCase(),
  savedAt: 1,
  modelName: `${id}.glb`,
  modelType: 'model/gltf-binary',
  modelBlob: new Blob([new Uint8Array([4, 5])], { type: 'model/gltf-binary' }),
  mode: 'static',
  pairId: id,
  colorAdjustment: { hue: 0, saturation: 0 },
  ...(hotkey ? { hotkey } : {}),
});
const scene = (id: string, hotkey?: string): SceneRecord => ({
  id,
  name: id,
  savedAt: 1,
  modelName: 'm.glb',
  modelType: 'model/gltf-binary',
  modelBlob: new Blob([new Uint8Array([6])], { type: 'model/gltf-binary' }),
  sceneKind: 'obs',
  setup: {},
  ...(hotkey ? { hotkey } : {}),
});

let controller: Controller;
let hotkeys: Hotkeys;
const status = () => controller.getState().statusMessage;
const hotkeyById = async () =>
  Object.fromEntries([...(await listAccessories()), ...(await listHeadHair()), ...(await listScenes())].filter((i) => !i.bundled).map((i) => [i.id, i.hotkey ?? null]));

beforeEach(async () => {
  installNodeShims();
  configureLibraryStore({ hostAvailable: () => true, fs: new MemoryFs(), logger: { warn() {} } });
  controller = new Controller({ createStage: () => ({}) as never, store: null, logger: { warn() {}, error() {} } });
  installSceneLibrary(controller, { log: { warn() {}, error() {} } });
  hotkeys = installHotkeys(controller, { shortcuts: null, log: { warn() {} } });
  await saveAccessory(accessory('a', 'Ctrl+Alt+K'));
  await saveAccessory(accessory('b'));
  await saveHeadHair(hair('c', 'Alt+H'));
  await saveScene(scene('s', 'Alt+H'));
  controller.update({ accessories: (await listAccessories()) as unknown as LibraryListItem[], headHair: (await listHeadHair()) as unknown as LibraryListItem[] });
});

const item = (id: string) => [...controller.getState().accessories, ...controller.getState().headHair].find((i) => i.id === id)!;

describe('recording a hotkey', () => {
  it.each([
    ['Shift alone does nothing', [key('ShiftLeft', 'Shift', { shiftKey: true })], 'b', null, 'Press the shortcut for “B” · Esc cancels · Delete clears'],
    ['Shift+A stores "Shift+A"', [key('KeyA', 'A', { shiftKey: true })], 'b', 'Shift+A', 'Shift+A assigned to “B”'],
    ['Ctrl+Z is refused and recording goes on', [key('KeyZ', 'z', { ctrlKey: true })], 'b', null, 'Ctrl+Z is reserved for Undo. Choose another shortcut.'],
    ['Escape cancels', [key('Escape', 'Escape')], 'a', 'Ctrl+Alt+K', 'Hotkey recording cancelled'],
    ['Delete clears', [key('Delete', 'Delete')], 'a', null, 'Hotkey cleared for “A”'],
    ['a hair item takes Backspace as clear', [key('Backspace', 'Backspace')], 'c', null, 'Hair hotkey cleared'],
  ] as const)('%s', async (_name, presses, id, stored, text) => {
    hotkeys.toggleRecording(item(id));
    for (const press of presses) controller.handleKeyDown(press);
    await vi.waitFor(() => expect(status()).toBe(text), { timeout: 5000 });
    await vi.waitFor(() => expect(controller.getState().busy).toBe(false));
    expect((await hotkeyById())[id]).toBe(stored);
    const stillRecording = presses[0].code === 'ShiftLeft' || presses[0].code === 'KeyZ';
    expect(controller.getState().hotkeyRecordingTarget).toBe(stillRecording ? id : null);
  });
});

describe('assigning a hotkey', () => {
  it('a text is held by one item: accessory B taking hair C\'s text clears it on C and on the scene', async () => {
    await hotkeys.assignAccessoryHotkey(item('b'), ' Alt+H ');
    expect(status()).toBe('Alt+H assigned to “B”');
    expect(await hotkeyById()).toEqual({ a: 'Ctrl+Alt+K', b: 'Alt+H', c: null, s: null });
    expect(controller.getState().scenes.map((s) => s.id)).toEqual(['s']);
    await hotkeys.assignHairHotkey(item('c'), 'Ctrl+Alt+K');
    expect(status()).toBe('Hair hotkey saved');
    expect(await hotkeyById()).toEqual({ a: null, b: 'Alt+H', c: 'Ctrl+Alt+K', s: null });
  });

  it('built-in items are refused', async () => {
    const builtIn = { ...item('b'), id: 'bundled:accessory:x:top', bundled: true };
    await hotkeys.assignAccessoryHotkey(builtIn, 'Alt+1');
    expect(status()).toBe('Duplicate this built-in accessory before assigning a hotkey.');
    await hotkeys.assignHairHotkey({ ...item('c'), id: 'bundled:head-hair:x:static', bundled: true }, 'Alt+1');
    expect(status()).toBe('Duplicate built-in hair to save changes.');
  });
});

describe('registration', () => {
  const service = (refuse: string[], calls: string[], fail = false): ShortcutService => ({
    unregisterAll: async () => {
      calls.push('unregister-all');
      if (fail) throw new Error('no service');
    },
    register: async (text) => {
      calls.push(text);
      if (refuse.includes(text)) throw new Error('taken');
    },
  });

  it('registers each text once in list order, reports a refused one and goes on; empty while recording', async () => {
    const calls: string[] = [];
    const c = new Controller({ createStage: () => ({}) as never, store: null, logger: { warn() {}, error() {} } });
    const h = installHotkeys(c, { shortcuts: service(['Ctrl+Alt+K'], calls), log: { warn() {} } });
    for (const step of c.startup.shortcuts) step();
    c.update({
      accessories: [accessory('a', 'Ctrl+Alt+K'), accessory('b', 'Alt+1'), accessory('d', 'Alt+1')] as unknown as LibraryListItem[],
      headHair: [hair('c', 'Alt+H')] as unknown as LibraryListItem[],
    });
    await h.settled();
    // The start's job (empty list) was replaced before it ran.
    expect(calls).toEqual(['unregister-all', 'Ctrl+Alt+K', 'Alt+1', 'Alt+H']);
    expect(c.getState().statusMessage).toBe('Could not register Ctrl+Alt+K. It may be used by another app; choose another shortcut.');
    expect(hotkeyEntries(c.getState()).map((e) => `${e.kind}:${e.id}`)).toEqual(['accessory:a', 'accessory:b', 'accessory:d', 'head-hair:c']);
    calls.length = 0;
    c.update({ hotkeyRecordingTarget: 'b' });
    await h.settled();
    expect(calls).toEqual(['unregister-all']);
  });

  it('a service that fails as a whole reports that shortcuts are unavailable', async () => {
    const c = new Controller({ createStage: () => ({}) as never, store: null, logger: { warn() {}, error() {} } });
    const h = installHotkeys(c, { shortcuts: service([], [], true), log: { warn() {} } });
    for (const step of c.startup.shortcuts) step();
    await h.settled();
    expect(c.getState().statusMessage).toBe('Global shortcuts are unavailable. Restart Wobblet and try again.');
  });

  it('only presses fire, and not while busy, while the save reminder is open or while typing in the focused window', async () => {
    const handlers = new Map<string, (e: { shortcut: string; state: 'Pressed' | 'Released'; focused?: boolean }) => void>();
    const c = new Controller({ createStage: () => ({}) as never, store: null, logger: { warn() {}, error() {} } });
    installWearables(c);
    const h = installHotkeys(c, { shortcuts: { unregisterAll: async () => {}, register: async (text, handler) => void handlers.set(text, handler) }, log: { warn() {} } });
    for (const step of c.startup.shortcuts) step();
    c.update({ accessories: [accessory('a', 'Alt+1')] as unknown as LibraryListItem[] });
    await h.settled();
    // Whether wearing is asked for; the wearing itself belongs to the accessory actions.
    const runs = vi.spyOn(c, 'runAction').mockResolvedValue(undefined);
    const press = (state: 'Pressed' | 'Released') => handlers.get('Alt+1')!({ shortcut: 'Alt+1', state });
    press('Released');
    c.update({ busy: true });
    press('Pressed');
    c.update({ busy: false, saveReminder: { open: true, target: 'scene', saving: false, closing: false } });
    press('Pressed');
    expect(runs).not.toHaveBeenCalled();
    c.update({ saveReminder: { open: false, target: 'scene', saving: false, closing: false } });
    press('Pressed');
    expect(runs).toHaveBeenCalledTimes(1);

    // Typing in a text field: the host's word on the window focus wins over the page's own, which
    // follows the windowing system late.
    const field = document.body.appendChild(document.createElement('input'));
    field.focus();
    const pageFocus = vi.spyOn(document, 'hasFocus');
    const cases: [string, boolean | undefined, boolean, boolean][] = [
      ['host: focused, page not yet', true, false, false],
      ['host: another program has the focus', false, true, true],
      ['no word from the host, page focused', undefined, true, false],
      ['no word from the host, page not focused', undefined, false, true],
    ];
    for (const [name, focused, page, fires] of cases) {
      runs.mockClear();
      pageFocus.mockReturnValue(page);
      handlers.get('Alt+1')!({ shortcut: 'Alt+1', state: 'Pressed', ...(focused === undefined ? {} : { focused }) });
      expect(runs.mock.calls.length, name).toBe(fires ? 1 : 0);
    }
    field.remove();
    pageFocus.mockRestore();
  });
});
