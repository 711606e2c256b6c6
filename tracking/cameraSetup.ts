// Wires camera capture and face tracking into the controller: the camera button, device listing
// at start-up, the hidden source video and tracking picture, the "POFF!" effect, and teardown.
import type { Controller } from '../app/controller';
import { CameraController, type CameraDevice, type CameraEnvironment, type CameraStatePatch } from './camera';
import { createLostEffect } from './lostEffect';
import { browserTrackerEnvironment, FaceTracker } from './tracker';
import workerModuleUrl from './trackerWorker.ts?worker&url';

export interface CameraInstallation {
  camera: CameraController;
  tracker: FaceTracker;
}

const OFF_SCREEN = 'position:fixed;left:-10000px;top:0;width:1px;height:1px;opacity:0;pointer-events:none';

const installed = new WeakMap<Controller, CameraInstallation>();

export function cameraOf(controller: Controller): CameraInstallation | null {
  return installed.get(controller) ?? null;
}

export function installCamera(controller: Controller): CameraInstallation {
  const existing = installed.get(controller);
  if (existing) return existing;
  const tracker = new FaceTracker({
    ...browserTrackerEnvironment(() => new URL(workerModuleUrl, document.baseURI).href),
    preferCpu: () => controller.stage?.isDrawingLighter() ?? false,
  });
  let fallbackVideo: HTMLVideoElement | null = null;
  let fallbackCanvas: HTMLCanvasElement | null = null;
  const stageElement = () => document.querySelector<HTMLElement>('section.stage') ?? document.body;
  const video = (): HTMLVideoElement => {
    const el = document.querySelector<HTMLVideoElement>('video.camera-source');
    if (el) return el;
    if (!fallbackVideo) {
      fallbackVideo = document.createElement('video');
      fallbackVideo.muted = true;
      fallbackVideo.playsInline = true;
      fallbackVideo.style.cssText = OFF_SCREEN;
      document.body.appendChild(fallbackVideo);
    }
    return fallbackVideo;
  };
  const canvas = (): HTMLCanvasElement =>
    document.querySelector<HTMLCanvasElement>('canvas.tracking-canvas') ?? (fallbackCanvas ??= document.createElement('canvas'));
  const effect = createLostEffect(stageElement);
  let mounted = true;
  const env: CameraEnvironment = {
    mediaDevices:
      typeof navigator !== 'undefined' && navigator.mediaDevices && typeof navigator.mediaDevices.getUserMedia === 'function' ? navigator.mediaDevices : null,
    get video() {
      const v = video();
      // the source video plays inline, muted, 1 × 1 px far off screen and invisible (some engines
      // decode no frames for a video that is not rendered at all); the stage reads frames from it
      v.muted = true;
      v.playsInline = true;
      if (v.hidden) {
        v.hidden = false;
        v.style.cssText = OFF_SCREEN;
      }
      return v;
    },
    get canvas() {
      return canvas();
    },
    tracker,
    now: () => performance.now(),
    requestAnimationFrame: (cb) => requestAnimationFrame(cb),
    cancelAnimationFrame: (h) => cancelAnimationFrame(h),
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
    log: console,
  };
  const camera = new CameraController(
    {
      stage: () => controller.stage,
      setStatus: (text) => controller.setStatus(text),
      currentStatus: () => controller.getState().statusMessage,
      publish: (patch: CameraStatePatch) => {
        const { videoDevices, cameraShutter, ...rest } = patch;
        controller.update({
          ...rest,
          ...(videoDevices ? { videoDevices: videoDevices.map((d: CameraDevice) => ({ deviceId: d.deviceId, label: d.label })) } : {}),
          ...(cameraShutter !== undefined ? { cameraShutter: cameraShutter as 0 | 30 | 60 | 120 } : {}),
        });
      },
      readSetting: (key) => controller.settings.read(key),
      writeSetting: (key, value) => controller.settings.write(key, value),
      mounted: () => mounted,
      showLostEffect: () => effect.show(),
      cancelLostEffect: () => effect.cancel(),
    },
    env,
  );
  // the top bar's camera button runs the camera's toggle
  (controller as { cameraButtonAction?: (() => void) | null }).cameraButtonAction = () => void camera.toggleCamera();
  controller.startup.cameras.push(() => camera.watchDevices());
  const teardown = () => {
    mounted = false;
    camera.dispose();
    tracker.stopTracking();
    tracker.closePageTracker();
  };
  if (typeof window !== 'undefined') window.addEventListener('pagehide', teardown, { once: true });
  const result = { camera, tracker };
  installed.set(controller, result);
  // a console (and the end-to-end tests) can look at the camera and the tracker
  if (typeof window !== 'undefined') (window as { __wobbletTracking?: CameraInstallation }).__wobbletTracking = result;
  return result;
}
