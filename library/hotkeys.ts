// Hotkeys on accessories and hair: recording one from the keyboard, assigning it (a text is held
// by one item only, across accessories, hair and scenes), registering the list with the host's
// global-shortcut service, wearing the item when its hotkey fires, and keeping accessories that
// carry a hotkey loaded (hidden) so a press shows them at once.
import { isTextEntry, type Controller, type KeyEventLike } from '../app/controller';
import { hostHasGlobalShortcuts, registerShortcut, unregisterAllShortcuts, type ShortcutEvent } from '../app/host';
import { t } from '../app/i18n';
import type { AppState, LibraryListItem } from '../app/state';
import { displayHotkey, hotkeyFromEvent } from './hotkeyText';
import { libraryStore, listScenes, saveScene, type AccessoryRecord, type HeadHairRecord, type SceneRecord } from './store';
import { reloadScenes } from './scenes';
import { attachmentOf, isBuiltIn, modelOf, slotOf, wearablesOf, type WearableStore } from './wearActions';

export { displayHotkey, hotkeyFromEvent } from './hotkeyText';

export interface HotkeyEntry {
  kind: 'accessory' | 'head-hair';
  id: string;
  text: string;
}

/** The host's shortcut service as the registration uses it. */
export interface ShortcutService {
  unregisterAll(): Promise<void>;
  /** Registers one text; rejects when the system refuses it. */
  register(text: string, handler: (event: ShortcutEvent) => void): Promise<void>;
}

export const hostShortcuts: ShortcutService = {
  unregisterAll: () => unregisterAllShortcuts(),
  register: (text, handler) => registerShortcut(text, handler),
};

/** The scene part of the store that conflict clearing writes to. */
export interface SceneWrites {
  listScenes(): Promise<SceneRecord[]>;
  saveScene(record: SceneRecord): Promise<void>;
}

const hotkeyOf = (item: object): string => {
  const value = (item as { hotkey?: unknown }).hotkey;
  return typeof value === 'string' ? value.trim() : '';
};

/** The registration list: accessories with a hotkey, then hair items with one; empty while recording. */
export function hotkeyEntries(s: Pick<AppState, 'accessories' | 'headHair' | 'hotkeyRecordingTarget'>): HotkeyEntry[] {
  if (s.hotkeyRecordingTarget !== null) return [];
  const out: HotkeyEntry[] = [];
  for (const a of s.accessories) if (hotkeyOf(a)) out.push({ kind: 'accessory', id: a.id, text: hotkeyOf(a) });
  for (const h of s.headHair) if (hotkeyOf(h)) out.push({ kind: 'head-hair', id: h.id, text: hotkeyOf(h) });
  return out;
}

export interface Hotkeys {
  /** Record (or cancel recording) a hotkey for this item. */
  toggleRecording(item: LibraryListItem): void;
  assignAccessoryHotkey(item: LibraryListItem, text: string | null): Promise<void>;
  assignHairHotkey(item: LibraryListItem, text: string | null): Promise<void>;
  /**
   * A fired hotkey of the list (from the host, or the window's own keys). `windowFocused` is the
   * host's word on whether the window had the focus at the key; without it the page asks itself.
   */
  fire(entry: HotkeyEntry, windowFocused?: boolean): void;
  /** Resolves when the current registration job and preloads are done (tests, benchmarks). */
  settled(): Promise<void>;
  dispose(): void;
}

const installed = new WeakMap<Controller, Hotkeys>();

export function hotkeysOf(controller: Controller): Hotkeys | null {
  return installed.get(controller) ?? null;
}

export interface HotkeyOptions {
  /** The host's service; none where shortcuts are matched in the window. */
  shortcuts?: ShortcutService | null;
  store?: WearableStore;
  scenes?: SceneWrites;
  log?: Pick<Console, 'warn'>;
}

export function installHotkeys(controller: Controller, options: HotkeyOptions = {}): Hotkeys {
  const existing = installed.get(controller);
  if (existing) return existing;
  const shortcuts = options.shortcuts === undefined ? (hostHasGlobalShortcuts() ? hostShortcuts : null) : options.shortcuts;
  const scenes: SceneWrites = options.scenes ?? { listScenes, saveScene };
  const log = options.log ?? console;
  const state = () => controller.getState();
  const wearables = () => wearablesOf(controller);
  const store = (): WearableStore => options.store ?? wearables()?.store ?? libraryStore();

  const findItem = (id: string | null) => (id ? [...state().accessories, ...state().headHair].find((i) => i.id === id) : undefined);
  const stopRecording = () => controller.update({ hotkeyRecordingTarget: null });

  // ---- assigning --------------------------------------------------------------------------------

  /** Saves every other item (accessories, hair, scenes) that holds `text` without it. */
  const clearOthers = async (text: string, keepId: string) => {
    const st = store();
    for (const a of await st.listAccessories()) {
      if (a.id !== keepId && !a.bundled && hotkeyOf(a) === text) {
        const { hotkey: _h, ...rest } = a;
        await st.saveAccessory(rest as AccessoryRecord);
      }
    }
    for (const h of await st.listHeadHair()) {
      if (h.id !== keepId && !h.bundled && hotkeyOf(h) === text) {
        const { hotkey: _h, ...rest } = h;
        await st.saveHeadHair(rest as HeadHairRecord);
      }
    }
    for (const sc of await scenes.listScenes()) {
      if (sc.id !== keepId && !sc.bundled && hotkeyOf(sc) === text) {
        const { hotkey: _h, ...rest } = sc;
        await scenes.saveScene(rest as SceneRecord);
      }
    }
  };

  const withHotkey = <T extends { hotkey?: string }>(record: T, value: string | null): T => {
    const copy = { ...record };
    if (value) copy.hotkey = value;
    else delete copy.hotkey;
    return copy;
  };

  const reloadAll = async () => {
    store().invalidateAccessories();
    store().invalidateHeadHair();
    const w = wearables();
    if (w) await w.refreshHeadHair();
    else {
      const [accessories, headHair] = await Promise.all([store().listAccessories(), store().listHeadHair()]);
      controller.update({ accessories: accessories as unknown as LibraryListItem[], headHair: headHair as unknown as LibraryListItem[] });
    }
    await reloadScenes(controller);
  };

  const assignAccessoryHotkey = async (item: LibraryListItem, text: string | null) => {
    stopRecording();
    if (isBuiltIn(item)) {
      controller.setStatus(t('Duplicate this built-in accessory before assigning a hotkey.'));
      return;
    }
    const value = (text ?? '').trim() || null;
    try {
      if (value) await clearOthers(value, item.id);
      const current = (await store().listAccessories()).find((a) => a.id === item.id) ?? (item as unknown as AccessoryRecord);
      await store().saveAccessory(withHotkey(current, value));
      await reloadAll();
      const name = item.name;
      if (value) {
        const key = displayHotkey(value);
        controller.setStatus(t(`${key} assigned to “${name}”`));
      } else controller.setStatus(t(`Hotkey cleared for “${name}”`));
    } catch (error) {
      log.warn(error);
      controller.setStatus(t('Could not update the accessory hotkey'));
    }
  };

  const assignHairHotkey = async (item: LibraryListItem, text: string | null) => {
    stopRecording();
    if (isBuiltIn(item)) {
      controller.setStatus(t('Duplicate built-in hair to save changes.'));
      return;
    }
    const value = (text ?? '').trim() || null;
    if (value) await clearOthers(value, item.id);
    const current = (await store().listHeadHair()).find((h) => h.id === item.id) ?? (item as unknown as HeadHairRecord);
    await store().saveHeadHair(withHotkey(current, value));
    await reloadAll();
    controller.setStatus(t(value ? 'Hair hotkey saved' : 'Hair hotkey cleared'));
  };

  const assign = (item: LibraryListItem, text: string | null) => {
    const hair = typeof item.mode === 'string';
    void controller.runAction(() => (hair ? assignHairHotkey(item, text) : assignAccessoryHotkey(item, text)));
  };

  // ---- recording --------------------------------------------------------------------------------

  const toggleRecording = (item: LibraryListItem) => {
    const recording = state().hotkeyRecordingTarget === item.id;
    controller.update({ hotkeyRecordingTarget: recording ? null : item.id });
    if (typeof item.mode === 'string') return;
    const name = item.name;
    controller.setStatus(recording ? t('Hotkey recording cancelled') : t(`Press the shortcut for “${name}” · Esc cancels · Delete clears`));
  };

  const record = (e: KeyEventLike) => {
    e.preventDefault();
    e.stopPropagation();
    if (e.code === 'Escape' || e.key === 'Escape') {
      stopRecording();
      controller.setStatus(t('Hotkey recording cancelled'));
      return;
    }
    const item = findItem(state().hotkeyRecordingTarget);
    if (!item) {
      stopRecording();
      return;
    }
    const plain = !e.ctrlKey && !e.altKey && !e.shiftKey && !e.metaKey;
    if (plain && (e.key === 'Backspace' || e.key === 'Delete' || e.code === 'Backspace' || e.code === 'Delete')) {
      stopRecording();
      assign(item, null);
      return;
    }
    const text = hotkeyFromEvent(e);
    if (!text) return;
    stopRecording();
    assign(item, text);
  };
  controller.hotkeyRecorder = record;

  // ---- firing -----------------------------------------------------------------------------------

  const fire = (entry: HotkeyEntry, windowFocused?: boolean) => {
    const s = state();
    if (s.busy || s.saveReminder.open || s.hotkeyRecordingTarget !== null) return;
    if (typeof document !== 'undefined' && (windowFocused ?? document.hasFocus()) && isTextEntry(document.activeElement)) return;
    const w = wearables();
    if (!w) return;
    if (entry.kind === 'head-hair') {
      const item = s.headHair.find((h) => h.id === entry.id);
      if (item) void controller.runAction(() => w.wearHair(item, false));
      return;
    }
    const item = s.accessories.find((a) => a.id === entry.id);
    if (!item) return;
    const adjusting = s.selectedAccessoryId;
    void controller.runAction(async () => {
      await w.wearAccessory(item, false);
      controller.update({ selectedAccessoryId: adjusting });
    });
  };

  // In the window (no system-wide shortcuts): hair first, then accessories.
  controller.hotkeyMatcher = (e: KeyEventLike) => {
    const text = hotkeyFromEvent(e);
    if (!text) return false;
    const entries = hotkeyEntries(state());
    const hit = entries.find((x) => x.kind === 'head-hair' && x.text === text) ?? entries.find((x) => x.kind === 'accessory' && x.text === text);
    if (!hit) return false;
    e.preventDefault();
    fire(hit);
    return true;
  };

  // ---- registration -----------------------------------------------------------------------------

  let chain: Promise<void> = Promise.resolve();
  let current: { cancelled: boolean } | null = null;
  let listKey: string | null = null;

  const job = (entries: HotkeyEntry[], token: { cancelled: boolean }) => async () => {
    if (!shortcuts || token.cancelled) return;
    try {
      await shortcuts.unregisterAll();
      const seen = new Set<string>();
      for (const entry of entries) {
        if (token.cancelled) return;
        if (seen.has(entry.text)) continue;
        seen.add(entry.text);
        try {
          await shortcuts.register(entry.text, (event) => {
            if (token.cancelled || event.state !== 'Pressed') return;
            fire(entry, event.focused);
          });
        } catch (error) {
          if (token.cancelled) return;
          log.warn(`Could not register ${entry.text}:`, error);
          const key = displayHotkey(entry.text);
          controller.setStatus(t(`Could not register ${key}. It may be used by another app; choose another shortcut.`));
        }
      }
    } catch (error) {
      if (token.cancelled) return;
      log.warn(error);
      controller.setStatus(t('Global shortcuts are unavailable. Restart Wobblet and try again.'));
    }
  };

  const cancelCurrent = () => {
    if (current) current.cancelled = true;
    current = null;
  };

  const schedule = (entries: HotkeyEntry[]) => {
    // The new job starts with an unregister-all of its own, after the cancelled one has stopped.
    cancelCurrent();
    const token = { cancelled: false };
    current = token;
    chain = chain.then(job(entries, token), job(entries, token));
  };

  let started = false;
  const refreshRegistration = () => {
    if (!shortcuts || !started) return;
    const entries = hotkeyEntries(state());
    const key = JSON.stringify(entries);
    if (key === listKey) return;
    listKey = key;
    schedule(entries);
  };

  // ---- preloading -------------------------------------------------------------------------------

  let preloadToken = { cancelled: false };
  let preloads: Promise<void> = Promise.resolve();
  let lastAccessories: LibraryListItem[] | null = null;

  const preload = (list: LibraryListItem[]) => {
    preloadToken.cancelled = true;
    const token = { cancelled: false };
    preloadToken = token;
    const due = list.filter((a) => hotkeyOf(a));
    preloads = preloads.then(async () => {
      for (const item of due) {
        const st = controller.stage;
        if (token.cancelled || !st) return;
        if (st.hasAccessory(item.id)) continue;
        try {
          await st.loadAccessory(item.id, modelOf(item), false, attachmentOf(slotOf(item)));
          // A model that was not worn stays hidden until its hotkey or card puts it on.
          const worn = Object.values(state().activeAccessoryIds).includes(item.id);
          if (!worn) st.setAccessoryVisible(item.id, false, false);
        } catch (error) {
          const name = item.name;
          log.warn(`Could not preload accessory ${name}`, error);
        }
      }
    });
  };

  const onChange = () => {
    const s = state();
    refreshRegistration();
    if (s.accessories !== lastAccessories) {
      lastAccessories = s.accessories;
      if (controller.stage) preload(s.accessories);
    }
  };
  const unsubscribe = controller.subscribe(onChange);
  controller.startup.shortcuts.push(() => {
    started = true;
    lastAccessories = null;
    onChange();
  });
  const onPageHide = () => {
    cancelCurrent();
    if (shortcuts) chain = chain.then(() => shortcuts.unregisterAll().catch(() => undefined));
  };
  if (typeof window !== 'undefined') window.addEventListener('pagehide', onPageHide);

  const hotkeys: Hotkeys = {
    toggleRecording,
    assignAccessoryHotkey,
    assignHairHotkey,
    fire,
    settled: async () => {
      await chain;
      await preloads;
    },
    dispose: () => {
      unsubscribe();
      onPageHide();
      if (typeof window !== 'undefined') window.removeEventListener('pagehide', onPageHide);
      if (controller.hotkeyRecorder === record) controller.hotkeyRecorder = null;
    },
  };
  installed.set(controller, hotkeys);
  return hotkeys;
}
