// Plain records exchanged by value between the controller, the stage, the tracker and the
// library store. Records carry rotations in degrees; the scene works in radians.
import { t } from '../app/i18n';

export interface Vec2 {
  x: number;
  y: number;
}

export interface Vec3 {
  x: number;
  y: number;
  z: number;
}

/** Face pieces are named the same everywhere. */
export type FacePiece = 'leftEye' | 'rightEye' | 'mouth';
export const FACE_PIECES: readonly FacePiece[] = ['leftEye', 'rightEye', 'mouth'];

// ---------------------------------------------------------------------------------------------
// Tracking

/** Head pose of one analysed camera picture; every field is 0 when `detected` is false. */
export interface FacePose {
  /** Radians, −0.85..0.85; negative when the subject turns toward their own left. */
  yaw: number;
  /** Radians, −0.65..0.65; positive when looking down. */
  pitch: number;
  /** Radians, −0.75..0.75; positive when the head top leans toward the picture's right. */
  roll: number;
  /** (0.5 − x)·2: +1 at the picture's left edge. */
  trackingX: number;
  /** (0.5 − y)·2: +1 at the picture's top edge. */
  trackingY: number;
  /** Face width over picture width, 0.02..0.95. */
  faceSize: number;
  detected: boolean;
}

export interface Landmark {
  x: number;
  y: number;
  z: number;
}

/** Normalised rectangle, top-left corner. */
export interface CropRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** An oriented box in picture fractions. */
export interface FeatureFrame {
  center: Vec2;
  axisX: Vec2;
  axisY: Vec2;
  widthPixels: number;
  heightPixels: number;
}

export interface CartoonEyeMeasures {
  innerBrowHeight: number;
  browSlope: number;
  smileLift: number;
}

export interface EyeFeatures {
  crop: CropRect;
  /** 16 (u, v) points of the eyelid outline in the eye box. */
  contour: Vec2[];
  openness: number;
  cartoonOpenness?: number;
  cartoonGaze?: Vec2;
  cartoonEye?: CartoonEyeMeasures;
  frame: FeatureFrame;
}

export interface CartoonMouthMeasures {
  openness: number;
  relativeWidth: number;
  relativeHeight: number;
  leftCornerElevation: number;
  rightCornerElevation: number;
  asymmetry: number;
  smile: number;
}

export interface MouthFeatures {
  crop: CropRect;
  /** 20 (u, v) points of the outer lip outline in the mouth box. */
  contour: Vec2[];
  openness: number;
  smile: number;
  cartoonMouth?: CartoonMouthMeasures;
  cartoonMouthSupported: boolean;
  frame: FeatureFrame;
  cameraMouthFaceSpan?: number;
  cameraMouthFaceHeight?: number;
  cameraMouthEyeLine?: { left: Vec2; right: Vec2 };
  /** Added by the camera cut-outs, never by the tracker. */
  cameraMouthViewport?: Vec2;
  cameraMouthMeasuredAspect?: number;
}

export interface FaceFeatures {
  /** The subject's own left eye; it drives the character's right eye. */
  leftEye: EyeFeatures;
  rightEye: EyeFeatures;
  mouth: MouthFeatures;
}

/** One analysed camera picture. Tracked only when `pose.detected` and `features` is present. */
export interface TrackingFrame {
  pose: FacePose;
  landmarks: Landmark[] | null;
  crops: Record<FacePiece, CropRect> | null;
  features: FaceFeatures | null;
}

// ---------------------------------------------------------------------------------------------
// Colour and placement

/** hue in degrees −180..180; saturation and luminosity in percent −100..100. */
export interface ColorAdjustment {
  hue: number;
  saturation: number;
  luminosity: number;
}

export interface TransformRecord {
  position: Vec3;
  /** Degrees, Euler order XYZ. */
  rotation: Vec3;
  /** One number for the character and the cover, per axis for accessories. */
  scale: number | Vec3;
  space?: 'head-source-delta';
  hairPhysics?: HairPhysicsSettings;
}

/** Spring settings of a hair item; the hair simulation defines the members. */
export type HairPhysicsSettings = Record<string, unknown>;

/** What a hair simulation reports: its settings, the bones it may move and its joints. */
export interface HairState {
  settings: HairPhysicsSettings;
  bones: { key: string; name: string }[];
  jointCount: number;
  truncated: boolean;
}

export type HeadHairMode = 'dynamic' | 'static';

export interface AccessoryTransformRecord extends TransformRecord {
  id: string;
}

// ---------------------------------------------------------------------------------------------
// Lighting

export type LightAnchor = 'topLeft' | 'topRight' | 'middleLeft' | 'middleRight' | 'bottomLeft' | 'bottomRight';

export interface StudioLightSlot {
  enabled: boolean;
  anchor: LightAnchor | null;
  /** #rrggbb */
  color: string;
  /** 0..8 */
  intensity: number;
}

export interface StudioLighting {
  globalEnabled: boolean;
  /** Exactly three. */
  slots: StudioLightSlot[];
}

export type StudioLightSlotPatch = Partial<StudioLightSlot>;

// ---------------------------------------------------------------------------------------------
// Face insets

export interface InsetMask {
  trackedEdges: boolean;
  edgePadding: number;
  centerCurve: number;
  endCurve: number;
  feather: number;
}

export interface InsetRecord {
  position: Vec3;
  /** Degrees. */
  rotation: Vec3;
  /** Relative to the piece's base size. */
  scale: Vec3;
  mask: InsetMask;
}

/** What `onSelectionChange` reports about the selected face piece(s). */
export interface InsetSelection {
  name: FacePiece;
  label: string;
  position: Vec3;
  rotation: Vec3;
  scale: Vec3;
  mask: InsetMask;
}

// ---------------------------------------------------------------------------------------------
// Character rig and setup

export type FacePieceMode = 'camera' | 'cartoon';
export type MovementMode = 'static' | 'free' | 'stretchy';
export type RigMode = 'standard' | 'twoBone';
export type VirtualBackgroundMode = 'none' | 'media';
export type TransformMode = 'translate' | 'rotate' | 'scale';
export type SelectionTarget = 'character' | 'accessory' | 'cover' | 'inset' | null;
export type LoadMode = 'standard' | 'externalRig';
export type AccessoryAttachment = 'head' | 'body';

/** Head binding value that binds the whole model instead of a named node. */
export const ROOT_BINDING = '__ROOT__';
/** The shown name of the `__ROOT__` binding. */
export const ROOT_BINDING_LABEL = t('Whole model');

/** The stage's background colour until the user picks another (the page's stage area shares it). */
export const STAGE_BACKGROUND = '#2f0934';

export interface BindingOption {
  value: string;
  label: string;
}

export interface RigRecord {
  mode: RigMode;
  bodyBoneValue: string;
  headBoneValue: string;
  bodyTurn: number;
  headTurn: number;
  elasticity: number;
}

/**
 * The rig before any choice: standard mode, no bones chosen, body turn 0.2, head turn 1,
 * elasticity 1. A character load puts mode, bones and turns back to these; elasticity stays.
 */
export const RIG_DEFAULTS: Readonly<RigRecord> = Object.freeze({
  mode: 'standard',
  bodyBoneValue: '',
  headBoneValue: '',
  bodyTurn: 0.2,
  headTurn: 1,
  elasticity: 1,
});

export const STANDARD_TRACKING_MESSAGE = t('Standard tracking is active.');

/** The rig record as shown: whether two-bone mode can run, and the message saying so. */
export interface TwoBoneRigState extends RigRecord {
  valid: boolean;
  message: string;
}

/** The rig as shown before any character is loaded. */
export function defaultTwoBoneRigState(): TwoBoneRigState {
  return { ...RIG_DEFAULTS, valid: false, message: STANDARD_TRACKING_MESSAGE };
}

export interface BackgroundTransform {
  scale: number;
  x: number;
  y: number;
}

export interface CoverTransform {
  x: number;
  y: number;
  z: number;
  scale: number;
  rotationX: number;
  rotationY: number;
  rotationZ: number;
}

export interface ObjectTransform {
  position: Vec3;
  /** Degrees. */
  rotation: Vec3;
  scale: number;
}

/** The stage's look and the character's arrangement as one record. */
export interface CharacterSetup {
  bindingValue?: string;
  facePieceMode?: FacePieceMode;
  cartoonEyeStyle?: string;
  cartoonMouthStyle?: string;
  cartoonEyeHue?: number;
  cartoonBrowStyle?: string;
  backgroundColor?: string;
  colorAdjustment?: ColorAdjustment;
  virtualBackground?: VirtualBackgroundMode;
  realTimeShadows?: false;
  lighting?: StudioLighting;
  backgroundTransform?: BackgroundTransform;
  coverImage?: { visible: boolean; transform: CoverTransform };
  rig?: RigRecord;
  markerRelativeInsets?: FacePiece[];
  objectTransform?: ObjectTransform;
  insets?: Partial<Record<FacePiece, InsetRecord>>;
  /** Added by the shell before saving; the stage ignores them. */
  headHair?: WornItems;
  accessories?: WornAccessories;
}

export interface WornItems {
  activeId: string | null;
  fits: Record<string, TransformRecord>;
  colors: Record<string, ColorAdjustment>;
}

export type AccessorySlot = 'top' | 'eyes' | 'mouthNeck';

export interface WornAccessories {
  activeAccessoryIds: Record<AccessorySlot, string | null>;
  fits: Record<string, TransformRecord>;
  colors: Record<string, ColorAdjustment>;
}

/** One undo entry. */
export interface StageSnapshot {
  setup: CharacterSetup;
  mediaSource: StageFileInput | null;
  mediaType: string | null;
  coverSource: StageFileInput | null;
  backgroundColor: string;
  accessories: { id: string; visible: boolean; transform: TransformRecord }[];
}

export interface LoadModelResult {
  bindingName: string;
  bindingValue: string;
  animationCount: number;
  animationNames: string[];
}

export interface HoverInfo {
  kind: 'cover' | 'accessory' | 'inset' | 'character';
  id?: string;
  label: string;
  x: number;
  y: number;
}

export interface UndoStateApplied {
  backgroundColor: string;
  virtualBackground: VirtualBackgroundMode;
  realTimeShadows: false;
  backgroundTransform: BackgroundTransform;
  coverVisible: boolean;
  coverTransform: CoverTransform;
  visibleAccessoryIds: string[];
  mediaSource: StageFileInput | null;
  mediaType: string | null;
  coverSource: StageFileInput | null;
}

export interface CameraImageAdjustment {
  /** Factors, 1 = unchanged. */
  brightness: number;
  contrast: number;
  vibrance: number;
  /** Degrees. */
  hue: number;
}

/** A file the stage loads: a browser File/Blob or a path served by the page. */
export type StageFileInput = Blob | string;
