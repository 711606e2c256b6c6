// The shell's character import: a chosen file, the setup dialog's prepared file or a built
// character goes onto the stage through loadModel and into the Character Library.
import type { Controller } from '../app/controller';
import { t } from '../app/i18n';
import { resetSceneLook } from '../app/sceneLook';
import type { LoadMode, LoadModelResult } from '../stage/records';
import type { RigOptions } from './rig';

export const IMPORT_ACCEPT = '.glb,.gltf,model/gltf-binary,model/gltf+json';
export const GLB_MEDIA_TYPE = 'model/gltf-binary';

export interface SavedCharacter {
  name: string;
  fileName: string;
  type: string;
  bytes: ArrayBuffer;
  thumbnail: Blob | null;
  rigOptions?: Pick<RigOptions, 'bodyPivot' | 'headJoint' | 'blendWidth'>;
  /** A built character: its design (saved with the rig options) and the record it replaces. */
  built?: BuiltCharacter;
}

/** What the builder hands over with its file. */
export interface BuiltCharacter {
  name: string;
  eyeStyle: string;
  mouthStyle: string;
  design: unknown;
  /** The library character being edited, replaced in place. */
  replaceId?: string;
}

/**
 * Saves an imported character into the Character Library; installed by the library store.
 * Resolves `replaced` when an existing record was replaced.
 */
export type CharacterSaver = (controller: Controller, character: SavedCharacter) => Promise<{ replaced?: boolean } | void>;

const savers = new WeakMap<Controller, CharacterSaver>();

export function setCharacterSaver(controller: Controller, saver: CharacterSaver | null): void {
  if (saver) savers.set(controller, saver);
  else savers.delete(controller);
}

export interface ImportOptions {
  mode: LoadMode;
  /** The file comes from the setup dialog: switch to the two-bone rig after loading. */
  fromDialog?: boolean;
  rigOptions?: RigOptions;
  /** The builder's character: cartoon face with its designs, saved with its design. */
  built?: BuiltCharacter;
}

const withoutExtension = (name: string) => name.replace(/\.[^./\\]+$/, '') || name;

/**
 * Loads a character file onto the stage and saves it. Throws nothing: every outcome ends in a
 * status message, and a file that fails to load leaves the previous character in place.
 */
export async function importCharacter(controller: Controller, file: File, options: ImportOptions): Promise<LoadModelResult | null> {
  const stage = controller.stage;
  if (!stage) return null;
  const before = controller.getState();
  const replacing = before.editContext === 'scene' && !!before.modelBytes;
  controller.setStatus(t(`Loading ${file.name}…`));
  let result: LoadModelResult;
  let bytes: ArrayBuffer;
  try {
    bytes = await file.arrayBuffer();
    result = await stage.loadModel(file, options.mode);
  } catch (error) {
    const reason = error instanceof Error ? error.message : '';
    controller.setStatus(reason ? t(`Could not load this GLB/GLTF file · ${reason}`) : t('Could not load this GLB/GLTF file'));
    return null;
  }
  if (options.fromDialog) stage.setRigMode('twoBone');
  const built = options.built;
  if (built) {
    controller.setFacePieceMode('cartoon');
    controller.setEyeStyle(built.eyeStyle);
    controller.setMouthStyle(built.mouthStyle);
  }

  // A character on its own gets a clean look.
  resetSceneLook(controller);

  const type = file.type || GLB_MEDIA_TYPE;
  controller.update({
    modelBytes: bytes,
    modelType: type,
    modelFileName: file.name,
    characterName: built?.name || withoutExtension(file.name),
    activeCharacterId: null,
    headBindingLabel: result.bindingName,
    headBindingValue: result.bindingValue,
    bindingOptions: stage.getBindingOptions(),
    boneOptions: stage.getBoneOptions(),
    twoBoneRig: stage.getTwoBoneRigState(),
    // The worn-item memory belongs to the character that was there.
    accessoryFits: {},
    accessoryColors: {},
    hairFits: {},
    hairColors: {},
    ...(replacing ? {} : { editContext: 'character' as const, activeSceneId: null, sceneName: '' }),
  });

  const saver = savers.get(controller);
  let saved = false;
  let replaced = false;
  const name = built?.name || withoutExtension(file.name);
  if (saver) {
    try {
      const thumbnail = await stage.captureThumbnail(false);
      const outcome = await saver(controller, {
        name,
        fileName: file.name,
        type,
        bytes,
        thumbnail,
        rigOptions: options.rigOptions
          ? { bodyPivot: options.rigOptions.bodyPivot, headJoint: options.rigOptions.headJoint, blendWidth: options.rigOptions.blendWidth }
          : undefined,
        built,
      });
      replaced = !!outcome?.replaced;
      saved = true;
    } catch (error) {
      console.warn('Could not save the imported character.', error);
    }
  }
  if (!saved) controller.setStatus(t('Character imported, but could not be saved. Press Save to retry.'));
  else if (replaced) controller.setStatus(t(`Updated “${name}” in the Character Library`));
  else if (result.animationCount > 0) {
    const count = result.animationCount;
    controller.setStatus(count === 1 ? t(`Added ${file.name} · 1 animation loop playing`) : t(`Added ${file.name} · ${count} animation loops playing`));
  } else controller.setStatus(t(`Added ${file.name} to the Character Library`));
  await controller.captureBaseline();
  return result;
}
