// What the debug handle offers of the builder: assembly, baking, fresh material sets (to time the
// procedural pictures from nothing), the design helpers, the open dialog's preview, a preview
// drawn once off screen, and the steps a built file takes to the stage (the rig set-up).
import { Box3, type Mesh, Vector3, type Object3D } from 'three';
import { exportRig, prepareRig } from '../character/rig';
import { findMarkers } from '../face/layout';
import { assembleCharacter } from './assembly';
import { buildCharacterFile } from './bake';
import { type BuilderDesign, defaultDesign, mergeDesign } from './design';
import { BuilderMaterials, builderMaterials } from './materials';
import { partLibrary } from './parts';
import { openBuilder, rigOptionsFor } from './ui/builderRequests';
import { BuilderPreview, currentPreview, ownedResources } from './ui/builderPreview';

/**
 * A loaded character's height in stage units: the box of the named meshes (the model's own; the
 * face pieces the stage adds under the character are left out) over the scale of what holds it.
 */
function characterHeight(root: Object3D, meshNames: readonly string[]): number {
  root.updateMatrixWorld(true);
  const box = new Box3();
  const wanted = new Set(meshNames);
  root.traverse((o) => {
    if ((o as Mesh).isMesh && wanted.has(o.name)) box.union(new Box3().setFromObject(o, true));
  });
  return (box.max.y - box.min.y) / (root.parent?.getWorldScale(new Vector3()).y ?? 1);
}

/**
 * The preview of each design drawn once at `size` × `size` CSS pixels in a corner of the page,
 * after its eye and mouth pictures have arrived: RGBA rows from the top. One preview draws them
 * all in turn and is released afterwards.
 */
async function previewPixels(designs: readonly BuilderDesign[], size: number): Promise<Uint8ClampedArray[]> {
  const host = document.createElement('div');
  host.style.cssText = `position:fixed;left:0;top:0;width:${size}px;height:${size}px;z-index:-1;pointer-events:none`;
  document.body.appendChild(host);
  const preview = new BuilderPreview(host, { animate: false });
  try {
    const out: Uint8ClampedArray[] = [];
    for (const design of designs) {
      const built = await assembleCharacter(design);
      preview.dressFace(built, design);
      // The parts' geometries are cached for the page: only the materials are this model's own.
      preview.show({ root: built.root, ears: built.ears, twitch: false, own: { geometries: [], materials: ownedResources(built.root, new Set()).materials } });
      await preview.picturesReady();
      out.push(preview.drawPixels());
    }
    return out;
  } finally {
    preview.dispose();
    host.remove();
  }
}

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
  previewPixels,
  rigOptionsFor,
  prepareRig,
  exportRig,
  findMarkers,
  characterHeight,
};
