// Wearing accessories in their three slots and one head hair, taking them off, and editing the
// colour of the selected item: the controller's side of the accessory and hair actions. The stage
// loads, fits and shows the models; the controller's state keeps the worn slots, the fits and the
// colours of the current character.
//
// The item lists come from a `WearableSource`: until the user's library store is plugged in, the
// built-in items of the library manifest. Writing actions (saving colours, duplicating, renaming,
// deleting, migrating) go through the same source and report a clear message where it cannot write.
import type { Controller } from '../app/controller';
import { t } from '../app/i18n';
import type { LibraryListItem } from '../app/state';
import { normaliseHairSettings } from '../character/hairSim';
import type { AccessoryAttachment, AccessorySlot, ColorAdjustment, HeadHairMode, StageFileInput, TransformRecord } from '../stage/records';
import { fetchBuiltIn, namedPayloadFile } from './builtin';

export const SLOTS: readonly AccessorySlot[] = ['top', 'eyes', 'mouthNeck'];
export const SLOT_LABELS: Record<AccessorySlot, string> = { top: t('Head-1'), eyes: t('Head-2'), mouthNeck: t('Body') };
export const GLB = 'model/gltf-binary';

export const slotOf = (item: LibraryListItem): AccessorySlot => {
  const s = item.slot;
  return s === 'eyes' || s === 'mouthNeck' ? s : 'top';
};
export const attachmentOf = (slot: AccessorySlot): AccessoryAttachment => (slot === 'mouthNeck' ? 'body' : 'head');
export const hairModeOf = (item: LibraryListItem): HeadHairMode => (item.mode === 'static' ? 'static' : 'dynamic');
export const isBuiltIn = (item: LibraryListItem): boolean => item.bundled === true || item.id.startsWith('bundled:');

/** A colour as given (absent or non-finite members count as 0). */
export function colourOf(value: unknown): ColorAdjustment {
  const c = (value && typeof value === 'object' ? value : {}) as Record<string, unknown>;
  const n = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  return { hue: n(c.hue), saturation: n(c.saturation), luminosity: n(c.luminosity) };
}

/** Equal when hue, saturation and luminosity, each rounded to a whole number, are equal. */
export function sameColour(a: unknown, b: unknown): boolean {
  const x = colourOf(a);
  const y = colourOf(b);
  return (
    Math.round(x.hue) === Math.round(y.hue) && Math.round(x.saturation) === Math.round(y.saturation) && Math.round(x.luminosity) === Math.round(y.luminosity)
  );
}

/** The name for a copy of `name` among `existing`: the base without trailing digits, then " 2", " 3", … */
export function copyName(name: string, existing: readonly string[]): string {
  const stripped = name.replace(/[\s\d]+$/u, '');
  const base = stripped.length ? stripped : name;
  const taken = new Set(existing.map((n) => n.trim().toLowerCase()));
  for (let i = 2; ; i++) {
    const candidate = `${base} ${i}`;
    if (!taken.has(candidate.trim().toLowerCase())) return candidate;
  }
}

/** Where the item lists come from and where edits are written. */
export interface WearableSource {
  listAccessories(): Promise<LibraryListItem[]>;
  listHeadHair(): Promise<LibraryListItem[]>;
}

interface ManifestEntry {
  id?: unknown;
  name?: unknown;
  file?: unknown;
  type?: unknown;
  preview?: unknown;
  slot?: unknown;
  mode?: unknown;
  pairId?: unknown;
}

const fileNameOf = (path: string) => decodeURIComponent(path.split('/').pop() ?? path);

function builtInItem(e: ManifestEntry): LibraryListItem | null {
  if (typeof e.id !== 'string' || typeof e.name !== 'string' || typeof e.file !== 'string') return null;
  return {
    id: e.id,
    name: e.name,
    bundled: true,
    savedAt: 0,
    file: e.file,
    modelName: fileNameOf(e.file),
    modelType: typeof e.type === 'string' ? e.type : GLB,
    preview: typeof e.preview === 'string' ? e.preview : undefined,
    slot: e.slot,
    mode: e.mode,
    pairId: e.pairId,
    colorAdjustment: { hue: 0, saturation: 0, luminosity: 0 },
  };
}

/** The built-in items of the library manifest. */
export function builtInWearables(fetchManifest: () => Promise<Blob> = () => fetchBuiltIn('/library/manifest.json', 'application/json')): WearableSource {
  let manifest: Promise<Record<string, unknown>> | null = null;
  const read = () =>
    (manifest ??= fetchManifest()
      .then((b) => b.text())
      .then((text) => JSON.parse(text) as Record<string, unknown>)
      .catch((error) => {
        manifest = null;
        throw error;
      }));
  const list = async (key: string) => {
    const m = await read();
    const entries = Array.isArray(m[key]) ? (m[key] as ManifestEntry[]) : [];
    return entries.map(builtInItem).filter((i): i is LibraryListItem => !!i);
  };
  return { listAccessories: () => list('accessories'), listHeadHair: () => list('headHair') };
}

/** The model of an item as the stage loads it: its stored bytes, else its built-in path. */
export function modelOf(item: LibraryListItem, type?: string): StageFileInput {
  const name = typeof item.modelName === 'string' && item.modelName ? item.modelName : `${item.name}.glb`;
  const blob = item.modelBlob;
  if (blob instanceof Blob) {
    const fileType = type ?? (typeof item.modelType === 'string' && item.modelType ? item.modelType : blob.type || GLB);
    return namedPayloadFile(blob, name, fileType);
  }
  if (typeof item.file === 'string') return item.file;
  throw new Error(t('This item has no model.'));
}

const fitOnly = (record: TransformRecord & { id?: string }): TransformRecord => {
  const { id: _id, ...fit } = record;
  if (fit.hairPhysics) fit.hairPhysics = normaliseHairSettings(fit.hairPhysics);
  return fit;
};

function loopsText(n: number): string {
  if (n <= 0) return '';
  return n === 1 ? ' · 1 loop playing' : ` · ${n} loops playing`;
}

export interface Wearables {
  source: WearableSource;
  /** Reloads both lists into the controller's state. */
  refresh(): Promise<void>;
  wearAccessory(item: LibraryListItem, select?: boolean, slot?: AccessorySlot): Promise<void>;
  removeFromSlot(slot: AccessorySlot): void;
  wearHair(item: LibraryListItem, select?: boolean, withCheckpoint?: boolean): Promise<void>;
  removeHair(): void;
  /** The colour block: what the sliders show for the current selection. */
  selectedColour(): ColorAdjustment | null;
  setColour(colour: ColorAdjustment): void;
  confirmColour(colour: ColorAdjustment): Promise<void>;
  resetColour(): Promise<void>;
  /** True when the item's colour on the stage is neither its stored one nor one saved from it. */
  hasUnsavedColour(id: string | null): boolean;
  /** The item the colour block edits: an accessory or hair id, 'character', or null. */
  colourTarget(): string | null;
}

const installed = new WeakMap<Controller, Wearables>();

export function wearablesOf(controller: Controller): Wearables | null {
  return installed.get(controller) ?? null;
}

/** Plugs the accessory and hair actions into the controller; lists are requested at start-up. */
export function installWearables(controller: Controller, source: WearableSource = builtInWearables()): Wearables {
  const existing = installed.get(controller);
  if (existing) return existing;
  const state = () => controller.getState();
  const stage = () => controller.stage;
  const savedColours = new Map<string, ColorAdjustment[]>();

  const findItem = (id: string | null | undefined) =>
    id ? ([...state().accessories, ...state().headHair].find((i) => i.id === id) ?? null) : null;

  const refresh = async () => {
    const [accessories, headHair] = await Promise.all([source.listAccessories(), source.listHeadHair()]);
    controller.update({ accessories, headHair });
  };

  const deselect = () => {
    stage()?.selectAccessory('');
    controller.update({ accessoryTransform: null });
  };

  const wearAccessory = async (item: LibraryListItem, select = true, slotGiven?: AccessorySlot) => {
    const st = stage();
    if (!st) return;
    controller.update({ hotkeyRecordingTarget: null });
    const slot = slotGiven ?? slotOf(item);
    try {
      if (!st.hasAccessory(item.id)) await st.loadAccessory(item.id, modelOf(item), false, attachmentOf(slot));
      st.recordUndoCheckpoint();
      const previous = state().activeAccessoryIds[slot];
      if (previous && previous !== item.id) st.setAccessoryVisible(previous, false, false);
      st.setAccessoryVisible(item.id, true, false);
      controller.update((s) => ({ activeAccessoryIds: { ...s.activeAccessoryIds, [slot]: item.id } }));
      const fit = state().accessoryFits[item.id];
      if (fit) st.applyAccessoryTransform(item.id, { ...fit, hairPhysics: fit.hairPhysics ?? (item.hairPhysics as TransformRecord['hairPhysics']) });
      else {
        st.resetAccessoryTransform(item.id, false);
        if (item.hairPhysics) st.setAccessoryHairPhysics(item.id, normaliseHairSettings(item.hairPhysics), false);
      }
      const colour = colourOf(state().accessoryColors[item.id] ?? item.colorAdjustment);
      st.setAccessoryColorAdjustment(item.id, colour.hue, colour.saturation, colour.luminosity);
      controller.update({ selectedAccessoryId: item.id });
      if (select) {
        st.setAccessoryScaleLinked(true);
        st.setTransformMode('translate');
        controller.update({ accessoryProportionsLocked: true, transformMode: 'translate' });
        st.selectAccessory(item.id);
      } else deselect();
      const live = st.getAccessoryTransform(item.id);
      if (live) controller.update((s) => ({ accessoryFits: { ...s.accessoryFits, [item.id]: fitOnly(live) } }));
      const hotkey = typeof item.hotkey === 'string' && item.hotkey ? ` · key ${item.hotkey}` : '';
      controller.setStatus(t(`Wearing “${item.name}”${loopsText(st.getAccessoryAnimationCount(item.id))}${hotkey}`));
    } catch (error) {
      console.warn(error);
      controller.setStatus(t(`Could not load accessory “${item.name}”`));
    }
  };

  const removeFromSlot = (slot: AccessorySlot) => {
    const st = stage();
    const id = state().activeAccessoryIds[slot];
    if (!id) return;
    st?.recordUndoCheckpoint();
    st?.setAccessoryVisible(id, false, false);
    controller.update((s) => ({ activeAccessoryIds: { ...s.activeAccessoryIds, [slot]: null } }));
    if (state().selectedAccessoryId === id) {
      controller.update({ hotkeyRecordingTarget: null, selectedAccessoryId: null });
      deselect();
    }
    controller.setStatus(t(`${SLOT_LABELS[slot]} accessory removed`));
  };

  const wearHair = async (item: LibraryListItem, select = true, withCheckpoint = true) => {
    const st = stage();
    if (!st) return;
    try {
      await st.loadHeadHair(item.id, modelOf(item, GLB), hairModeOf(item), false);
      if (withCheckpoint) st.recordUndoCheckpoint();
      const previous = state().activeHairId;
      if (previous && previous !== item.id) st.setAccessoryVisible(previous, false, false);
      st.setAccessoryVisible(item.id, true, false);
      const fit = state().hairFits[item.id];
      if (fit) st.applyAccessoryTransform(item.id, fit);
      else st.resetAccessoryTransform(item.id, false);
      const colour = colourOf(state().hairColors[item.id] ?? item.colorAdjustment);
      st.setAccessoryColorAdjustment(item.id, colour.hue, colour.saturation, colour.luminosity);
      controller.update({ activeHairId: item.id, selectedAccessoryId: null });
      if (select) {
        st.setAccessoryScaleLinked(true);
        st.setTransformMode('translate');
        controller.update({ hairFolder: hairModeOf(item), accessoryProportionsLocked: true, transformMode: 'translate' });
        st.selectAccessory(item.id);
      } else deselect();
      const live = st.getAccessoryTransform(item.id);
      if (live) controller.update((s) => ({ hairFits: { ...s.hairFits, [item.id]: fitOnly(live) } }));
      controller.setStatus(t('Hair applied'));
    } catch (error) {
      console.warn(error);
      controller.setStatus(t('Could not load this hair GLB.'));
    }
  };

  const removeHair = () => {
    const id = state().activeHairId;
    if (!id) return;
    stage()?.setAccessoryVisible(id, false, true);
    controller.update({ activeHairId: null });
    if (state().accessoryTransform?.id === id) controller.update({ accessoryTransform: null });
    controller.setStatus(t('Hair removed'));
  };

  // ---- colour -------------------------------------------------------------------------------
  const colourTarget = (): string | null => {
    const s = state();
    if (s.accessoryTransform) return s.accessoryTransform.id;
    if (s.characterTransform) return 'character';
    return null;
  };
  const selectedColour = (): ColorAdjustment | null => {
    const target = colourTarget();
    const st = stage();
    if (!target || !st) return null;
    if (target === 'character') return st.getCharacterColorAdjustment();
    return st.getAccessoryColorAdjustment(target) ?? { hue: 0, saturation: 0, luminosity: 0 };
  };
  const setColour = (colour: ColorAdjustment) => {
    const target = colourTarget();
    const st = stage();
    if (!target || !st) return;
    if (target === 'character') {
      st.setCharacterColorAdjustment(colour.hue, colour.saturation, colour.luminosity);
      controller.update({});
      return;
    }
    const applied = st.setAccessoryColorAdjustment(target, colour.hue, colour.saturation, colour.luminosity);
    if (!applied) return;
    if (st.isHeadHair(target)) controller.update((s) => ({ hairColors: { ...s.hairColors, [target]: applied } }));
    else controller.update((s) => ({ accessoryColors: { ...s.accessoryColors, [target]: applied } }));
  };
  const confirmColour = async (colour: ColorAdjustment) => {
    const target = colourTarget();
    const st = stage();
    if (!target || !st) return;
    if (target === 'character') {
      controller.setStatus(t('Character colour confirmed · save or update it in the Library'));
      return;
    }
    const item = findItem(target);
    if (st.isHeadHair(target)) {
      if (!item || isBuiltIn(item)) {
        controller.setStatus(t('Duplicate built-in hair to save changes.'));
        return;
      }
    } else if (!item || isBuiltIn(item)) {
      controller.setStatus(t('Built-in accessory colour is preview-only. Duplicate it to save a customised copy.'));
      return;
    }
    void colour;
    controller.setStatus(t('Saving to the library is not available yet.'));
  };
  const resetColour = async () => {
    const zero = { hue: 0, saturation: 0, luminosity: 0 };
    setColour(zero);
    await controller.runAction(() => confirmColour(zero));
  };
  const hasUnsavedColour = (id: string | null) => {
    const st = stage();
    if (!id || !st) return false;
    const item = findItem(id);
    const live = st.getAccessoryColorAdjustment(id);
    if (!item || !live) return false;
    if (sameColour(live, item.colorAdjustment)) return false;
    return !(savedColours.get(id) ?? []).some((c) => sameColour(c, live));
  };

  const wearables: Wearables = {
    source,
    refresh,
    wearAccessory,
    removeFromSlot,
    wearHair,
    removeHair,
    selectedColour,
    setColour,
    confirmColour,
    resetColour,
    hasUnsavedColour,
    colourTarget,
  };
  installed.set(controller, wearables);
  controller.startup.libraries.push(() =>
    refresh().catch((error) => {
      console.warn(error);
      controller.setStatus(t('Could not open Head-Hair.'));
    }),
  );
  return wearables;
}
