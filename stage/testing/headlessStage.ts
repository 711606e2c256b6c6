// A stage for unit tests outside a browser: everything real except the GPU renderer, which
// cannot exist in Node and is replaced by a recorder of render calls.
import type * as THREE from 'three';
import { createCanvas } from '@napi-rs/canvas';
import type { KeyValueStore } from '../../app/settings';
import type { StageExtension } from '../context';
import type { StageCallbacks } from '../operations';
import { createStageHandle, type StageHandle, type StageRenderer } from '../stage';

export interface HeadlessStage extends StageHandle {
  renders: () => number;
  /** Runs one render tick `ms` after the previous one. */
  tick: (ms?: number) => void;
}

export const nodeCanvas = (w: number, h: number) => createCanvas(w, h) as unknown as HTMLCanvasElement;

export function createHeadlessStage(
  callbacks: StageCallbacks = {},
  extensions: readonly StageExtension[] = [],
  options: {
    softwareRendering?: boolean;
    drawSparingly?: () => boolean;
    settingsStore?: KeyValueStore | null;
    now?: () => number;
    createCanvas?: (w: number, h: number) => HTMLCanvasElement | null;
  } = {},
): HeadlessStage {
  let renders = 0;
  const domElement = { width: 640, height: 360, clientWidth: 640, clientHeight: 360 } as unknown as HTMLCanvasElement;
  const renderer = {
    domElement,
    shadowMap: { enabled: false },
    setPixelRatio() {},
    getPixelRatio: () => 1,
    setSize() {},
    getDrawingBufferSize: (v: THREE.Vector2) => v.set(640, 360),
    render() {
      renders += 1;
    },
    dispose() {},
  } as unknown as StageRenderer;
  let pending: ((t: number) => void) | null = null;
  let clock = 0;
  const handle = createStageHandle(domElement, null, callbacks, {
    renderer,
    extensions,
    softwareRendering: options.softwareRendering,
    drawSparingly: options.drawSparingly,
    // With modules, 2D surfaces come from a Node canvas (masks, camera copies and pictures draw
    // for real); the bare stage has none, so its thumbnails come back empty.
    createCanvas: options.createCanvas ?? (extensions.length ? nodeCanvas : () => null),
    settingsStore: options.settingsStore ?? null,
    now: options.now,
    requestFrame: (cb) => {
      pending = cb;
      return 1;
    },
    cancelFrame: () => {
      pending = null;
    },
  });
  return {
    ...handle,
    renders: () => renders,
    tick: (ms = 16) => {
      clock += ms;
      const cb = pending;
      pending = null;
      cb?.(clock);
    },
  };
}
