// The Character Library's actions: use a library character, save the current one (the import
// saver and the save reminder use the same save), duplicate and delete. The character's memory
// of worn accessories and hair travels in its setup: it is emptied on import, replaced on use and
// saved with the character.
import type { Controller } from '../app/controller';
import { t } from '../app/i18n';
import { characterOnlySetup } from '../app/snapshot';
import type { LibraryListItem } from '../app/state';
import { setCharacterSaver, type SavedCharacter } from '../character/importActions';
import { copyLighting } from '../stage/lighting';
import type { AccessorySlot, CharacterSetup, ColorAdjustment, TransformRecord, Vec3 } from '../stage/records';
import { defaultCoverTransform } from '../stage/setupRecords';
import { resetSceneLook } from '../app/sceneLook';
import { deleteBackupFile } from './backup';
import { copyFolderAssignment, fileBuiltInItems, fileIntoSelectedFolder } from './folders';
import { namedPayloadFile, retypedPayload } from './builtin';
import { ACCESSORY_SLOTS, GLB_TYPE, isPlainObject, newItemId, normalizeHairPhysics, type CharacterRecord } from './records';
import { listCharacters, removeCharacter, saveCharacter } from './store';
import { normalizeMouthStyle } from '../face/mouthCatalogue';

const withoutExtension = (name: string) => name.replace(/\.[^./\\]+$/, '') || name;
const cloneJson = <T>(value: T): T => (value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T));

// The payload each model byte buffer the controller holds came from, so that saving a character
// that came from the library (or a built-in asset) keeps the payload and its source.
const payloads = new WeakMap<object, Blob>();

export function holdModel(controller: Controller, payload: Blob, bytes: Uint8Array): void {
  payloads.set(bytes, payload);
  controller.update({ modelBytes: bytes, modelType: payload.type || GLB_TYPE });
}

/** The current model as a payload: the one it came from, or its bytes. */
export function currentPayload(controller: Controller): Blob | null {
  const { modelBytes, modelType } = controller.getState();
  if (!modelBytes) return null;
  let payload = payloads.get(modelBytes);
  if (!payload) {
    // Kept, so that saving the same model again hands the store the same blob (it then skips it).
    payload = new Blob([modelBytes as Uint8Array<ArrayBuffer>], { type: modelType || GLB_TYPE });
    payloads.set(modelBytes, payload);
  }
  return payload;
}

export const characterRecords = (controller: Controller): CharacterRecord[] => controller.getState().characters as unknown as CharacterRecord[];

// ---------------------------------------------------------------------------------------------
// Worn items remembered per character

/**
 * Puts a used character's worn items on the stage (accessories and hair). Until that part is
 * installed, only the memory is taken over, so it is saved back unchanged.
 */
export type WornItemsRestorer = (controller: Controller, setup: CharacterSetup | undefined) => Promise<void>;
const restorers = new WeakMap<Controller, WornItemsRestorer>();

export function setWornItemsRestorer(controller: Controller, restorer: WornItemsRestorer | null): void {
  if (restorer) restorers.set(controller, restorer);
  else restorers.delete(controller);
}

function copyFits(fits: unknown): Record<string, TransformRecord> {
  const out: Record<string, TransformRecord> = {};
  if (!isPlainObject(fits)) return out;
  for (const [id, fit] of Object.entries(fits)) {
    if (!isPlainObject(fit)) continue;
    const copy = cloneJson(fit) as unknown as TransformRecord;
    if (isPlainObject(fit.hairPhysics)) copy.hairPhysics = normalizeHairPhysics(fit.hairPhysics) as unknown as TransformRecord['hairPhysics'];
    out[id] = copy;
  }
  return out;
}

function copyColors(colors: unknown): Record<string, ColorAdjustment> {
  return isPlainObject(colors) ? (cloneJson(colors) as Record<string, ColorAdjustment>) : {};
}

/** The worn-item memory of a setup, as controller state. */
export function wornItemsOf(setup: CharacterSetup | undefined, accessories: readonly LibraryListItem[] = []) {
  const a = isPlainObject(setup?.accessories) ? (setup!.accessories as unknown as Record<string, unknown>) : {};
  const h = isPlainObject(setup?.headHair) ? (setup!.headHair as unknown as Record<string, unknown>) : {};
  const active: Record<AccessorySlot, string | null> = { top: null, eyes: null, mouthNeck: null };
  if (isPlainObject(a.activeAccessoryIds)) {
    for (const slot of ACCESSORY_SLOTS) {
      const id = a.activeAccessoryIds[slot];
      active[slot] = typeof id === 'string' ? id : null;
    }
  } else if (typeof a.activeAccessoryId === 'string') {
    const item = accessories.find((i) => i.id === a.activeAccessoryId);
    const slot = ACCESSORY_SLOTS.includes(item?.slot as AccessorySlot) ? (item!.slot as AccessorySlot) : 'top';
    active[slot] = a.activeAccessoryId;
  }
  return {
    activeAccessoryIds: active,
    accessoryFits: copyFits(a.fits),
    accessoryColors: copyColors(a.colors),
    activeHairId: typeof h.activeId === 'string' ? h.activeId : null,
    hairFits: copyFits(h.fits),
    hairColors: copyColors(h.colors),
  };
}

// ---------------------------------------------------------------------------------------------
// Setups

const ZERO: Vec3 = { x: 0, y: 0, z: 0 };
const hiddenCover = () => ({ visible: false, transform: defaultCoverTransform() });

/** A character's setup (C) put into a scene's look and placement (S). */
export function mergeSetups(character: CharacterSetup, scene: CharacterSetup): CharacterSetup {
  const merged: CharacterSetup = {
    ...cloneJson(character),
    backgroundColor: scene.backgroundColor,
    virtualBackground: scene.virtualBackground,
    realTimeShadows: scene.realTimeShadows,
    backgroundTransform: scene.backgroundTransform ? { ...scene.backgroundTransform } : { scale: 1, x: 0, y: 0 },
    coverImage: scene.coverImage ? cloneJson(scene.coverImage) : hiddenCover(),
    headHair: cloneJson(character.headHair),
  };
  if (scene.lighting) merged.lighting = copyLighting(scene.lighting);
  else delete merged.lighting;
  const c = character.objectTransform;
  const s = scene.objectTransform;
  if (c || s) {
    merged.objectTransform = {
      position: { ...(s?.position ?? c?.position ?? ZERO) },
      rotation: { ...(c?.rotation ?? ZERO) },
      scale: s?.scale ?? c?.scale ?? 1,
    };
  }
  return merged;
}

// ---------------------------------------------------------------------------------------------
// The list

/** Reads the Character Library into the controller; a failure keeps the previous list. */
export async function reloadCharacters(controller: Controller): Promise<boolean> {
  try {
    const list = await listCharacters();
    // Built-in characters go into the folders the built-in library names, once.
    fileBuiltInItems('characters', list.filter((c) => c.bundled));
    controller.update({ characters: list as unknown as LibraryListItem[] });
    return true;
  } catch (error) {
    console.error(error);
    controller.setStatus(t('Could not open the character library'));
    return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Actions

/** Puts a library character on the stage (in a scene: keeping the scene's look and placement). */
export async function useCharacter(controller: Controller, entry: CharacterRecord): Promise<void> {
  const stage = controller.stage;
  if (!stage) return;
  const before = controller.getState();
  const replacing = before.editContext === 'scene' && !!before.modelBytes;
  const sceneSetup = replacing ? controller.fullSetup() : null;
  controller.setStatus(t(`Loading ${entry.name}…`));
  try {
    const type = entry.modelType || entry.modelBlob.type || GLB_TYPE;
    const file = namedPayloadFile(entry.modelBlob, entry.modelName || `${entry.name}.glb`, type);
    const result = await stage.loadModel(file);
    const bytes = new Uint8Array(await entry.modelBlob.arrayBuffer());

    const setup = entry.setup;
    if (replacing && sceneSetup) {
      stage.applyCharacterSetup(mergeSetups(setup ?? stage.exportCharacterSetup(), sceneSetup));
    } else {
      resetSceneLook(controller);
      if (setup) {
        const applied: CharacterSetup = {
          ...cloneJson(setup),
          backgroundColor: '#000000',
          virtualBackground: 'none',
          backgroundTransform: { scale: 1, x: 0, y: 0 },
          coverImage: hiddenCover(),
        };
        delete applied.accessories;
        stage.applyCharacterSetup(applied);
      }
    }

    controller.setFacePieceMode(setup?.facePieceMode ?? 'camera');
    controller.setEyeStyle(setup?.cartoonEyeStyle ?? 'classic');
    controller.setMouthStyle(normalizeMouthStyle(setup?.cartoonMouthStyle));
    controller.setEyeHue(typeof setup?.cartoonEyeHue === 'number' && Number.isFinite(setup.cartoonEyeHue) ? setup.cartoonEyeHue : 0);
    controller.setBrowStyle(setup?.cartoonBrowStyle ?? 'soft');
    holdModel(controller, retypedPayload(entry.modelBlob, type), bytes);
    controller.update({
      modelType: type,
      activeCharacterId: entry.id,
      characterName: entry.name,
      modelFileName: entry.modelName || `${entry.name}.glb`,
      headBindingLabel: stage.getBindingName() || result.bindingName,
      headBindingValue: stage.getBindingValue() || result.bindingValue,
      bindingOptions: stage.getBindingOptions(),
      boneOptions: stage.getBoneOptions(),
      twoBoneRig: stage.getTwoBoneRigState(),
      ...(replacing ? {} : { activeSceneId: null, editContext: 'character' as const, sceneName: '' }),
      ...wornItemsOf(setup, controller.getState().accessories),
      accessoryTransform: null,
    });
    const restore = restorers.get(controller);
    if (restore) await restore(controller, setup);

    if (!replacing) await controller.captureBaseline();
    stage.clearUndoHistory();

    const n = result.animationCount;
    const name = entry.name;
    if (n > 0 && replacing) {
      controller.setStatus(n === 1 ? t(`Using “${name}” with the current scene layout retained · 1 animation loop playing`) : t(`Using “${name}” with the current scene layout retained · ${n} animation loops playing`));
    } else if (n > 0) {
      controller.setStatus(n === 1 ? t(`Using “${name}” · 1 animation loop playing`) : t(`Using “${name}” · ${n} animation loops playing`));
    } else if (replacing) controller.setStatus(t(`Replaced the scene character with “${name}” and retained the scene layout`));
    else controller.setStatus(t(`Using “${name}”`));
  } catch (error) {
    console.error(error);
    controller.setStatus(t('Could not load this character'));
  }
}

export { normalizeMouthStyle };

/** Saves the character on the stage; resolves false (with the status set) when it could not. */
export async function saveCurrentCharacter(controller: Controller): Promise<boolean> {
  const stage = controller.stage;
  const payload = currentPayload(controller);
  if (!stage || !payload) {
    controller.setStatus(t('Import or choose a character first'));
    return false;
  }
  try {
    const s = controller.getState();
    const existing = characterRecords(controller).find((c) => c.id === s.activeCharacterId);
    const id = existing?.bundled ? newItemId() : (s.activeCharacterId ?? newItemId());
    const userEntry = existing && !existing.bundled ? existing : undefined;
    const name = s.characterName.trim() || withoutExtension(s.modelFileName).trim() || 'Character';
    const thumbnail = await stage.captureThumbnail(false);
    const setup = characterOnlySetup(controller.fullSetup());
    const record: CharacterRecord = {
      id,
      name,
      modelName: s.modelFileName,
      modelType: s.modelType || payload.type || GLB_TYPE,
      modelBlob: payload,
      savedAt: Date.now(),
      setup,
    };
    const picture = thumbnail ?? existing?.thumbnailBlob;
    if (picture) record.thumbnailBlob = picture;
    if (userEntry?.builder) record.builder = userEntry.builder;
    if (userEntry?.backupFile) record.backupFile = userEntry.backupFile;
    await saveCharacter(record);
    if (!userEntry) fileIntoSelectedFolder('characters', id);
    controller.update({ activeCharacterId: id, characterName: name });
    await reloadCharacters(controller);
    if (controller.getState().editContext === 'character') await controller.captureBaseline();
    controller.setStatus(userEntry ? t(`Updated character “${name}”`) : t(`Saved character “${name}”`));
    return true;
  } catch (error) {
    console.error(error);
    controller.setStatus(t('Could not save this character'));
    return false;
  }
}

/** Saves a copy of a library character under a new name. */
export async function duplicateCharacter(controller: Controller, entry: CharacterRecord, name: string): Promise<void> {
  try {
    const copy: CharacterRecord = {
      id: newItemId(),
      name,
      modelName: entry.modelName,
      modelType: entry.modelType,
      modelBlob: retypedPayload(entry.modelBlob, entry.modelBlob.type),
      savedAt: Date.now(),
    };
    if (entry.thumbnailBlob) copy.thumbnailBlob = retypedPayload(entry.thumbnailBlob, entry.thumbnailBlob.type);
    if (entry.setup) copy.setup = cloneJson(entry.setup);
    if (entry.dynamicElements) copy.dynamicElements = { ...entry.dynamicElements };
    if (entry.builder) copy.builder = cloneJson(entry.builder);
    await saveCharacter(copy);
    copyFolderAssignment('characters', entry.id, copy.id);
    await reloadCharacters(controller);
    const original = entry.name;
    controller.setStatus(t(`Duplicated character “${original}” as “${name}”`));
  } catch (error) {
    console.error(error);
    controller.setStatus(t('Could not duplicate this character'));
  }
}

/** Removes a user character (and its backup file); the stage keeps showing the model. */
export async function deleteCharacter(controller: Controller, entry: CharacterRecord): Promise<void> {
  if (entry.bundled) {
    controller.setStatus(t('Built-in characters are read-only. Duplicate one to make your own copy.'));
    return;
  }
  try {
    await removeCharacter(entry.id);
    if (entry.backupFile) {
      try {
        await deleteBackupFile(entry.backupFile);
      } catch (error) {
        console.warn('Could not delete the character backup.', error);
      }
    }
    if (controller.getState().activeCharacterId === entry.id) controller.update({ activeCharacterId: null, characterName: '' });
    await reloadCharacters(controller);
    const name = entry.name;
    controller.setStatus(t(`Removed “${name}” from the Character Library`));
  } catch (error) {
    console.error(error);
    controller.setStatus(t('Could not remove this character'));
  }
}

/**
 * The import's save: a new library character that becomes the active one. A built character
 * carries its design and rig options; one made with "Edit in builder" replaces the edited record
 * in place (same id and folder; its old backup file is deleted once the new record is written).
 */
async function saveImported(controller: Controller, character: SavedCharacter): Promise<{ replaced: boolean }> {
  const payload = new Blob([character.bytes], { type: character.type || GLB_TYPE });
  const built = character.built;
  const edited = built?.replaceId ? characterRecords(controller).find((c) => c.id === built.replaceId && !c.bundled) : undefined;
  const id = edited?.id ?? newItemId();
  const record: CharacterRecord = {
    id,
    name: character.name,
    modelName: character.fileName,
    modelType: character.type || GLB_TYPE,
    modelBlob: payload,
    savedAt: Date.now(),
    setup: characterOnlySetup(controller.fullSetup()),
  };
  if (character.thumbnail) record.thumbnailBlob = character.thumbnail;
  if (built) {
    record.builder = { design: cloneJson(built.design) };
    if (character.rigOptions) record.builder.rig = { ...character.rigOptions };
  }
  await saveCharacter(record);
  // The replaced record's backup goes only once the new record is safely written.
  if (edited?.backupFile) {
    try {
      await deleteBackupFile(edited.backupFile);
    } catch (error) {
      console.warn('Could not delete the old character backup.', error);
    }
  }
  if (!edited) fileIntoSelectedFolder('characters', id);
  const { modelBytes } = controller.getState();
  if (modelBytes) payloads.set(modelBytes, payload);
  controller.update({ activeCharacterId: id, characterName: character.name });
  await reloadCharacters(controller);
  return { replaced: !!edited };
}

const installed = new WeakSet<Controller>();

/** Plugs the Character Library into the controller: the list at start, the saves. */
export function installCharacterLibrary(controller: Controller): void {
  if (installed.has(controller)) return;
  installed.add(controller);
  setCharacterSaver(controller, saveImported);
  controller.saveHandlers.character = () => saveCurrentCharacter(controller);
  controller.startup.libraries.push(() => reloadCharacters(controller));
}

