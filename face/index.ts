// Plugs the face insets and the camera cut-outs into a stage.
import type { StageExtension } from '../stage/context';
import { createFaceInsets, type FaceInsets } from './insets';

const modules = new WeakMap<object, FaceInsets>();

/** The face insets of a stage, for the modules that draw on them (cartoon eyes and mouths). */
export function faceInsetsOf(ctx: object): FaceInsets | undefined {
  return modules.get(ctx);
}

export const faceExtension: StageExtension = (ctx) => {
  const insets = createFaceInsets(ctx);
  modules.set(ctx, insets);
  return insets.ops;
};
