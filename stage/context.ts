// What the stage shares with the modules that plug into it (character, hair, accessories,
// face pieces, backgrounds, picking). A module is a function that receives the context once at
// creation, adds its render-tick hooks and setup steps, and returns the operations it implements;
// those replace the stage's placeholders in the flat operation table.
import type * as THREE from 'three';
import type { KeyValueStore } from '../app/settings';
import type { StageCallbacks, StageOperations } from './operations';
import type {
  CharacterSetup,
  ColorAdjustment,
  FacePieceMode,
  MovementMode,
  RigMode,
  SelectionTarget,
  StageFileInput,
  StageSnapshot,
  TransformMode,
  VirtualBackgroundMode,
} from './records';

/**
 * The render tick's hookable steps, in the order they run. Step 1 (dt) and step 17 (render and
 * schedule the next tick) belong to the stage itself.
 */
export const TICK_STEPS = [
  'cartoonFace', //         2. cartoon eyes then mouth advance by dt (cartoon mode only)
  'characterMotion', //     3. sample the pose filter, turn head/body, set follow offset
  'restoreTrackedBones', // 4. put back the bones the previous tick rotated
  'characterHairRest', //   5. character hair back to rest
  'characterAnimation', //  6. character animation loops advance by dt
  'accessoryAnimation', //  7. accessories: hair rest, loops of visible ones
  'applyTracking', //       8. tracking rotation on top of animation, copy head/body frames
  'floorLine', //           9. media background: follow scale 1, keep above the floor line
  'stretch', //            10. stretchy movement mode
  'placeHandle', //        11. re-place the character transform handle
  'characterHair', //      12. character hair simulation step
  'accessoryHair', //      13. accessory hair steps and collider previews
  'faceReferenceCopy', //  14. copy the active head into FaceReferenceRig
  'insetRefit', //         15. inset refit scheduling, inset surfaces follow the character
  'cartoonPieceScale', //  16. keep 3D cartoon pieces at uniform world scale
] as const;
export type TickStep = (typeof TICK_STEPS)[number];
export type TickHook = (dt: number, nowMs: number) => void;

/** Steps of `applyCharacterSetup`, in the order they run. */
export const SETUP_APPLY_STEPS = [
  'endStretch',
  'dissolveInsetGroup',
  'backgroundColor',
  'colorAdjustment',
  'virtualBackground',
  'lighting',
  'backgroundTransform',
  'cover',
  'camera',
  'rig',
  'insets',
  'cartoonFace',
  'facePieceMode',
  'objectTransform',
  'followScale',
  'rebuildBackground',
  'followPlacement',
  'floorLine',
  'placeHandle',
  'restoreInsetGroup',
  'report',
] as const;
export type SetupApplyStep = (typeof SETUP_APPLY_STEPS)[number];
export type SetupApplyHook = (setup: CharacterSetup) => void;
/** Adds a module's members to an exported setup. */
export type SetupExportHook = (setup: CharacterSetup) => void;

export interface StageNodes {
  globalLight: THREE.Group;
  studioLights: THREE.DirectionalLight[];
  virtualBackground: THREE.Group;
  coverLayer: THREE.Group;
  /** Unnamed; carries the face-follow offset and zoom. */
  followGroup: THREE.Group;
  manualTransform: THREE.Group;
  characterTransformHandle: THREE.Object3D;
  bodyAccessoryRig: THREE.Group;
  faceReferenceRig: THREE.Group;
  faceInsets: THREE.Group;
  multiInsetSelection: THREE.Group;
}

export interface StageCharacter {
  /** The current character root under `CharacterManualTransform`. */
  root: THREE.Object3D;
  /** True while the hidden placeholder is in place. */
  placeholder: boolean;
  /** Head binding node, and its value (a node name, or `ROOT_BINDING` for the whole model). */
  binding: THREE.Object3D | null;
  bindingValue: string;
  /** Rest local matrices of every node, captured once at load. */
  restMatrices: Map<THREE.Object3D, THREE.Matrix4>;
  /** Axis-aligned bounds in the space of `CharacterManualTransform`, measured at load. */
  bounds: THREE.Box3;
  animations: THREE.AnimationClip[];
}

export interface StageState {
  closed: boolean;
  facePieceMode: FacePieceMode;
  movementMode: MovementMode;
  rigMode: RigMode;
  virtualBackground: VirtualBackgroundMode;
  backgroundColor: string;
  selectionTarget: SelectionTarget;
  transformMode: TransformMode;
  colorAdjustment: ColorAdjustment;
  fullScreenOutput: boolean;
  recordingBackgroundCover: boolean;
  /** A face is currently tracked. */
  faceTracked: boolean;
  /** The gizmo is being dragged. */
  gizmoDragging: boolean;
  /** Floor height while the media background is active, else null. */
  floorHeight: number | null;
  /** The media background's file or address, and its type. */
  mediaSource: StageFileInput | null;
  mediaType: string | null;
  /** The cover picture's file or address. */
  coverSource: StageFileInput | null;
  motionSteadiness: number;
  eyesAndMouthShown: boolean;
  insetFaceFit: boolean;
}

export interface MaterialOptions {
  /** Unlit materials become lit physically based ones (accessories). */
  forceLit?: boolean;
  /** Transparent meshes draw late (accessories). */
  overlay?: boolean;
}

export interface StageContext {
  readonly canvas: HTMLCanvasElement;
  readonly video: HTMLVideoElement | null;
  readonly renderer: THREE.WebGLRenderer;
  /**
   * Replaces the drawing of each frame while set (the recorder draws the scene into a target of
   * the video's size and shows that); returns whether it drew.
   */
  drawOverride: (() => boolean) | null;
  /** Draws at exactly this size (see StageDrawing.setFixedSize); null follows the layout again. */
  setFixedDrawingSize(size: { width: number; height: number } | null): void;
  readonly scene: THREE.Scene;
  readonly camera: THREE.PerspectiveCamera;
  readonly nodes: StageNodes;
  readonly character: StageCharacter;
  readonly state: StageState;
  readonly callbacks: StageCallbacks;
  /** The live operation table (modules may call each other through it). */
  readonly ops: StageOperations;
  readonly hooks: Record<TickStep, TickHook[]>;
  readonly setupApply: Record<SetupApplyStep, SetupApplyHook[]>;
  readonly setupExport: SetupExportHook[];
  /** Runs on snapshot; modules add their part (accessories, media). */
  readonly snapshotHooks: ((snapshot: StageSnapshot) => void)[];
  /**
   * Run while an undo restores a snapshot: phase `media` before the setup is applied (reload
   * the media background and the cover when they differ), phase `accessories` after it.
   * A failure puts the snapshot back and reaches the caller.
   */
  readonly undoHooks: ((snapshot: StageSnapshot, phase: 'media' | 'accessories') => void | Promise<void>)[];
  /**
   * Run before a thumbnail is rendered: each hides what a thumbnail must not show (accessories
   * unless the scene is kept, gizmo handles, hair collider previews) and returns a function that
   * puts it back.
   */
  readonly thumbnailHooks: ((keepScene: boolean) => () => void)[];
  /** Runs on dispose, in reverse order of registration. */
  readonly disposers: (() => void)[];
  /**
   * Runs when the WebGL context comes back after a loss, before the stage draws again. three.js
   * has rebuilt its own state and the stage has marked the scene's textures for upload; a module
   * rebuilds here what lives only on the GPU (render targets it fills once, read-backs it keeps).
   */
  readonly contextRestoredHooks: (() => void)[];

  /** Puts a new character root in place of the current one (no disposal of the old one). */
  replaceCharacterRoot(root: THREE.Object3D, binding: THREE.Object3D | null, bindingValue: string): void;
  /** Captures rest matrices and bounds of the current character. */
  measureCharacter(): void;
  /** Puts the camera back to its home pose. */
  homeCamera(): void;
  prepareMaterials(root: THREE.Object3D, options?: MaterialOptions): void;
  applyColorAdjustment(root: THREE.Object3D, adjustment: Partial<ColorAdjustment>): ColorAdjustment;
  /** Pushes an undo checkpoint (ignored while an undo is being applied). */
  checkpoint(): void;
  /** Renders one frame at once. */
  render(): void;
  /** Resolves after the given number of render ticks. */
  waitTicks(count: number): Promise<void>;
  /** Makes a 2D drawing surface (masks, camera copies, pictures); null when there is none. */
  createCanvas(width: number, height: number): HTMLCanvasElement | null;
  /** The persisted settings store the stage may write (null when there is none). */
  readonly settingsStore: KeyValueStore | null;
}

/** A module that plugs into the stage. */
export type StageExtension = (ctx: StageContext) => Partial<StageOperations> | void;
