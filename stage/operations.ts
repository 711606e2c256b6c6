// The stage's flat operation table and its callbacks. The controller is the only caller.
// Setters that edit the scene take a trailing `undo` flag (default true) that records an undo
// checkpoint first. Rotations given to setters are in degrees. Non-finite numbers are ignored.
import type {
  AccessoryAttachment,
  AccessoryTransformRecord,
  BackgroundTransform,
  BindingOption,
  CameraImageAdjustment,
  CharacterSetup,
  ColorAdjustment,
  CoverTransform,
  FaceFeatures,
  FacePiece,
  FacePieceMode,
  FacePose,
  HairPhysicsSettings,
  HairState,
  HeadHairMode,
  HoverInfo,
  InsetSelection,
  LoadMode,
  LoadModelResult,
  MovementMode,
  RigMode,
  StageFileInput,
  StudioLighting,
  StudioLightSlotPatch,
  TransformMode,
  TransformRecord,
  TwoBoneRigState,
  UndoStateApplied,
  VirtualBackgroundMode,
} from './records';

export type Axis = 'x' | 'y' | 'z';

export interface StageCallbacks {
  onCharacterTransformChange?(record: TransformRecord | null): void;
  onAccessoryTransformChange?(record: AccessoryTransformRecord | null): void;
  onCoverTransformChange?(record: TransformRecord | null): void;
  onSelectionChange?(selection: InsetSelection | null): void;
  onInsetSelectionChange?(pieces: FacePiece[]): void;
  onLightingChange?(lighting: StudioLighting): void;
  onHoverChange?(hover: HoverInfo | null): void;
  onUndoStateApplied?(state: UndoStateApplied): void;
}

export interface StageOperations {
  // Stage, colour and history
  setCharacterColorAdjustment(hue: number, saturation: number, luminosity?: number): ColorAdjustment;
  getCharacterColorAdjustment(): ColorAdjustment;
  recordUndoCheckpoint(): void;
  clearUndoHistory(): void;
  undoLastChange(): Promise<boolean>;
  exportCharacterSetup(): CharacterSetup;
  applyCharacterSetup(setup: CharacterSetup): void;
  captureThumbnail(keepScene?: boolean): Promise<Blob | null>;
  dispose(): void;
  /** Whether the stage draws lighter because 3D is drawn slowly here (no GPU, or a slow one). */
  isDrawingLighter(): boolean;

  // Picking and transform editing
  selectCharacter(): void;
  selectCover(): void;
  setTransformMode(mode: TransformMode): void;
  setCharacterPosition(axis: Axis, value: number): void;
  setCharacterRotation(axis: Axis, degrees: number): void;
  setCharacterScale(value: number): void;
  nudgeCharacterVertical(steps: number): void;
  resetCharacterTransform(): void;

  // Character motion and rig
  setPose(pose: FacePose, timeMs?: number): void;
  setTrackingLost(): void;
  setTrackedCharacterVisible(visible: boolean): void;
  resetFaceFollow(): void;
  setTrackingMovementMode(mode: MovementMode): void;
  setMotionSteadiness(value: number): void;
  setRigMode(mode: RigMode): TwoBoneRigState;
  setTwoBoneBodyByName(name: string): TwoBoneRigState;
  setTwoBoneHeadByName(name: string): TwoBoneRigState;
  setBodyTurn(value: number): TwoBoneRigState;
  setHeadTurn(value: number): TwoBoneRigState;
  setStretchyElasticity(value: number): TwoBoneRigState;
  getBoneOptions(): BindingOption[];
  getTwoBoneRigState(): TwoBoneRigState;
  /** Binds the head to the named bone or node; false when nothing of that name exists. */
  setBindingByName(value: string): boolean;
  getBindingOptions(): BindingOption[];
  getBindingName(): string;
  getBindingValue(): string;

  // Character import
  loadModel(file: StageFileInput, mode?: LoadMode): Promise<LoadModelResult>;

  // Accessories
  /** Loads once per id (concurrent requests share one load); a loaded one is only re-attached. */
  loadAccessory(id: string, file: StageFileInput, activate?: boolean, attachment?: AccessoryAttachment): Promise<boolean>;
  hasAccessory(id: string): boolean;
  /** Selects it for editing when loaded and visible. */
  selectAccessory(id?: string): boolean;
  /** Shows it and makes it active; returns the active id. */
  setActiveAccessory(id: string | null): string | null;
  setAccessoryVisible(id: string, visible: boolean, undo?: boolean): boolean;
  setVisibleAccessories(ids: string[], undo?: boolean): void;
  getActiveAccessoryId(): string | null;
  getAccessoryAnimationCount(id: string): number;
  getAccessoryTransform(id: string): AccessoryTransformRecord | null;
  applyAccessoryTransform(id: string, record: TransformRecord): boolean;
  resetAccessoryTransform(id?: string, undo?: boolean): boolean;
  removeAccessoryModel(id: string): boolean;
  setAccessoryPosition(axis: Axis, value: number): void;
  setAccessoryRotation(axis: Axis, degrees: number): void;
  setAccessoryScale(axis: Axis, value: number): void;
  setAccessoryScaleLinked(locked: boolean): void;
  setAccessoryColorAdjustment(id: string, hue: number, saturation: number, luminosity?: number): ColorAdjustment | null;
  getAccessoryColorAdjustment(id: string): ColorAdjustment | null;
  captureAccessoryThumbnail(id: string, background?: string): Promise<Blob | null>;

  // Hair
  loadHeadHair(id: string, file: StageFileInput, mode: HeadHairMode, activate?: boolean): Promise<boolean>;
  isHeadHair(id: string): boolean;
  getAccessoryHairState(id: string): HairState | null;
  setAccessoryHairPhysics(id: string, settings: HairPhysicsSettings | null | undefined, undo?: boolean): HairState | null;
  setAccessoryHairColliderPreview(id: string, on: boolean): void;

  // Lighting
  setStudioLightSlot(index: number, patch: StudioLightSlotPatch, undo?: boolean): StudioLighting;
  setStudioLighting(lighting: Partial<StudioLighting> | null | undefined, undo?: boolean): StudioLighting;
  getStudioLighting(): StudioLighting;
  setRealTimeShadows(on: boolean, undo?: boolean): false;
  getRealTimeShadows(): false;

  // Background and cover
  setBackgroundColor(color: string, undo?: boolean): void;
  setVirtualBackground(mode: VirtualBackgroundMode, undo?: boolean): void;
  /** Loads a picture or video and shows it (mode `media`); resolves true, or fails with a message. */
  setMediaBackground(file: StageFileInput, type?: string, undo?: boolean): Promise<boolean>;
  clearMediaBackground(): void;
  setBackgroundTransform(key: keyof BackgroundTransform, value: number, undo?: boolean): void;
  resetBackgroundTransform(undo?: boolean): void;
  getBackgroundTransform(): BackgroundTransform;
  getMediaBackgroundAspect(): number | null;
  getVirtualBackgroundMode(): VirtualBackgroundMode;
  setRecordingBackgroundCover(on: boolean): void;
  setFullScreenOutput(on: boolean): void;
  /** Loads the cover picture and shows it; resolves true, or fails with a message. */
  setCoverImage(file: StageFileInput, undo?: boolean): Promise<boolean>;
  /** False when there is no cover; otherwise shows or hides it and returns true. */
  setCoverVisible(visible: boolean, undo?: boolean): boolean;
  setCoverTransform(key: keyof CoverTransform, value: number, undo?: boolean): void;
  resetCoverTransform(undo?: boolean): void;
  disposeCoverImage(): void;
  getCoverTransform(): CoverTransform;
  hasCoverImage(): boolean;

  // Inset planes
  setFacePieceMode(mode: FacePieceMode): FacePieceMode;
  getFacePieceMode(): FacePieceMode;
  setInsetsVisible(on: boolean): void;
  setInsetFaceFit(on: boolean): void;
  showInsetPlaceholders(): void;
  selectInset(name: FacePiece | null, additive?: boolean): FacePiece[];
  setSelectedPosition(axis: Axis, value: number): void;
  setSelectedRotation(axis: Axis, degrees: number): void;
  setSelectedScale(axis: Axis, value: number): void;
  setInsetScaleLinked(on: boolean): void;
  resetSelectedInset(): void;
  resetInsetLayout(): void;
  snapInsetsToNamedEmpties(): number;

  // Camera face cut-outs
  /** The full-resolution copy of the current camera frame, or null when there is none. */
  captureCameraFrame(): CanvasImageSource | null;
  acceptCameraFrame(features: FaceFeatures, timeMs: number): void;
  setSelectedTrackedEdges(on: boolean): void;
  setSelectedMaskSetting(key: string, value: number): void;
  setCameraImageAdjustment(brightness: number, contrast: number, vibrance: number, hue: number): CameraImageAdjustment;
  getCameraImageAdjustment(): CameraImageAdjustment;

  // Cartoon face
  /** Returns the style in effect (`classic` for an unknown one). */
  setCartoonEyeStyle(style: string): string;
  /** Returns the hue in effect, wrapped into [0, 360). */
  setCartoonEyeHue(degrees: number): number;
  /** Returns the brow style in effect (`soft` for an unknown one). */
  setCartoonBrowStyle(style: string): string;
  setCartoonMouthStyle(style: string): void;
  updateFaceFeatures(features: FaceFeatures | null): void;
}

export type StageOperationName = keyof StageOperations;
