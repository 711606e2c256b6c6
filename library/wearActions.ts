// Wearing accessories in their three slots and one head hair, taking them off, and editing the
// colour of the selected item: the controller's side of the accessory and hair actions. The stage
// loads, fits and shows the models; the controller's state keeps the worn slots, the fits and the
// colours of the current character.
//
// The lists and every write go through the library store: duplicating, renaming, deleting and
// saving colours, hair pairs, and the migration of older hair-physics accessories into Head-Hair
// with the static bake of their models. Writes of several records remove what they wrote when one
// fails, so no half pair is left.
import type { Controller } from '../app/controller';
import { t } from '../app/i18n';
import type { LibraryListItem } from '../app/state';
import { normaliseHairSettings } from '../character/hairSim';
import type { AccessoryAttachment, AccessorySlot, CharacterSetup, ColorAdjustment, HeadHairMode, StageFileInput, TransformRecord } from '../stage/records';
import { namedPayloadFile, retypedPayload } from './builtin';
import { setWornItemsRestorer } from './characterActions';
import { copyFolderAssignment, hairScope } from './folders';
import { bakeStaticHair } from './hairBake';
import { libraryStore, newItemId, type AccessoryRecord, type HeadHairRecord, type LibraryStore } from './store';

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

/** The part of the library store these actions use (the page's store by default). */
export type WearableStore = Pick<
  LibraryStore,
  'listAccessories' | 'saveAccessory' | 'removeAccessory' | 'invalidateAccessories' | 'listHeadHair' | 'saveHeadHair' | 'removeHeadHair' | 'invalidateHeadHair'
>;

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

/** "Wearing “name”", with the number of loops and the hotkey when there are any. */
function wearingText(name: string, n: number, key: string): string {
  if (n === 1 && key) return t(`Wearing “${name}” · 1 loop playing · key ${key}`);
  if (n > 1 && key) return t(`Wearing “${name}” · ${n} loops playing · key ${key}`);
  if (n === 1) return t(`Wearing “${name}” · 1 loop playing`);
  if (n > 1) return t(`Wearing “${name}” · ${n} loops playing`);
  if (key) return t(`Wearing “${name}” · key ${key}`);
  return t(`Wearing “${name}”`);
}

export interface Wearables {
  store: WearableStore;
  /** Runs the migration for the ids, then reloads and publishes both lists. */
  refreshHeadHair(ids?: readonly string[]): Promise<void>;
  wearAccessory(item: LibraryListItem, select?: boolean, slot?: AccessorySlot): Promise<void>;
  removeFromSlot(slot: AccessorySlot): void;
  duplicateAccessory(item: LibraryListItem, name: string): Promise<void>;
  renameAccessory(item: LibraryListItem, name: string): Promise<void>;
  deleteAccessory(item: LibraryListItem): Promise<void>;
  saveAccessoryColour(id: string): Promise<void>;
  wearHair(item: LibraryListItem, select?: boolean, withCheckpoint?: boolean): Promise<void>;
  removeHair(): void;
  duplicateHair(item: LibraryListItem, name: string): Promise<void>;
  renameHair(item: LibraryListItem, name: string): Promise<void>;
  deleteHair(item: LibraryListItem): Promise<void>;
  saveHairColour(): Promise<void>;
  /** Steps 5 and 6 of using a library character or scene: its worn accessories, then its hair. */
  restoreAccessories(setup: CharacterSetup | undefined): Promise<void>;
  restoreHair(setup: CharacterSetup | undefined): Promise<void>;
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

const copyOfBlob = (blob: Blob | undefined): Blob | undefined => (blob ? retypedPayload(blob, blob.type) : undefined);

/** Plugs the accessory and hair actions into the controller; the Head-Hair request runs at start-up. */
export function installWearables(controller: Controller, store: WearableStore = libraryStore()): Wearables {
  const existing = installed.get(controller);
  if (existing) return existing;
  const wearables = createWearables(controller, store);
  installed.set(controller, wearables);
  controller.startup.libraries.push(() => wearables.refreshHeadHair());
  // Using a library character or scene puts its worn accessories, then its hair, back on.
  setWornItemsRestorer(controller, async (_c, setup) => {
    await wearables.restoreAccessories(setup);
    await wearables.restoreHair(setup);
  });
  return wearables;
}

export function createWearables(controller: Controller, store: WearableStore): Wearables {
  const state = () => controller.getState();
  const stage = () => controller.stage;

  const findItem = (id: string | null | undefined) =>
    id ? ([...state().accessories, ...state().headHair].find((i) => i.id === id) ?? null) : null;
  const savedColours = (id: string): ColorAdjustment[] => state().savedColorHistory[id] ?? [];
  const rememberColour = (id: string, colour: ColorAdjustment) =>
    controller.update((s) => ({ savedColorHistory: { ...s.savedColorHistory, [id]: [...(s.savedColorHistory[id] ?? []), colour] } }));

  const publishAccessories = async () => controller.update({ accessories: (await store.listAccessories()) as unknown as LibraryListItem[] });
  const publishHair = async () => controller.update({ headHair: (await store.listHeadHair()) as unknown as LibraryListItem[] });

  // ---- migration of older hair-physics accessories ----------------------------------------------
  let generalDone = false;
  const handled = new Set<string>();
  let chain: Promise<unknown> = Promise.resolve();

  /** Writes the records in order; when one fails, removes those already written and fails. */
  const writeAll = async (records: HeadHairRecord[]) => {
    const written: HeadHairRecord[] = [];
    try {
      for (const r of records) {
        await store.saveHeadHair(r);
        written.push(r);
      }
    } catch (error) {
      for (const r of written.reverse()) await store.removeHeadHair(r).catch(() => undefined);
      throw error;
    }
  };

  const migrateOne = async (acc: AccessoryRecord, hair: HeadHairRecord[]) => {
    if (!hair.some((h) => h.id === acc.id)) {
      const baked = await bakeStaticHair(acc.modelBlob);
      const pairId = `hair-${newItemId()}`;
      const common = {
        pairId,
        name: acc.name,
        savedAt: acc.savedAt,
        modelName: acc.modelName,
        modelType: GLB,
        thumbnailBlob: acc.thumbnailBlob,
        colorAdjustment: acc.colorAdjustment,
      };
      const hotkey = acc.hotkey ? { hotkey: acc.hotkey } : {};
      const records: HeadHairRecord[] = baked.dynamic
        ? [
            { ...common, ...hotkey, id: acc.id, mode: 'dynamic', modelBlob: acc.modelBlob },
            { ...common, id: `hair-${newItemId()}`, mode: 'static', modelBlob: baked.blob },
          ]
        : [{ ...common, ...hotkey, id: acc.id, mode: 'static', modelBlob: baked.blob }];
      await writeAll(records);
    }
    await store.removeAccessory(acc.id);
  };

  const migrate = (ids: readonly string[]): Promise<boolean> => {
    const run = chain.then(async () => {
      const wanted = new Set(ids.filter((id) => !handled.has(id)));
      if (generalDone && wanted.size === 0) return false;
      const general = !generalDone;
      const accessories = await store.listAccessories();
      const due = accessories.filter(
        (a) => !isBuiltIn(a as unknown as LibraryListItem) && a.dynamicMotion !== 'character' && ((general && a.hairPhysics?.enabled === true) || wanted.has(a.id)),
      );
      generalDone = true;
      ids.forEach((id) => handled.add(id));
      if (!due.length) return false;
      const hair = await store.listHeadHair();
      try {
        for (const acc of due) await migrateOne(acc, hair);
      } finally {
        store.invalidateAccessories();
        store.invalidateHeadHair();
      }
      return true;
    });
    chain = run.catch(() => undefined);
    return run;
  };

  const refreshHeadHair = async (ids: readonly string[] = []) => {
    try {
      await migrate(ids);
      await Promise.all([publishHair(), publishAccessories()]);
    } catch (error) {
      console.warn(error);
      controller.setStatus(t('Could not open Head-Hair.'));
    }
  };

  const deselect = () => {
    stage()?.selectAccessory('');
    controller.update({ accessoryTransform: null });
  };

  // ---- accessories --------------------------------------------------------------------------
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
      const hotkey = typeof item.hotkey === 'string' ? item.hotkey : '';
      controller.setStatus(wearingText(item.name, st.getAccessoryAnimationCount(item.id), hotkey));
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
    const label = SLOT_LABELS[slot];
    controller.setStatus(t(`${label} accessory removed`));
  };

  const accessoryRecord = (item: LibraryListItem) => item as unknown as AccessoryRecord;

  const duplicateAccessory = async (item: LibraryListItem, name: string) => {
    const a = accessoryRecord(item);
    try {
      const copy: AccessoryRecord = {
        ...a,
        id: newItemId(),
        name,
        savedAt: Date.now(),
        modelBlob: copyOfBlob(a.modelBlob)!,
        thumbnailBlob: copyOfBlob(a.thumbnailBlob),
        colorAdjustment: { ...colourOf(a.colorAdjustment) },
        bundled: false,
      };
      delete copy.hotkey;
      if (a.hairPhysics) copy.hairPhysics = normaliseHairSettings(a.hairPhysics);
      await store.saveAccessory(copy);
      copyFolderAssignment('accessories', a.id, copy.id);
      await publishAccessories();
      controller.setStatus(t(`Duplicated “${item.name}” as “${name}”`));
    } catch (error) {
      console.warn(error);
      controller.setStatus(t('Could not duplicate this accessory'));
    }
  };

  const renameAccessory = async (item: LibraryListItem, name: string) => {
    if (isBuiltIn(item) || name === item.name) return;
    try {
      await store.saveAccessory({ ...accessoryRecord(item), name });
      await publishAccessories();
      controller.setStatus(t(`Renamed “${item.name}” to “${name}”`));
    } catch (error) {
      console.warn(error);
      controller.setStatus(t('Could not rename this accessory'));
    }
  };

  const deleteAccessory = async (item: LibraryListItem) => {
    if (isBuiltIn(item)) {
      controller.setStatus(t('Built-in accessories are read-only. Duplicate one to make your own copy.'));
      return;
    }
    try {
      if (state().hotkeyRecordingTarget === item.id) controller.update({ hotkeyRecordingTarget: null });
      await store.removeAccessory(item.id);
      stage()?.removeAccessoryModel(item.id);
      controller.update((s) => {
        const { [item.id]: _fit, ...fits } = s.accessoryFits;
        const slots = { ...s.activeAccessoryIds };
        for (const slot of SLOTS) if (slots[slot] === item.id) slots[slot] = null;
        return { accessoryFits: fits, activeAccessoryIds: slots, selectedAccessoryId: s.selectedAccessoryId === item.id ? null : s.selectedAccessoryId };
      });
      await publishAccessories();
      controller.setStatus(t(`Removed “${item.name}” from the accessory library`));
    } catch (error) {
      console.warn(error);
      controller.setStatus(t('Could not remove this accessory'));
    }
  };

  const stageColour = (item: LibraryListItem): ColorAdjustment =>
    colourOf(stage()?.getAccessoryColorAdjustment(item.id) ?? item.colorAdjustment);
  const freshThumbnail = async (item: LibraryListItem): Promise<Blob | undefined> =>
    (await stage()?.captureAccessoryThumbnail(item.id, '#ffffff')) ?? copyOfBlob(item.thumbnailBlob as Blob | undefined);

  const saveAccessoryColour = async (id: string) => {
    const item = findItem(id);
    if (!item || !hasUnsavedColour(id)) return;
    try {
      const colour = stageColour(item);
      const thumbnail = await freshThumbnail(item);
      const a = accessoryRecord(item);
      if (!isBuiltIn(item)) {
        await store.saveAccessory({ ...a, colorAdjustment: colour, thumbnailBlob: thumbnail });
        await publishAccessories();
        controller.setStatus(t(`Saved the colour of “${item.name}”`));
        return;
      }
      const name = copyName(item.name, state().accessories.map((i) => i.name));
      const copy: AccessoryRecord = {
        ...a,
        id: newItemId(),
        name,
        savedAt: Date.now(),
        modelBlob: copyOfBlob(a.modelBlob)!,
        thumbnailBlob: thumbnail,
        colorAdjustment: colour,
        bundled: false,
      };
      delete copy.hotkey;
      if (a.hairPhysics) copy.hairPhysics = normaliseHairSettings(a.hairPhysics);
      await store.saveAccessory(copy);
      copyFolderAssignment('accessories', a.id, copy.id);
      rememberColour(id, colour);
      await publishAccessories();
      controller.setStatus(t(`Saved “${name}”`));
    } catch (error) {
      console.warn(error);
      controller.setStatus(t('Could not save this accessory'));
    }
  };

  // ---- hair ---------------------------------------------------------------------------------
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

  const hairRecord = (item: LibraryListItem) => item as unknown as HeadHairRecord;
  const pairOf = (item: LibraryListItem): HeadHairRecord[] => {
    const pairId = hairRecord(item).pairId ?? item.id;
    return (state().headHair as unknown as HeadHairRecord[]).filter((h) => (h.pairId ?? h.id) === pairId);
  };

  /** New records for every variant of the item's pair under a fresh pair id. */
  const copiedPair = (item: LibraryListItem, name: string, patch: Partial<HeadHairRecord> = {}): HeadHairRecord[] => {
    const pairId = `hair-${newItemId()}`;
    return pairOf(item).map((h) => {
      const copyId = `hair-${newItemId()}`;
      copiedFrom.set(copyId, h);
      const copy: HeadHairRecord = {
        ...h,
        id: copyId,
        pairId,
        name,
        savedAt: Date.now(),
        modelBlob: copyOfBlob(h.modelBlob)!,
        thumbnailBlob: copyOfBlob(h.thumbnailBlob),
        colorAdjustment: { ...colourOf(h.colorAdjustment) },
        bundled: false,
        ...patch,
      };
      delete copy.hotkey;
      return copy;
    });
  };

  /** Each hair copy's source, so the copy lands in the source's folder. */
  const copiedFrom = new Map<string, HeadHairRecord>();
  const fileCopies = (copies: HeadHairRecord[]) => {
    for (const copy of copies) {
      const source = copiedFrom.get(copy.id);
      copiedFrom.delete(copy.id);
      if (source) copyFolderAssignment(hairScope(source.mode), source.id, copy.id);
    }
  };

  const duplicateHair = async (item: LibraryListItem, name: string) => {
    try {
      const copies = copiedPair(item, name);
      await writeAll(copies);
      fileCopies(copies);
      await publishHair();
      controller.setStatus(t('Hair copies saved'));
    } catch (error) {
      console.warn(error);
      controller.setStatus(t('Could not duplicate this hair'));
    }
  };

  const renameHair = async (item: LibraryListItem, name: string) => {
    if (isBuiltIn(item) || name === item.name) return;
    try {
      for (const h of pairOf(item)) await store.saveHeadHair({ ...h, name });
      await publishHair();
      controller.setStatus(t(`Renamed “${item.name}” to “${name}”`));
    } catch (error) {
      console.warn(error);
      controller.setStatus(t('Could not rename this hair'));
    }
  };

  const deleteHair = async (item: LibraryListItem) => {
    if (isBuiltIn(item)) {
      controller.setStatus(t('Built-in hair is read-only. Duplicate it to make your own copy.'));
      return;
    }
    try {
      await store.removeHeadHair(hairRecord(item));
      stage()?.removeAccessoryModel(item.id);
      controller.update((s) => {
        const { [item.id]: _fit, ...fits } = s.hairFits;
        return { hairFits: fits, activeHairId: s.activeHairId === item.id ? null : s.activeHairId };
      });
      await refreshHeadHair();
      controller.setStatus(t(`Removed “${item.name}” from Head-Hair`));
    } catch (error) {
      console.warn(error);
      controller.setStatus(t('Could not remove this hair'));
    }
  };

  const saveHairColour = async () => {
    const id = state().activeHairId;
    const item = findItem(id);
    if (!item || !hasUnsavedColour(id)) return;
    try {
      const colour = stageColour(item);
      const thumbnail = await freshThumbnail(item);
      if (!isBuiltIn(item)) {
        for (const h of pairOf(item)) await store.saveHeadHair({ ...h, colorAdjustment: colour, thumbnailBlob: thumbnail ?? h.thumbnailBlob });
        await publishHair();
        controller.setStatus(t(`Saved the colour of “${item.name}”`));
        return;
      }
      const name = copyName(item.name, state().headHair.map((i) => i.name));
      const copies = copiedPair(item, name, { colorAdjustment: colour, thumbnailBlob: thumbnail });
      await writeAll(copies);
      fileCopies(copies);
      rememberColour(item.id, colour);
      await publishHair();
      controller.setStatus(t(`Saved “${name}”`));
    } catch (error) {
      console.warn(error);
      controller.setStatus(t('Could not save this hair'));
    }
  };

  // ---- a character's or scene's worn items ----------------------------------------------------
  const isHairId = (id: string) => state().headHair.some((h) => h.id === id);
  const copyFits = (fits: unknown): Record<string, TransformRecord> => {
    const out: Record<string, TransformRecord> = {};
    if (fits && typeof fits === 'object') {
      for (const [id, fit] of Object.entries(fits as Record<string, TransformRecord>)) if (fit && typeof fit === 'object') out[id] = fitOnly(structuredClone(fit));
    }
    return out;
  };
  const physicsIds = (setup: CharacterSetup | undefined) =>
    Object.entries(setup?.accessories?.fits ?? {})
      .filter(([, fit]) => (fit?.hairPhysics as { enabled?: unknown } | undefined)?.enabled === true)
      .map(([id]) => id);

  const restoreAccessories = async (setup: CharacterSetup | undefined) => {
    const worn = setup?.accessories as (CharacterSetup['accessories'] & { activeAccessoryId?: string | null }) | undefined;
    await refreshHeadHair(physicsIds(setup));
    const st = stage();
    controller.update({
      accessoryFits: copyFits(worn?.fits),
      accessoryColors: worn?.colors && typeof worn.colors === 'object' ? structuredClone(worn.colors) : {},
      selectedAccessoryId: null,
      accessoryTransform: null,
    });
    for (const slot of SLOTS) {
      const id = state().activeAccessoryIds[slot];
      if (id) st?.setAccessoryVisible(id, false, false);
    }
    controller.update({ activeAccessoryIds: { top: null, eyes: null, mouthNeck: null } });
    const ids: Partial<Record<AccessorySlot, string | null>> = worn?.activeAccessoryIds ?? {};
    const wanted: [AccessorySlot, string][] = [];
    if (worn?.activeAccessoryIds) for (const slot of SLOTS) if (typeof ids[slot] === 'string') wanted.push([slot, ids[slot]!]);
    if (!worn?.activeAccessoryIds && typeof worn?.activeAccessoryId === 'string') {
      const item = state().accessories.find((a) => a.id === worn.activeAccessoryId);
      wanted.push([item ? slotOf(item) : 'top', worn.activeAccessoryId]);
    }
    if (wanted.length) {
      await publishAccessories();
      for (const [slot, id] of wanted) {
        const item = state().accessories.find((a) => a.id === id);
        if (item) await wearAccessory(item, false, slot);
      }
    }
    controller.update({ selectedAccessoryId: null });
    deselect();
  };

  const restoreHair = async (setup: CharacterSetup | undefined) => {
    await refreshHeadHair(physicsIds(setup));
    const hair = setup?.headHair;
    const fits = copyFits(hair?.fits);
    for (const [id, fit] of Object.entries(copyFits(setup?.accessories?.fits))) if (isHairId(id) && !fits[id]) fits[id] = fit;
    controller.update((s) => {
      const accessoryFits = { ...s.accessoryFits };
      for (const id of Object.keys(accessoryFits)) if (isHairId(id)) delete accessoryFits[id];
      return { hairFits: fits, hairColors: hair?.colors ? structuredClone(hair.colors) : {}, accessoryFits };
    });
    let wear: string | null = null;
    if (setup?.headHair) wear = typeof setup.headHair.activeId === 'string' ? setup.headHair.activeId : null;
    else {
      const worn = setup?.accessories as (CharacterSetup['accessories'] & { activeAccessoryId?: string | null }) | undefined;
      const candidates = [worn?.activeAccessoryIds?.top, worn?.activeAccessoryIds?.eyes, worn?.activeAccessoryId];
      wear = candidates.find((id): id is string => typeof id === 'string' && isHairId(id)) ?? null;
    }
    const current = state().activeHairId;
    if (current) stage()?.setAccessoryVisible(current, false, false);
    controller.update({ activeHairId: null });
    const item = wear ? state().headHair.find((h) => h.id === wear) : undefined;
    if (item) await wearHair(item, false, false);
    controller.update((s) => {
      const slots = { ...s.activeAccessoryIds };
      for (const slot of SLOTS) if (slots[slot] && isHairId(slots[slot]!)) slots[slot] = null;
      return { activeAccessoryIds: slots };
    });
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
    const c = colourOf(colour);
    if (st.isHeadHair(target)) {
      if (!item || isBuiltIn(item)) {
        controller.setStatus(t('Duplicate built-in hair to save changes.'));
        return;
      }
      await store.saveHeadHair({ ...hairRecord(item), colorAdjustment: c });
      await refreshHeadHair();
      controller.setStatus(t('Hair colour saved'));
      return;
    }
    if (!item || isBuiltIn(item)) {
      controller.setStatus(t('Built-in accessory colour is preview-only. Duplicate it to save a customised copy.'));
      return;
    }
    await store.saveAccessory({ ...accessoryRecord(item), colorAdjustment: c });
    await publishAccessories();
    controller.setStatus(t('Accessory colour confirmed'));
  };
  const resetColour = async () => {
    const zero = { hue: 0, saturation: 0, luminosity: 0 };
    setColour(zero);
    await controller.runAction(() => confirmColour(zero));
  };
  function hasUnsavedColour(id: string | null): boolean {
    const st = stage();
    if (!id || !st) return false;
    const item = findItem(id);
    const live = st.getAccessoryColorAdjustment(id);
    if (!item || !live) return false;
    if (sameColour(live, item.colorAdjustment)) return false;
    return !savedColours(id).some((c) => sameColour(c, live));
  }

  return {
    store,
    refreshHeadHair,
    wearAccessory,
    removeFromSlot,
    duplicateAccessory,
    renameAccessory,
    deleteAccessory,
    saveAccessoryColour,
    wearHair,
    removeHair,
    duplicateHair,
    renameHair,
    deleteHair,
    saveHairColour,
    restoreAccessories,
    restoreHair,
    selectedColour,
    setColour,
    confirmColour,
    resetColour,
    hasUnsavedColour,
    colourTarget,
  };
}
