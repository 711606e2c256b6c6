// Camera capture: device choice and ordering (real cameras before virtual ones), the capture
// request and its upgrade to the camera's best picture at up to 30 fps, start and stop with their
// generations, the frame pump that feeds the newest frame to the tracker one at a time, and the
// lost/tracked marks that hide and show the character.
import { t } from '../app/i18n';
import type { FacePose, FaceFeatures, TrackingFrame } from './types';
import { TRACKING_CANVAS_WIDTH } from './workerProtocol';

export const VIRTUAL_CAMERA_PATTERN =
  /virtual|\bobs\b|animaze|broadcast|snap camera|xsplit|manycam|droidcam|epoccam|iriun|\bcamo\b|\bndi\b|vcam|streamlabs|wobblet/i;

export const LOST_AFTER_MS = 650;
export const WATCHDOG_INTERVAL_MS = 250;
export const WATCHDOG_LOST_AFTER_MS = 1000;
export const SHUTTER_CHOICES = [0, 30, 60, 120] as const;

export const MSG = {
  loadingTracker: t('Loading face tracker…'),
  trackerReady: t('Face tracker ready'),
  trackerFailed: t('Could not load face tracking'),
  noCapture: t('Open Wobblet using the local launcher to use the camera.'),
  disconnected: t('Camera disconnected — reconnect it and start the camera again'),
  disconnectedStartup: t('Camera disconnected during startup'),
  genericFailure: t('Camera permission or tracker failed'),
  stopped: t('Camera stopped'),
  skipped: 'Skipped camera frame',
} as const;

export const SETTING_DEVICE = 'wobblet.camera-device-id';
export const SETTING_SHUTTER = 'wobblet.camera-shutter';

export interface CameraDevice {
  deviceId: string;
  label: string;
}

export const isVirtualCamera = (label: string | undefined | null): boolean => VIRTUAL_CAMERA_PATTERN.test(label ?? '');

/**
 * Display order: later devices whose trimmed, lower-cased label repeats an earlier one are
 * dropped (never those without a label, never the chosen one); then real cameras in system
 * order, then virtual ones.
 */
export function orderDevices(devices: CameraDevice[], chosenId: string): CameraDevice[] {
  const seen = new Set<string>();
  const kept: CameraDevice[] = [];
  for (const d of devices) {
    const key = (d.label ?? '').trim().toLowerCase();
    if (key && seen.has(key) && d.deviceId !== chosenId) continue;
    if (key) seen.add(key);
    kept.push(d);
  }
  return [...kept.filter((d) => !isVirtualCamera(d.label)), ...kept.filter((d) => isVirtualCamera(d.label))];
}

/** The first video input with an identifier whose label is not a virtual camera's. */
export function firstRealCamera(devices: CameraDevice[]): CameraDevice | null {
  return devices.find((d) => d.deviceId && !isVirtualCamera(d.label)) ?? null;
}

/** The first request for a device: the user-facing camera for "default", else exactly that device. */
export function captureConstraints(deviceId: string): MediaStreamConstraints {
  return {
    audio: false,
    video: {
      ...(deviceId === 'default' ? { facingMode: 'user' } : { deviceId: { exact: deviceId } }),
      width: { ideal: 1920 },
      height: { ideal: 1080 },
      frameRate: { ideal: 30, max: 30 },
    },
  };
}

interface RangeCap {
  min?: number;
  max?: number;
}
export interface TrackCapabilitiesLike {
  width?: RangeCap;
  height?: RangeCap;
  frameRate?: RangeCap;
  resizeMode?: string[];
  exposureMode?: string[];
  exposureTime?: RangeCap;
}

export function shutterSupported(caps: TrackCapabilitiesLike | null | undefined): boolean {
  return !!caps && !!caps.exposureMode?.includes('manual') && !!caps.exposureTime && Number.isFinite(caps.exposureTime.max);
}

/** The upgrade to the camera's largest picture at up to 30 fps, with the shutter 1/N s (0: automatic). */
export function upgradeConstraints(caps: TrackCapabilitiesLike | null | undefined, shutter: number): MediaTrackConstraints | null {
  const w = caps?.width?.max;
  const h = caps?.height?.max;
  if (!caps || !w || !h) return null;
  const a = Math.min(30, caps.frameRate?.max ?? 30);
  if (!(a > 0)) return null;
  const c: MediaTrackConstraints & Record<string, unknown> = {
    width: { ideal: w },
    height: { ideal: h },
    frameRate: { min: a, ideal: a, max: 30 },
  };
  if (caps.resizeMode?.includes('none')) c.resizeMode = 'none';
  const range = caps.exposureTime;
  if (shutter > 0 && shutterSupported(caps) && range) {
    // the capture API counts exposure time in 100-µs units
    const t = (1 / shutter) * 10000;
    const time = Math.min(range.max ?? t, Math.max(range.min ?? t, t));
    c.advanced = [{ exposureMode: 'manual', exposureTime: time } as MediaTrackConstraintSet];
  } else if (caps.exposureMode?.includes('continuous')) {
    c.advanced = [{ exposureMode: 'continuous' } as MediaTrackConstraintSet];
  }
  return c;
}

/** "Camera live · 1280×720 @ 30 fps", leaving out what is not known. */
export function liveStatus(size: { width?: number; height?: number } | null, frameRate?: number): string {
  const resolution = size?.width && size?.height ? ` · ${size.width}×${size.height}` : '';
  const cadence = frameRate && Number.isFinite(frameRate) ? ` @ ${Math.round(frameRate)} fps` : '';
  return t(`Camera live${resolution}${cadence}`);
}

export function shutterStatus(shutter: number, frameRate?: number): string {
  const fps = frameRate && Number.isFinite(frameRate) ? Math.round(frameRate) : 0;
  if (shutter > 0) return fps ? t(`Camera shutter 1/${shutter} s · ${fps} fps`) : t(`Camera shutter 1/${shutter} s`);
  return fps ? t(`Camera shutter auto · ${fps} fps`) : t('Camera shutter auto');
}

export const errorMessage = (err: unknown): string => {
  if (err instanceof Error || (err && typeof err === 'object' && 'message' in err)) return String((err as Error).message ?? '');
  return typeof err === 'string' ? err : '';
};
const errorName = (err: unknown): string => (err && typeof err === 'object' && 'name' in err ? String((err as Error).name) : '');

// ---------------------------------------------------------------- the controller

/** Stage operations the camera calls. */
export interface CameraStage {
  captureCameraFrame(): CanvasImageSource | null;
  acceptCameraFrame(features: FaceFeatures, timeMs: number): void;
  setPose(pose: FacePose, timeMs?: number): void;
  updateFaceFeatures(features: FaceFeatures | null): void;
  setTrackingLost(): void;
  resetFaceFollow(): void;
  setTrackedCharacterVisible(visible: boolean): void;
  showInsetPlaceholders(): void;
  getFacePieceMode(): string;
}

/** What the camera publishes into the application state. */
export interface CameraStatePatch {
  cameraDeviceId?: string;
  cameraShutter?: number;
  cameraLive?: boolean;
  cameraStarting?: boolean;
  trackerLoading?: boolean;
  shutterSupported?: boolean;
  videoDevices?: CameraDevice[];
}

export interface TrackerLike {
  loadTracker(): Promise<void>;
  trackFrame(picture: HTMLCanvasElement | OffscreenCanvas, timestamp: number): Promise<TrackingFrame | null>;
}

export interface MediaDevicesLike {
  getUserMedia(constraints: MediaStreamConstraints): Promise<MediaStream>;
  enumerateDevices(): Promise<Array<{ kind: string; deviceId: string; label: string }>>;
  addEventListener?(type: 'devicechange', listener: () => void): void;
  removeEventListener?(type: 'devicechange', listener: () => void): void;
}

type VideoFrameCallbackVideo = HTMLVideoElement & {
  requestVideoFrameCallback?(cb: (now: number, meta: unknown) => void): number;
  cancelVideoFrameCallback?(handle: number): void;
};

export interface CameraHooks {
  stage(): CameraStage | null;
  setStatus(text: string): void;
  /** The status shown now (when known): a status set by others meanwhile is left alone. */
  currentStatus?(): string;
  publish(patch: CameraStatePatch): void;
  readSetting(key: string): string | null;
  writeSetting(key: string, value: string): void;
  /** False after the controller was unmounted. */
  mounted(): boolean;
  showLostEffect(): void;
  cancelLostEffect(): void;
}

export interface CameraEnvironment {
  mediaDevices: MediaDevicesLike | null;
  /** The hidden camera source video the stage reads frames from. */
  video: VideoFrameCallbackVideo;
  /** The 384-pixel-wide tracking picture. */
  canvas: HTMLCanvasElement;
  tracker: TrackerLike;
  now(): number;
  requestAnimationFrame(cb: (t: number) => void): number;
  cancelAnimationFrame(handle: number): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
  log: Pick<Console, 'warn'>;
}

class StaleStart extends Error {}

export class CameraController {
  private stream: MediaStream | null = null;
  live = false;
  starting = false;
  private deviceId: string;
  private shutter: number;
  devices: CameraDevice[] = [];
  shutterOk = false;
  private startGeneration = 0;
  private pumpGeneration = 0;
  private pending: { kind: 'video' | 'raf'; handle: number } | null = null;
  private running = false;
  private missed = 0;
  tracked = false;
  lost = false;
  /** A face was tracked since the pump started: only then can it be lost. */
  faceSeen = false;
  /** The face counted as not found yet, while the tracker warms up or the user is out of view. */
  searching = false;
  /** Frame time (the camera's clock) of the last frame with a tracked face. */
  private lastTrackedAt = 0;
  /** When the camera last gave a frame (for the watchdog). */
  private lastFrameAt = 0;
  /** The newest analysed frame showed no face. */
  private faceAbsent = false;
  private liveText = '';
  private lastVideoTime = -1;
  private watchdog: unknown = null;
  /** Whether the video's per-frame callbacks arrive: unknown until the first one, or false. */
  private frameCallbacksWork: boolean | null = null;
  private pumpStartedAt = 0;
  private pumpStartVideoTime = 0;
  private deviceWatch: (() => void) | null = null;
  /** Frame notifications, frames handed to the tracker, frames that came back tracked. */
  readonly counters = { notified: 0, processed: 0, tracked: 0 };
  /** Milliseconds from taking a frame to the stage having its pose, of recent tracked frames. */
  readonly pipelineTimes: number[] = [];
  /** Called after each tracked result reached the stage: frame time and the moment it arrived. */
  onTracked: ((ts: number, at: number) => void) | null = null;

  constructor(
    private readonly hooks: CameraHooks,
    private readonly env: CameraEnvironment,
  ) {
    this.deviceId = hooks.readSetting(SETTING_DEVICE) || 'default';
    const n = Number(hooks.readSetting(SETTING_SHUTTER));
    this.shutter = (SHUTTER_CHOICES as readonly number[]).includes(n) ? n : 0;
  }

  get currentStream(): MediaStream | null {
    return this.stream;
  }
  get chosenDevice(): string {
    return this.deviceId;
  }
  get chosenShutter(): number {
    return this.shutter;
  }

  private alive(generation: number): void {
    if (!this.hooks.mounted() || generation !== this.startGeneration) throw new StaleStart();
  }

  private setStarting(on: boolean) {
    this.starting = on;
    this.hooks.publish({ cameraStarting: on });
  }

  private saveDevice(id: string) {
    this.deviceId = id;
    this.hooks.writeSetting(SETTING_DEVICE, id);
    this.hooks.publish({ cameraDeviceId: id });
  }

  /** Video inputs of the system (empty when listing is impossible or fails). */
  private async enumerate(): Promise<CameraDevice[]> {
    try {
      const all = (await this.env.mediaDevices?.enumerateDevices()) ?? [];
      return all.filter((d) => d.kind === 'videoinput').map((d) => ({ deviceId: d.deviceId, label: d.label }));
    } catch {
      return [];
    }
  }

  /** List the cameras, forget a saved device that is gone, and publish the display order. */
  async listCameras(): Promise<CameraDevice[]> {
    const devices = await this.enumerate();
    if (devices.some((d) => d.deviceId) && this.deviceId !== 'default' && !devices.some((d) => d.deviceId === this.deviceId)) {
      this.saveDevice('default');
    }
    this.devices = orderDevices(devices, this.deviceId);
    this.hooks.publish({ videoDevices: this.devices });
    return this.devices;
  }

  /** List now and again on every device change of the system. */
  watchDevices(): Promise<CameraDevice[]> {
    if (!this.deviceWatch && this.env.mediaDevices?.addEventListener) {
      const onChange = () => void this.listCameras();
      this.env.mediaDevices.addEventListener('devicechange', onChange);
      this.deviceWatch = () => this.env.mediaDevices?.removeEventListener?.('devicechange', onChange);
    }
    return this.listCameras();
  }

  async startCamera(device?: string): Promise<void> {
    if (this.starting) return;
    const generation = ++this.startGeneration;
    let opened: MediaStream | null = null;
    this.setStarting(true);
    try {
      this.alive(generation);
      this.hooks.publish({ trackerLoading: true });
      this.hooks.setStatus(MSG.loadingTracker);
      try {
        await this.env.tracker.loadTracker();
      } catch (err) {
        if (generation === this.startGeneration) this.hooks.setStatus(MSG.trackerFailed);
        throw err;
      } finally {
        this.hooks.publish({ trackerLoading: false });
      }
      this.alive(generation);
      this.hooks.setStatus(MSG.trackerReady);
      const media = this.env.mediaDevices;
      if (!media?.getUserMedia) throw new Error(MSG.noCapture);

      const choice = device ?? this.deviceId;
      let real = firstRealCamera(await this.enumerate());
      this.alive(generation);
      let target = choice === 'default' ? (real?.deviceId ?? 'default') : choice;
      const open = async (id: string) => {
        const s = await media.getUserMedia(captureConstraints(id));
        if (generation !== this.startGeneration || !this.hooks.mounted()) {
          s.getTracks().forEach((t) => t.stop());
          throw new StaleStart();
        }
        return s;
      };
      try {
        opened = await open(target);
      } catch (err) {
        if (err instanceof StaleStart) throw err;
        const name = errorName(err);
        if (target === 'default' || (name !== 'OverconstrainedError' && name !== 'NotFoundError')) throw err;
        if (this.deviceId !== 'default') this.saveDevice('default');
        // the missing device may have been the only one named: list afresh for the fallback
        real = firstRealCamera(await this.enumerate());
        this.alive(generation);
        target = real && real.deviceId !== target ? real.deviceId : 'default';
        opened = await open(target);
      }
      if (target === 'default' && isVirtualCamera(opened.getVideoTracks()[0]?.label)) {
        // labels become known once permission is granted: look again for a real camera
        real = real ?? firstRealCamera(await this.enumerate());
        this.alive(generation);
        if (real) {
          opened.getTracks().forEach((t) => t.stop());
          opened = null;
          opened = await open(real.deviceId);
        }
      }
      const stream = opened;
      this.stream = stream;
      opened = null;
      const video = this.env.video;
      video.srcObject = stream;
      const track = stream.getVideoTracks()[0];
      if (track) {
        await this.applyUpgrade(track, this.shutter);
        track.addEventListener('ended', () => {
          if (this.stream === stream) {
            this.stopCamera();
            this.hooks.setStatus(MSG.disconnected);
          }
        });
      }
      this.alive(generation);
      try {
        await video.play();
      } catch (err) {
        // a source video that does not play never shows a frame: the start has failed (unless a
        // newer start or a stop replaced the video's stream meanwhile)
        this.alive(generation);
        throw err;
      }
      this.alive(generation);
      if (!track || track.readyState === 'ended') throw new Error(MSG.disconnectedStartup);
      const stage = this.hooks.stage();
      stage?.resetFaceFollow();
      stage?.setTrackedCharacterVisible(true);
      this.live = true;
      this.hooks.publish({ cameraLive: true });
      const settings = track.getSettings?.() ?? {};
      const size = settings.width && settings.height ? { width: settings.width, height: settings.height } : { width: video.videoWidth, height: video.videoHeight };
      this.liveText = liveStatus(size, settings.frameRate);
      this.hooks.setStatus(this.liveText);
      await this.listCameras();
      this.alive(generation);
      this.startPump();
    } catch (err) {
      opened?.getTracks().forEach((t) => t.stop());
      if (!(err instanceof StaleStart) && generation === this.startGeneration) {
        this.stopCamera();
        const text = errorMessage(err);
        this.hooks.setStatus(text ? t(`Camera: ${text}`) : MSG.genericFailure);
      }
    } finally {
      if (generation === this.startGeneration) this.setStarting(false);
    }
  }

  private async applyUpgrade(track: MediaStreamTrack, shutter: number): Promise<void> {
    try {
      const caps = (track.getCapabilities?.() ?? null) as TrackCapabilitiesLike | null;
      this.shutterOk = shutterSupported(caps);
      this.hooks.publish({ shutterSupported: this.shutterOk });
      if (track.readyState !== 'live') return;
      const c = upgradeConstraints(caps, shutter);
      if (c) await track.applyConstraints(c);
    } catch {
      // the camera keeps its first settings
    }
  }

  stopCamera(): void {
    this.startGeneration++;
    this.setStarting(false);
    this.stopPump();
    const stream = this.stream;
    this.stream = null;
    stream?.getTracks().forEach((t) => t.stop());
    if (this.env.video.srcObject) this.env.video.srcObject = null;
    this.live = false;
    this.hooks.publish({ cameraLive: false });
    const stage = this.hooks.stage();
    stage?.resetFaceFollow();
    stage?.showInsetPlaceholders();
    stage?.setTrackedCharacterVisible(true);
    this.hooks.cancelLostEffect();
  }

  toggleCamera(): Promise<void> {
    if (this.starting) return Promise.resolve();
    if (this.stream) {
      this.stopCamera();
      this.hooks.setStatus(MSG.stopped);
      return Promise.resolve();
    }
    return this.startCamera();
  }

  async chooseCameraDevice(id: string): Promise<void> {
    this.saveDevice(id || 'default');
    if (this.live || this.starting || this.stream) {
      this.stopCamera();
      await this.startCamera(this.deviceId);
    }
  }

  async chooseShutter(n: number): Promise<void> {
    const shutter = (SHUTTER_CHOICES as readonly number[]).includes(n) ? n : 0;
    this.shutter = shutter;
    this.hooks.writeSetting(SETTING_SHUTTER, String(shutter));
    this.hooks.publish({ cameraShutter: shutter });
    const track = this.stream?.getVideoTracks()[0];
    if (track && track.readyState === 'live') {
      await this.applyUpgrade(track, shutter);
      this.hooks.setStatus(shutterStatus(shutter, track.getSettings?.().frameRate));
    }
  }

  /** Unmount: stop the camera, the device watch and every timer. */
  dispose(): void {
    this.stopCamera();
    this.deviceWatch?.();
    this.deviceWatch = null;
  }

  // ------------------------------------------------------------ frame pump

  private startPump(): void {
    this.stopPump();
    const generation = ++this.pumpGeneration;
    const video = this.env.video;
    const canvas = this.env.canvas;
    canvas.width = TRACKING_CANVAS_WIDTH;
    canvas.height = video.videoWidth > 0 && video.videoHeight > 0 ? Math.round((TRACKING_CANVAS_WIDTH * video.videoHeight) / video.videoWidth) : Math.round((TRACKING_CANVAS_WIDTH * 9) / 16);
    this.tracked = false;
    this.lost = false;
    this.faceSeen = false;
    this.searching = false;
    this.faceAbsent = false;
    this.lastTrackedAt = this.lastFrameAt = this.env.now();
    this.lastVideoTime = -1;
    this.running = false;
    this.missed = 0;
    this.frameCallbacksWork = null;
    this.pumpStartedAt = this.env.now();
    this.pumpStartVideoTime = video.currentTime;
    this.requestFrame(generation);
    this.watchdog = this.env.setInterval(() => {
      if (generation !== this.pumpGeneration) return;
      this.checkFrameCallbacks(generation);
      // a camera that stopped giving frames shows no face either
      if (this.env.now() - this.lastFrameAt > WATCHDOG_LOST_AFTER_MS) this.faceGone();
    }, WATCHDOG_INTERVAL_MS);
  }

  private stopPump(): void {
    this.pumpGeneration++;
    if (this.pending) {
      if (this.pending.kind === 'video') this.env.video.cancelVideoFrameCallback?.(this.pending.handle);
      else this.env.cancelAnimationFrame(this.pending.handle);
      this.pending = null;
    }
    if (this.watchdog !== null) this.env.clearInterval(this.watchdog);
    this.watchdog = null;
    this.tracked = false;
  }

  private get perFrameCallbacks(): boolean {
    return typeof this.env.video.requestVideoFrameCallback === 'function' && this.frameCallbacksWork !== false;
  }

  /**
   * Some engines offer per-frame callbacks that never fire for a camera stream: when a second
   * has passed, the video time has moved and no callback came, the pump paces itself by the
   * render tick instead.
   */
  private checkFrameCallbacks(generation: number): void {
    if (this.frameCallbacksWork !== null || this.pending?.kind !== 'video') return;
    const video = this.env.video;
    if (this.env.now() - this.pumpStartedAt < 1000 || video.currentTime === this.pumpStartVideoTime) return;
    this.frameCallbacksWork = false;
    video.cancelVideoFrameCallback?.(this.pending.handle);
    this.pending = null;
    this.env.log.warn('The camera video gives no frame callbacks; tracking frames on the render tick.');
    this.requestFrame(generation);
  }

  private requestFrame(generation: number): void {
    const video = this.env.video;
    const callback = (ts: number, fromVideo = false) => {
      if (fromVideo) this.frameCallbacksWork = true;
      this.pending = null;
      if (generation !== this.pumpGeneration || !this.stream) return;
      this.requestFrame(generation);
      this.lastFrameAt = this.env.now();
      // every camera frame, tracked or not, tells whether the face has been away long enough:
      // loss is decided on the camera's clock, not at the pace of the tracker
      this.checkAway(ts);
      this.notify(generation, ts);
    };
    if (this.perFrameCallbacks) this.pending = { kind: 'video', handle: video.requestVideoFrameCallback!((now) => callback(now, true)) };
    else this.pending = { kind: 'raf', handle: this.env.requestAnimationFrame(callback) };
  }

  /** Single flight: while a frame runs, newer notifications only count; then the newest runs once. */
  private notify(generation: number, ts: number): void {
    this.counters.notified++;
    if (this.running) {
      this.missed++;
      return;
    }
    this.running = true;
    void (async () => {
      let time = ts;
      for (;;) {
        this.missed = 0;
        await this.processFrame(generation, time);
        if (this.missed === 0 || generation !== this.pumpGeneration) break;
        time = this.env.now();
      }
      this.running = false;
    })();
  }

  private async processFrame(generation: number, ts: number): Promise<void> {
    const stream = this.stream;
    if (generation !== this.pumpGeneration || !stream) {
      if (generation === this.pumpGeneration) this.stopPump();
      return;
    }
    const video = this.env.video;
    const began = this.env.now();
    const isNew = this.perFrameCallbacks || video.currentTime !== this.lastVideoTime;
    let result: TrackingFrame | null = null;
    let copied = false;
    let cameraMode = false;
    try {
      if (isNew && video.readyState >= 2 && video.videoWidth > 0 && video.videoHeight > 0) {
        this.lastVideoTime = video.currentTime;
        const stage = this.hooks.stage();
        const copy = stage?.captureCameraFrame() ?? null;
        copied = !!copy;
        const canvas = this.env.canvas;
        const h = Math.round((TRACKING_CANVAS_WIDTH * video.videoHeight) / video.videoWidth);
        if (canvas.height !== h) canvas.height = h;
        const ctx = canvas.getContext('2d', { alpha: false, willReadFrequently: false }) as CanvasRenderingContext2D | null;
        ctx?.drawImage(copy ?? video, 0, 0, canvas.width, canvas.height);
        cameraMode = stage?.getFacePieceMode() === 'camera';
        this.counters.processed++;
        result = await this.env.tracker.trackFrame(canvas, ts);
        if (generation !== this.pumpGeneration || this.stream !== stream) return;
        if ((this.hooks.stage()?.getFacePieceMode() === 'camera') !== cameraMode) return;
      }
    } catch (err) {
      if (!this.lost) this.env.log.warn(`${MSG.skipped}: ${errorMessage(err) || String(err)}`);
      // a picture the tracker could not analyse shows no face either
      if (generation === this.pumpGeneration) this.faceAbsent = true;
      return;
    }
    const stage = this.hooks.stage();
    if (result && result.pose.detected && result.features) {
      this.markTracked();
      if (copied) stage?.acceptCameraFrame(result.features, ts);
      stage?.setPose(result.pose, ts);
      stage?.updateFaceFeatures(result.features);
      this.faceAbsent = false;
      this.lastTrackedAt = Math.max(this.lastTrackedAt, ts);
      const at = this.env.now();
      this.counters.tracked++;
      this.pipelineTimes.push(at - began);
      if (this.pipelineTimes.length > 4000) this.pipelineTimes.splice(0, 1000);
      this.onTracked?.(ts, at);
    } else {
      // a picture without a face, or a new frame without a picture; a frame the camera had not
      // replaced yet, or one the tracker did not take, tells nothing
      const decodable = video.readyState >= 2 && video.videoWidth > 0 && video.videoHeight > 0;
      if (result || (isNew && !decodable)) this.faceAbsent = true;
      this.checkAway(ts);
    }
  }

  /**
   * The face counts as gone once the newest analysed frame showed none and the last frame that
   * did lies more than 650 ms back on the camera's clock; before the first face, once 650 ms
   * passed without one (however long the tracker's first analysis takes).
   */
  private checkAway(ts: number): void {
    if ((this.faceAbsent || !this.faceSeen) && ts - this.lastTrackedAt > LOST_AFTER_MS) this.faceGone();
  }

  /**
   * Loss needs a face that was tracked: before the first one (a first analysis that takes long,
   * or nobody in view) the studio says it is still loading the face tracker.
   */
  private faceGone(): void {
    if (!this.faceSeen) {
      if (this.searching) return;
      this.searching = true;
      this.hooks.setStatus(MSG.loadingTracker);
      return;
    }
    this.hooks.stage()?.setTrackingLost();
    this.markLost();
  }

  private markTracked(): void {
    if (this.tracked) return;
    this.lost = false;
    this.tracked = true;
    this.faceSeen = true;
    if (this.searching) {
      this.searching = false;
      if (!this.hooks.currentStatus || this.hooks.currentStatus() === MSG.loadingTracker) this.hooks.setStatus(this.liveText);
    }
    const stage = this.hooks.stage();
    stage?.resetFaceFollow();
    stage?.setTrackedCharacterVisible(true);
  }

  private markLost(): void {
    if (this.lost) return;
    this.lost = true;
    this.tracked = false;
    this.hooks.stage()?.setTrackedCharacterVisible(false);
    this.hooks.showLostEffect();
  }
}
