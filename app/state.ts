// The application state: all of it lives in the controller. Subsystems that are not present yet
// keep their state at the initial value below.
import {
  STAGE_BACKGROUND,
  type AccessorySlot,
  type BindingOption,
  type ColorAdjustment,
  type CoverTransform,
  type FacePiece,
  type FacePieceMode,
  type HoverInfo,
  type InsetSelection,
  type MovementMode,
  type StudioLighting,
  type TransformMode,
  type TransformRecord,
  type TwoBoneRigState,
  type VirtualBackgroundMode,
} from '../stage/records';
import { defaultLighting } from '../stage/lighting';
import { defaultTwoBoneRigState } from '../stage/records';
import { defaultCoverTransform } from '../stage/setupRecords';
import { t } from './i18n';
import type { PanelLayout } from './panels';
import type { ShutterValue } from './settings';

export type EditContext = 'character' | 'scene';
export type SceneTransition = 'idle' | 'cover' | 'reveal';
export type LanguageId = 'en' | 'es' | 'it' | 'zh-Hant' | 'ja' | 'pt-BR';

export interface SaveReminderState {
  open: boolean;
  target: EditContext;
  saving: boolean;
  closing: boolean;
}

/** A library list item as the panels show it; the library store defines the full records. */
export interface LibraryListItem {
  id: string;
  name: string;
  [member: string]: unknown;
}

export interface VideoDevice {
  deviceId: string;
  label: string;
}

export interface WornFits {
  [itemId: string]: TransformRecord;
}

export interface AppState {
  statusMessage: string;
  busy: boolean;
  editContext: EditContext;
  baseline: string | null;
  saveReminder: SaveReminderState;
  sceneTransition: SceneTransition;
  language: LanguageId;

  // Panels and layout
  panelLayout: PanelLayout;
  sidePanelsShown: boolean;
  leftCollapsed: boolean;
  rightCollapsed: boolean;
  panelsMenuOpen: boolean;
  languageMenuOpen: boolean;

  // Camera
  cameraDeviceId: string;
  cameraBrightness: number;
  cameraContrast: number;
  cameraVibrance: number;
  cameraHue: number;
  motionSteadiness: number;
  cameraShutter: ShutterValue;
  cameraLive: boolean;
  cameraStarting: boolean;
  trackerLoading: boolean;
  shutterSupported: boolean;
  videoDevices: VideoDevice[];
  previewShown: boolean;

  // Character
  modelBytes: ArrayBuffer | Uint8Array | null;
  modelType: string;
  modelFileName: string;
  activeCharacterId: string | null;
  characterName: string;
  headBindingLabel: string;
  headBindingValue: string;
  bindingOptions: BindingOption[];
  boneOptions: BindingOption[];
  twoBoneRig: TwoBoneRigState;
  movementMode: MovementMode;

  // Face pieces
  eyesAndMouthShown: boolean;
  insetFaceFit: boolean;
  facePieceMode: FacePieceMode;
  eyeStyle: string;
  mouthStyle: string;
  eyeHue: number;
  browStyle: string;

  // Selection and transform editing
  selectedInset: InsetSelection | null;
  selectedInsetIds: FacePiece[];
  characterTransform: TransformRecord | null;
  accessoryTransform: (TransformRecord & { id: string }) | null;
  coverTransformSelection: TransformRecord | null;
  insetSizeLinked: boolean;
  accessoryProportionsLocked: boolean;
  transformMode: TransformMode;
  hover: HoverInfo | null;

  // Background and cover
  backgroundColor: string;
  virtualBackground: VirtualBackgroundMode;
  realTimeShadows: false;
  backgroundPresetId: string | null;
  backgroundMediaFile: File | null;
  backgroundMediaName: string;
  backgroundMediaType: string;
  coverPresetId: string | null;
  coverFile: File | null;
  coverName: string;
  coverType: string;
  coverVisible: boolean;
  coverTransform: CoverTransform;
  /** Gallery items in use and the "Background name" / "Cover image name" fields. */
  activeBackgroundId: string | null;
  backgroundNameField: string;
  activeCoverId: string | null;
  coverNameField: string;

  // Lighting
  lighting: StudioLighting;
  selectedLightSlot: number;
  editingLightColor: string | null;

  // Library lists
  scenes: LibraryListItem[];
  characters: LibraryListItem[];
  accessories: LibraryListItem[];
  headHair: LibraryListItem[];
  backgrounds: LibraryListItem[];
  covers: LibraryListItem[];
  activeSceneId: string | null;
  sceneName: string;

  // Worn items
  activeAccessoryIds: Record<AccessorySlot, string | null>;
  accessoryFits: WornFits;
  accessoryColors: Record<string, ColorAdjustment>;
  activeHairId: string | null;
  hairFits: WornFits;
  hairColors: Record<string, ColorAdjustment>;
  hairFolder: string;
  /** The accessory whose adjustment panel is shown; never a hair item. */
  selectedAccessoryId: string | null;
  /** Item id → colours saved from that item as copies. */
  savedColorHistory: Record<string, ColorAdjustment[]>;
  hotkeyRecordingTarget: string | null;

  // Recording
  recorderDialogOpen: boolean;
  recorderPreset: string;
  recorderFormat: 'mp4' | 'webm';
  recorderState: 'idle' | 'countdown' | 'recording' | 'saving';
  recorderMicrophone: string;
}

export const DEMO_MODEL_NAME = 'Built-in demo head';

export function initialState(layout: PanelLayout, language: LanguageId = 'en'): AppState {
  return {
    statusMessage: t('Ready'),
    busy: false,
    editContext: 'character',
    baseline: null,
    saveReminder: { open: false, target: 'character', saving: false, closing: false },
    sceneTransition: 'idle',
    language,
    panelLayout: layout,
    sidePanelsShown: true,
    leftCollapsed: false,
    rightCollapsed: false,
    panelsMenuOpen: false,
    languageMenuOpen: false,
    cameraDeviceId: 'default',
    cameraBrightness: 100,
    cameraContrast: 100,
    cameraVibrance: 0,
    cameraHue: 0,
    motionSteadiness: 0,
    cameraShutter: 0,
    cameraLive: false,
    cameraStarting: false,
    trackerLoading: false,
    shutterSupported: false,
    videoDevices: [],
    previewShown: true,
    modelBytes: null,
    modelType: 'model/gltf-binary',
    modelFileName: DEMO_MODEL_NAME,
    activeCharacterId: null,
    characterName: '',
    headBindingLabel: t('Head'),
    headBindingValue: 'Head',
    bindingOptions: [{ value: 'Head', label: t('Head') }],
    boneOptions: [],
    twoBoneRig: defaultTwoBoneRigState(),
    movementMode: 'static',
    eyesAndMouthShown: true,
    insetFaceFit: true,
    facePieceMode: 'camera',
    eyeStyle: 'classic',
    mouthStyle: 'classic',
    eyeHue: 0,
    browStyle: 'soft',
    selectedInset: null,
    selectedInsetIds: [],
    characterTransform: null,
    accessoryTransform: null,
    coverTransformSelection: null,
    insetSizeLinked: false,
    accessoryProportionsLocked: true,
    transformMode: 'translate',
    hover: null,
    backgroundColor: STAGE_BACKGROUND,
    virtualBackground: 'none',
    realTimeShadows: false,
    backgroundPresetId: null,
    backgroundMediaFile: null,
    backgroundMediaName: '',
    backgroundMediaType: '',
    coverPresetId: null,
    coverFile: null,
    coverName: '',
    coverType: '',
    coverVisible: false,
    coverTransform: defaultCoverTransform(),
    activeBackgroundId: null,
    backgroundNameField: '',
    activeCoverId: null,
    coverNameField: '',
    lighting: defaultLighting(),
    selectedLightSlot: 0,
    editingLightColor: null,
    scenes: [],
    characters: [],
    accessories: [],
    headHair: [],
    backgrounds: [],
    covers: [],
    activeSceneId: null,
    sceneName: '',
    activeAccessoryIds: { top: null, eyes: null, mouthNeck: null },
    accessoryFits: {},
    accessoryColors: {},
    activeHairId: null,
    hairFits: {},
    hairColors: {},
    hairFolder: 'dynamic',
    selectedAccessoryId: null,
    savedColorHistory: {},
    hotkeyRecordingTarget: null,
    recorderDialogOpen: false,
    recorderPreset: 'landscape-1080',
    recorderFormat: 'mp4',
    recorderState: 'idle',
    recorderMicrophone: 'default',
  };
}
