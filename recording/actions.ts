// The recorder's actions and state: the dialog (file type, size, microphone, save location), the
// microphone list and test, the countdown, the recording itself, saving, and the window's fixed
// size for window capture while the side panels are hidden. Superseded runs stop at their next
// wait through a generation counter.
import type { Controller } from '../app/controller';
import {
  HOST_EVENT,
  hostAvailable,
  invokeHost,
  windowInnerSize,
  windowIsMaximized,
  windowIsResizable,
  windowMaximize,
  windowSetResizable,
  windowSetSize,
  windowUnmaximize,
  type HostEventDetail,
  type PhysicalSize,
} from '../app/host';
import { t } from '../app/i18n';
import {
  RECORDING_PRESETS,
  WATERMARK_URL,
  recordingFileName,
  withExtension,
  type RecordingFormat,
  type RecordingPresetKey,
} from './presets';
import { formatSupport, hostRecording, NOT_SUPPORTED, startRecorder, type ActiveRecording, type FormatTable, type RecordingResult } from './recorder';
import { currentStage } from './stageCapture';

export type RecordingState = 'idle' | 'countdown' | 'recording' | 'saving';

export interface Microphone {
  id: string;
  label: string;
}

/** A chosen save location: the host's token for a path from its save dialog, or a browser file handle. */
export type SaveLocation = { kind: 'host'; token: string } | { kind: 'handle'; handle: FileSystemFileHandleLike };

export interface FileSystemFileHandleLike {
  name: string;
  createWritable(): Promise<{ write(data: Blob): Promise<void>; close(): Promise<void> }>;
}

export interface RecorderView {
  dialogOpen: boolean;
  preset: RecordingPresetKey;
  format: RecordingFormat;
  state: RecordingState;
  countdown: number;
  elapsed: number;
  fileName: string;
  locationChosen: boolean;
  microphones: Microphone[];
  microphone: string;
  checking: boolean;
  message: string;
  testActive: boolean;
  testLevel: number;
  formats: FormatTable | null;
}

export const COUNTDOWN_COLORS: Record<number, string> = { 1: '#fff1d0', 2: '#f4512f', 3: '#c93772', 4: '#ff7a3d', 5: '#951b81' };
export const FIXED_WINDOW = { width: 1280, height: 780 };

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const errorText = (error: unknown) => (error instanceof Error ? error.message : typeof error === 'string' ? error : '');

export interface RecorderDeps {
  /** Replaces startRecorder (tests). */
  start?: typeof startRecorder;
  log?: Pick<Console, 'warn'>;
}

export class RecorderActions {
  private view: RecorderView;
  private listeners = new Set<() => void>();
  private generation = 0;
  private active: ActiveRecording | null = null;
  private location: SaveLocation | null = null;
  private test: { stop(): void } | null = null;
  private windowGeneration = 0;
  private remembered: { size: PhysicalSize; resizable: boolean; maximized: boolean } | null = null;
  private readonly log: Pick<Console, 'warn'>;
  /** The last finished recording (figures for tests and the benchmark). */
  lastResult: RecordingResult | null = null;

  constructor(
    private readonly controller: Controller,
    private readonly deps: RecorderDeps = {},
  ) {
    this.log = deps.log ?? console;
    const s = controller.getState();
    this.view = {
      dialogOpen: false,
      preset: 'landscape-1080',
      format: 'mp4',
      state: 'idle',
      countdown: 5,
      elapsed: 0,
      fileName: recordingFileName('mp4'),
      locationChosen: false,
      microphones: [],
      microphone: s.recorderMicrophone || 'default',
      checking: false,
      message: '',
      testActive: false,
      testLevel: 0,
      formats: null,
    };
  }

  getView = (): RecorderView => this.view;
  /** The recording under way, if any (tests and the benchmark read its figures). */
  get activeRecording(): ActiveRecording | null {
    return this.active;
  }
  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(patch: Partial<RecorderView>): void {
    this.view = { ...this.view, ...patch };
    const v = this.view;
    const s = this.controller.getState();
    if (
      s.recorderDialogOpen !== v.dialogOpen ||
      s.recorderPreset !== v.preset ||
      s.recorderFormat !== v.format ||
      s.recorderState !== v.state ||
      s.recorderMicrophone !== v.microphone
    ) {
      this.controller.update({
        recorderDialogOpen: v.dialogOpen,
        recorderPreset: v.preset,
        recorderFormat: v.format,
        recorderState: v.state,
        recorderMicrophone: v.microphone,
      });
    }
    if ('state' in patch) this.applyStageOnly();
    for (const l of [...this.listeners]) l();
  }

  private status(text: string): void {
    this.controller.setStatus(text);
  }

  // ---------------------------------------------------------------------------------------------
  // Dialog

  openDialog = (): void => {
    if (this.view.state !== 'idle' || this.controller.getState().busy) return;
    this.stopTest();
    this.location = null;
    this.set({ locationChosen: false, fileName: recordingFileName(this.view.format), dialogOpen: true });
    void formatSupport().then((formats) => this.set({ formats }));
    void this.listMicrophones();
  };

  closeDialog = (): void => {
    this.stopTest();
    this.set({ dialogOpen: false });
  };

  setPreset = (preset: RecordingPresetKey): void => {
    if (preset in RECORDING_PRESETS) this.set({ preset });
  };

  setFormat = (format: RecordingFormat): void => {
    if (format !== 'mp4' && format !== 'webm') return;
    this.location = null;
    this.set({ format, locationChosen: false, fileName: recordingFileName(format) });
  };

  setMicrophone = (microphone: string): void => {
    this.stopTest();
    this.set({ microphone });
  };

  // ---------------------------------------------------------------------------------------------
  // Microphones

  listMicrophones = async (): Promise<void> => {
    this.set({ checking: true, message: '' });
    let temporary: MediaStream | null = null;
    try {
      let devices: Microphone[];
      if (await hostRecording()) {
        devices = await invokeHost<Microphone[]>('recording_microphones');
      } else {
        const media = typeof navigator !== 'undefined' ? navigator.mediaDevices : undefined;
        if (!media?.getUserMedia || !media.enumerateDevices) throw new Error(t('Microphone access is not available.'));
        temporary = await media.getUserMedia({ audio: true });
        devices = (await media.enumerateDevices())
          .filter((d) => d.kind === 'audioinput' && d.deviceId && d.deviceId !== 'default' && d.deviceId !== 'communications')
          .map((d) => ({ id: d.deviceId, label: d.label }));
      }
      const previous = this.view.microphone;
      let choice: string;
      if (previous === 'none') choice = devices[0]?.id ?? 'default';
      else if (previous === 'default' || devices.some((d) => d.id === previous)) choice = previous;
      else choice = devices[0]?.id ?? 'default';
      this.set({
        microphones: devices,
        microphone: choice,
        message: devices.length ? '' : t('No microphone was found. You can still record without audio.'),
      });
    } catch (error) {
      const text = errorText(error);
      this.set({
        microphones: [],
        microphone: 'none',
        message: text ? `${text} ${t('You can still record without audio.')}` : t('Microphone permission was not granted. You can still record without audio.'),
      });
    } finally {
      temporary?.getTracks().forEach((tr) => tr.stop());
      this.set({ checking: false });
    }
  };

  toggleTest = async (): Promise<void> => {
    if (this.view.testActive) return this.stopTest();
    if (this.view.checking || this.view.microphone === 'none') return;
    const microphone = this.view.microphone;
    try {
      if (await hostRecording()) {
        const onLevel = (event: Event) => {
          const detail = (event as CustomEvent<HostEventDetail>).detail;
          if (detail?.channel !== 'microphone-level') return;
          const payload = detail.payload as { rms?: number; error?: string };
          if (payload.error) {
            this.stopTest();
            this.set({ message: payload.error });
          } else if (typeof payload.rms === 'number' && Number.isFinite(payload.rms)) {
            this.set({ testLevel: Math.min(1, payload.rms * 5.5) });
          }
        };
        window.addEventListener(HOST_EVENT, onLevel);
        this.test = {
          stop: () => {
            window.removeEventListener(HOST_EVENT, onLevel);
            void invokeHost('recording_meter_stop').catch(() => undefined);
          },
        };
        this.set({ testActive: true, testLevel: 0 });
        await invokeHost('recording_meter_start', { microphone });
        return;
      }
      const stream = await navigator.mediaDevices.getUserMedia({
        audio: {
          ...(microphone !== 'default' ? { deviceId: { exact: microphone } } : {}),
          echoCancellation: true,
          noiseSuppression: true,
          autoGainControl: true,
        },
      });
      const audio = new AudioContext();
      const analyser = audio.createAnalyser();
      analyser.fftSize = 512;
      analyser.smoothingTimeConstant = 0.72;
      audio.createMediaStreamSource(stream).connect(analyser);
      const samples = new Uint8Array(analyser.fftSize);
      let frame = 0;
      const tick = () => {
        analyser.getByteTimeDomainData(samples);
        let sum = 0;
        for (const v of samples) sum += ((v - 128) / 128) ** 2;
        this.set({ testLevel: Math.min(1, Math.sqrt(sum / samples.length) * 5.5) });
        frame = requestAnimationFrame(tick);
      };
      this.test = {
        stop: () => {
          cancelAnimationFrame(frame);
          stream.getTracks().forEach((tr) => tr.stop());
          void audio.close().catch(() => undefined);
        },
      };
      this.set({ testActive: true, testLevel: 0 });
      frame = requestAnimationFrame(tick);
    } catch (error) {
      this.stopTest();
      this.set({ message: errorText(error) || t('Could not test this microphone.') });
    }
  };

  stopTest = (): void => {
    const test = this.test;
    this.test = null;
    test?.stop();
    if (this.view.testActive || this.view.testLevel) this.set({ testActive: false, testLevel: 0 });
  };

  // ---------------------------------------------------------------------------------------------
  // Save location

  chooseLocation = async (): Promise<void> => {
    const { format, fileName } = this.view;
    const webm = format === 'webm';
    try {
      if (await hostRecording()) {
        const chosen = await invokeHost<{ location: string; name: string } | null>('recording_choose_location', { format, name: fileName });
        if (!chosen) return;
        this.location = { kind: 'host', token: chosen.location };
        this.set({ locationChosen: true, fileName: withExtension(chosen.name, format) });
        this.status(t('Video save location selected.'));
        return;
      }
      const picker = (window as { showSaveFilePicker?: (o: unknown) => Promise<FileSystemFileHandleLike> }).showSaveFilePicker;
      if (typeof picker !== 'function') {
        this.location = null;
        this.set({ locationChosen: false });
        this.status(webm ? t('Your WebM will be saved through the browser download window.') : t('Your MP4 will be saved through the browser download window.'));
        return;
      }
      const handle = await picker({
        suggestedName: fileName,
        types: [{ description: webm ? 'WebM video' : 'MP4 video', accept: { [webm ? 'video/webm' : 'video/mp4']: [webm ? '.webm' : '.mp4'] } }],
      });
      this.location = { kind: 'handle', handle };
      this.set({ locationChosen: true, fileName: withExtension(handle.name, format) });
      this.status(t('Video save location selected.'));
    } catch (error) {
      if (error instanceof Error && error.name === 'AbortError') return;
      this.status(errorText(error) || t('Could not select the video save location.'));
    }
  };

  // ---------------------------------------------------------------------------------------------
  // Recording

  start = async (): Promise<void> => {
    if (this.view.state !== 'idle' || this.view.checking) return;
    const stage = currentStage();
    if (!stage || !this.controller.stage) {
      this.status(t('The scene is not ready to record.'));
      return;
    }
    const formats = this.view.formats ?? (await formatSupport());
    const support = formats[this.view.format];
    if (!support.supported) {
      this.status(support.reason || NOT_SUPPORTED[this.view.format]);
      return;
    }
    this.stopTest();
    this.set({ dialogOpen: false, elapsed: 0, countdown: 5, state: 'countdown' });
    this.controller.update({ panelsMenuOpen: false });
    const generation = ++this.generation;
    try {
      for (let n = 5; n >= 1; n--) {
        if (generation !== this.generation) return;
        this.set({ countdown: n });
        this.status(t(`Recording starts in ${n}…`));
        await sleep(1000);
      }
      if (generation !== this.generation) return;
      this.set({ countdown: 0 });
      await stage.waitTicks(2);
      const location = this.location;
      const recording = await (this.deps.start ?? startRecorder)({
        sourceCanvas: stage.canvas,
        microphoneDeviceId: this.view.microphone,
        quality: this.view.preset,
        format: this.view.format,
        watermarkUrl: WATERMARK_URL,
        onElapsed: (seconds) => this.set({ elapsed: seconds }),
        fileName: this.view.fileName,
        location: location?.kind === 'host' ? location.token : null,
      });
      if (generation !== this.generation) {
        recording.stop();
        return;
      }
      this.active = recording;
      this.set({ state: 'recording' });
      this.status(t('Recording…'));
      const result = await recording.done;
      if (generation !== this.generation) return;
      this.active = null;
      this.set({ state: 'saving' });
      this.status(t('Saving video…'));
      await this.save(result, location);
      if (generation !== this.generation) return;
      this.lastResult = result;
      this.location = null;
      this.set({ locationChosen: false, fileName: recordingFileName(this.view.format), state: 'idle' });
      this.status(t('Video saved.'));
    } catch (error) {
      if (generation !== this.generation && this.view.state === 'idle') return;
      this.active?.stop();
      this.active = null;
      this.set({ state: 'idle' });
      this.status(errorText(error) || t('Could not record the scene.'));
    }
  };

  private async save(result: RecordingResult, location: SaveLocation | null): Promise<void> {
    if (result.kind === 'file') return; // the host has written and named it
    const blob = result.blob;
    if (!blob.size) throw new Error(t('The recording did not contain any video data.'));
    if (location?.kind === 'handle') {
      const writable = await location.handle.createWritable();
      await writable.write(blob);
      await writable.close();
      return;
    }
    const url = URL.createObjectURL(blob);
    const link = document.createElement('a');
    link.href = url;
    link.download = this.view.fileName;
    link.style.display = 'none';
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 30_000);
  }

  cancel = (): void => {
    this.generation += 1;
    this.set({ state: 'idle' });
    this.status(t('Recording cancelled.'));
  };

  stop = (): void => {
    if (!this.active) return;
    this.set({ state: 'saving' });
    this.status(t('Finishing video…'));
    this.active.stop();
  };

  /** The window is going away. */
  windowClosing = (): void => {
    this.generation += 1;
    this.active?.stop();
    this.stopTest();
  };

  // ---------------------------------------------------------------------------------------------
  // Stage-only layout and the fixed window

  private applyStageOnly(): void {
    const on = this.view.state !== 'idle';
    if (typeof document !== 'undefined') document.body.classList.toggle('wobblet-stage-only', on);
    this.controller.stage?.setRecordingBackgroundCover(on);
  }

  /** The aspect of the recording while the stage-only layout is on, else null. */
  stageOnlyAspect(): number | null {
    if (this.view.state === 'idle') return null;
    const p = RECORDING_PRESETS[this.view.preset];
    return p.width / p.height;
  }

  sidePanelsChanged = async (shown: boolean): Promise<void> => {
    if (!hostAvailable()) return;
    const generation = ++this.windowGeneration;
    const current = () => generation === this.windowGeneration;
    try {
      if (!shown) {
        const size = await windowInnerSize();
        if (!current()) return;
        const resizable = await windowIsResizable();
        if (!current()) return;
        const maximized = await windowIsMaximized();
        if (!current()) return;
        this.remembered = { size, resizable, maximized };
        if (maximized) {
          await windowUnmaximize();
          if (!current()) return;
        }
        await windowSetSize(FIXED_WINDOW.width, FIXED_WINDOW.height, 'logical');
        if (!current()) return;
        await windowSetResizable(false);
        return;
      }
      const remembered = this.remembered;
      if (!remembered) return;
      await windowSetResizable(remembered.resizable);
      if (!current()) return;
      if (remembered.maximized) await windowMaximize();
      else await windowSetSize(remembered.size.width, remembered.size.height, 'physical');
      if (!current()) return;
      this.remembered = null;
    } catch (error) {
      this.log.warn('Could not apply the fixed OBS window layout.', error);
    }
  };
}

/** Installs the recorder into the controller: the record button, the side-panel switch, the window's end. */
export function installRecorder(controller: Controller, deps: RecorderDeps = {}): RecorderActions {
  const recorder = new RecorderActions(controller, deps);
  controller.recordButtonAction = recorder.openDialog;
  controller.sidePanelListeners.push((shown) => void recorder.sidePanelsChanged(shown));
  if (typeof window !== 'undefined') window.addEventListener('pagehide', recorder.windowClosing);
  return recorder;
}
