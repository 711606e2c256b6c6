// The page's single controller: owns the application state, creates the stage once, runs the
// start-up sequence, persists settings, routes keys, runs actions one at a time and decides when
// the user must be reminded to save. Panels read state through `subscribe`/`getState` and change
// it only through the controller's methods.
import type { StageCallbacks, StageOperations } from '../stage/operations';
import { STAGE_BACKGROUND, type AccessorySlot, type CharacterSetup, type FacePieceMode, type MovementMode, type StudioLighting, type TransformRecord } from '../stage/records';
import { copyLighting } from '../stage/lighting';
import { attachTranslator, detectLanguage, t, type Translator } from './i18n';
import { dropPanel, fitFloatingPanels, loadLayout, saveLayout, type PanelId, type PanelLayout, type PanelPlacement } from './panels';
import { Settings, SETTINGS_KEYS, type KeyValueStore } from './settings';
import { IdentityNumbers, characterOnlySetup, snapshotText } from './snapshot';
import { DEMO_MODEL_NAME, initialState, type AppState, type EditContext, type LanguageId } from './state';

export const OPENING_CHARACTER_PATH = '/opening/opening-bear.glb';
export const OPENING_CHARACTER_NAME = 'Wobblet Bear.glb';
export const SAVE_REMINDER_CLOSE_MS = 180;

export type Action = () => Promise<unknown> | unknown;
export type StageFactory = (canvas: HTMLCanvasElement, video: HTMLVideoElement | null, callbacks: StageCallbacks) => StageOperations;

/** Saves the scene or the character for the save reminder; resolves false when the save failed. */
export type SaveHandler = () => Promise<boolean>;

export interface ControllerOptions {
  store?: KeyValueStore | null;
  systemLanguage?: string;
  windowWidth?: number;
  /** The window's height; floating panels are kept inside the window when it is given. */
  windowHeight?: number;
  createStage: StageFactory;
  /** Fetches the opening character's bytes; rejects when it cannot. */
  fetchOpeningCharacter?: () => Promise<Blob>;
  /** True when the host's global-shortcut service delivers hotkeys. */
  hasGlobalShortcuts?: boolean;
  logger?: Pick<Console, 'warn' | 'error'>;
}

/** Plain fetch of a page asset; an HTML answer means the asset is not there. */
export async function fetchPageAsset(path: string, type: string): Promise<Blob> {
  const response = await fetch(path);
  const contentType = response.headers.get('content-type') ?? '';
  if (!response.ok || contentType.startsWith('text/html')) throw new Error(`${path} is not available`);
  const bytes = await response.arrayBuffer();
  return new Blob([bytes], { type });
}

/** Text-entry controls keep their keys: content-editable, text areas, lists, text-like inputs. */
const NON_TEXT_INPUTS = new Set(['button', 'checkbox', 'radio', 'range', 'color', 'file', 'submit', 'reset']);
export function isTextEntry(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el !== 'object' || !('tagName' in el)) return false;
  if (el.isContentEditable) return true;
  const tag = String(el.tagName).toUpperCase();
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (tag === 'INPUT') return !NON_TEXT_INPUTS.has(((el as HTMLInputElement).type || 'text').toLowerCase());
  return false;
}

export interface KeyEventLike {
  key: string;
  code: string;
  repeat: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  target: EventTarget | null;
  preventDefault(): void;
  stopPropagation(): void;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Resolves after `count` display frames (the stage's render tick runs once per frame). */
function waitFrames(count: number): Promise<void> {
  return new Promise<void>((resolve) => {
    const step = (left: number) => {
      if (left <= 0) return resolve();
      if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => step(left - 1));
      else setTimeout(() => step(left - 1), 16);
    };
    step(count);
  });
}

export class Controller {
  readonly settings: Settings;
  private state: AppState;
  private listeners = new Set<() => void>();
  private identities = new IdentityNumbers();
  private pendingGuarded: Action | null = null;
  private revealTimer: ReturnType<typeof setTimeout> | null = null;
  private keyListener: ((e: KeyboardEvent) => void) | null = null;
  private readonly log: Pick<Console, 'warn' | 'error'>;

  /** The stage, once created. The controller is its only caller. */
  stage: StageOperations | null = null;

  /** Save handlers for the reminder, provided by the library actions. */
  readonly saveHandlers: Record<EditContext, SaveHandler>;
  /** Start-up steps that other subsystems add, run in this order (see `start`). */
  readonly startup = {
    /** Step 4: library list requests, started without waiting. */
    libraries: [] as (() => unknown)[],
    /** Step 5: video input listing and device watching. */
    cameras: [] as (() => unknown)[],
    /** Step 8: global shortcut registration. */
    shortcuts: [] as (() => unknown)[],
    /** After the stage exists and the settings are pushed. */
    afterStage: [] as ((stage: StageOperations) => unknown)[],
  };
  /** Key routing for a hotkey being recorded (Ctrl+Z never reaches it). */
  hotkeyRecorder: ((e: KeyEventLike) => void) | null = null;
  /** Hotkey matching without the host's shortcut service; true when the key was used. */
  hotkeyMatcher: ((e: KeyEventLike) => boolean) | null = null;
  /** The camera button's behaviour; camera capture installs it. */
  cameraButtonAction: (() => void) | null = null;
  /** The record button's behaviour; the recorder installs it. */
  recordButtonAction: (() => void) | null = null;
  /** Told whenever the side panels are hidden or shown again (the recorder's fixed window size). */
  readonly sidePanelListeners: ((shown: boolean) => void)[] = [];
  /** Extra notification handling by other subsystems, called after the controller's own. */
  readonly stageListeners: StageCallbacks[] = [];

  constructor(private readonly options: ControllerOptions) {
    this.log = options.logger ?? console;
    this.settings = new Settings(options.store === undefined ? null : options.store);
    const s = this.settings;
    // Start-up step 1: state from the settings store.
    const language = detectLanguage(s.read(SETTINGS_KEYS.interfaceLanguage), options.systemLanguage);
    const layout = loadLayout(s, options.windowWidth, options.windowHeight);
    this.state = {
      ...initialState(layout, language),
      cameraDeviceId: s.readCameraDeviceId(),
      cameraBrightness: s.readNumber('cameraBrightness'),
      cameraContrast: s.readNumber('cameraContrast'),
      cameraVibrance: s.readNumber('cameraVibrance'),
      cameraHue: s.readNumber('cameraHue'),
      motionSteadiness: s.readNumber('motionSteadiness'),
      cameraShutter: s.readShutter(),
      insetFaceFit: s.readInsetFaceFit(),
    };
    this.saveHandlers = {
      scene: this.unavailableSave,
      character: this.unavailableSave,
    };
  }

  /** The save handler of a library that has no save installed. */
  private readonly unavailableSave: SaveHandler = async () => this.saveUnavailable();

  private saveUnavailable(): boolean {
    this.setStatus(t('Saving is not available yet.'));
    return false;
  }

  // ---------------------------------------------------------------------------------------------
  // State store

  getState = (): AppState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  update(patch: Partial<AppState> | ((s: AppState) => Partial<AppState>)): void {
    const changes = typeof patch === 'function' ? patch(this.state) : patch;
    this.state = { ...this.state, ...changes };
    for (const l of [...this.listeners]) l();
  }

  // ---------------------------------------------------------------------------------------------
  // Helpers used by every panel

  setStatus = (text: string): void => {
    this.update({ statusMessage: text });
  };

  /** Runs one action exclusively; a second action while one runs is dropped. */
  runAction = async (action: Action): Promise<void> => {
    if (this.state.busy) return;
    this.update({ busy: true });
    try {
      await action();
    } catch (error) {
      this.log.error(error);
      const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
      this.setStatus(message || t('Could not finish this action'));
    } finally {
      this.update({ busy: false });
    }
  };

  /** Like `runAction`, but first offers to save unsaved changes. */
  runGuarded = (action: Action): void => {
    if (this.state.busy || this.state.saveReminder.open) return;
    if (!this.state.sidePanelsShown || !this.hasUnsavedChanges()) {
      void this.runAction(action);
      return;
    }
    this.pendingGuarded = action;
    this.update({ saveReminder: { open: true, target: this.state.editContext, saving: false, closing: false } });
  };

  /** The change about to be made belongs to the scene. */
  markSceneEdit = (): void => {
    if (this.state.editContext === 'scene') return;
    // Without a scene save the reminder could never save a scene: the edit stays the character's.
    if (this.saveHandlers.scene === this.unavailableSave) return;
    this.update({ editContext: 'scene' });
    this.update({ baseline: this.snapshot() });
  };

  /** Takes the baseline after the current step's state changes have reached the window. */
  captureBaseline = (): Promise<void> =>
    new Promise<void>((resolve) =>
      setTimeout(() => {
        this.update({ baseline: this.snapshot() });
        resolve();
      }, 0),
    );

  hasUnsavedChanges = (): boolean => {
    if (!this.state.modelBytes) return false;
    if (this.state.baseline === null) return true;
    return this.snapshot() !== this.state.baseline;
  };

  /** The full setup as stored in library records: the stage's export plus worn items. */
  fullSetup(): CharacterSetup {
    const s = this.state;
    const setup: CharacterSetup = this.stage ? this.stage.exportCharacterSetup() : {};
    const fits: Record<string, TransformRecord> = {};
    const ids = new Set(Object.keys(s.accessoryFits));
    const selected = s.accessoryTransform?.id;
    if (selected && !(this.stage?.isHeadHair(selected) ?? false)) ids.add(selected);
    for (const id of [...ids].sort()) {
      const live = this.stage?.hasAccessory(id) ? this.stage.getAccessoryTransform(id) : null;
      if (live) {
        const { id: _omit, ...record } = live;
        fits[id] = record;
      } else if (s.accessoryFits[id]) fits[id] = s.accessoryFits[id];
    }
    setup.headHair = { activeId: s.activeHairId, fits: { ...s.hairFits }, colors: { ...s.hairColors } };
    setup.accessories = { activeAccessoryIds: { ...s.activeAccessoryIds }, fits, colors: { ...s.accessoryColors } };
    return setup;
  }

  /** The unsaved-changes snapshot text of the current state. */
  snapshot(): string {
    const s = this.state;
    const scene = s.editContext === 'scene';
    const full = this.fullSetup();
    return snapshotText({
      name: (scene ? s.sceneName : s.characterName).trim(),
      model: this.identities.of(s.modelBytes),
      setup: scene ? full : characterOnlySetup(full),
      media: scene && s.virtualBackground === 'media' ? [s.backgroundPresetId, this.identities.of(s.backgroundMediaFile)] : null,
      cover: scene && s.coverVisible ? [s.coverPresetId, this.identities.of(s.coverFile)] : null,
    });
  }

  // ---------------------------------------------------------------------------------------------
  // Save reminder

  saveAndContinue = (): Promise<void> =>
    this.runAction(async () => {
      const r = this.state.saveReminder;
      if (!r.open || r.saving || r.closing) return;
      this.update({ saveReminder: { ...r, saving: true } });
      let ok = false;
      try {
        ok = await this.saveHandlers[r.target]();
      } finally {
        if (!ok) this.update({ saveReminder: { ...this.state.saveReminder, saving: false } });
      }
      if (ok) this.closeReminder(true);
    });

  /** "No, I’m OK": close and run the remembered action. */
  continueWithoutSaving = (): void => {
    if (this.state.saveReminder.saving) return;
    this.closeReminder(true);
  };

  /** "Cancel": close and drop the remembered action. */
  cancelReminder = (): void => {
    if (this.state.saveReminder.saving) return;
    this.closeReminder(false);
  };

  private closeReminder(runFollowUp: boolean): void {
    const r = this.state.saveReminder;
    if (!r.open || r.closing) return;
    const followUp = runFollowUp ? this.pendingGuarded : null;
    this.pendingGuarded = null;
    this.update({ saveReminder: { ...r, closing: true } });
    setTimeout(() => {
      this.update({ saveReminder: { ...this.state.saveReminder, open: false, saving: false, closing: false } });
      if (followUp) void this.runAction(followUp);
    }, SAVE_REMINDER_CLOSE_MS);
  }

  // ---------------------------------------------------------------------------------------------
  // Keyboard routing

  handleKeyDown = (e: KeyEventLike): void => {
    if (e.repeat || this.state.busy || this.state.saveReminder.open) return;
    const undoChord = (e.ctrlKey || e.metaKey) && !e.shiftKey && e.code === 'KeyZ';
    if (this.state.hotkeyRecordingTarget !== null) {
      if (undoChord) {
        e.preventDefault();
        e.stopPropagation();
        this.setStatus(t('Ctrl+Z is reserved for Undo. Choose another shortcut.'));
        return;
      }
      this.hotkeyRecorder?.(e);
      return;
    }
    if (isTextEntry(e.target)) return;
    if (undoChord) {
      e.preventDefault();
      void this.undo();
      return;
    }
    if (!this.options.hasGlobalShortcuts) this.hotkeyMatcher?.(e);
  };

  undo = (): Promise<void> =>
    this.runAction(async () => {
      const stage = this.stage;
      if (!stage) return;
      const done = await stage.undoLastChange();
      this.setStatus(t(done ? 'Undid last change' : 'Nothing left to undo'));
    });

  cameraButton = (): void => {
    if (this.cameraButtonAction) this.cameraButtonAction();
    else this.setStatus(t('The camera is not available in this build.'));
  };

  recordButton = (): void => {
    if (this.recordButtonAction) this.recordButtonAction();
    else this.setStatus(t('Recording is not available in this build.'));
  };

  // ---------------------------------------------------------------------------------------------
  // Scene transition cover

  /** Covers the stage while `load` runs, then reveals it whether the load worked or not. */
  async withSceneTransition<T>(load: () => Promise<T>): Promise<T> {
    if (this.revealTimer) clearTimeout(this.revealTimer);
    this.revealTimer = null;
    this.update({ sceneTransition: 'cover' });
    try {
      await waitFrames(2);
      await sleep(90);
      return await load();
    } finally {
      this.update({ sceneTransition: 'reveal' });
      this.revealTimer = setTimeout(() => {
        this.revealTimer = null;
        this.update({ sceneTransition: 'idle' });
      }, 150);
    }
  }

  // ---------------------------------------------------------------------------------------------
  // Settings pushed to the stage (the same paths as later changes)

  setEyesAndMouthShown(on: boolean): void {
    this.update({ eyesAndMouthShown: on });
    this.stage?.setInsetsVisible(on);
  }

  setInsetFaceFit(on: boolean): void {
    this.update({ insetFaceFit: on });
    this.settings.write(SETTINGS_KEYS.insetFaceFit, on ? 'on' : 'off');
    this.stage?.setInsetFaceFit(on);
  }

  setCameraAdjustment(values: Partial<Pick<AppState, 'cameraBrightness' | 'cameraContrast' | 'cameraVibrance' | 'cameraHue'>>): void {
    const s = this.state;
    const next = {
      cameraBrightness: this.settings.writeNumber('cameraBrightness', values.cameraBrightness ?? s.cameraBrightness),
      cameraContrast: this.settings.writeNumber('cameraContrast', values.cameraContrast ?? s.cameraContrast),
      cameraVibrance: this.settings.writeNumber('cameraVibrance', values.cameraVibrance ?? s.cameraVibrance),
      cameraHue: this.settings.writeNumber('cameraHue', values.cameraHue ?? s.cameraHue),
    };
    this.update(next);
    this.stage?.setCameraImageAdjustment(next.cameraBrightness / 100, next.cameraContrast / 100, next.cameraVibrance / 100, next.cameraHue);
  }

  setMotionSteadiness(value: number): void {
    const v = this.settings.writeNumber('motionSteadiness', value);
    this.update({ motionSteadiness: v });
    this.stage?.setMotionSteadiness(v / 100);
  }

  setFacePieceMode(mode: FacePieceMode): void {
    this.update({ facePieceMode: mode });
    this.stage?.setFacePieceMode(mode);
  }

  setEyeStyle(style: string): void {
    this.update({ eyeStyle: this.stage?.setCartoonEyeStyle(style) ?? style });
  }

  setMouthStyle(style: string): void {
    this.update({ mouthStyle: style });
    this.stage?.setCartoonMouthStyle(style);
  }

  setEyeHue(degrees: number): void {
    this.update({ eyeHue: this.stage?.setCartoonEyeHue(degrees) ?? degrees });
  }

  setBrowStyle(style: string): void {
    this.update({ browStyle: this.stage?.setCartoonBrowStyle(style) ?? style });
  }

  setMovementMode(mode: MovementMode): void {
    this.update({ movementMode: mode });
    this.stage?.setTrackingMovementMode(mode);
  }

  /** The window translator, attached once at start-up. */
  private translator: Translator | null = null;

  setLanguage(language: LanguageId): void {
    this.update({ language });
    this.settings.write(SETTINGS_KEYS.interfaceLanguage, language);
    if (typeof document === 'undefined') return;
    document.documentElement.lang = language;
    if (!this.translator && document.body) this.translator = attachTranslator(document.body, language);
    else this.translator?.setLanguage(language);
  }

  // ---------------------------------------------------------------------------------------------
  // Panels and layout

  /** Called before a placement change that can move docked panels (the window animates them). */
  onBeforeLayoutChange: (() => void) | null = null;

  changePlacement(id: PanelId, patch: Partial<PanelPlacement>): void {
    if (['visible', 'floating', 'side', 'order'].some((k) => k in patch)) this.onBeforeLayoutChange?.();
    const layout = { ...this.state.panelLayout, [id]: { ...this.state.panelLayout[id], ...patch } };
    const extra: Partial<AppState> = {};
    if (patch.floating === false) {
      const side = patch.side ?? layout[id].side;
      if (side === 'left') extra.leftCollapsed = false;
      else extra.rightCollapsed = false;
    }
    const drop = patch.floating === false && patch.side !== undefined && patch.order !== undefined;
    this.setLayout(drop ? dropPanel(this.state.panelLayout, id, { ...patch, side: patch.side!, order: patch.order! }) : layout, extra);
  }

  togglePanel(id: PanelId): void {
    this.onBeforeLayoutChange?.();
    const p = this.state.panelLayout[id];
    const next: PanelPlacement = p.visible ? { ...p, visible: false } : { ...p, visible: true, floating: true, centered: true };
    this.setLayout({ ...this.state.panelLayout, [id]: next }, { panelsMenuOpen: false });
  }

  /** Keeps every floating panel inside a window of this size (the window was resized). */
  fitFloatingPanels(width: number, height: number): void {
    const layout = fitFloatingPanels(this.state.panelLayout, width, height);
    if (layout !== this.state.panelLayout) this.setLayout(layout);
  }

  private setLayout(layout: PanelLayout, extra: Partial<AppState> = {}): void {
    this.update({ panelLayout: layout, ...extra });
    saveLayout(this.settings, layout);
  }

  setSidePanelsShown(shown: boolean): void {
    const extra: Partial<AppState> = shown ? { leftCollapsed: false, rightCollapsed: false } : {};
    this.update({ sidePanelsShown: shown, panelsMenuOpen: false, ...extra });
    this.applyFullScreenClass();
    this.stage?.setFullScreenOutput(!shown);
    for (const listener of this.sidePanelListeners) listener(shown);
  }

  private applyFullScreenClass(): void {
    if (typeof document === 'undefined') return;
    document.body.classList.toggle('wobblet-fullscreen', !this.state.sidePanelsShown);
  }

  // ---------------------------------------------------------------------------------------------
  // Lighting (every change belongs to the scene)

  setLighting(lighting: StudioLighting, undo = true): StudioLighting | null {
    this.markSceneEdit();
    return this.stage?.setStudioLighting(lighting, undo) ?? null;
  }

  // ---------------------------------------------------------------------------------------------
  // Start-up

  private stageCallbacks(): StageCallbacks {
    const forward = <K extends keyof StageCallbacks>(name: K, arg: Parameters<NonNullable<StageCallbacks[K]>>[0]) => {
      for (const l of this.stageListeners) (l[name] as ((a: typeof arg) => void) | undefined)?.(arg);
    };
    return {
      onSelectionChange: (sel) => {
        this.update({ selectedInset: sel ?? null });
        forward('onSelectionChange', sel);
      },
      onInsetSelectionChange: (pieces) => {
        this.update({ selectedInsetIds: [...pieces] });
        forward('onInsetSelectionChange', pieces);
      },
      onCharacterTransformChange: (record) => {
        this.update({ characterTransform: record ?? null });
        forward('onCharacterTransformChange', record);
      },
      onCoverTransformChange: (record) => {
        this.update({ coverTransformSelection: record ?? null });
        forward('onCoverTransformChange', record);
      },
      onLightingChange: (lighting) => {
        this.update({ lighting: copyLighting(lighting) });
        forward('onLightingChange', lighting);
      },
      onAccessoryTransformChange: (record) => {
        if (record) {
          const isHair = this.stage?.isHeadHair(record.id) ?? false;
          const { id, ...fit } = record;
          this.update((s) =>
            isHair
              ? { accessoryTransform: record, hairFits: { ...s.hairFits, [id]: fit } }
              : { accessoryTransform: record, accessoryFits: { ...s.accessoryFits, [id]: fit } },
          );
        } else this.update({ accessoryTransform: null });
        forward('onAccessoryTransformChange', record);
      },
      onHoverChange: (hover) => {
        if (hover && hover.kind === 'accessory' && hover.id) {
          const item = [...this.state.accessories, ...this.state.headHair].find((i) => i.id === hover.id);
          this.update({ hover: item ? { ...hover, label: item.name } : hover });
        } else this.update({ hover: hover ?? null });
        forward('onHoverChange', hover);
      },
      onUndoStateApplied: (restored) => {
        const s = this.state;
        const accessorySlots: Record<AccessorySlot, string | null> = { top: null, eyes: null, mouthNeck: null };
        let activeHairId: string | null = null;
        const hairFits = { ...s.hairFits };
        for (const id of restored.visibleAccessoryIds) {
          if (s.headHair.some((h) => h.id === id) || this.stage?.isHeadHair(id)) {
            if (activeHairId === null) activeHairId = id;
            const live = this.stage?.getAccessoryTransform(id);
            if (live) {
              const { id: _omit, ...fit } = live;
              hairFits[id] = fit;
            }
            continue;
          }
          const item = s.accessories.find((a) => a.id === id);
          const slot = (item?.slot as AccessorySlot | undefined) ?? 'top';
          accessorySlots[slot] = id;
        }
        // Presets and media files belong to the background and cover module, which refines these.
        this.update({
          backgroundColor: restored.backgroundColor,
          virtualBackground: restored.virtualBackground,
          realTimeShadows: false,
          coverVisible: restored.coverVisible,
          coverTransform: restored.coverTransform,
          backgroundPresetId: null,
          backgroundMediaFile: null,
          backgroundMediaName: '',
          backgroundMediaType: restored.mediaType ?? '',
          coverPresetId: null,
          coverFile: null,
          coverName: '',
          coverType: restored.coverSource ? 'image/png' : '',
          activeAccessoryIds: accessorySlots,
          activeHairId,
          hairFits,
          accessoryTransform: null,
        });
        forward('onUndoStateApplied', restored);
      },
    };
  }

  /**
   * Start-up after the window is built: steps 3 to 8. `surface` is the stage's drawing surface,
   * `video` the camera source video.
   */
  start(surface: HTMLCanvasElement, video: HTMLVideoElement | null): StageOperations | null {
    if (this.stage) return this.stage;
    // 3. Language applied and stored; full-screen class in line; layout written.
    this.setLanguage(this.state.language);
    this.applyFullScreenClass();
    saveLayout(this.settings, this.state.panelLayout);
    // 4. Library lists, without waiting.
    for (const request of this.startup.libraries) this.runBackground(request, 'A library list request failed.');
    // 5. Cameras.
    for (const step of this.startup.cameras) this.runBackground(step, 'Could not list the cameras.');
    // 6. The stage, with the view settings.
    let stage: StageOperations;
    try {
      stage = this.options.createStage(surface, video, this.stageCallbacks());
    } catch (error) {
      // Without a 3D view (no WebGL) the window still works; the user is told why the stage is empty.
      this.log.error(error);
      this.setStatus(t('Could not start the 3D view. Check that hardware graphics (WebGL) are available.'));
      return null;
    }
    this.stage = stage;
    const s = this.state;
    stage.setInsetsVisible(s.eyesAndMouthShown);
    stage.setInsetFaceFit(s.insetFaceFit);
    stage.setBackgroundColor(STAGE_BACKGROUND, false);
    stage.setVirtualBackground('none', false);
    stage.setCameraImageAdjustment(s.cameraBrightness / 100, s.cameraContrast / 100, s.cameraVibrance / 100, s.cameraHue);
    stage.setMotionSteadiness(s.motionSteadiness / 100);
    this.update({
      boneOptions: stage.getBoneOptions(),
      twoBoneRig: stage.getTwoBoneRigState(),
      lighting: stage.getStudioLighting(),
    });
    void this.loadOpeningCharacter();
    // 7. Settings pushed once more through their usual paths.
    this.setEyesAndMouthShown(s.eyesAndMouthShown);
    this.setInsetFaceFit(s.insetFaceFit);
    this.setCameraAdjustment({});
    this.setMotionSteadiness(s.motionSteadiness);
    this.setFacePieceMode('camera');
    this.setEyeStyle('classic');
    this.setMouthStyle('classic');
    this.setEyeHue(0);
    this.setBrowStyle('soft');
    this.setMovementMode('static');
    // 8. Keys and shortcuts.
    if (typeof window !== 'undefined') {
      this.keyListener = (e) => this.handleKeyDown(e);
      window.addEventListener('keydown', this.keyListener, true);
    }
    for (const step of this.startup.shortcuts) this.runBackground(step, 'Could not register the global shortcuts.');
    for (const step of this.startup.afterStage) this.runBackground(() => step(stage), 'A start-up step failed.');
    return stage;
  }

  private runBackground(step: () => unknown, warning: string): void {
    try {
      const result = step();
      if (result && typeof (result as Promise<unknown>).then === 'function') {
        (result as Promise<unknown>).catch((error) => this.log.warn(warning, error));
      }
    } catch (error) {
      this.log.warn(warning, error);
    }
  }

  /** The opening character; any failure is only logged and the stage stays empty. */
  async loadOpeningCharacter(): Promise<boolean> {
    const stage = this.stage;
    if (!stage) return false;
    try {
      const fetchOpening = this.options.fetchOpeningCharacter ?? (() => fetchPageAsset(OPENING_CHARACTER_PATH, 'model/gltf-binary'));
      const blob = await fetchOpening();
      if (this.stage !== stage) return false;
      const file = new File([blob], OPENING_CHARACTER_NAME, { type: 'model/gltf-binary' });
      const result = await stage.loadModel(file);
      if (this.stage !== stage) return false;
      const bytes = new Uint8Array(await blob.arrayBuffer());
      stage.setBackgroundColor(STAGE_BACKGROUND, false);
      this.update({
        backgroundColor: STAGE_BACKGROUND,
        modelBytes: bytes,
        modelType: 'model/gltf-binary',
        modelFileName: OPENING_CHARACTER_NAME,
        headBindingLabel: result.bindingName,
        headBindingValue: result.bindingValue,
        bindingOptions: stage.getBindingOptions(),
        boneOptions: stage.getBoneOptions(),
        twoBoneRig: stage.getTwoBoneRigState(),
      });
      await this.captureBaseline();
      return true;
    } catch (error) {
      this.log.warn('Could not load the opening character.', error);
      return false;
    }
  }

  /** Releases the stage and the key listener (page teardown and tests). */
  dispose(): void {
    if (this.keyListener && typeof window !== 'undefined') window.removeEventListener('keydown', this.keyListener, true);
    this.keyListener = null;
    this.translator?.disconnect();
    this.translator = null;
    this.stage?.dispose();
    this.stage = null;
  }
}

export { DEMO_MODEL_NAME };
