// The recorder: `startRecorder` takes frames of the stage and the microphone's sound into a video.
// Inside the desktop host the host encodes (the page packs each frame and posts it to the host);
// in a browser the media recorder does.
import { HOST_EVENT, hostAvailable, invokeHost, type HostEventDetail } from '../app/host';
import { t } from '../app/i18n';
import {
  AUDIO_BITS_PER_SECOND,
  RECORDING_LIMIT_SECONDS,
  RECORDING_PRESETS,
  pickMimeType,
  type RecordingFormat,
  type RecordingPresetKey,
} from './presets';
import { afterEachDraw, createFramePacker, currentStage } from './stageCapture';

/** What a finished recording gives back. */
export type RecordingResult =
  | { kind: 'bytes'; blob: Blob }
  | { kind: 'file'; name: string; frames: HostFrameCounts; seconds: number };

export interface HostFrameCounts {
  /** Frames the stage drew while recording. */
  drawn: number;
  /** Frames posted to the host. */
  sent: number;
  /** Frames due while two were still on their way (not sent). */
  skipped: number;
  received: number;
  written: number;
  dropped: number;
  refused: number;
  /** Milliseconds spent packing and reading back, over all sent frames. */
  packMs: number;
}

export interface RecorderOptions {
  sourceCanvas: HTMLCanvasElement;
  microphoneDeviceId: string;
  quality: RecordingPresetKey;
  format: RecordingFormat;
  watermarkUrl: string;
  onElapsed: (seconds: number) => void;
  /** Host only: the file name in the downloads folder, or the location chosen in the save dialog. */
  fileName?: string;
  location?: string | null;
}

export interface ActiveRecording {
  done: Promise<RecordingResult>;
  mimeType: string;
  stop(): void;
  /** Host only: the frames so far, and the host's session. */
  readonly counts?: HostFrameCounts;
  readonly session?: string;
}

export interface FormatSupport {
  supported: boolean;
  /** Why not (host only), e.g. "MP4 recording needs gstreamer1.0-plugins-ugly." */
  reason: string;
}

export type FormatTable = Record<RecordingFormat, FormatSupport>;

const HOST_FRAME_INTERVAL_MS = 1000 / 30;
const BROWSER_FRAME_INTERVAL_MS = 1000 / 60;
const MAX_IN_FLIGHT = 2;

let hostFormats: Promise<FormatTable | null> | null = null;

/** Why the host cannot record a format: the package its elements come from. */
export function missingPackageText(format: RecordingFormat, packageName: string): string {
  const name = format === 'mp4' ? 'MP4' : 'WebM';
  return t(`${name} recording needs ${packageName}.`);
}

/** The host's write failures, with the system's reason as it stands. */
export function writeFailureText(systemReason: string): string {
  return t(`Could not write the video file: ${systemReason}`);
}

const WRITE_FAILURE = 'Could not write the video file: ';
const hostError = (error: unknown): Error => {
  const text = error instanceof Error ? error.message : String(error);
  return new Error(text.startsWith(WRITE_FAILURE) ? writeFailureText(text.slice(WRITE_FAILURE.length)) : text);
};

/** The host's formats when the host records; null in a browser (or a host without recording). */
export function hostRecording(): Promise<FormatTable | null> {
  if (!hostAvailable()) return Promise.resolve(null);
  hostFormats ??= invokeHost<Record<RecordingFormat, FormatSupport & { package?: string }>>('recording_formats').then(
    (table) => {
      const entry = (format: RecordingFormat): FormatSupport => {
        const e = table[format];
        const supported = e?.supported === true;
        return { supported, reason: supported ? '' : e?.package ? missingPackageText(format, e.package) : (e?.reason ?? '') };
      };
      return { mp4: entry('mp4'), webm: entry('webm') };
    },
    () => null,
  );
  return hostFormats;
}

export const NOT_SUPPORTED: Record<RecordingFormat, string> = {
  webm: t('WebM/VP9 recording is not supported by this Microsoft Edge WebView2 runtime.'),
  mp4: t('MP4 recording is not supported by this Microsoft Edge WebView2 runtime.'),
};

/** Whether each format can be recorded here, with the reason where it cannot. */
export async function formatSupport(): Promise<FormatTable> {
  const host = await hostRecording();
  if (host) return host;
  return {
    mp4: { supported: pickMimeType('mp4') !== null, reason: NOT_SUPPORTED.mp4 },
    webm: { supported: pickMimeType('webm') !== null, reason: NOT_SUPPORTED.webm },
  };
}

export async function loadWatermark(url: string): Promise<HTMLImageElement> {
  try {
    const image = new Image();
    image.src = url;
    await image.decode();
    return image;
  } catch {
    throw new Error(t('Could not load the Wobblet recording logo.'));
  }
}

/** Elapsed seconds every 250 ms and the five-minute limit; returns the clean-up. */
function startClock(onElapsed: (s: number) => void, stop: () => void): () => void {
  const started = performance.now();
  onElapsed(0);
  const elapsed = setInterval(() => onElapsed(Math.min(RECORDING_LIMIT_SECONDS, (performance.now() - started) / 1000)), 250);
  const limit = setTimeout(stop, RECORDING_LIMIT_SECONDS * 1000);
  return () => {
    clearInterval(elapsed);
    clearTimeout(limit);
  };
}

export async function startRecorder(options: RecorderOptions): Promise<ActiveRecording> {
  const host = await hostRecording();
  if (host) {
    if (!host[options.format].supported) throw new Error(host[options.format].reason);
    return startHostRecorder(options);
  }
  return startBrowserRecorder(options);
}

interface HostStart {
  session: string;
  hostTime: number;
  name: string;
}

interface HostStop {
  name: string;
  /** The recorded span, start to the stop time, in seconds. */
  seconds: number;
  framesReceived: number;
  framesWritten: number;
  framesDropped: number;
  framesRefused: number;
}

async function startHostRecorder(o: RecorderOptions): Promise<ActiveRecording> {
  const preset = RECORDING_PRESETS[o.quality];
  const stage = currentStage();
  if (!stage) throw new Error(t('The scene is not ready to record.'));
  const watermark = await loadWatermark(o.watermarkUrl);
  const { width, height } = preset;

  stage.setFixedDrawingSize({ width, height });
  let packer: ReturnType<typeof createFramePacker>;
  try {
    packer = createFramePacker(stage.renderer, width, height, watermark);
  } catch {
    stage.setFixedDrawingSize(null);
    throw new Error(t('Could not create the video recording surface.'));
  }
  let start: HostStart;
  try {
    start = await invokeHost<HostStart>('recording_start', {
      preset: o.quality,
      format: o.format,
      microphone: o.microphoneDeviceId,
      name: o.fileName ?? '',
      location: o.location ?? '',
    });
  } catch (error) {
    packer.dispose();
    stage.setFixedDrawingSize(null);
    throw hostError(error);
  }
  // The host's clock and performance.now() run alike; the offset is taken once.
  const offset = start.hostTime - performance.now();
  const counts: HostFrameCounts = { drawn: 0, sent: 0, skipped: 0, received: 0, written: 0, dropped: 0, refused: 0, packMs: 0 };
  const frameUrl = `/__recording/${encodeURIComponent(start.session)}/frame?t=`;
  let inFlight = 0;
  let posts: Promise<void>[] = [];
  let failure: Error | null = null;
  let finished = false;
  let next = performance.now();

  let settle!: { resolve: (r: RecordingResult) => void; reject: (e: Error) => void };
  const done = new Promise<RecordingResult>((resolve, reject) => (settle = { resolve, reject }));

  const post = (bytes: Uint8Array, at: number) => {
    inFlight += 1;
    counts.sent += 1;
    const sent = fetch(frameUrl + (at + offset).toFixed(3), { method: 'POST', body: bytes.buffer as ArrayBuffer })
      .then(async (response) => {
        if (response.status === 400) counts.refused += 1;
        else if (!response.ok && !failure) failure = new Error((await response.text()) || t('The video recorder stopped unexpectedly.'));
      })
      .catch((error: unknown) => {
        failure ??= error instanceof Error ? error : new Error(String(error));
      })
      .finally(() => {
        inFlight -= 1;
      });
    posts.push(sent);
    if (posts.length > 8) posts = posts.slice(-8);
  };

  const stopDrawing = afterEachDraw(stage, (now) => {
    counts.drawn += 1;
    if (now < next - 2) return;
    next = now - next > HOST_FRAME_INTERVAL_MS ? now + HOST_FRAME_INTERVAL_MS : next + HOST_FRAME_INTERVAL_MS;
    if (inFlight >= MAX_IN_FLIGHT) {
      counts.skipped += 1;
      return;
    }
    const began = performance.now();
    const bytes = packer.pack();
    counts.packMs += performance.now() - began;
    post(bytes, now);
  });

  const onHostEvent = (event: Event) => {
    const detail = (event as CustomEvent<HostEventDetail>).detail;
    const payload = detail?.payload as { session?: string; error?: string } | undefined;
    if (detail?.channel !== 'recording' || payload?.session !== start.session || !payload.error) return;
    failure = hostError(payload.error);
    void finish(false);
  };
  window.addEventListener(HOST_EVENT, onHostEvent);

  const release = () => {
    stopDrawing();
    stopClock();
    window.removeEventListener(HOST_EVENT, onHostEvent);
    packer.dispose();
    stage.setFixedDrawingSize(null);
  };

  const finish = async (save: boolean) => {
    if (finished) return;
    finished = true;
    // The video ends where the user stopped, not when the last frames and this call reach the host.
    const endHostTime = performance.now() + offset;
    release();
    await Promise.all(posts);
    if (!save || failure) {
      if (save || failure) {
        // The host already dropped a failed session; stopping it only confirms.
        await invokeHost('recording_stop', { session: start.session }).catch(() => undefined);
      }
      settle.reject(failure ?? new Error(t('The video recorder stopped unexpectedly.')));
      return;
    }
    try {
      const result = await invokeHost<HostStop>('recording_stop', { session: start.session, at: endHostTime });
      Object.assign(counts, {
        received: result.framesReceived,
        written: result.framesWritten,
        dropped: result.framesDropped,
        refused: counts.refused + result.framesRefused,
      });
      if (!result.framesReceived) throw new Error(t('The recording did not contain any video data.'));
      settle.resolve({ kind: 'file', name: result.name, frames: counts, seconds: result.seconds });
    } catch (error) {
      settle.reject(hostError(error));
    }
  };

  const stopClock = startClock(o.onElapsed, () => void finish(true));
  return {
    done,
    mimeType: o.format === 'mp4' ? 'video/mp4' : 'video/webm',
    stop: () => void finish(true),
    counts,
    session: start.session,
  };
}

async function startBrowserRecorder(o: RecorderOptions): Promise<ActiveRecording> {
  const mimeType = pickMimeType(o.format);
  if (!mimeType) throw new Error(NOT_SUPPORTED[o.format]);
  const preset = RECORDING_PRESETS[o.quality];
  const watermark = await loadWatermark(o.watermarkUrl);
  const surface = document.createElement('canvas');
  surface.width = preset.width;
  surface.height = preset.height;
  const g = surface.getContext('2d', { alpha: false });
  if (!g) throw new Error(t('Could not create the video recording surface.'));
  g.imageSmoothingEnabled = true;
  g.imageSmoothingQuality = 'high';

  let microphone: MediaStream | null = null;
  if (o.microphoneDeviceId !== 'none') {
    const exact = o.microphoneDeviceId !== 'default';
    microphone = await navigator.mediaDevices.getUserMedia({
      audio: {
        ...(exact ? { deviceId: { exact: o.microphoneDeviceId } } : {}),
        echoCancellation: true,
        noiseSuppression: true,
        autoGainControl: true,
      },
    });
  }

  const source = o.sourceCanvas;
  const box = { side: Math.max(28, Math.round(preset.height * 0.085)), margin: Math.max(14, Math.round(preset.height * 0.025)) };
  const drawFrame = () => {
    g.fillStyle = '#000';
    g.fillRect(0, 0, surface.width, surface.height);
    const sw = Math.max(1, source.width);
    const sh = Math.max(1, source.height);
    const scale = Math.min(surface.width / sw, surface.height / sh);
    const w = sw * scale;
    const h = sh * scale;
    g.drawImage(source, (surface.width - w) / 2, (surface.height - h) / 2, w, h);
    g.drawImage(watermark, box.margin, surface.height - box.margin - box.side, box.side, box.side);
  };

  let track: CanvasCaptureMediaStreamTrack | null = null;
  let next = performance.now();
  const pump = (now: number) => {
    if (now < next - 2) return;
    drawFrame();
    track?.requestFrame();
    next = now - next > BROWSER_FRAME_INTERVAL_MS ? now + BROWSER_FRAME_INTERVAL_MS : next + BROWSER_FRAME_INTERVAL_MS;
  };
  // The frame pump runs right after the stage has drawn (its picture is complete then).
  const stage = currentStage();
  let rafId = 0;
  const stopPump = stage
    ? afterEachDraw(stage, pump)
    : (() => {
        const loop = (now: number) => {
          pump(now);
          rafId = requestAnimationFrame(loop);
        };
        rafId = requestAnimationFrame(loop);
        return () => cancelAnimationFrame(rafId);
      })();
  drawFrame();

  let recorder: MediaRecorder;
  let combined: MediaStream;
  try {
    const video = surface.captureStream(0);
    track = video.getVideoTracks()[0] as CanvasCaptureMediaStreamTrack;
    track.requestFrame();
    combined = new MediaStream([track, ...(microphone?.getAudioTracks() ?? [])]);
    recorder = new MediaRecorder(combined, {
      mimeType,
      videoBitsPerSecond: o.format === 'mp4' ? preset.mp4BitsPerSecond : preset.webmBitsPerSecond,
      audioBitsPerSecond: AUDIO_BITS_PER_SECOND,
    });
  } catch (error) {
    stopPump();
    microphone?.getTracks().forEach((tr) => tr.stop());
    throw error;
  }

  const chunks: Blob[] = [];
  let stopClock = () => {};
  let ended = false;
  const cleanUp = () => {
    stopPump();
    stopClock();
    combined.getTracks().forEach((tr) => tr.stop());
    microphone?.getTracks().forEach((tr) => tr.stop());
  };
  const done = new Promise<RecordingResult>((resolve, reject) => {
    recorder.ondataavailable = (event) => {
      if (event.data && event.data.size > 0) chunks.push(event.data);
    };
    recorder.onerror = (event) => {
      if (ended) return;
      ended = true;
      cleanUp();
      const error = (event as Event & { error?: unknown }).error;
      reject(error instanceof Error ? error : new Error(t('The video recorder stopped unexpectedly.')));
    };
    recorder.onstop = () => {
      if (ended) return;
      ended = true;
      cleanUp();
      resolve({ kind: 'bytes', blob: new Blob(chunks, { type: recorder.mimeType || mimeType }) });
    };
  });
  try {
    recorder.start(1000);
  } catch (error) {
    cleanUp();
    throw error;
  }
  const stop = () => {
    if (recorder.state !== 'inactive') recorder.stop();
  };
  stopClock = startClock(o.onElapsed, stop);
  return { done, mimeType, stop };
}
