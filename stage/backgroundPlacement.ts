// Where the media background plane goes. The plane stands 34.4 units in front of the fixed
// camera, facing it. In the normal window the media keeps its own proportions at the full view
// height; while recording it is enlarged until it covers the whole frame; with the side panels
// hidden it fills the full width by repeating sideways.
import type { BackgroundTransform } from './records';

export const BACKGROUND_DISTANCE = 34.4;

export interface BackgroundPlaneInput {
  /** Vertical field of view in degrees. */
  fov: number;
  cameraAspect: number;
  mediaAspect: number;
  transform: BackgroundTransform;
  fullScreenOutput: boolean;
  recordingCover: boolean;
}

export interface BackgroundPlaneLayout {
  width: number;
  height: number;
  /** Offsets from the view's centre in scene units, right and up. */
  right: number;
  up: number;
  /** Horizontal texture repeat and offset; `tiled` means repeat wrapping across. */
  repeat: number;
  offset: number;
  tiled: boolean;
}

/** The visible height at the plane's distance. */
export function visibleHeight(fov: number): number {
  return 2 * Math.tan(((fov * Math.PI) / 180) / 2) * BACKGROUND_DISTANCE;
}

export function backgroundPlaneLayout(input: BackgroundPlaneInput): BackgroundPlaneLayout {
  const h = visibleHeight(input.fov);
  const mediaAspect = Math.max(0.1, input.mediaAspect);
  const factor = input.recordingCover ? Math.max(1, input.cameraAspect / mediaAspect) : 1;
  const height = h * input.transform.scale * factor;
  const natural = height * mediaAspect;
  const right = input.transform.x * h;
  const up = input.transform.y * h;
  if (input.fullScreenOutput && !input.recordingCover) {
    const width = Math.max(natural, h * (input.cameraAspect + 2 * Math.abs(input.transform.x)));
    const repeat = width / natural;
    return { width, height, right, up, repeat, offset: (1 - repeat) / 2, tiled: true };
  }
  return { width: natural, height, right, up, repeat: 1, offset: 0, tiled: false };
}
