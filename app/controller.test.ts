import { afterEach, describe, expect, it, vi } from 'vitest';
import { Controller, type KeyEventLike } from './controller';
import { SETTINGS_KEYS, type KeyValueStore } from './settings';
import { createHeadlessStage, type HeadlessStage } from '../stage/testing/headlessStage';
import type { StageOperations } from '../stage/operations';

class MemoryStore implements KeyValueStore {
  data = new Map<string, string>();
  constructor(initial: Record<string, string> = {}) {
    for (const [k, v] of Object.entries(initial)) this.data.set(k, v);
  }
  getItem(key: string) {
    return this.data.has(key) ? this.data.get(key)! : null;
  }
  setItem(key: string, value: string) {
    this.data.set(key, value);
  }
}

const quiet = { warn: vi.fn(), error: vi.fn() };

function makeController(store: KeyValueStore | null = new MemoryStore(), extra: Partial<ConstructorParameters<typeof Controller>[0]> = {}) {
  let stage!: HeadlessStage;
  const controller = new Controller({
    store,
    systemLanguage: 'en-GB',
    logger: quiet,
    fetchOpeningCharacter: () => Promise.reject(new Error('no content')),
    createStage: (_canvas, _video, callbacks) => {
      stage = createHeadlessStage(callbacks);
      return stage.ops;
    },
    ...extra,
  });
  controller.start({} as HTMLCanvasElement, null);
  return { controller, stage: () => stage };
}

afterEach(() => {
  vi.useRealTimers();
});

describe('settings at start-up', () => {
  it.each([
    ['absent', undefined, 100, '100'],
    ['above the range', '250', 200, '200'],
    ['a stored zero', '0', 0, '0'],
    ['below the range', '-20', 0, '0'],
    ['garbage', 'bright', 100, '100'],
    ['empty', '', 100, '100'],
    ['a number with a unit', '120%', 100, '100'],
    ['fractional', '150.6', 151, '151'],
  ])('brightness %s is applied and written back', (_name, stored, applied, written) => {
    const store = new MemoryStore(stored === undefined ? {} : { [SETTINGS_KEYS.cameraBrightness]: stored });
    const { controller, stage } = makeController(store);
    expect(controller.getState().cameraBrightness).toBe(applied);
    expect(store.getItem(SETTINGS_KEYS.cameraBrightness)).toBe(written);
    expect(stage().ops.getCameraImageAdjustment().brightness).toBeCloseTo(applied / 100);
  });

  it('reads every camera setting with its own range and default', () => {
    const store = new MemoryStore({
      [SETTINGS_KEYS.cameraContrast]: '5',
      [SETTINGS_KEYS.cameraVibrance]: '400',
      [SETTINGS_KEYS.cameraHue]: '-999',
      [SETTINGS_KEYS.motionSteadiness]: '35',
      [SETTINGS_KEYS.cameraShutter]: '45',
      [SETTINGS_KEYS.insetFaceFit]: 'maybe',
      [SETTINGS_KEYS.cameraDeviceId]: 'cam-7',
    });
    const { controller, stage } = makeController(store);
    expect(controller.getState()).toMatchObject({
      cameraContrast: 5,
      cameraVibrance: 100,
      cameraHue: -180,
      motionSteadiness: 35,
      cameraShutter: 0,
      insetFaceFit: true,
      cameraDeviceId: 'cam-7',
    });
    expect(stage().context.state.motionSteadiness).toBeCloseTo(0.35);
    expect(store.getItem(SETTINGS_KEYS.cameraHue)).toBe('-180');
    expect(store.getItem(SETTINGS_KEYS.insetFaceFit)).toBe('on');
  });

  it('writes exactly the start-up keys into an empty store', () => {
    const store = new MemoryStore();
    makeController(store);
    expect([...store.data.keys()].sort()).toEqual(
      [
        'wobblet.interface-language',
        'wobblet-panel-layout-v2',
        'wobblet.inset-face-fit',
        'wobblet.camera-brightness',
        'wobblet.camera-contrast',
        'wobblet.camera-vibrance',
        'wobblet.camera-hue',
        'wobblet.motion-steadiness',
      ].sort(),
    );
  });

  it('starts with defaults when the store cannot be read or written', () => {
    const broken: KeyValueStore = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('full');
      },
    };
    const { controller } = makeController(broken);
    expect(controller.getState()).toMatchObject({ cameraBrightness: 100, cameraContrast: 100, insetFaceFit: true, language: 'en' });
  });

  it('logs the missing opening character and leaves the stage empty', async () => {
    const warn = vi.fn();
    const { controller, stage } = makeController(new MemoryStore(), { logger: { warn, error: vi.fn() } });
    await vi.waitFor(() => expect(warn).toHaveBeenCalledWith('Could not load the opening character.', expect.anything()));
    expect(controller.getState()).toMatchObject({ modelFileName: 'Built-in demo head', modelBytes: null });
    expect(stage().context.character.root.visible).toBe(false);
    expect(controller.hasUnsavedChanges()).toBe(false);
  });
});

describe('without a 3D view', () => {
  it('keeps the window working and says why the stage is empty', async () => {
    const error = vi.fn();
    const controller = new Controller({
      store: new MemoryStore(),
      logger: { warn: vi.fn(), error },
      createStage: () => {
        throw new Error('WebGL is not available');
      },
    });
    expect(controller.start({} as HTMLCanvasElement, null)).toBeNull();
    expect(controller.getState().statusMessage).toBe('Could not start the 3D view. Check that hardware graphics (WebGL) are available.');
    expect(error).toHaveBeenCalled();
    controller.handleKeyDown(key({ ctrlKey: true })); // undo finds no stage and changes nothing
    await vi.waitFor(() => expect(controller.getState().busy).toBe(false));
    expect(controller.getState().statusMessage).toMatch(/^Could not start the 3D view/);
  });
});

describe('runAction', () => {
  it('drops a second action while one runs and clears busy afterwards', async () => {
    const { controller } = makeController();
    let release!: () => void;
    const first = vi.fn(() => new Promise<void>((r) => (release = r)));
    const second = vi.fn();
    const running = controller.runAction(first);
    expect(controller.getState().busy).toBe(true);
    await controller.runAction(second);
    expect(second).not.toHaveBeenCalled();
    release();
    await running;
    expect(controller.getState().busy).toBe(false);
    await controller.runAction(second);
    expect(second).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['its own message', new Error('Could not open that file'), 'Could not open that file'],
    ['no message', new Error(''), 'Could not finish this action'],
    ['not an error', undefined, 'Could not finish this action'],
  ])('reports a failure with %s', async (_name, failure, status) => {
    const { controller } = makeController();
    await controller.runAction(() => Promise.reject(failure));
    expect(controller.getState()).toMatchObject({ statusMessage: status, busy: false });
  });
});

/** A controller holding a model, as after the opening character loaded. */
async function withModel() {
  const made = makeController();
  made.controller.update({ modelBytes: new Uint8Array([1, 2, 3]) });
  await made.controller.captureBaseline();
  return made;
}

describe('unsaved changes', () => {
  it('sees character edits but not scene edits made without switching context', async () => {
    const { controller, stage } = await withModel();
    expect(controller.hasUnsavedChanges()).toBe(false);
    stage().ops.setBackgroundColor('#000011'); // scene part: reduced away in the character context
    expect(controller.hasUnsavedChanges()).toBe(false);
    stage().ops.setCharacterPosition('x', 0.3);
    expect(controller.hasUnsavedChanges()).toBe(true);
    await controller.captureBaseline();
    expect(controller.hasUnsavedChanges()).toBe(false);
    controller.update({ characterName: '  Bear  ' });
    expect(controller.hasUnsavedChanges()).toBe(true);
  });

  it('ignores differences beyond six decimal places and counts a new model buffer as a change', async () => {
    const { controller, stage } = await withModel();
    const x = stage().ops.exportCharacterSetup().objectTransform!.position.x;
    stage().context.nodes.manualTransform.position.x = x + 1e-9;
    expect(controller.hasUnsavedChanges()).toBe(false);
    controller.update({ modelBytes: new Uint8Array([1, 2, 3]) });
    expect(controller.hasUnsavedChanges()).toBe(true);
  });

  it('markSceneEdit keeps the character context while no scene save is installed', async () => {
    const { controller } = await withModel();
    controller.markSceneEdit();
    expect(controller.getState().editContext).toBe('character');
  });

  it('markSceneEdit switches to the scene and takes the baseline before the edit', async () => {
    const { controller } = await withModel();
    controller.saveHandlers.scene = async () => true;
    controller.markSceneEdit();
    expect(controller.getState().editContext).toBe('scene');
    expect(controller.hasUnsavedChanges()).toBe(false);
    controller.stage!.setStudioLightSlot(0, { enabled: true });
    expect(controller.hasUnsavedChanges()).toBe(true);
    const baseline = controller.getState().baseline;
    controller.markSceneEdit(); // already the scene: the baseline stays
    expect(controller.getState().baseline).toBe(baseline);
  });

  it('writes the snapshot with name, model identity, setup, media and cover', async () => {
    const { controller } = await withModel();
    const parsed = JSON.parse(controller.snapshot());
    expect(Object.keys(parsed)).toEqual(['name', 'model', 'setup', 'media', 'cover']);
    expect(parsed.model).toBe(1);
    expect(parsed.setup.lighting).toBeUndefined();
    expect(parsed.setup.backgroundColor).toBe('#000000');
    expect(parsed.setup.headHair).toEqual({ activeId: null, fits: {}, colors: {} });
  });
});

describe('runGuarded and the save reminder', () => {
  it('runs at once without unsaved changes or with the side panels hidden', async () => {
    const { controller, stage } = await withModel();
    const action = vi.fn();
    controller.runGuarded(action);
    await vi.waitFor(() => expect(action).toHaveBeenCalledTimes(1));
    stage().ops.setCharacterPosition('x', 1);
    controller.setSidePanelsShown(false);
    controller.runGuarded(action);
    await vi.waitFor(() => expect(action).toHaveBeenCalledTimes(2));
    expect(controller.getState().saveReminder.open).toBe(false);
  });

  it('asks first; "No, I’m OK" runs the action after the 180 ms close, "Cancel" drops it', async () => {
    vi.useFakeTimers();
    const { controller, stage } = makeController();
    controller.update({ modelBytes: new Uint8Array([9]) });
    const baseline = controller.captureBaseline();
    await vi.runAllTimersAsync();
    await baseline;
    stage().ops.setCharacterPosition('y', 0.5);
    const action = vi.fn();
    controller.runGuarded(action);
    expect(controller.getState().saveReminder).toMatchObject({ open: true, target: 'character' });
    controller.runGuarded(vi.fn()); // ignored while open
    controller.continueWithoutSaving();
    expect(controller.getState().saveReminder.closing).toBe(true);
    await vi.advanceTimersByTimeAsync(179);
    expect(action).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(action).toHaveBeenCalledTimes(1);
    expect(controller.getState().saveReminder).toMatchObject({ open: false, closing: false, saving: false });

    const dropped = vi.fn();
    controller.runGuarded(dropped);
    controller.cancelReminder();
    await vi.advanceTimersByTimeAsync(500);
    expect(dropped).not.toHaveBeenCalled();
    expect(controller.getState().saveReminder.open).toBe(false);
  });

  it('keeps the dialog open when the save fails and continues after a save that works', async () => {
    const { controller, stage } = await withModel();
    stage().ops.setCharacterPosition('z', -2);
    const action = vi.fn();
    let saveWorks = false;
    controller.saveHandlers.character = async () => saveWorks;
    controller.runGuarded(action);
    await controller.saveAndContinue();
    expect(controller.getState().saveReminder).toMatchObject({ open: true, saving: false });
    saveWorks = true;
    await controller.saveAndContinue();
    await vi.waitFor(() => expect(action).toHaveBeenCalledTimes(1));
  });
});

function key(init: Partial<KeyEventLike> & { target?: unknown }): KeyEventLike & { prevented: boolean } {
  const e = {
    key: 'z',
    code: 'KeyZ',
    repeat: false,
    ctrlKey: false,
    metaKey: false,
    shiftKey: false,
    altKey: false,
    target: null,
    prevented: false,
    preventDefault() {
      e.prevented = true;
    },
    stopPropagation() {},
    ...init,
  } as KeyEventLike & { prevented: boolean };
  return e;
}

const field = (tagName: string, type?: string, isContentEditable = false) => ({ tagName, type, isContentEditable }) as unknown as EventTarget;

describe('keyboard routing', () => {
  it.each([
    ['Ctrl+Z', { ctrlKey: true }, true],
    ['Meta+Z', { metaKey: true }, true],
    ['Ctrl+Shift+Z', { ctrlKey: true, shiftKey: true }, false],
    ['plain Z', {}, false],
    ['Ctrl+Z held down (repeat)', { ctrlKey: true, repeat: true }, false],
    ['Ctrl+Z in the character name field', { ctrlKey: true, target: field('INPUT', 'text') }, false],
    ['Ctrl+Z in a text area', { ctrlKey: true, target: field('TEXTAREA') }, false],
    ['Ctrl+Z in a drop-down list', { ctrlKey: true, target: field('SELECT') }, false],
    ['Ctrl+Z in editable text', { ctrlKey: true, target: field('DIV', undefined, true) }, false],
    ['Ctrl+Z on a slider', { ctrlKey: true, target: field('INPUT', 'range') }, true],
    ['Ctrl+Z on a check box', { ctrlKey: true, target: field('INPUT', 'checkbox') }, true],
    ['Ctrl+Z by key position on another layout', { ctrlKey: true, key: 'y' }, true],
  ])('%s', async (_name, init, undoes) => {
    const { controller } = makeController();
    const undo = vi.spyOn(controller.stage as StageOperations, 'undoLastChange');
    const e = key(init as Partial<KeyEventLike>);
    controller.handleKeyDown(e);
    await vi.waitFor(() => expect(controller.getState().busy).toBe(false));
    expect(undo).toHaveBeenCalledTimes(undoes ? 1 : 0);
    expect(e.prevented).toBe(undoes);
    if (undoes) expect(controller.getState().statusMessage).toBe('Nothing left to undo');
  });

  it('undoes the last stage change and reports it', async () => {
    const { controller } = makeController();
    controller.stage!.setBackgroundColor('#101010');
    controller.handleKeyDown(key({ ctrlKey: true }));
    await vi.waitFor(() => expect(controller.getState().statusMessage).toBe('Undid last change'));
    expect(controller.stage!.exportCharacterSetup().backgroundColor).toBe('#2f0934');
  });

  it('keeps Ctrl+Z away from a hotkey being recorded and hands other keys to it', () => {
    const { controller } = makeController();
    const recorder = vi.fn();
    controller.hotkeyRecorder = recorder;
    controller.update({ hotkeyRecordingTarget: 'bundled:accessory:bandit-hat-glb:top' });
    const chord = key({ ctrlKey: true });
    controller.handleKeyDown(chord);
    expect(chord.prevented).toBe(true);
    expect(controller.getState().statusMessage).toBe('Ctrl+Z is reserved for Undo. Choose another shortcut.');
    controller.handleKeyDown(key({ key: 'h', code: 'KeyH', altKey: true }));
    expect(recorder).toHaveBeenCalledTimes(1);
    expect(controller.getState().busy).toBe(false);
  });

  it('ignores keys while busy', async () => {
    const { controller } = makeController();
    const undo = vi.spyOn(controller.stage as StageOperations, 'undoLastChange');
    let release!: () => void;
    const running = controller.runAction(() => new Promise<void>((r) => (release = r)));
    controller.handleKeyDown(key({ ctrlKey: true }));
    release();
    await running;
    expect(undo).not.toHaveBeenCalled();
  });
});
