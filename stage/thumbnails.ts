// Thumbnails come from the live renderer, never a second one: the character alone on black (or
// the whole scene when asked), the centre square of the drawing buffer scaled to 256 × 256 and
// encoded as JPEG. The scene is put back before the picture is encoded, so no altered frame is
// ever shown.
import * as THREE from 'three';
import type { StageNodes } from './context';

export const THUMBNAIL_SIZE = 256;
export const THUMBNAIL_QUALITY = 0.82;

export interface ThumbnailSource {
  canvas: HTMLCanvasElement;
  renderer: { render(scene: THREE.Scene, camera: THREE.Camera): void; domElement: HTMLCanvasElement };
  scene: THREE.Scene;
  camera: THREE.Camera;
  nodes: StageNodes;
  /** Modules hide what a thumbnail must not show; each returns how to put it back. */
  hiders: readonly ((keepScene: boolean) => () => void)[];
  /** Draws the stage as it is (after the scene is back). */
  redraw(): void;
  /** Makes the 2D canvas for the picture; null when there is none. */
  createCanvas(width: number, height: number): HTMLCanvasElement | null;
}

export async function captureThumbnail(source: ThumbnailSource, keepScene: boolean): Promise<Blob | null> {
  const { canvas, renderer, scene, camera, nodes } = source;
  const { virtualBackground, coverLayer, followGroup, faceInsets } = nodes;
  const remembered = {
    background: scene.background,
    virtualBackground: virtualBackground.visible,
    coverLayer: coverLayer.visible,
    follow: followGroup.visible,
    insets: faceInsets.visible,
    followPosition: followGroup.position.clone(),
    followScale: followGroup.scale.clone(),
  };
  const restorers: (() => void)[] = [];
  let drawn: HTMLCanvasElement | null = null;
  try {
    // The character shows even while tracking has hidden it.
    followGroup.visible = true;
    if (!keepScene) {
      scene.background = new THREE.Color('#000000');
      virtualBackground.visible = false;
      coverLayer.visible = false;
    }
    faceInsets.visible = false;
    for (const hide of source.hiders) restorers.push(hide(keepScene));
    followGroup.position.set(0, 0, 0);
    followGroup.scale.setScalar(1);
    followGroup.updateMatrixWorld(true);
    renderer.render(scene, camera);
    const out = source.createCanvas(THUMBNAIL_SIZE, THUMBNAIL_SIZE);
    const g = out?.getContext('2d');
    if (out && g) {
      // Drawn in the same task as the render, before the frame is presented.
      drawCentreSquare(g, canvas, renderer.domElement);
      drawn = out;
    }
  } finally {
    scene.background = remembered.background;
    virtualBackground.visible = remembered.virtualBackground;
    coverLayer.visible = remembered.coverLayer;
    followGroup.visible = remembered.follow;
    faceInsets.visible = remembered.insets;
    for (const restore of restorers.reverse()) {
      try {
        restore();
      } catch (error) {
        console.warn('Could not restore the stage after a thumbnail.', error);
      }
    }
    followGroup.position.copy(remembered.followPosition);
    followGroup.scale.copy(remembered.followScale);
    followGroup.updateMatrixWorld(true);
    source.redraw();
  }
  const picture = drawn;
  if (!picture) return null;
  return new Promise<Blob | null>((resolve) => picture.toBlob(resolve, 'image/jpeg', THUMBNAIL_QUALITY));
}

/** The centre square of the layout, found in the drawing buffer, scaled into the picture. */
function drawCentreSquare(g: CanvasRenderingContext2D, surface: HTMLCanvasElement, buffer: HTMLCanvasElement): void {
  const layoutW = surface.clientWidth || surface.width;
  const layoutH = surface.clientHeight || surface.height;
  const bufferW = buffer.width;
  const bufferH = buffer.height;
  const side = Math.min(layoutW, layoutH);
  const sw = Math.min(bufferW, (side * bufferW) / Math.max(1, layoutW));
  const sh = Math.min(bufferH, (side * bufferH) / Math.max(1, layoutH));
  g.drawImage(buffer, (bufferW - sw) / 2, (bufferH - sh) / 2, sw, sh, 0, 0, THUMBNAIL_SIZE, THUMBNAIL_SIZE);
}

/** A document canvas of the given size; null outside a document. */
export function documentCanvas(width: number, height: number): HTMLCanvasElement | null {
  if (typeof document === 'undefined') return null;
  const c = document.createElement('canvas');
  c.width = width;
  c.height = height;
  return c;
}
