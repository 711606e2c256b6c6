// Plugs the face insets and the camera cut-outs into a stage.
import type { StageExtension } from '../stage/context';
import { createCameraCutouts, type CameraCutouts } from './cutouts';
import { createCartoonEyes, type CartoonEyes } from './eyes';
import { createFaceInsets, type FaceInsets } from './insets';
import { createCartoonMouths, type CartoonMouths } from './mouths';

export interface FaceModule {
  insets: FaceInsets;
  cutouts: CameraCutouts;
  eyes: CartoonEyes;
  mouths: CartoonMouths;
}

const modules = new WeakMap<object, FaceModule>();

/** The face module of a stage, for the modules that draw on the planes or pick them. */
export function faceModuleOf(ctx: object): FaceModule | undefined {
  return modules.get(ctx);
}

export const faceExtension: StageExtension = (ctx) => {
  const insets = createFaceInsets(ctx);
  const cutouts = createCameraCutouts(ctx, insets);
  // The eyes go first: the render tick advances the eyes before the mouth.
  const eyes = createCartoonEyes(ctx, insets);
  const mouths = createCartoonMouths(ctx, insets);
  // The robot mouth glows in the eyes' colour.
  eyes.hueListeners.push((degrees) => mouths.setEyeHue(degrees));
  mouths.setEyeHue(eyes.hue());
  modules.set(ctx, { insets, cutouts, eyes, mouths });
  return { ...insets.ops, ...cutouts.ops, ...eyes.ops, ...mouths.ops };
};
