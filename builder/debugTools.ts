// What the debug handle offers of the builder: assembly, baking, fresh material sets (to time the
// procedural pictures from nothing), the design helpers and the open dialog's preview.
import { assembleCharacter } from './assembly';
import { buildCharacterFile } from './bake';
import { defaultDesign, mergeDesign } from './design';
import { BuilderMaterials, builderMaterials } from './materials';
import { partLibrary } from './parts';
import { openBuilder } from './ui/builderRequests';
import { currentPreview } from './ui/builderPreview';

export const builderDebugTools = {
  assembleCharacter,
  buildCharacterFile,
  defaultDesign,
  mergeDesign,
  openBuilder,
  /** A material set with empty caches. */
  freshMaterials: () => new BuilderMaterials(),
  materials: builderMaterials,
  parts: partLibrary,
  preview: currentPreview,
};
