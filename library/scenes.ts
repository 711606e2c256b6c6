// Saved scenes: the whole stage arrangement (character and setup, lights, background colour or
// media, cover image, worn accessories and hair) kept under a name. Save / Update, load,
// duplicate and delete, as the Scene Library panel and the save reminder use them.
import type { Controller } from '../app/controller';
import { t } from '../app/i18n';
import type { LibraryListItem } from '../app/state';
import { copyLighting } from '../stage/lighting';
import { BACKGROUND_PRESETS, COVER_PRESETS } from '../stage/backgroundActions';
import type { CharacterSetup, ColorAdjustment, CoverTransform, TransformRecord } from '../stage/records';
import { defaultCoverTransform } from '../stage/setupRecords';
import { namedPayloadFile } from './builtin';
import { currentPayload, holdModel, normalizeMouthStyle } from './characterActions';
import { copyFolderAssignment, fileIntoSelectedFolder } from './folders';
import { GLB_TYPE, isBundledId, isPlainObject, newItemId, normalizeHairPhysics, type GalleryItem, type SceneRecord } from './records';
import { listScenes, removeScene, saveScene } from './store';
import { wearablesOf } from './wearActions';

/** The scene part of the library store these actions use (the page's store by default). */
export interface SceneStore {
  listScenes(): Promise<SceneRecord[]>;
  saveScene(record: SceneRecord): Promise<void>;
  removeScene(id: string): Promise<void>;
}

/** Filing of new scenes into the folders of the scene shelf (the page's folder store by default). */
export interface SceneFiling {
  fileIntoSelectedFolder(scope: 'obs-scenes', id: string): void;
  copyFolderAssignment(scope: 'obs-scenes', sourceId: string, copyId: string): void;
}

interface SceneLibrary {
  store: SceneStore;
  filing: SceneFiling;
  log: Pick<Console, 'warn' | 'error'>;
  /** After "Duplicate": the source scene, until the next scene save. */
  pendingDuplicate: { scope: 'obs-scenes'; sourceId: string } | null;
}

const libraries = new WeakMap<Controller, SceneLibrary>();
const defaultStore: SceneStore = { listScenes, saveScene, removeScene };
const shelfFiling: SceneFiling = {
  fileIntoSelectedFolder: (scope, id) => void fileIntoSelectedFolder(scope, id),
  copyFolderAssignment: (scope, sourceId, copyId) => void copyFolderAssignment(scope, sourceId, copyId),
};

function libraryOf(controller: Controller): SceneLibrary {
  let lib = libraries.get(controller);
  if (!lib) {
    lib = { store: defaultStore, filing: shelfFiling, log: console, pendingDuplicate: null };
    libraries.set(controller, lib);
  }
  return lib;
}

const withoutExtension = (name: string) => name.replace(/\.[^./\\]+$/, '') || name;
const cloneJson = <T>(value: T): T => (value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T));
const isBuiltInScene = (scene: Pick<SceneRecord, 'id' | 'bundled'> | undefined) => !!scene && (scene.bundled === true || isBundledId(scene.id));

export const sceneRecords = (controller: Controller): SceneRecord[] => controller.getState().scenes as unknown as SceneRecord[];

/** Reads the Scene Library (every scene that is not a preset) into the controller. */
export async function reloadScenes(controller: Controller): Promise<boolean> {
  const lib = libraryOf(controller);
  try {
    const list = (await lib.store.listScenes()).filter((s) => s.sceneKind !== 'preset');
    controller.update({ scenes: list as unknown as LibraryListItem[] });
    return true;
  } catch (error) {
    lib.log.error(error);
    controller.setStatus(t('Could not open the scene library'));
    return false;
  }
}

/** A fit copy: position, rotation, scale, `space` and normalised `hairPhysics` when present. */
function copyFit(fit: TransformRecord): TransformRecord {
  const copy: TransformRecord = cloneJson(fit);
  if (isPlainObject(fit.hairPhysics)) copy.hairPhysics = normalizeHairPhysics(fit.hairPhysics) as unknown as TransformRecord['hairPhysics'];
  else delete copy.hairPhysics;
  return copy;
}

// ---------------------------------------------------------------------------------------------
// Save

/** Saves the stage as a scene ("Save" / "Update", and the save reminder); resolves whether it did. */
export async function saveCurrentScene(controller: Controller): Promise<boolean> {
  const stage = controller.stage;
  if (!stage) return false;
  const lib = libraryOf(controller);
  const payload = currentPayload(controller);
  if (!payload) {
    controller.setStatus(t('Choose a character before saving the scene'));
    return false;
  }
  try {
    const s = controller.getState();
    // The full setup takes the selected accessory's live fit and every worn item's fit.
    const full = controller.fullSetup();
    const fits: Record<string, TransformRecord> = {};
    for (const [id, fit] of Object.entries(full.accessories?.fits ?? {})) fits[id] = copyFit(fit);
    const colors: Record<string, ColorAdjustment> = {};
    for (const id of Object.keys(fits)) {
      const live = stage.hasAccessory(id) ? stage.getAccessoryColorAdjustment(id) : null;
      const stored = s.accessoryColors[id];
      if (live) colors[id] = { ...live };
      else if (stored) colors[id] = { ...stored };
    }
    const existing = sceneRecords(controller).find((sc) => sc.id === s.activeSceneId);
    const builtIn = isBuiltInScene(existing) || (s.activeSceneId !== null && isBundledId(s.activeSceneId));
    const id = builtIn ? newItemId() : (s.activeSceneId ?? newItemId());

    const exported = stage.exportCharacterSetup();
    const thumbnail = await stage.captureThumbnail(true);
    const setup: CharacterSetup = {
      ...exported,
      backgroundColor: s.backgroundColor,
      virtualBackground: s.virtualBackground,
      accessories: { activeAccessoryIds: { ...s.activeAccessoryIds }, fits, colors },
      headHair: cloneJson(full.headHair) ?? { activeId: null, fits: {}, colors: {} },
    };
    if (exported.lighting) setup.lighting = copyLighting(exported.lighting);
    if (exported.objectTransform) setup.objectTransform = cloneJson(exported.objectTransform);
    if (exported.coverImage) setup.coverImage = cloneJson(exported.coverImage);

    const name = s.sceneName.trim() || withoutExtension(s.modelFileName);
    const record: SceneRecord = {
      id,
      name,
      modelName: s.modelFileName,
      modelType: s.modelType || payload.type || GLB_TYPE,
      modelBlob: payload,
      sceneKind: 'obs',
      savedAt: Date.now(),
      setup,
    };
    const picture = thumbnail ?? existing?.thumbnailBlob;
    if (picture) record.thumbnailBlob = picture;
    if (s.virtualBackground === 'media') {
      if (s.backgroundPresetId) record.backgroundPreset = s.backgroundPresetId;
      if (s.backgroundMediaName) record.backgroundMediaName = s.backgroundMediaName;
      if (s.backgroundMediaType) record.backgroundMediaType = s.backgroundMediaType;
      if (s.backgroundMediaFile) record.backgroundMediaBlob = s.backgroundMediaFile;
      if (s.activeBackgroundId) record.backgroundLibraryId = s.activeBackgroundId;
    }
    if (s.coverVisible) {
      if (s.coverPresetId) record.coverPreset = s.coverPresetId;
      if (s.coverName) record.coverImageName = s.coverName;
      if (s.coverType) record.coverImageType = s.coverType;
      if (s.coverFile) record.coverImageBlob = s.coverFile;
      if (s.activeCoverId) record.coverLibraryId = s.activeCoverId;
    }
    if (existing?.hotkey) record.hotkey = existing.hotkey;
    if (existing?.obsSceneName) record.obsSceneName = existing.obsSceneName;

    await lib.store.saveScene(record);

    if (!existing || builtIn) {
      const pending = lib.pendingDuplicate;
      if (pending?.scope === 'obs-scenes') lib.filing.copyFolderAssignment('obs-scenes', pending.sourceId, id);
      else lib.filing.fileIntoSelectedFolder('obs-scenes', id);
    }
    lib.pendingDuplicate = null;
    controller.update({ activeSceneId: id, sceneName: name, editContext: 'scene' });
    await reloadScenes(controller);
    await controller.captureBaseline();
    const updated = s.activeSceneId !== null && !builtIn;
    controller.setStatus(updated ? t(`Updated OBS scene “${name}”`) : t(`Saved OBS scene “${name}”`));
    return true;
  } catch (error) {
    lib.log.error(error);
    controller.setStatus(t('Could not save this character to the Wobblet library.'));
    return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Load

/** The active gallery item of loaded media: by library id, else by file name and size. */
function galleryMatch(items: readonly LibraryListItem[], libraryId: string | undefined, file: File): string | null {
  const list = items as unknown as GalleryItem[];
  const hit = list.find((i) => (libraryId !== undefined && i.id === libraryId) || (i.fileName === file.name && i.blob?.size === file.size));
  return hit?.id ?? null;
}

/** The setup as the stage takes it (the worn items are the shell's). */
function stageSetup(setup: CharacterSetup): CharacterSetup {
  const copy = cloneJson(setup);
  delete copy.accessories;
  delete copy.headHair;
  return copy;
}

const reasonOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** Puts a saved scene on the stage; resolves whether it loaded. */
export async function loadScene(controller: Controller, scene: SceneRecord): Promise<boolean> {
  const stage = controller.stage;
  if (!stage || !(scene.modelBlob instanceof Blob)) return false;
  const lib = libraryOf(controller);
  return controller.withSceneTransition(async () => {
    try {
      // 2. The model.
      controller.setStatus(t(`Loading ${scene.name}…`));
      const modelName = scene.modelName || `${scene.name}.glb`;
      const type = scene.modelType || scene.modelBlob.type || GLB_TYPE;
      const result = await stage.loadModel(namedPayloadFile(scene.modelBlob, modelName, type));
      const bytes = new Uint8Array(await scene.modelBlob.arrayBuffer());

      // 3. The setup, the face styles and the controller's mirror of the scene.
      const setup: CharacterSetup = cloneJson(isPlainObject(scene.setup) ? scene.setup : {});
      stage.applyCharacterSetup(stageSetup(setup));
      controller.setFacePieceMode(setup.facePieceMode ?? 'camera');
      controller.setEyeStyle(setup.cartoonEyeStyle ?? 'classic');
      controller.setMouthStyle(normalizeMouthStyle(setup.cartoonMouthStyle));
      controller.setEyeHue(typeof setup.cartoonEyeHue === 'number' && Number.isFinite(setup.cartoonEyeHue) ? setup.cartoonEyeHue : 0);
      controller.setBrowStyle(setup.cartoonBrowStyle ?? 'soft');
      holdModel(controller, scene.modelBlob, bytes);
      controller.update({
        modelType: type,
        activeCharacterId: null,
        characterName: withoutExtension(modelName),
        activeSceneId: scene.id,
        editContext: 'scene',
        modelFileName: modelName,
        sceneName: scene.name,
        headBindingLabel: result.bindingName,
        headBindingValue: result.bindingValue,
        bindingOptions: stage.getBindingOptions(),
        backgroundPresetId: null,
        backgroundMediaFile: null,
        backgroundMediaName: '',
        backgroundMediaType: '',
        activeBackgroundId: null,
        backgroundNameField: '',
      });

      // 4. Background. Media that cannot be shown leaves the layer off; the rest still loads.
      if (setup.virtualBackground === 'media') {
        let shown = false;
        try {
          if (scene.backgroundMediaBlob instanceof Blob) {
            const mediaType = scene.backgroundMediaType || scene.backgroundMediaBlob.type;
            const file = namedPayloadFile(scene.backgroundMediaBlob, scene.backgroundMediaName || 'background-media', mediaType);
            await stage.setMediaBackground(file, mediaType, false);
            controller.update({
              backgroundMediaFile: file,
              backgroundMediaName: file.name,
              backgroundMediaType: mediaType,
              backgroundNameField: withoutExtension(file.name),
              activeBackgroundId: galleryMatch(controller.getState().backgrounds, scene.backgroundLibraryId, file),
            });
            shown = true;
          } else if (scene.backgroundPreset && BACKGROUND_PRESETS[scene.backgroundPreset]) {
            const preset = BACKGROUND_PRESETS[scene.backgroundPreset];
            await stage.setMediaBackground(preset.address, preset.type, false);
            controller.update({
              backgroundPresetId: scene.backgroundPreset,
              backgroundMediaName: scene.backgroundMediaName || preset.label,
              backgroundMediaType: preset.type,
            });
            shown = true;
          }
        } catch (error) {
          lib.log.warn(`Could not show the background of scene “${scene.name}”: ${reasonOf(error)}`);
          controller.update({ backgroundPresetId: null, backgroundMediaFile: null, backgroundMediaName: '', backgroundMediaType: '', activeBackgroundId: null, backgroundNameField: '' });
        }
        if (!shown) {
          stage.clearMediaBackground();
          setup.virtualBackground = 'none';
        }
      } else stage.clearMediaBackground();

      // 5. Cover, likewise.
      controller.update({ coverVisible: false, coverPresetId: null, coverFile: null, coverName: '', coverType: '', activeCoverId: null, coverNameField: '' });
      const cover = setup.coverImage;
      if (cover?.visible) {
        let shown = false;
        try {
          if (scene.coverImageBlob instanceof Blob) {
            const coverType = scene.coverImageType || scene.coverImageBlob.type || 'image/png';
            const file = namedPayloadFile(scene.coverImageBlob, scene.coverImageName || 'cover-image.png', coverType);
            await stage.setCoverImage(file, false);
            controller.update({
              coverFile: file,
              coverName: file.name,
              coverType,
              coverNameField: withoutExtension(file.name),
              activeCoverId: galleryMatch(controller.getState().covers, scene.coverLibraryId, file),
              coverVisible: true,
            });
            shown = true;
          } else if (scene.coverPreset === 'japan-cart') {
            const preset = COVER_PRESETS['japan-cart'];
            await stage.setCoverImage(preset.address, false);
            controller.update({ coverPresetId: 'japan-cart', coverName: scene.coverImageName || preset.label, coverType: preset.type, coverVisible: true });
            shown = true;
          }
        } catch (error) {
          lib.log.warn(`Could not show the cover image of scene “${scene.name}”: ${reasonOf(error)}`);
          controller.update({ coverVisible: false, coverPresetId: null, coverFile: null, coverName: '', coverType: '', activeCoverId: null, coverNameField: '' });
        }
        if (!shown) {
          stage.disposeCoverImage();
          setup.coverImage = { visible: false, transform: cover.transform ?? defaultCoverTransform() };
        }
      } else stage.disposeCoverImage();

      // 6. The (possibly adjusted) setup again, and the controller's view of it.
      stage.applyCharacterSetup(stageSetup(setup));
      const bindingValue = typeof setup.bindingValue === 'string' && setup.bindingValue ? setup.bindingValue : controller.getState().headBindingValue;
      const coverTransform: CoverTransform = { ...defaultCoverTransform(), ...(setup.coverImage?.transform ?? {}) };
      controller.update({
        headBindingValue: bindingValue,
        headBindingLabel: bindingValue === '__ROOT__' ? t('Whole model') : bindingValue,
        boneOptions: stage.getBoneOptions(),
        twoBoneRig: stage.getTwoBoneRigState(),
        ...(typeof setup.backgroundColor === 'string' ? { backgroundColor: setup.backgroundColor } : {}),
        virtualBackground: setup.virtualBackground ?? 'none',
        realTimeShadows: false,
        coverVisible: setup.coverImage?.visible === true,
        coverTransform,
        lighting: stage.getStudioLighting(),
      });
      controller.setEyesAndMouthShown(true);

      // 7, 8. Worn accessories, then hair.
      const wearables = wearablesOf(controller);
      if (wearables) {
        await wearables.restoreAccessories(setup);
        await wearables.restoreHair(setup);
      }

      // 9. Once more, then the baseline.
      stage.applyCharacterSetup(stageSetup(setup));
      controller.update({ coverTransform: stage.getCoverTransform() });
      await controller.captureBaseline();
      stage.clearUndoHistory();

      // 10. A user scene without a picture gets one.
      if (!isBuiltInScene(scene) && !scene.thumbnailBlob) {
        try {
          const picture = await stage.captureThumbnail(true);
          if (picture) {
            await lib.store.saveScene({ ...scene, thumbnailBlob: picture });
            await reloadScenes(controller);
          }
        } catch (error) {
          lib.log.warn('Could not store the scene picture.', error);
        }
      }

      // 11.
      const n = result.animationCount;
      const name = scene.name;
      if (n === 1) controller.setStatus(t(`Loaded scene “${name}” · 1 character loop playing`));
      else if (n > 1) controller.setStatus(t(`Loaded scene “${name}” · ${n} character loops playing`));
      else controller.setStatus(t(`Loaded scene “${name}”`));
      return true;
    } catch (error) {
      lib.log.error(error);
      controller.setStatus(t('Could not load the saved scene'));
      return false;
    }
  });
}

// ---------------------------------------------------------------------------------------------
// Duplicate and delete

/** Loads the scene as a new, unsaved one named "{name} copy"; nothing is written until Save. */
export async function duplicateScene(controller: Controller, scene: SceneRecord): Promise<boolean> {
  const lib = libraryOf(controller);
  if (!(await loadScene(controller, scene))) return false;
  const name = scene.name;
  controller.update({ activeSceneId: null, sceneName: `${name} copy` });
  lib.pendingDuplicate = { scope: 'obs-scenes', sourceId: scene.id };
  controller.setStatus(t(`Duplicated “${name}” — rename it, then press Save`));
  return true;
}

/** Removes a user scene; the stage is not changed. */
export async function deleteScene(controller: Controller, id: string): Promise<boolean> {
  const lib = libraryOf(controller);
  const scene = sceneRecords(controller).find((s) => s.id === id);
  if (isBundledId(id) || scene?.bundled) {
    controller.setStatus(t('Built-in scenes are read-only. Duplicate one to make your own copy.'));
    return false;
  }
  try {
    await lib.store.removeScene(id);
    if (controller.getState().activeSceneId === id) controller.update({ activeSceneId: null });
    await reloadScenes(controller);
    controller.setStatus(t('Scene removed from library'));
    return true;
  } catch (error) {
    lib.log.error(error);
    controller.setStatus(t('Could not remove the saved scene'));
    return false;
  }
}

const installedLibraries = new WeakSet<Controller>();

/** The source scene of a pending duplicate, or null. */
export function pendingDuplicateOf(controller: Controller): string | null {
  return libraries.get(controller)?.pendingDuplicate?.sourceId ?? null;
}

/** Plugs the Scene Library into the controller: the list at start, the reminder's scene save. */
export function installSceneLibrary(
  controller: Controller,
  options: { store?: SceneStore; filing?: SceneFiling; log?: Pick<Console, 'warn' | 'error'> } = {},
): void {
  if (installedLibraries.has(controller)) return;
  installedLibraries.add(controller);
  libraries.set(controller, {
    store: options.store ?? defaultStore,
    filing: options.filing ?? shelfFiling,
    log: options.log ?? console,
    pendingDuplicate: null,
  });
  controller.saveHandlers.scene = () => saveCurrentScene(controller);
  controller.startup.libraries.push(() => reloadScenes(controller));
}
