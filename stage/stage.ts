// The stage: one per page, on the stage's drawing surface, for as long as the page lives. Creation
// puts the parts together in their order — renderer, scene graph, character record, the stage's
// own operations and the placeholders, the modules that plug in, the first resize and tick — and
// returns the flat operation table. Each part lives in its own file:
//   drawing.ts             renderer, drawing size, render quality, lost and restored WebGL context
//   sceneGraph.ts          scene, camera, lights, layers and frames, the placeholder character
//   stageCharacter.ts      the current character's record (root, binding, rest data, bounds)
//   renderLoop.ts          the render tick and its figures
//   setupExchange.ts       exporting and applying the setup record
//   history.ts             undo checkpoints and undo
//   characterPlacement.ts  selection and the character's manual transform
//   lookOperations.ts      colour adjustment, lighting, background colour and mode, view switches
//   thumbnails.ts          thumbnails from the live renderer
//   placeholders.ts        what the stage answers for the parts modules own
//   extensions.ts          plugging the modules in
import type * as THREE from 'three';
import type { KeyValueStore } from '../app/settings';
import {
  SETUP_APPLY_STEPS,
  TICK_STEPS,
  type SetupApplyHook,
  type SetupApplyStep,
  type StageContext,
  type StageExtension,
  type StageState,
  type TickHook,
  type TickStep,
} from './context';
import { applyColorAdjustment } from './colorAdjustment';
import { createCharacterPlacement } from './characterPlacement';
import { createStageDrawing, markTexturesForUpload, type DrawingOptions } from './drawing';
import { installExtensions, pendingPlaceholders, type PendingPart } from './extensions';
import { createHistory } from './history';
import { createLookOperations } from './lookOperations';
import { prepareMaterials } from './materials';
import type { StageCallbacks, StageOperations } from './operations';
import { createPlaceholders } from './placeholders';
import { STAGE_BACKGROUND } from './records';
import { createRenderLoop, type StageStats } from './renderLoop';
import { buildSceneGraph, disposeObject } from './sceneGraph';
import { createSetupExchange } from './setupExchange';
import { createCharacterSlot } from './stageCharacter';
import { captureThumbnail, documentCanvas } from './thumbnails';

export type { StageRenderer } from './drawing';
export type { StageStats } from './renderLoop';
export { CAMERA_HOME } from './sceneGraph';
export { THUMBNAIL_QUALITY, THUMBNAIL_SIZE } from './thumbnails';

export interface StageOptions extends DrawingOptions {
  /** The modules that plug in, in order (the page's list is in app/stageModules.ts); none by default. */
  extensions?: readonly StageExtension[];
  requestFrame?: (cb: (t: number) => void) => number;
  cancelFrame?: (id: number) => void;
  now?: () => number;
  /** Makes every 2D drawing surface: thumbnails, masks, camera copies (a document canvas by default). */
  createCanvas?: (w: number, h: number) => HTMLCanvasElement | null;
  /** The persisted settings store modules may read and write (none by default). */
  settingsStore?: KeyValueStore | null;
  /**
   * Whether to draw sparingly now, where frames are costly (the page passes "file work with the
   * host is underway"). Never while a recording draws the frames.
   */
  drawSparingly?: () => boolean;
}

export interface StageHandle {
  ops: StageOperations;
  context: StageContext;
  stats: StageStats;
  /** The parts still answered by placeholders, because no module provides them. */
  placeholders: PendingPart[];
}

export function createStage(
  canvas: HTMLCanvasElement,
  video: HTMLVideoElement | null,
  callbacks: StageCallbacks = {},
  options: StageOptions = {},
): StageOperations {
  return createStageHandle(canvas, video, callbacks, options).ops;
}

export function createStageHandle(
  canvas: HTMLCanvasElement,
  video: HTMLVideoElement | null,
  callbacks: StageCallbacks = {},
  options: StageOptions = {},
): StageHandle {
  const now = options.now ?? (() => performance.now());
  const createdAt = now();

  // Renderer. Its size follows the surface; when its context comes back the stage draws again.
  const drawing = createStageDrawing(canvas, options, {
    onSize(width, height) {
      camera.aspect = width / height;
      camera.updateProjectionMatrix();
      for (const hook of setupApply.rebuildBackground) hook({});
      render();
    },
    onRestored() {
      markTexturesForUpload(scene);
      for (const hook of context.contextRestoredHooks) hook();
      render();
    },
  });
  const renderer = drawing.renderer;

  // Scene graph and the character record, the hidden placeholder in place.
  const { scene, camera, homeCamera, lightRig, nodes, demo } = buildSceneGraph();
  const slot = createCharacterSlot(nodes.manualTransform, demo);
  slot.measure();
  prepareMaterials(demo.root);

  const state: StageState = {
    closed: false,
    facePieceMode: 'camera',
    movementMode: 'static',
    rigMode: 'standard',
    virtualBackground: 'none',
    backgroundColor: STAGE_BACKGROUND,
    selectionTarget: null,
    transformMode: 'translate',
    colorAdjustment: { hue: 0, saturation: 0, luminosity: 0 },
    fullScreenOutput: false,
    recordingBackgroundCover: false,
    faceTracked: false,
    gizmoDragging: false,
    floorHeight: null,
    mediaSource: null,
    mediaType: null,
    coverSource: null,
    motionSteadiness: 0,
    eyesAndMouthShown: true,
    insetFaceFit: true,
  };

  const hooks = Object.fromEntries(TICK_STEPS.map((s) => [s, [] as TickHook[]])) as Record<TickStep, TickHook[]>;
  const setupApply = Object.fromEntries(SETUP_APPLY_STEPS.map((s) => [s, [] as SetupApplyHook[]])) as Record<
    SetupApplyStep,
    SetupApplyHook[]
  >;
  const drawFrame = () => (context.drawOverride && !drawing.contextLost ? context.drawOverride() : drawing.draw(scene, camera));
  const render = () => {
    if (!state.closed) drawFrame();
  };

  const stats: StageStats = {
    ticks: 0,
    framesDrawn: 0,
    createdAt,
    firstFrameAt: null,
    tickMs: [],
    get lightDrawing() {
      return drawing.lightDrawing;
    },
    get contextLosses() {
      return drawing.contextLosses;
    },
  };
  const loop = createRenderLoop({
    hooks,
    draw: drawFrame,
    lightDrawing: () => drawing.lightDrawing,
    sparing: () => context.drawOverride === null && (options.drawSparingly?.() ?? false),
    onSlowFrames() {
      console.info('The stage draws lighter: this computer draws 3D slowly.');
      drawing.drawLighter();
    },
    stats,
    now,
    requestFrame: options.requestFrame ?? ((cb) => requestAnimationFrame(cb)),
    cancelFrame: options.cancelFrame ?? ((id) => cancelAnimationFrame(id)),
  });

  // The operation table; the parts fill it below, the modules after them.
  const ops = {} as StageOperations;
  const context: StageContext = {
    canvas,
    video,
    renderer: renderer as THREE.WebGLRenderer,
    drawOverride: null,
    setFixedDrawingSize: (size) => drawing.setFixedSize(size),
    scene,
    camera,
    nodes,
    character: slot.character,
    state,
    callbacks,
    ops,
    hooks,
    setupApply,
    setupExport: [],
    snapshotHooks: [],
    undoHooks: [],
    thumbnailHooks: [],
    disposers: [],
    contextRestoredHooks: [],
    replaceCharacterRoot: slot.replaceRoot,
    measureCharacter: slot.measure,
    homeCamera,
    prepareMaterials,
    applyColorAdjustment,
    checkpoint: () => history.checkpoint(),
    render,
    waitTicks: (count) => loop.waitTicks(count),
    createCanvas: (w, h) => (options.createCanvas ?? documentCanvas)(w, h),
    settingsStore: options.settingsStore ?? null,
  };

  const placement = createCharacterPlacement(context);
  const history = createHistory(context, placement.report);
  const look = createLookOperations(context, lightRig);
  const placeholders = createPlaceholders(context);

  const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(() => drawing.resize()) : null;
  const dispose = () => {
    if (state.closed) return;
    state.closed = true;
    loop.stop();
    for (const d of [...context.disposers].reverse()) {
      try {
        d();
      } catch (error) {
        console.warn('Stage module failed to release.', error);
      }
    }
    observer?.disconnect();
    disposeObject(scene);
    scene.clear();
    drawing.dispose();
  };

  Object.assign(ops, {
    ...createSetupExchange(context),
    ...history.operations,
    captureThumbnail: (keepScene = false) =>
      state.closed
        ? Promise.resolve(null)
        : captureThumbnail(
            {
              canvas,
              renderer,
              scene,
              camera,
              nodes,
              hiders: context.thumbnailHooks,
              redraw: render,
              createCanvas: options.createCanvas ?? documentCanvas,
            },
            keepScene,
          ),
    dispose,
    isDrawingLighter: () => drawing.lightDrawing,
    ...placement.operations,
    ...look,
    ...placeholders,
  } satisfies StageOperations);

  // Modules plug in; a stage that cannot be completed releases its renderer before failing.
  let provided: Map<keyof StageOperations, string>;
  try {
    provided = installExtensions(context, options.extensions ?? [], ops);
  } catch (error) {
    dispose();
    throw error;
  }

  // The first frame, then one at every display frame.
  observer?.observe(canvas);
  drawing.resize();
  loop.start();

  return { ops, context, stats, placeholders: pendingPlaceholders(provided) };
}
