// The stage: renderer, scene graph, fixed camera, render tick, undo history, colour adjustment,
// setup record and thumbnails. Other modules plug in through the context (see context.ts) and
// replace the placeholder operations of the parts they own.
import * as THREE from 'three';
import {
  SETUP_APPLY_STEPS,
  TICK_STEPS,
  type SetupApplyHook,
  type SetupApplyStep,
  type StageContext,
  type StageExtension,
  type StageNodes,
  type StageState,
  type TickHook,
  type TickStep,
} from './context';
import { applyColorAdjustment, clampColorAdjustment } from './colorAdjustment';
import { applyLightingToRig, copyLighting, createStudioLights, defaultLighting, sanitizeLighting, updateLightSlot } from './lighting';
import { prepareMaterials } from './materials';
import {
  FRAME_SLACK_MS,
  isSoftwareRasteriser,
  SlowFrameWatch,
  SOFTWARE_FRAME_INTERVAL_MS,
  stagePixelRatio,
  webglRendererName,
} from './renderQuality';
import type { Axis, StageCallbacks, StageOperations } from './operations';
import type {
  BackgroundTransform,
  BindingOption,
  CameraImageAdjustment,
  CharacterSetup,
  CoverTransform,
  FacePiece,
  InsetRecord,
  RigRecord,
  StageSnapshot,
  StudioLighting,
  TransformRecord,
  TwoBoneRigState,
} from './records';
import {
  BACKGROUND_TRANSFORM_RANGES,
  COVER_TRANSFORM_RANGES,
  HOME_OBJECT_POSITION,
  clamp,
  defaultBackgroundTransform,
  defaultCoverTransform,
  defaultRigRecord,
  finiteOr,
  round6,
  sanitizeBackgroundTransform,
  sanitizeCoverTransform,
  sanitizeObjectTransform,
} from './setupRecords';
import { UndoStack } from './undo';
import { stageExtensions } from './extensions';

export const STAGE_BACKGROUND = '#2f0934';
export const CAMERA_HOME = { position: new THREE.Vector3(0, 0.15, 4.4), target: new THREE.Vector3(0, 0, 0) };
export const THUMBNAIL_SIZE = 256;
export const THUMBNAIL_QUALITY = 0.82;
const COLOR_RE = /^#[0-9a-f]{6}$/i;
const DEG = Math.PI / 180;

/** The few renderer members the stage uses (a WebGLRenderer in the product). */
export type StageRenderer = Pick<
  THREE.WebGLRenderer,
  'setPixelRatio' | 'setSize' | 'render' | 'dispose' | 'domElement' | 'getDrawingBufferSize' | 'getPixelRatio'
> &
  Partial<THREE.WebGLRenderer>;

export interface StageOptions {
  /** Replaces the WebGL renderer (tests in environments without a GPU). */
  renderer?: StageRenderer;
  /** Modules that plug in; defaults to the registry in extensions.ts. */
  extensions?: readonly StageExtension[];
  requestFrame?: (cb: (t: number) => void) => number;
  cancelFrame?: (id: number) => void;
  now?: () => number;
  /** Makes the 2D canvas for thumbnails (a document canvas by default). */
  createCanvas?: (w: number, h: number) => HTMLCanvasElement | null;
  /** Whether WebGL rasterises on the CPU; asked of the browser when not given (never with `renderer`). */
  softwareRendering?: boolean;
}

/** Figures for the benchmark and the debug handle. */
export interface StageStats {
  ticks: number;
  /** now() when creation began and when the first tick rendered. */
  createdAt: number;
  firstFrameAt: number | null;
  /** JS time of the most recent ticks, milliseconds (ring of 600). */
  tickMs: number[];
  /** The stage draws lighter: WebGL rasterises on the CPU, or its frames came too slowly. */
  lightDrawing: boolean;
}

export interface StageHandle {
  ops: StageOperations;
  context: StageContext;
  stats: StageStats;
}

export function createStage(
  canvas: HTMLCanvasElement,
  video: HTMLVideoElement | null,
  callbacks: StageCallbacks = {},
  options: StageOptions = {},
): StageOperations {
  return createStageHandle(canvas, video, callbacks, options).ops;
}

function buildDemoCharacter(): { root: THREE.Group; head: THREE.Object3D } {
  const root = new THREE.Group();
  root.name = 'DemoCharacter';
  const body = new THREE.Mesh(
    new THREE.CapsuleGeometry(0.48, 0.9, 8, 20),
    new THREE.MeshStandardMaterial({ color: 0x7386a6, roughness: 0.7 }),
  );
  body.position.y = -0.35;
  const neck = new THREE.Group();
  neck.name = 'Neck';
  neck.position.y = 0.25;
  const head = new THREE.Group();
  head.name = 'Head';
  head.position.y = 0.62;
  const skull = new THREE.Mesh(
    new THREE.SphereGeometry(0.52, 48, 32),
    new THREE.MeshStandardMaterial({ color: 0xede6db, roughness: 0.8 }),
  );
  skull.scale.set(0.86, 1, 0.78);
  head.add(skull);
  neck.add(head);
  root.add(body, neck);
  root.visible = false;
  return { root, head };
}

function disposeObject(root: THREE.Object3D): void {
  root.traverse((node) => {
    const mesh = node as THREE.Mesh;
    mesh.geometry?.dispose?.();
    const mats = mesh.material ? (Array.isArray(mesh.material) ? mesh.material : [mesh.material]) : [];
    for (const m of mats) {
      for (const value of Object.values(m)) if ((value as THREE.Texture)?.isTexture) (value as THREE.Texture).dispose();
      m.dispose();
    }
    (node as THREE.SkinnedMesh).skeleton?.dispose?.();
  });
}

export function createStageHandle(
  canvas: HTMLCanvasElement,
  video: HTMLVideoElement | null,
  callbacks: StageCallbacks = {},
  options: StageOptions = {},
): StageHandle {
  const now = options.now ?? (() => performance.now());
  const createdAt = now();
  const requestFrame = options.requestFrame ?? ((cb) => requestAnimationFrame(cb));
  const cancelFrame = options.cancelFrame ?? ((id) => cancelAnimationFrame(id));

  // Renderer.
  const software = options.softwareRendering ?? (options.renderer ? false : isSoftwareRasteriser(webglRendererName()));
  const deviceRatio = () => (typeof devicePixelRatio === 'number' ? devicePixelRatio : 1);
  const renderer: StageRenderer =
    options.renderer ??
    new THREE.WebGLRenderer({ canvas, antialias: !software, powerPreference: 'high-performance' });
  renderer.setPixelRatio(stagePixelRatio(deviceRatio(), canvas.clientWidth, canvas.clientHeight, software));
  if ('outputColorSpace' in renderer) renderer.outputColorSpace = THREE.SRGBColorSpace;
  if ('toneMapping' in renderer) renderer.toneMapping = THREE.ACESFilmicToneMapping;
  if ('toneMappingExposure' in renderer) renderer.toneMappingExposure = 1.1;
  if (renderer.shadowMap) renderer.shadowMap.enabled = false;

  // Scene and camera.
  const scene = new THREE.Scene();
  scene.background = new THREE.Color(STAGE_BACKGROUND);
  const camera = new THREE.PerspectiveCamera(36, 1, 0.01, 100);
  const homeCamera = () => {
    camera.position.copy(CAMERA_HOME.position);
    camera.up.set(0, 1, 0);
    camera.lookAt(CAMERA_HOME.target);
    camera.updateMatrixWorld();
  };
  homeCamera();

  // Lights.
  const lightRig = createStudioLights();
  scene.add(lightRig.global);
  for (const l of lightRig.slots) scene.add(l, l.target);
  let lighting: StudioLighting = defaultLighting();
  applyLightingToRig(lightRig, lighting);

  // Layers and character frames.
  const named = (name: string) => {
    const g = new THREE.Group();
    g.name = name;
    return g;
  };
  const virtualBackground = named('VirtualBackground');
  const coverLayer = named('CoverImageLayer');
  const followGroup = new THREE.Group();
  const manualTransform = named('CharacterManualTransform');
  const characterTransformHandle = new THREE.Object3D();
  characterTransformHandle.name = 'CharacterTransformHandle';
  scene.add(virtualBackground, coverLayer, followGroup, characterTransformHandle);
  followGroup.add(manualTransform);
  manualTransform.position.set(HOME_OBJECT_POSITION.x, HOME_OBJECT_POSITION.y, HOME_OBJECT_POSITION.z);

  const demo = buildDemoCharacter();
  manualTransform.add(demo.root);

  const faceReferenceRig = named('FaceReferenceRig');
  const faceInsets = named('FaceInsets');
  faceInsets.visible = false;
  faceInsets.userData.independentFaceColor = true;
  const multiInsetSelection = named('MultiInsetSelection');
  faceInsets.add(multiInsetSelection);
  faceReferenceRig.add(faceInsets);
  const bodyAccessoryRig = named('BodyAccessoryRig');
  manualTransform.add(bodyAccessoryRig);

  const nodes: StageNodes = {
    globalLight: lightRig.global,
    studioLights: lightRig.slots,
    virtualBackground,
    coverLayer,
    followGroup,
    manualTransform,
    characterTransformHandle,
    bodyAccessoryRig,
    faceReferenceRig,
    faceInsets,
    multiInsetSelection,
  };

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

  const character = {
    root: demo.root as THREE.Object3D,
    placeholder: true,
    binding: demo.head as THREE.Object3D | null,
    bindingValue: 'Head',
    restMatrices: new Map<THREE.Object3D, THREE.Matrix4>(),
    bounds: new THREE.Box3(),
    animations: [] as THREE.AnimationClip[],
  };

  const measureCharacter = () => {
    character.restMatrices.clear();
    character.root.traverse((n) => character.restMatrices.set(n, n.matrix.clone()));
    // Bounds in the space of CharacterManualTransform: measure with the root's own transform only.
    character.root.updateMatrix();
    character.root.updateMatrixWorld(true);
    const inverse = manualTransform.matrixWorld.clone().invert();
    manualTransform.updateMatrixWorld(true);
    inverse.copy(manualTransform.matrixWorld).invert();
    const box = new THREE.Box3();
    const visible = character.root.visible;
    character.root.visible = true;
    box.setFromObject(character.root, true);
    character.root.visible = visible;
    if (!box.isEmpty()) box.applyMatrix4(inverse);
    character.bounds.copy(box);
  };
  faceReferenceRig.name = 'FaceReferenceRig';
  demo.head.parent?.add(faceReferenceRig);
  measureCharacter();
  prepareMaterials(demo.root);

  // Placeholder-owned records that later modules take over.
  let backgroundTransform: BackgroundTransform = defaultBackgroundTransform();
  let coverTransform: CoverTransform = defaultCoverTransform();
  let coverVisible = false;
  let rigRecord: RigRecord = defaultRigRecord();
  let insets: Partial<Record<FacePiece, InsetRecord>> = {};
  let markerRelativeInsets: FacePiece[] = [];
  const cartoon = { eyeStyle: 'classic', mouthStyle: 'classic', eyeHue: 0, browStyle: 'soft' };
  let cameraAdjustment: CameraImageAdjustment = { brightness: 1, contrast: 1, vibrance: 0, hue: 0 };

  const undo = new UndoStack();
  const hooks = Object.fromEntries(TICK_STEPS.map((s) => [s, [] as TickHook[]])) as Record<TickStep, TickHook[]>;
  const setupApply = Object.fromEntries(SETUP_APPLY_STEPS.map((s) => [s, [] as SetupApplyHook[]])) as Record<
    SetupApplyStep,
    SetupApplyHook[]
  >;
  const stats: StageStats = { ticks: 0, createdAt, firstFrameAt: null, tickMs: [], lightDrawing: software };
  let tickWaiters: { remaining: number; resolve: () => void }[] = [];

  const render = () => {
    if (state.closed) return;
    renderer.render(scene, camera);
  };

  const objectTransformRecord = (): TransformRecord => ({
    position: { x: round6(manualTransform.position.x), y: round6(manualTransform.position.y), z: round6(manualTransform.position.z) },
    rotation: {
      x: round6(manualTransform.rotation.x / DEG),
      y: round6(manualTransform.rotation.y / DEG),
      z: round6(manualTransform.rotation.z / DEG),
    },
    scale: round6(manualTransform.scale.x),
  });

  const reportCharacterTransform = () =>
    callbacks.onCharacterTransformChange?.(state.selectionTarget === 'character' ? objectTransformRecord() : null);

  // The operation table. Modules replace members after creation.
  const ops = {} as StageOperations;

  const exportSetup = (): CharacterSetup => {
    const setup: CharacterSetup = {
      bindingValue: character.bindingValue,
      facePieceMode: state.facePieceMode,
      cartoonEyeStyle: cartoon.eyeStyle,
      cartoonMouthStyle: cartoon.mouthStyle,
      cartoonEyeHue: cartoon.eyeHue,
      cartoonBrowStyle: cartoon.browStyle,
      backgroundColor: state.backgroundColor,
      colorAdjustment: { ...state.colorAdjustment },
      virtualBackground: state.virtualBackground,
      realTimeShadows: false,
      lighting: copyLighting(lighting),
      backgroundTransform: { ...backgroundTransform },
      coverImage: { visible: coverVisible, transform: { ...coverTransform } },
      rig: { ...rigRecord },
      markerRelativeInsets: [...markerRelativeInsets],
      objectTransform: (() => {
        const r = objectTransformRecord();
        return { position: r.position, rotation: r.rotation, scale: r.scale as number };
      })(),
      insets: structuredClone(insets),
    };
    for (const hook of context.setupExport) hook(setup);
    return setup;
  };

  const takeSnapshot = (): StageSnapshot => {
    const snapshot: StageSnapshot = {
      setup: exportSetup(),
      mediaSource: state.mediaSource,
      mediaType: state.mediaType,
      coverSource: state.coverSource,
      backgroundColor: state.backgroundColor,
      accessories: [],
    };
    for (const hook of context.snapshotHooks) hook(snapshot);
    return snapshot;
  };

  const checkpoint = () => {
    if (state.closed || undo.applying) return;
    undo.push(takeSnapshot());
  };

  const setLighting = (next: StudioLighting, record: boolean): StudioLighting => {
    if (record) checkpoint();
    lighting = next;
    applyLightingToRig(lightRig, lighting);
    callbacks.onLightingChange?.(copyLighting(lighting));
    render();
    return copyLighting(lighting);
  };

  const runApply = (step: SetupApplyStep, setup: CharacterSetup) => {
    for (const hook of setupApply[step]) hook(setup);
  };

  // The stage's own parts of applying a setup.
  setupApply.backgroundColor.push((s) => {
    if (typeof s.backgroundColor === 'string' && COLOR_RE.test(s.backgroundColor)) ops.setBackgroundColor(s.backgroundColor, false);
  });
  setupApply.colorAdjustment.push((s) => {
    ops.setCharacterColorAdjustment(s.colorAdjustment?.hue ?? 0, s.colorAdjustment?.saturation ?? 0, s.colorAdjustment?.luminosity ?? 0);
  });
  setupApply.virtualBackground.push((s) => ops.setVirtualBackground(s.virtualBackground === 'media' ? 'media' : 'none', false));
  setupApply.lighting.push((s) => setLighting(sanitizeLighting(s.lighting), false));
  setupApply.backgroundTransform.push((s) => {
    backgroundTransform = sanitizeBackgroundTransform(s.backgroundTransform);
  });
  setupApply.cover.push((s) => {
    coverTransform = sanitizeCoverTransform(s.coverImage?.transform);
    ops.setCoverVisible(s.coverImage?.visible === true, false);
  });
  setupApply.camera.push(() => homeCamera());
  setupApply.rig.push((s) => {
    const base = defaultRigRecord();
    const r = (s.rig ?? {}) as Partial<RigRecord>;
    rigRecord = {
      mode: r.mode === 'twoBone' ? 'twoBone' : 'standard',
      bodyBoneValue: typeof r.bodyBoneValue === 'string' ? r.bodyBoneValue : base.bodyBoneValue,
      headBoneValue: typeof r.headBoneValue === 'string' ? r.headBoneValue : base.headBoneValue,
      bodyTurn: clamp(finiteOr(r.bodyTurn, base.bodyTurn), 0, 0.6),
      headTurn: clamp(finiteOr(r.headTurn, base.headTurn), 0, 1.5),
      elasticity: clamp(finiteOr(r.elasticity, base.elasticity), 0, 1),
    };
  });
  setupApply.insets.push((s) => {
    insets = s.insets ? structuredClone(s.insets) : {};
    markerRelativeInsets = Array.isArray(s.markerRelativeInsets) ? [...s.markerRelativeInsets] : [];
  });
  setupApply.cartoonFace.push((s) => {
    ops.setCartoonEyeStyle(s.cartoonEyeStyle ?? 'classic');
    ops.setCartoonMouthStyle(s.cartoonMouthStyle ?? 'classic');
    ops.setCartoonEyeHue(finiteOr(s.cartoonEyeHue, 0));
    ops.setCartoonBrowStyle(s.cartoonBrowStyle ?? 'soft');
  });
  setupApply.facePieceMode.push((s) => ops.setFacePieceMode(s.facePieceMode === 'cartoon' ? 'cartoon' : 'camera'));
  setupApply.objectTransform.push((s) => {
    const t = sanitizeObjectTransform(s.objectTransform);
    manualTransform.position.set(t.position.x, t.position.y, t.position.z);
    manualTransform.rotation.set(t.rotation.x * DEG, t.rotation.y * DEG, t.rotation.z * DEG, 'XYZ');
    manualTransform.scale.setScalar(t.scale);
    manualTransform.updateMatrixWorld(true);
  });
  setupApply.followScale.push(() => {
    if (state.virtualBackground === 'media') followGroup.scale.setScalar(1);
  });
  setupApply.report.push(() => {
    reportCharacterTransform();
    render();
  });

  const context: StageContext = {
    canvas,
    video,
    renderer: renderer as THREE.WebGLRenderer,
    scene,
    camera,
    nodes,
    character,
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
    replaceCharacterRoot(root, binding, bindingValue) {
      if (character.root.parent) character.root.parent.remove(character.root);
      manualTransform.add(root);
      character.root = root;
      character.placeholder = root === demo.root;
      character.binding = binding;
      character.bindingValue = bindingValue;
    },
    measureCharacter,
    homeCamera,
    prepareMaterials,
    applyColorAdjustment,
    checkpoint,
    render,
    waitTicks(count) {
      if (state.closed || count <= 0) return Promise.resolve();
      return new Promise<void>((resolve) => tickWaiters.push({ remaining: count, resolve }));
    },
  };

  const axisIndex = (axis: Axis) => (axis === 'x' || axis === 'y' || axis === 'z' ? axis : null);
  const boneState = (): TwoBoneRigState => ({ ...rigRecord, valid: false, message: 'Standard tracking is active.' });
  const noCharacterLoader = () => Promise.reject(new Error('Character loading is not available in this build.'));
  const noAccessoryLoader = () => Promise.reject(new Error('Accessories are not available in this build.'));
  const noop = () => {};

  Object.assign(ops, {
    // Stage, colour and history.
    setCharacterColorAdjustment(hue: number, saturation: number, luminosity = 0) {
      state.colorAdjustment = applyColorAdjustment(character.root, { hue, saturation, luminosity });
      return { ...state.colorAdjustment };
    },
    getCharacterColorAdjustment: () => ({ ...state.colorAdjustment }),
    recordUndoCheckpoint: checkpoint,
    clearUndoHistory: () => undo.clear(),
    async undoLastChange() {
      if (undo.applying || undo.size === 0 || state.closed) return false;
      const snapshot = undo.pop()!;
      undo.applying = true;
      try {
        for (const hook of context.undoHooks) await hook(snapshot, 'media');
        ops.applyCharacterSetup(snapshot.setup);
        ops.setBackgroundColor(snapshot.backgroundColor, false);
        ops.setVirtualBackground(snapshot.setup.virtualBackground === 'media' ? 'media' : 'none', false);
        runApply('rebuildBackground', snapshot.setup);
        for (const hook of context.undoHooks) await hook(snapshot, 'accessories');
        callbacks.onUndoStateApplied?.({
          backgroundColor: state.backgroundColor,
          virtualBackground: state.virtualBackground,
          realTimeShadows: false,
          backgroundTransform: ops.getBackgroundTransform(),
          coverVisible,
          coverTransform: ops.getCoverTransform(),
          visibleAccessoryIds: snapshot.accessories.filter((a) => a.visible).map((a) => a.id),
          mediaSource: state.mediaSource,
          mediaType: state.mediaType,
          coverSource: state.coverSource,
        });
        reportCharacterTransform();
        render();
        return true;
      } catch (error) {
        undo.applying = false;
        undo.push(snapshot);
        throw error;
      } finally {
        undo.applying = false;
      }
    },
    exportCharacterSetup: exportSetup,
    applyCharacterSetup(setup: CharacterSetup) {
      const s = setup && typeof setup === 'object' ? setup : {};
      for (const step of SETUP_APPLY_STEPS) runApply(step, s);
    },
    captureThumbnail: (keepScene = false) => captureThumbnail(keepScene),
    dispose,
    isDrawingLighter: () => stats.lightDrawing,

    // Picking and transform editing: the basic setters; pointer picking and the gizmo plug in.
    selectCharacter() {
      state.selectionTarget = 'character';
      reportCharacterTransform();
    },
    selectCover() {
      state.selectionTarget = coverVisible ? 'cover' : state.selectionTarget;
    },
    setTransformMode(mode) {
      if (mode === 'translate' || mode === 'rotate' || mode === 'scale') state.transformMode = mode;
    },
    setCharacterPosition(axis, value) {
      const a = axisIndex(axis);
      if (!a || !Number.isFinite(value)) return;
      checkpoint();
      manualTransform.position[a] = value;
      manualTransform.updateMatrixWorld(true);
      reportCharacterTransform();
    },
    setCharacterRotation(axis, degrees) {
      const a = axisIndex(axis);
      if (!a || !Number.isFinite(degrees)) return;
      checkpoint();
      manualTransform.rotation[a] = degrees * DEG;
      manualTransform.updateMatrixWorld(true);
      reportCharacterTransform();
    },
    setCharacterScale(value) {
      if (!Number.isFinite(value)) return;
      checkpoint();
      manualTransform.scale.setScalar(clamp(value, 0.25, 3));
      manualTransform.updateMatrixWorld(true);
      reportCharacterTransform();
    },
    nudgeCharacterVertical(steps) {
      if (!Number.isFinite(steps)) return;
      ops.setCharacterPosition('y', manualTransform.position.y + steps * 0.02);
    },
    resetCharacterTransform() {
      checkpoint();
      manualTransform.position.set(HOME_OBJECT_POSITION.x, HOME_OBJECT_POSITION.y, HOME_OBJECT_POSITION.z);
      manualTransform.rotation.set(0, 0, 0);
      manualTransform.scale.setScalar(1);
      manualTransform.updateMatrixWorld(true);
      reportCharacterTransform();
    },

    // Character motion and rig: placeholders until the character module plugs in.
    setPose: noop,
    setTrackingLost() {
      state.faceTracked = false;
    },
    setTrackedCharacterVisible: noop,
    resetFaceFollow: noop,
    setTrackingMovementMode(mode) {
      if (mode === 'static' || mode === 'free' || mode === 'stretchy') state.movementMode = mode;
    },
    setMotionSteadiness(value) {
      if (Number.isFinite(value)) state.motionSteadiness = clamp(value, 0, 1);
    },
    setRigMode: () => boneState(),
    setTwoBoneBodyByName: () => boneState(),
    setTwoBoneHeadByName: () => boneState(),
    setBodyTurn(value) {
      if (Number.isFinite(value)) rigRecord.bodyTurn = clamp(value, 0, 0.6);
      return boneState();
    },
    setHeadTurn(value) {
      if (Number.isFinite(value)) rigRecord.headTurn = clamp(value, 0, 1.5);
      return boneState();
    },
    setStretchyElasticity(value) {
      if (Number.isFinite(value)) rigRecord.elasticity = clamp(value, 0, 1);
      return boneState();
    },
    getBoneOptions: (): BindingOption[] => [],
    getTwoBoneRigState: boneState,
    setBindingByName: () => false,
    getBindingOptions: (): BindingOption[] => [{ value: character.bindingValue, label: 'Head' }],
    getBindingName: () => (character.bindingValue === '__ROOT__' ? 'Whole model' : character.binding?.name || character.bindingValue),
    getBindingValue: () => character.bindingValue,

    // Character import.
    loadModel: noCharacterLoader,

    // Accessories and hair: placeholders until their modules plug in.
    loadAccessory: noAccessoryLoader,
    hasAccessory: () => false,
    selectAccessory: noop,
    setActiveAccessory: noop,
    setAccessoryVisible(_id, _visible, undoFlag = true) {
      if (undoFlag) checkpoint();
    },
    setVisibleAccessories(_ids, undoFlag = true) {
      if (undoFlag) checkpoint();
    },
    getActiveAccessoryId: () => null,
    getAccessoryAnimationCount: () => 0,
    getAccessoryTransform: () => null,
    applyAccessoryTransform: noop,
    resetAccessoryTransform: noop,
    removeAccessoryModel: noop,
    setAccessoryPosition: noop,
    setAccessoryRotation: noop,
    setAccessoryScale: noop,
    setAccessoryScaleLinked: noop,
    setAccessoryColorAdjustment: () => null,
    getAccessoryColorAdjustment: () => null,
    captureAccessoryThumbnail: () => Promise.resolve(null),
    loadHeadHair: noAccessoryLoader,
    isHeadHair: () => false,
    getAccessoryHairState: () => null,
    setAccessoryHairPhysics: noop,
    setAccessoryHairColliderPreview: noop,

    // Lighting.
    setStudioLightSlot(index, patch, undoFlag = true) {
      if (!Number.isInteger(index) || index < 0 || index > 2) return copyLighting(lighting);
      return setLighting(sanitizeLighting(updateLightSlot(lighting, index, patch ?? {})), undoFlag);
    },
    setStudioLighting(next, undoFlag = true) {
      return setLighting(sanitizeLighting(next), undoFlag);
    },
    getStudioLighting: () => copyLighting(lighting),
    setRealTimeShadows(_on, undoFlag = true) {
      if (undoFlag) checkpoint();
      scene.traverse((n) => {
        n.castShadow = false;
      });
      if (renderer.shadowMap) renderer.shadowMap.enabled = false;
      return false as const;
    },
    getRealTimeShadows: () => false as const,

    // Background and cover: colour and mode here; media and cover pictures plug in.
    setBackgroundColor(color, undoFlag = true) {
      if (typeof color !== 'string' || !COLOR_RE.test(color)) return;
      if (undoFlag) checkpoint();
      state.backgroundColor = color.toLowerCase();
      if (state.virtualBackground !== 'media' || !(scene.background as THREE.Texture | null)?.isTexture) {
        scene.background = new THREE.Color(state.backgroundColor);
      }
      render();
    },
    setVirtualBackground(mode, undoFlag = true) {
      if (mode !== 'none' && mode !== 'media') return;
      if (undoFlag) checkpoint();
      state.virtualBackground = mode;
      state.floorHeight = null;
    },
    setMediaBackground: () => Promise.reject(new Error('Media backgrounds are not available in this build.')),
    clearMediaBackground() {
      state.mediaSource = null;
      state.mediaType = null;
    },
    setBackgroundTransform(key, value, undoFlag = true) {
      if (!(key in BACKGROUND_TRANSFORM_RANGES) || !Number.isFinite(value)) return;
      if (undoFlag) checkpoint();
      const [min, max] = BACKGROUND_TRANSFORM_RANGES[key];
      backgroundTransform = { ...backgroundTransform, [key]: clamp(value, min, max) };
    },
    resetBackgroundTransform(undoFlag = true) {
      if (undoFlag) checkpoint();
      backgroundTransform = defaultBackgroundTransform();
    },
    getBackgroundTransform: () => ({ ...backgroundTransform }),
    getMediaBackgroundAspect: () => null,
    getVirtualBackgroundMode: () => state.virtualBackground,
    setRecordingBackgroundCover(on) {
      state.recordingBackgroundCover = on === true;
    },
    setFullScreenOutput(on) {
      state.fullScreenOutput = on === true;
    },
    setCoverImage: () => Promise.reject(new Error('Cover images are not available in this build.')),
    setCoverVisible(visible, undoFlag = true) {
      if (undoFlag) checkpoint();
      coverVisible = visible === true;
      coverLayer.visible = coverVisible;
    },
    setCoverTransform(key, value, undoFlag = true) {
      if (!(key in COVER_TRANSFORM_RANGES) || !Number.isFinite(value) || !ops.hasCoverImage()) return;
      if (undoFlag) checkpoint();
      const [min, max] = COVER_TRANSFORM_RANGES[key];
      coverTransform = { ...coverTransform, [key]: clamp(value, min, max) };
    },
    resetCoverTransform(undoFlag = true) {
      if (undoFlag) checkpoint();
      coverTransform = defaultCoverTransform();
    },
    disposeCoverImage() {
      state.coverSource = null;
    },
    getCoverTransform: () => ({ ...coverTransform }),
    hasCoverImage: () => false,

    // Face pieces: modes and styles here; the pieces themselves plug in.
    setFacePieceMode(mode) {
      if (mode === 'camera' || mode === 'cartoon') state.facePieceMode = mode;
    },
    getFacePieceMode: () => state.facePieceMode,
    setInsetsVisible(on) {
      state.eyesAndMouthShown = on === true;
    },
    setInsetFaceFit(on) {
      state.insetFaceFit = on === true;
    },
    showInsetPlaceholders: noop,
    selectInset: noop,
    setSelectedPosition: noop,
    setSelectedRotation: noop,
    setSelectedScale: noop,
    setInsetScaleLinked: noop,
    resetSelectedInset: noop,
    resetInsetLayout: noop,
    snapInsetsToNamedEmpties: noop,
    captureCameraFrame: () => null,
    acceptCameraFrame: noop,
    setSelectedTrackedEdges: noop,
    setSelectedMaskSetting: noop,
    setCameraImageAdjustment(brightness, contrast, vibrance, hue) {
      cameraAdjustment = {
        brightness: finiteOr(brightness, cameraAdjustment.brightness),
        contrast: finiteOr(contrast, cameraAdjustment.contrast),
        vibrance: finiteOr(vibrance, cameraAdjustment.vibrance),
        hue: finiteOr(hue, cameraAdjustment.hue),
      };
    },
    getCameraImageAdjustment: () => ({ ...cameraAdjustment }),
    setCartoonEyeStyle(style) {
      if (typeof style === 'string' && style) cartoon.eyeStyle = style;
    },
    setCartoonEyeHue(degrees) {
      if (Number.isFinite(degrees)) cartoon.eyeHue = degrees;
    },
    setCartoonBrowStyle(style) {
      if (typeof style === 'string' && style) cartoon.browStyle = style;
    },
    setCartoonMouthStyle(style) {
      if (typeof style === 'string' && style) cartoon.mouthStyle = style;
    },
    updateFaceFeatures: noop,
  } satisfies StageOperations);

  // Thumbnails come from the live renderer: black background, character only, centre square.
  async function captureThumbnail(keepScene: boolean): Promise<Blob | null> {
    if (state.closed) return null;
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
      followGroup.visible = true;
      if (!keepScene) {
        scene.background = new THREE.Color('#000000');
        virtualBackground.visible = false;
        coverLayer.visible = false;
      }
      faceInsets.visible = false;
      for (const hide of context.thumbnailHooks) restorers.push(hide(keepScene));
      followGroup.position.set(0, 0, 0);
      followGroup.scale.setScalar(1);
      followGroup.updateMatrixWorld(true);
      renderer.render(scene, camera);
      const out = (options.createCanvas ?? defaultCanvas)(THUMBNAIL_SIZE, THUMBNAIL_SIZE);
      const g = out?.getContext('2d');
      if (out && g) {
        const layoutW = canvas.clientWidth || canvas.width;
        const layoutH = canvas.clientHeight || canvas.height;
        const bufferW = renderer.domElement.width;
        const bufferH = renderer.domElement.height;
        const side = Math.min(layoutW, layoutH);
        const sw = Math.min(bufferW, (side * bufferW) / Math.max(1, layoutW));
        const sh = Math.min(bufferH, (side * bufferH) / Math.max(1, layoutH));
        // Drawn in the same task as the render, before the frame is presented.
        g.drawImage(renderer.domElement, (bufferW - sw) / 2, (bufferH - sh) / 2, sw, sh, 0, 0, THUMBNAIL_SIZE, THUMBNAIL_SIZE);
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
      render();
    }
    // Encoding waits; the scene is already back, so no altered frame is ever shown.
    const picture = drawn;
    if (!picture) return null;
    return new Promise<Blob | null>((resolve) => picture.toBlob(resolve, 'image/jpeg', THUMBNAIL_QUALITY));
  }

  function defaultCanvas(w: number, h: number): HTMLCanvasElement | null {
    if (typeof document === 'undefined') return null;
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    return c;
  }

  // Resizing.
  const resize = () => {
    const w = canvas.clientWidth;
    const h = canvas.clientHeight;
    if (!w || !h) return;
    const ratio = stagePixelRatio(deviceRatio(), w, h, stats.lightDrawing);
    if (renderer.getPixelRatio() !== ratio) renderer.setPixelRatio(ratio);
    renderer.setSize(w, h, false);
    camera.aspect = w / h;
    camera.updateProjectionMatrix();
    runApply('rebuildBackground', {});
    render();
  };
  const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(resize) : null;

  // Render tick.
  let frameId = 0;
  let last = -1;
  const failedSteps = new Set<TickStep>();
  const slowWatch = new SlowFrameWatch();
  const tick = (t: number) => {
    if (state.closed) return;
    if (stats.lightDrawing && last >= 0 && t - last < SOFTWARE_FRAME_INTERVAL_MS - FRAME_SLACK_MS) {
      frameId = requestFrame(tick);
      return;
    }
    const started = now();
    const dt = last < 0 ? 0 : Math.min(0.05, Math.max(0, (t - last) / 1000));
    last = t;
    for (const step of TICK_STEPS) {
      for (const hook of hooks[step]) {
        try {
          hook(dt, t);
        } catch (error) {
          // One warning per step: a failing step must not flood the log at the frame rate.
          if (!failedSteps.has(step)) console.warn(`Stage step ${step} failed.`, error);
          failedSteps.add(step);
        }
      }
    }
    renderer.render(scene, camera);
    frameId = requestFrame(tick);
    if (!stats.lightDrawing && slowWatch.note(t)) {
      stats.lightDrawing = true;
      console.info('The stage draws lighter: this computer draws 3D slowly.');
      resize();
    }
    stats.ticks += 1;
    if (stats.firstFrameAt === null) stats.firstFrameAt = now();
    stats.tickMs.push(now() - started);
    if (stats.tickMs.length > 600) stats.tickMs.shift();
    if (tickWaiters.length) {
      const waiting = tickWaiters;
      tickWaiters = [];
      for (const w of waiting) {
        w.remaining -= 1;
        if (w.remaining <= 0) w.resolve();
        else tickWaiters.push(w);
      }
    }
  };

  function dispose() {
    if (state.closed) return;
    state.closed = true;
    cancelFrame(frameId);
    for (const w of tickWaiters) w.resolve();
    tickWaiters = [];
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
    renderer.dispose();
  }

  // Modules plug in, then the first frame.
  for (const extension of options.extensions ?? stageExtensions) {
    const provided = extension(context);
    if (provided) Object.assign(ops, provided);
  }
  observer?.observe(canvas);
  resize();
  frameId = requestFrame(tick);

  return { ops, context, stats };
}
