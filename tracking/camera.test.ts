import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  CameraController,
  captureConstraints,
  isVirtualCamera,
  liveStatus,
  orderDevices,
  upgradeConstraints,
  type CameraDevice,
  type CameraStage,
  type TrackCapabilitiesLike,
} from './camera';
import type { TrackingFrame } from './types';

describe('device list', () => {
  it('recognises virtual cameras by label', () => {
    const virtual = ['OBS Virtual Camera', 'obs-camera', 'Snap Camera', 'XSplit VCam', 'NDI Webcam Input', 'Camo', 'Wobblet Output', 'DroidCam Source 3', 'Iriun Webcam', 'Streamlabs Cam', 'Animaze Virtual Camera', 'Broadcast Cam'];
    const real = ['Integrated Camera (04f2:b6dd)', 'Logitech BRIO', 'Jobs Cam', 'Camouflage HD', 'NDIx cam', 'FaceTime HD Camera', ''];
    for (const l of virtual) expect(isVirtualCamera(l), l).toBe(true);
    for (const l of real) expect(isVirtualCamera(l), l).toBe(false);
  });

  it('drops repeated labels except the chosen or unlabelled ones and puts real cameras first', () => {
    const d = (deviceId: string, label: string): CameraDevice => ({ deviceId, label });
    const devices = [d('v1', 'OBS Virtual Camera'), d('a', 'USB Camera'), d('b', ' usb camera '), d('c', 'USB Camera'), d('n1', ''), d('n2', ''), d('e', 'Elgato Facecam')];
    expect(orderDevices(devices, 'default').map((x) => x.deviceId)).toEqual(['a', 'n1', 'n2', 'e', 'v1']);
    expect(orderDevices(devices, 'c').map((x) => x.deviceId)).toEqual(['a', 'c', 'n1', 'n2', 'e', 'v1']);
  });
});

describe('capture constraints', () => {
  it('asks for the user-facing camera or an exact device at up to 1080p and 30 fps', () => {
    expect(captureConstraints('default')).toEqual({
      audio: false,
      video: { facingMode: 'user', width: { ideal: 1920 }, height: { ideal: 1080 }, frameRate: { ideal: 30, max: 30 } },
    });
    expect(captureConstraints('cam-2').video).toMatchObject({ deviceId: { exact: 'cam-2' } });
    expect(captureConstraints('cam-2').video).not.toHaveProperty('facingMode');
  });

  it('upgrades to the largest picture at up to 30 fps with the chosen shutter', () => {
    const base: TrackCapabilitiesLike = { width: { max: 3840 }, height: { max: 2160 } };
    const cases: Array<[string, TrackCapabilitiesLike | null, number, Record<string, unknown> | null]> = [
      ['no capabilities', null, 0, null],
      ['no height', { width: { max: 640 } }, 0, null],
      ['rate not reported', base, 0, { width: { ideal: 3840 }, height: { ideal: 2160 }, frameRate: { min: 30, ideal: 30, max: 30 } }],
      ['fast camera', { ...base, frameRate: { max: 60 } }, 0, { frameRate: { min: 30, ideal: 30, max: 30 } }],
      ['slow camera', { ...base, frameRate: { max: 15 } }, 0, { frameRate: { min: 15, ideal: 15, max: 30 } }],
      ['zero rate', { ...base, frameRate: { max: 0 } }, 0, null],
      ['no resizing', { ...base, resizeMode: ['none', 'crop-and-scale'] }, 0, { resizeMode: 'none' }],
      ['1/60 s', { ...base, exposureMode: ['manual', 'continuous'], exposureTime: { min: 1, max: 1000 } }, 60, { advanced: [{ exposureMode: 'manual', exposureTime: 10000 / 60 }] }],
      ['1/30 s beyond range', { ...base, exposureMode: ['manual'], exposureTime: { min: 1, max: 250 } }, 30, { advanced: [{ exposureMode: 'manual', exposureTime: 250 }] }],
      ['auto shutter', { ...base, exposureMode: ['manual', 'continuous'], exposureTime: { min: 1, max: 1000 } }, 0, { advanced: [{ exposureMode: 'continuous' }] }],
      ['no manual exposure', { ...base, exposureMode: ['continuous'] }, 120, { advanced: [{ exposureMode: 'continuous' }] }],
    ];
    for (const [name, caps, shutter, want] of cases) {
      const got = upgradeConstraints(caps, shutter);
      if (want === null) expect(got, name).toBeNull();
      else expect(got, name).toMatchObject(want);
    }
    const manual = upgradeConstraints({ ...base, exposureMode: ['manual'], exposureTime: { min: 1, max: 1000 } }, 60)!;
    expect((manual.advanced![0] as { exposureTime: number }).exposureTime).toBeCloseTo(166.7, 1);
    expect(upgradeConstraints(base, 0)).not.toHaveProperty('advanced');
  });

  it('writes the live status with what is known', () => {
    expect(liveStatus({ width: 640, height: 480 }, 29.97)).toBe('Camera live · 640×480 @ 30 fps');
    expect(liveStatus({ width: 0, height: 0 }, 30)).toBe('Camera live @ 30 fps');
    expect(liveStatus(null)).toBe('Camera live');
  });
});

// ---------------------------------------------------------------- a fake system camera

class FakeTrack {
  readyState: 'live' | 'ended' = 'live';
  stopped = false;
  applied: MediaTrackConstraints[] = [];
  private ended: Array<() => void> = [];
  constructor(
    readonly label: string,
    readonly caps: TrackCapabilitiesLike = { width: { max: 640 }, height: { max: 480 }, frameRate: { max: 30 } },
  ) {}
  stop() {
    this.stopped = true;
    this.readyState = 'ended';
  }
  getCapabilities() {
    return this.caps;
  }
  getSettings() {
    return { width: 640, height: 480, frameRate: 30 };
  }
  async applyConstraints(c: MediaTrackConstraints) {
    this.applied.push(c);
  }
  addEventListener(type: string, cb: () => void) {
    if (type === 'ended') this.ended.push(cb);
  }
  unplug() {
    this.readyState = 'ended';
    this.ended.forEach((cb) => cb());
  }
}

function fakeStream(track: FakeTrack): MediaStream {
  return { getTracks: () => [track], getVideoTracks: () => [track] } as unknown as MediaStream;
}

interface Harness {
  camera: CameraController;
  statuses: string[];
  stageCalls: string[];
  opened: string[];
  tracks: FakeTrack[];
  settings: Map<string, string>;
  published: Record<string, unknown>;
  effects: string[];
  warnings: string[];
  devices: Array<{ kind: string; deviceId: string; label: string }>;
  frames: { result: (ts: number) => TrackingFrame | null | Promise<TrackingFrame | null>; calls: number[]; inFlight: number; maxInFlight: number };
  stage: { mode: string };
  video: Record<string, unknown>;
  /** When each stage call came (the clock of the fake timers). */
  stageTimes: number[];
}

const DETECTED: TrackingFrame = {
  pose: { yaw: 0, pitch: 0, roll: 0.1, trackingX: 0, trackingY: 0, faceSize: 0.3, detected: true },
  landmarks: [],
  crops: null,
  features: {} as TrackingFrame['features'],
};
const NO_FACE: TrackingFrame = { pose: { ...DETECTED.pose, detected: false }, landmarks: null, crops: null, features: null };

function harness(opts: {
  devices?: Array<[string, string]>;
  saved?: Record<string, string>;
  defaultLabel?: string;
  failIds?: Record<string, string>;
  load?: () => Promise<void>;
  noMedia?: boolean;
  endAtStart?: boolean;
  hiddenUntilOpen?: boolean;
  playError?: Error;
} = {}): Harness {
  const statuses: string[] = [];
  const stageCalls: string[] = [];
  const stageTimes: number[] = [];
  const opened: string[] = [];
  const tracks: FakeTrack[] = [];
  const effects: string[] = [];
  const warnings: string[] = [];
  const published: Record<string, unknown> = {};
  const settings = new Map(Object.entries(opts.saved ?? {}));
  const devices = (opts.devices ?? [['cam-1', 'Integrated Camera']]).map(([deviceId, label]) => ({ kind: 'videoinput', deviceId, label }));
  devices.push({ kind: 'audioinput', deviceId: 'mic', label: 'Microphone' });
  const frames: Harness['frames'] = { result: () => NO_FACE, calls: [], inFlight: 0, maxInFlight: 0 };
  const stageState = { mode: 'cartoon' };
  const record = (name: string) => (...args: unknown[]) => {
    stageCalls.push(args.length && typeof args[0] !== 'object' ? `${name}(${args.join(',')})` : name);
    stageTimes.push(Date.now());
  };
  const stage: CameraStage = {
    captureCameraFrame: () => null,
    acceptCameraFrame: record('acceptCameraFrame'),
    setPose: record('setPose'),
    updateFaceFeatures: record('updateFaceFeatures'),
    setTrackingLost: record('setTrackingLost'),
    resetFaceFollow: record('resetFaceFollow'),
    setTrackedCharacterVisible: record('setTrackedCharacterVisible'),
    showInsetPlaceholders: record('showInsetPlaceholders'),
    getFacePieceMode: () => stageState.mode,
  };
  const video: Record<string, unknown> = {
    srcObject: null,
    videoWidth: 640,
    videoHeight: 480,
    readyState: 4,
    // the camera's picture moves on with the clock
    get currentTime() {
      return Date.now() / 1000;
    },
    play: async () => {
      if (opts.playError) throw opts.playError;
    },
  };
  const media = {
    enumerateDevices: async () =>
      opts.hiddenUntilOpen && opened.length === 0 ? devices.map((d) => ({ ...d, deviceId: '', label: '' })) : devices,
    getUserMedia: async (c: MediaStreamConstraints) => {
      const v = c.video as { deviceId?: { exact: string } };
      const id = v.deviceId?.exact ?? 'default';
      opened.push(id);
      if (opts.failIds?.[id]) throw Object.assign(new Error(`${id} failed`), { name: opts.failIds[id] });
      const label = id === 'default' ? (opts.defaultLabel ?? devices[0].label) : (devices.find((d) => d.deviceId === id)?.label ?? '');
      const track = new FakeTrack(label);
      if (opts.endAtStart) track.readyState = 'ended';
      tracks.push(track);
      return fakeStream(track);
    },
  };
  const camera = new CameraController(
    {
      stage: () => stage,
      setStatus: (t) => statuses.push(t),
      currentStatus: () => statuses.at(-1) ?? '',
      publish: (p) => Object.assign(published, p),
      readSetting: (k) => settings.get(k) ?? null,
      writeSetting: (k, v) => settings.set(k, v),
      mounted: () => true,
      showLostEffect: () => effects.push('show'),
      cancelLostEffect: () => effects.push('cancel'),
    },
    {
      mediaDevices: opts.noMedia ? null : media,
      video: video as unknown as HTMLVideoElement,
      canvas: { width: 0, height: 0, getContext: () => ({ drawImage: () => undefined }) } as unknown as HTMLCanvasElement,
      tracker: {
        loadTracker: opts.load ?? (async () => undefined),
        trackFrame: async (_c, ts) => {
          frames.calls.push(ts);
          frames.inFlight++;
          frames.maxInFlight = Math.max(frames.maxInFlight, frames.inFlight);
          try {
            return await frames.result(ts);
          } finally {
            frames.inFlight--;
          }
        },
      },
      // a display at 60 Hz
      now: () => Date.now(),
      requestAnimationFrame: (cb) =>
        setTimeout(() => cb(Date.now()), 16) as unknown as number,
      cancelAnimationFrame: (h) => clearTimeout(h as unknown as ReturnType<typeof setTimeout>),
      setInterval: (fn, ms) => setInterval(fn, ms),
      clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
      log: { warn: (m: string) => warnings.push(m) },
    },
  );
  return { camera, statuses, stageCalls, opened, tracks, settings, published, effects, warnings, devices, frames, stage: stageState, video, stageTimes };
}

beforeEach(() => {
  vi.useFakeTimers({ now: 100_000 });
});
afterEach(() => {
  vi.useRealTimers();
});

describe('camera start and stop', () => {
  it('loads the tracker, opens the first real camera before a virtual one and reports the picture', async () => {
    const h = harness({ devices: [['v', 'OBS Virtual Camera'], ['cam-1', 'Integrated Camera'], ['cam-2', 'USB Camera']] });
    await h.camera.startCamera();
    expect(h.opened).toEqual(['cam-1']);
    expect(h.statuses).toEqual(['Loading face tracker…', 'Face tracker ready', 'Camera live · 640×480 @ 30 fps']);
    expect(h.stageCalls).toEqual(['resetFaceFollow', 'setTrackedCharacterVisible(true)']);
    expect(h.published).toMatchObject({ cameraLive: true, cameraStarting: false, trackerLoading: false, shutterSupported: false });
    expect((h.published.videoDevices as CameraDevice[]).map((d) => d.deviceId)).toEqual(['cam-1', 'cam-2', 'v']);
    expect(h.tracks[0].applied[0]).toMatchObject({ width: { ideal: 640 }, frameRate: { min: 30, max: 30 } });
    expect(h.video.srcObject).not.toBeNull();

    await h.camera.toggleCamera();
    expect(h.statuses.at(-1)).toBe('Camera stopped');
    expect(h.tracks[0].stopped).toBe(true);
    expect(h.video.srcObject).toBeNull();
    expect(h.stageCalls.slice(-3)).toEqual(['resetFaceFollow', 'showInsetPlaceholders', 'setTrackedCharacterVisible(true)']);
    expect(h.effects).toEqual(['cancel']);
    expect(h.published.cameraLive).toBe(false);
  });

  it('swaps a virtual default camera for the real one once labels are known', async () => {
    // before permission the system lists cameras without identifiers or labels
    const h = harness({ devices: [['v', 'OBS Virtual Camera'], ['cam-9', 'Logitech BRIO']], hiddenUntilOpen: true });
    await h.camera.startCamera();
    expect(h.opened).toEqual(['default', 'cam-9']);
    expect(h.tracks[0].label).toBe('OBS Virtual Camera');
    expect(h.tracks[0].stopped).toBe(true);
    expect(h.camera.live).toBe(true);
  });

  it('forgets a saved device that is gone and falls back to the first real camera', async () => {
    const h = harness({ devices: [['v', 'ManyCam Virtual Webcam'], ['cam-1', 'Integrated Camera']], saved: { 'wobblet.camera-device-id': 'gone' } });
    await h.camera.listCameras();
    expect(h.settings.get('wobblet.camera-device-id')).toBe('default');

    for (const name of ['NotFoundError', 'OverconstrainedError']) {
      const g = harness({ devices: [['v', 'ManyCam Virtual Webcam'], ['cam-1', 'Integrated Camera']], saved: { 'wobblet.camera-device-id': 'cam-x' }, failIds: { 'cam-x': name } });
      await g.camera.startCamera();
      expect(g.opened, name).toEqual(['cam-x', 'cam-1']);
      expect(g.settings.get('wobblet.camera-device-id')).toBe('default');
      expect(g.camera.live).toBe(true);
    }
    const busy = harness({ saved: { 'wobblet.camera-device-id': 'cam-1' }, failIds: { 'cam-1': 'NotReadableError' } });
    await busy.camera.startCamera();
    expect(busy.statuses.at(-1)).toBe('Camera: cam-1 failed');
    expect(busy.settings.get('wobblet.camera-device-id')).toBe('cam-1');
    expect(busy.camera.live).toBe(false);
  });

  it('reports failures with the camera prefix and leaves the camera off', async () => {
    const cases: Array<[Parameters<typeof harness>[0], string[]]> = [
      [{ load: async () => Promise.reject(new Error('model missing')) }, ['Loading face tracker…', 'Could not load face tracking', 'Camera: model missing']],
      [{ noMedia: true }, ['Loading face tracker…', 'Face tracker ready', 'Camera: Open Wobblet using the local launcher to use the camera.']],
      [{ endAtStart: true }, ['Loading face tracker…', 'Face tracker ready', 'Camera: Camera disconnected during startup']],
      [{ failIds: { 'cam-1': 'NotAllowedError' }, devices: [['cam-1', 'Cam']] }, ['Loading face tracker…', 'Face tracker ready', 'Camera: cam-1 failed']],
      [
        { playError: new DOMException('The play() request was interrupted by a call to pause().', 'AbortError') },
        ['Loading face tracker…', 'Face tracker ready', 'Camera: The play() request was interrupted by a call to pause().'],
      ],
      [{ load: async () => Promise.reject({}) }, ['Loading face tracker…', 'Could not load face tracking', 'Camera permission or tracker failed']],
    ];
    for (const [opts, statuses] of cases) {
      const h = harness(opts);
      await h.camera.startCamera();
      expect(h.statuses).toEqual(statuses);
      expect(h.camera.live).toBe(false);
      expect(h.camera.starting).toBe(false);
      expect(h.published.cameraLive ?? false).toBe(false);
      expect(h.tracks.every((t) => t.readyState === 'ended')).toBe(true);
      expect(h.video.srcObject).toBeNull();
    }
  });

  it('stops on unplugging, ignores a second start, and cancels a start that a stop overtook', async () => {
    const h = harness();
    await h.camera.startCamera();
    h.tracks[0].unplug();
    expect(h.statuses.at(-1)).toBe('Camera disconnected — reconnect it and start the camera again');
    expect(h.camera.live).toBe(false);

    let release!: () => void;
    const g = harness({ load: () => new Promise<void>((ok) => (release = ok)) });
    const first = g.camera.startCamera();
    await g.camera.startCamera(); // ignored while the first runs
    await g.camera.toggleCamera(); // ignored too
    g.camera.stopCamera();
    release();
    await first;
    expect(g.opened).toEqual([]);
    expect(g.statuses).toEqual(['Loading face tracker…']);
    expect(g.camera.live).toBe(false);
  });

  it('restarts on a device choice and applies a shutter to the live track', async () => {
    const h = harness({ devices: [['cam-1', 'Integrated Camera'], ['cam-2', 'USB Camera']] });
    await h.camera.startCamera();
    await h.camera.chooseCameraDevice('cam-2');
    expect(h.opened).toEqual(['cam-1', 'cam-2']);
    expect(h.settings.get('wobblet.camera-device-id')).toBe('cam-2');
    expect(h.tracks[0].stopped).toBe(true);

    const manual = new FakeTrack('Cam', { width: { max: 1280 }, height: { max: 720 }, exposureMode: ['manual', 'continuous'], exposureTime: { min: 2, max: 1250 } });
    const g = harness();
    await g.camera.startCamera();
    (g.camera as unknown as { stream: MediaStream }).stream = fakeStream(manual);
    await g.camera.chooseShutter(60);
    expect((manual.applied[0].advanced![0] as { exposureTime: number }).exposureTime).toBeCloseTo(166.67, 2);
    expect(g.statuses.at(-1)).toBe('Camera shutter 1/60 s · 30 fps');
    expect(g.settings.get('wobblet.camera-shutter')).toBe('60');
    expect(g.published.shutterSupported).toBe(true);
    await g.camera.chooseShutter(0);
    expect(manual.applied[1].advanced).toEqual([{ exposureMode: 'continuous' }]);
    expect(g.statuses.at(-1)).toBe('Camera shutter auto · 30 fps');
  });
});

describe('frame pump', () => {
  it('hides the character 650 ms of camera time after a tracked face goes, however slowly frames are tracked, and shows it when it returns', async () => {
    for (const trackMs of [0, 300, 1200]) {
      const h = harness();
      let leaveAt = Infinity;
      h.frames.result = (ts) => {
        const r = ts < leaveAt ? DETECTED : NO_FACE;
        return trackMs ? new Promise((ok) => setTimeout(() => ok(r), trackMs)) : r;
      };
      await h.camera.startCamera();
      await vi.advanceTimersByTimeAsync(3000);
      // a face in view stays tracked, however long each picture takes
      expect(h.camera.tracked).toBe(true);
      expect(h.stageCalls).not.toContain('setTrackingLost');
      leaveAt = Date.now();
      const lastFace = Math.max(...h.frames.calls.filter((ts) => ts < leaveAt));
      h.stageCalls.length = h.stageTimes.length = 0;
      await vi.advanceTimersByTimeAsync(1000 + 2 * trackMs);
      // on the first camera frame (every 16 ms here) more than 650 ms after the last face's frame,
      // once the tracker has seen it missing
      const knownAt = h.frames.calls.find((ts) => ts >= leaveAt)! + trackMs;
      const due = Math.max(lastFace + 650, knownAt);
      const lostAt = h.stageTimes[h.stageCalls.indexOf('setTrackingLost')];
      expect(lostAt - lastFace, `tracking takes ${trackMs} ms`).toBeGreaterThan(650);
      expect(lostAt - due, `tracking takes ${trackMs} ms`).toBeGreaterThanOrEqual(0);
      expect(lostAt - due, `tracking takes ${trackMs} ms`).toBeLessThanOrEqual(16);
      expect(h.stageCalls.filter((c) => c === 'setTrackedCharacterVisible(false)')).toHaveLength(1);
      expect(h.stageCalls.filter((c) => c === 'setTrackingLost').length).toBeGreaterThan(2); // again on every frame
      expect(h.effects).toEqual(['show']); // but the mark and the effect only once

      leaveAt = Infinity;
      h.stageCalls.length = 0;
      await vi.advanceTimersByTimeAsync(50 + 2 * trackMs); // the frame in flight still shows none
      const back = h.stageCalls.indexOf('resetFaceFollow');
      expect(h.stageCalls.slice(back, back + 4)).toEqual(['resetFaceFollow', 'setTrackedCharacterVisible(true)', 'setPose', 'updateFaceFeatures']);
      expect(h.camera.tracked).toBe(true);
      expect(h.camera.lost).toBe(false);
    }
  });

  it('says the face tracker is loading instead of "POFF!" until a first face is tracked', async () => {
    const h = harness();
    // a face in view from the first frame, but the first analysis takes 1.5 s (the tracker's first run)
    h.frames.result = () => (h.frames.calls.length === 1 ? new Promise((ok) => setTimeout(() => ok(DETECTED), 1500)) : DETECTED);
    await h.camera.startCamera();
    h.stageCalls.length = 0;
    await vi.advanceTimersByTimeAsync(1400);
    expect(h.statuses.slice(-2)).toEqual(['Camera live · 640×480 @ 30 fps', 'Loading face tracker…']);
    await vi.advanceTimersByTimeAsync(1500);
    expect(h.stageCalls.filter((c) => c === 'setTrackingLost' || c === 'setTrackedCharacterVisible(false)')).toEqual([]);
    expect(h.effects).toEqual([]);
    expect(h.camera.tracked).toBe(true);
    expect(h.statuses.at(-1)).toBe('Camera live · 640×480 @ 30 fps');

    // nobody in view at first: the same, until a face is tracked; from then on its absence is a loss
    let face = false;
    // the first tracked face brings the live status back; from then on its absence is a loss
    const g = harness();
    g.frames.result = () => (face ? DETECTED : NO_FACE);
    await g.camera.startCamera();
    await vi.advanceTimersByTimeAsync(800);
    expect(g.statuses.at(-1)).toBe('Loading face tracker…');
    face = true;
    await vi.advanceTimersByTimeAsync(50);
    expect(g.statuses.at(-1)).toBe('Camera live · 640×480 @ 30 fps');
    expect(g.camera.tracked).toBe(true);
    face = false;
    await vi.advanceTimersByTimeAsync(700);
    expect(g.camera.lost).toBe(true);
    expect(g.effects).toEqual(['show']);
    expect(g.statuses.filter((t) => t === 'Loading face tracker…')).toHaveLength(2); // the start's and the one while searching
  });

  it('tracks one frame at a time and then the newest', async () => {
    const h = harness();
    h.frames.result = () => new Promise((ok) => setTimeout(() => ok(DETECTED), 100));
    await h.camera.startCamera();
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.frames.maxInFlight).toBe(1);
    // about one tracking per 100 ms although 60 frames came
    expect(h.frames.calls.length).toBeGreaterThanOrEqual(8);
    expect(h.frames.calls.length).toBeLessThanOrEqual(11);
    expect(h.camera.lost).toBe(false);
  });

  it('counts a face as lost when frames come without a picture, or after 1000 ms without frames', async () => {
    const h = harness();
    h.video.readyState = 0; // no decodable picture yet
    await h.camera.startCamera();
    await vi.advanceTimersByTimeAsync(1500);
    expect(h.camera.lost).toBe(false); // no face was ever tracked: nothing to lose
    expect(h.statuses.at(-1)).toBe('Loading face tracker…');
    h.video.readyState = 4;
    h.frames.result = () => DETECTED;
    await vi.advanceTimersByTimeAsync(100);
    expect(h.camera.tracked).toBe(true);
    h.video.readyState = 0; // frames arrive but carry nothing
    await vi.advanceTimersByTimeAsync(600);
    expect(h.camera.lost).toBe(false);
    await vi.advanceTimersByTimeAsync(100);
    expect(h.camera.lost).toBe(true);

    const w = harness();
    w.frames.result = () => DETECTED;
    await w.camera.startCamera();
    await vi.advanceTimersByTimeAsync(100);
    expect(w.camera.tracked).toBe(true);
    // a stalled video: no frame callbacks any more, only the watchdog
    (w.camera as unknown as { requestFrame: () => void }).requestFrame = () => undefined;
    await vi.advanceTimersByTimeAsync(900);
    expect(w.camera.lost).toBe(false);
    await vi.advanceTimersByTimeAsync(400);
    expect(w.camera.lost).toBe(true);
    expect(w.stageCalls).toContain('setTrackingLost');
  });

  it('paces by the render tick when per-frame callbacks never come', async () => {
    const h = harness();
    h.frames.result = () => DETECTED;
    let asked = 0;
    h.video.requestVideoFrameCallback = () => ++asked; // offered, but silent
    h.video.cancelVideoFrameCallback = () => undefined;
    await h.camera.startCamera();
    await vi.advanceTimersByTimeAsync(900);
    expect(asked).toBe(1);
    expect(h.frames.calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(400);
    expect(h.frames.calls.length).toBeGreaterThan(2);
    expect(h.warnings).toEqual(['The camera video gives no frame callbacks; tracking frames on the render tick.']);
    expect(h.camera.tracked).toBe(true);
  });

  it('drops results after a mode change or a stop and skips failed frames', async () => {
    const h = harness();
    h.frames.result = () => new Promise((ok) => setTimeout(() => ok(DETECTED), 40));
    await h.camera.startCamera();
    await vi.advanceTimersByTimeAsync(20);
    h.stage.mode = 'camera'; // while the first frame is being tracked
    await vi.advanceTimersByTimeAsync(30);
    expect(h.stageCalls).not.toContain('setPose');
    await vi.advanceTimersByTimeAsync(100);
    expect(h.stageCalls).toContain('setPose');

    h.stageCalls.length = 0;
    await vi.advanceTimersByTimeAsync(20);
    h.camera.stopCamera();
    const callsAtStop = h.frames.calls.length;
    await vi.advanceTimersByTimeAsync(500);
    expect(h.stageCalls).not.toContain('setPose');
    expect(h.frames.calls.length).toBe(callsAtStop);

    const f = harness();
    f.frames.result = () => Promise.reject(new Error('Graph failed on frame'));
    await f.camera.startCamera();
    await vi.advanceTimersByTimeAsync(100);
    expect(f.warnings[0]).toBe('Skipped camera frame: Graph failed on frame');
    expect(f.camera.lost).toBe(false);
  });
});
