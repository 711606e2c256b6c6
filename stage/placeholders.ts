// Placeholder operations: what the stage answers for the parts that modules own until a module
// provides them. They keep the values the setup record carries (so a setup round-trips whatever is
// plugged in), refuse loads with a clear message and otherwise do nothing. A module replaces them
// by returning operations of the same names (extensions.ts).
import type { StageContext } from './context';
import { t } from '../app/i18n';
import type { StageOperationName, StageOperations } from './operations';
import {
  ROOT_BINDING,
  ROOT_BINDING_LABEL,
  STANDARD_TRACKING_MESSAGE,
  type BackgroundTransform,
  type BindingOption,
  type CameraImageAdjustment,
  type CoverTransform,
  type FacePiece,
  type InsetRecord,
  type RigRecord,
  type TwoBoneRigState,
} from './records';
import {
  BACKGROUND_TRANSFORM_RANGES,
  COVER_TRANSFORM_RANGES,
  clamp,
  defaultBackgroundTransform,
  defaultCoverTransform,
  defaultRigRecord,
  finiteOr,
  sanitizeBackgroundTransform,
  sanitizeCoverTransform,
} from './setupRecords';

/** The parts that modules provide, with the operations each part's module must fill. */
export const PLACEHOLDER_PARTS = {
  'character motion and rig': [
    'setPose', 'setTrackingLost', 'setTrackedCharacterVisible', 'resetFaceFollow', 'setTrackingMovementMode',
    'setMotionSteadiness', 'setRigMode', 'setTwoBoneBodyByName', 'setTwoBoneHeadByName', 'setBodyTurn', 'setHeadTurn',
    'setStretchyElasticity', 'getBoneOptions', 'getTwoBoneRigState', 'setBindingByName', 'getBindingOptions',
    'getBindingName', 'getBindingValue',
  ],
  'character import': ['loadModel'],
  accessories: [
    'loadAccessory', 'hasAccessory', 'selectAccessory', 'setActiveAccessory', 'setAccessoryVisible', 'setVisibleAccessories',
    'getActiveAccessoryId', 'getAccessoryAnimationCount', 'getAccessoryTransform', 'applyAccessoryTransform',
    'resetAccessoryTransform', 'removeAccessoryModel', 'setAccessoryPosition', 'setAccessoryRotation', 'setAccessoryScale',
    'setAccessoryScaleLinked', 'setAccessoryColorAdjustment', 'getAccessoryColorAdjustment', 'captureAccessoryThumbnail',
  ],
  hair: ['loadHeadHair', 'isHeadHair', 'getAccessoryHairState', 'setAccessoryHairPhysics', 'setAccessoryHairColliderPreview'],
  'media background': [
    'setMediaBackground', 'clearMediaBackground', 'setBackgroundTransform', 'resetBackgroundTransform', 'getBackgroundTransform',
    'getMediaBackgroundAspect',
  ],
  cover: ['setCoverImage', 'setCoverVisible', 'setCoverTransform', 'resetCoverTransform', 'disposeCoverImage', 'getCoverTransform', 'hasCoverImage'],
  'inset editing': [
    'showInsetPlaceholders', 'selectInset', 'setSelectedPosition', 'setSelectedRotation', 'setSelectedScale', 'setInsetScaleLinked',
    'resetSelectedInset', 'resetInsetLayout', 'snapInsetsToNamedEmpties', 'setSelectedTrackedEdges', 'setSelectedMaskSetting',
  ],
  'cartoon styles': ['setCartoonEyeStyle', 'setCartoonEyeHue', 'setCartoonBrowStyle', 'setCartoonMouthStyle', 'updateFaceFeatures'],
  'camera-frame capture': ['captureCameraFrame', 'acceptCameraFrame', 'setCameraImageAdjustment', 'getCameraImageAdjustment'],
} as const satisfies Record<string, readonly StageOperationName[]>;

export type PlaceholderPart = keyof typeof PLACEHOLDER_PARTS;
export type PlaceholderName = (typeof PLACEHOLDER_PARTS)[PlaceholderPart][number];
export type PlaceholderOperations = Pick<StageOperations, PlaceholderName>;

export const PLACEHOLDER_NAMES: ReadonlySet<StageOperationName> = new Set(Object.values(PLACEHOLDER_PARTS).flat());

export function createPlaceholders(ctx: StageContext): PlaceholderOperations {
  const { state, character } = ctx;
  const noop = () => {};
  const unavailable = (message: string) => () => Promise.reject(new Error(message));

  // Records the modules take over; kept here so that the setup record round-trips meanwhile.
  let rigRecord: RigRecord = defaultRigRecord();
  let backgroundTransform: BackgroundTransform = defaultBackgroundTransform();
  let coverTransform: CoverTransform = defaultCoverTransform();
  let insets: Partial<Record<FacePiece, InsetRecord>> = {};
  let markerRelativeInsets: FacePiece[] = [];
  const cartoon = { eyeStyle: 'classic', mouthStyle: 'classic', eyeHue: 0, browStyle: 'soft' };
  let cameraAdjustment: CameraImageAdjustment = { brightness: 1, contrast: 1, vibrance: 0, hue: 0 };
  const boneState = (): TwoBoneRigState => ({ ...rigRecord, valid: false, message: STANDARD_TRACKING_MESSAGE });

  ctx.setupExport.push((setup) => {
    setup.cartoonEyeStyle = cartoon.eyeStyle;
    setup.cartoonMouthStyle = cartoon.mouthStyle;
    setup.cartoonEyeHue = cartoon.eyeHue;
    setup.cartoonBrowStyle = cartoon.browStyle;
    // A module that provides the layers writes their part of the record itself.
    if (ctx.ops.getBackgroundTransform === own.getBackgroundTransform) setup.backgroundTransform = { ...backgroundTransform };
    if (ctx.ops.getCoverTransform === own.getCoverTransform) setup.coverImage = { visible: false, transform: { ...coverTransform } };
    setup.rig = { ...rigRecord };
    setup.markerRelativeInsets = [...markerRelativeInsets];
    setup.insets = structuredClone(insets);
  });
  ctx.setupApply.backgroundTransform.push((s) => {
    if (ctx.ops.getBackgroundTransform === own.getBackgroundTransform) backgroundTransform = sanitizeBackgroundTransform(s.backgroundTransform);
  });
  ctx.setupApply.cover.push((s) => {
    if (ctx.ops.getCoverTransform === own.getCoverTransform) coverTransform = sanitizeCoverTransform(s.coverImage?.transform);
  });
  ctx.setupApply.rig.push((s) => {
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
  ctx.setupApply.insets.push((s) => {
    insets = s.insets ? structuredClone(s.insets) : {};
    markerRelativeInsets = Array.isArray(s.markerRelativeInsets) ? [...s.markerRelativeInsets] : [];
  });
  ctx.setupApply.cartoonFace.push((s) => {
    ctx.ops.setCartoonEyeStyle(s.cartoonEyeStyle ?? 'classic');
    ctx.ops.setCartoonMouthStyle(s.cartoonMouthStyle ?? 'classic');
    ctx.ops.setCartoonEyeHue(finiteOr(s.cartoonEyeHue, 0));
    ctx.ops.setCartoonBrowStyle(s.cartoonBrowStyle ?? 'soft');
  });

  const own: PlaceholderOperations = {
    // Character motion and rig.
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
    getBindingOptions: (): BindingOption[] => [{ value: character.bindingValue, label: t('Head') }],
    getBindingName: () => (character.bindingValue === ROOT_BINDING ? ROOT_BINDING_LABEL : character.binding?.name || character.bindingValue),
    getBindingValue: () => character.bindingValue,

    // Character import.
    loadModel: unavailable(t('Character loading is not available in this build.')),

    // Accessories.
    loadAccessory: unavailable(t('Accessories are not available in this build.')),
    hasAccessory: () => false,
    selectAccessory: () => false,
    setActiveAccessory: () => null,
    setAccessoryVisible(_id, _visible, undoFlag = true) {
      if (undoFlag) ctx.checkpoint();
      return false;
    },
    setVisibleAccessories(_ids, undoFlag = true) {
      if (undoFlag) ctx.checkpoint();
    },
    getActiveAccessoryId: () => null,
    getAccessoryAnimationCount: () => 0,
    getAccessoryTransform: () => null,
    applyAccessoryTransform: () => false,
    resetAccessoryTransform: () => false,
    removeAccessoryModel: () => false,
    setAccessoryPosition: noop,
    setAccessoryRotation: noop,
    setAccessoryScale: noop,
    setAccessoryScaleLinked: noop,
    setAccessoryColorAdjustment: () => null,
    getAccessoryColorAdjustment: () => null,
    captureAccessoryThumbnail: () => Promise.resolve(null),

    // Hair.
    loadHeadHair: unavailable(t('Accessories are not available in this build.')),
    isHeadHair: () => false,
    getAccessoryHairState: () => null,
    setAccessoryHairPhysics: () => null,
    setAccessoryHairColliderPreview: noop,

    // Media background.
    setMediaBackground: unavailable(t('Media backgrounds are not available in this build.')) as PlaceholderOperations['setMediaBackground'],
    clearMediaBackground() {
      state.mediaSource = null;
      state.mediaType = null;
    },
    setBackgroundTransform(key, value, undoFlag = true) {
      if (!(key in BACKGROUND_TRANSFORM_RANGES) || !Number.isFinite(value)) return;
      if (undoFlag) ctx.checkpoint();
      const [min, max] = BACKGROUND_TRANSFORM_RANGES[key];
      backgroundTransform = { ...backgroundTransform, [key]: clamp(value, min, max) };
    },
    resetBackgroundTransform(undoFlag = true) {
      if (undoFlag) ctx.checkpoint();
      backgroundTransform = defaultBackgroundTransform();
    },
    getBackgroundTransform: () => ({ ...backgroundTransform }),
    getMediaBackgroundAspect: () => null,

    // Cover image.
    setCoverImage: unavailable(t('Cover images are not available in this build.')) as PlaceholderOperations['setCoverImage'],
    // Without a cover there is nothing to show or hide.
    setCoverVisible: () => false,
    setCoverTransform(key, value, undoFlag = true) {
      if (!(key in COVER_TRANSFORM_RANGES) || !Number.isFinite(value) || !ctx.ops.hasCoverImage()) return;
      if (undoFlag) ctx.checkpoint();
      const [min, max] = COVER_TRANSFORM_RANGES[key];
      coverTransform = { ...coverTransform, [key]: clamp(value, min, max) };
    },
    resetCoverTransform(undoFlag = true) {
      if (undoFlag) ctx.checkpoint();
      coverTransform = defaultCoverTransform();
    },
    disposeCoverImage() {
      state.coverSource = null;
    },
    getCoverTransform: () => ({ ...coverTransform }),
    hasCoverImage: () => false,

    // Inset editing.
    showInsetPlaceholders: noop,
    selectInset: () => [],
    setSelectedPosition: noop,
    setSelectedRotation: noop,
    setSelectedScale: noop,
    setInsetScaleLinked: noop,
    resetSelectedInset: noop,
    resetInsetLayout: noop,
    snapInsetsToNamedEmpties: () => 0,
    setSelectedTrackedEdges: noop,
    setSelectedMaskSetting: noop,

    // Cartoon styles.
    setCartoonEyeStyle(style) {
      if (typeof style === 'string' && style) cartoon.eyeStyle = style;
      return cartoon.eyeStyle;
    },
    setCartoonEyeHue(degrees) {
      if (Number.isFinite(degrees)) cartoon.eyeHue = degrees;
      return cartoon.eyeHue;
    },
    setCartoonBrowStyle(style) {
      if (typeof style === 'string' && style) cartoon.browStyle = style;
      return cartoon.browStyle;
    },
    setCartoonMouthStyle(style) {
      if (typeof style === 'string' && style) cartoon.mouthStyle = style;
    },
    updateFaceFeatures: noop,

    // Camera-frame capture.
    captureCameraFrame: () => null,
    acceptCameraFrame: noop,
    setCameraImageAdjustment(brightness, contrast, vibrance, hue) {
      cameraAdjustment = {
        brightness: finiteOr(brightness, cameraAdjustment.brightness),
        contrast: finiteOr(contrast, cameraAdjustment.contrast),
        vibrance: finiteOr(vibrance, cameraAdjustment.vibrance),
        hue: finiteOr(hue, cameraAdjustment.hue),
      };
      return { ...cameraAdjustment };
    },
    getCameraImageAdjustment: () => ({ ...cameraAdjustment }),
  };
  return own;
}
