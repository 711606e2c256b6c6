// Opening the pictures and videos that the background and cover layers show. A source is a file
// (shown through a temporary object address) or an address the page serves. Every opener gives
// back what it made together with one `release` that frees it all, so a load that fails or is
// superseded can let go of everything.
import { fetchBuiltIn } from '../library/builtin';
import type { StageFileInput } from './records';

/** How long a background video may take to show its first frame. */
export const BACKGROUND_VIDEO_TIMEOUT_MS = 15_000;

const VIDEO_NAME = /\.(mp4|webm|mov|m4v)(\?.*)?$/i;

/** The name a source goes by: the file's name, or the address. */
export function sourceName(source: StageFileInput): string {
  if (typeof source === 'string') return source;
  return typeof (source as File).name === 'string' ? (source as File).name : '';
}

/** A video when its type begins with `video/` or its name ends in a video extension. */
export function isVideoSource(source: StageFileInput, type = ''): boolean {
  const t = (type || (typeof source === 'string' ? '' : source.type) || '').toLowerCase();
  return t.startsWith('video/') || VIDEO_NAME.test(sourceName(source));
}

export interface OpenedPicture {
  image: HTMLImageElement | ImageBitmap;
  width: number;
  height: number;
  /** Rows come bottom first (a bitmap decoded for a texture), so a texture must not flip it again. */
  flipped: boolean;
  /** Frees the decoded picture and the temporary address. */
  release(): void;
}

export interface OpenedVideo {
  video: HTMLVideoElement;
  width: number;
  height: number;
  /** Stops the video, detaches its source and frees the temporary address. */
  release(): void;
}

/** A temporary address for a file, or the address itself; `revoke` frees only what was made here. */
function addressOf(source: Blob): { url: string; revoke(): void } {
  const url = URL.createObjectURL(source);
  let revoked = false;
  return {
    url,
    revoke() {
      if (revoked) return;
      revoked = true;
      URL.revokeObjectURL(url);
    },
  };
}

/**
 * Decodes a picture; fails when it cannot be decoded (also when it is cut short) or has no size.
 * Where bitmaps can be decoded directly, the picture is decoded once, bottom row first, as a
 * texture wants it; otherwise through an image element.
 */
export async function openPicture(source: StageFileInput, type = 'image/png'): Promise<OpenedPicture> {
  const blob = typeof source === 'string' ? await fetchBuiltIn(source, type) : source;
  if (!blob.size) throw new Error('The picture file is empty');
  if (typeof createImageBitmap === 'function') {
    let bitmap: ImageBitmap;
    try {
      bitmap = await createImageBitmap(blob, { imageOrientation: 'flipY', premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
    } catch {
      throw new Error('Could not decode this picture');
    }
    if (!bitmap.width || !bitmap.height) {
      bitmap.close();
      throw new Error('Could not decode this picture');
    }
    return { image: bitmap, width: bitmap.width, height: bitmap.height, flipped: true, release: () => bitmap.close() };
  }
  const address = addressOf(blob);
  const image = new Image();
  image.decoding = 'async';
  image.src = address.url;
  try {
    await image.decode();
  } catch {
    address.revoke();
    throw new Error('Could not decode this picture');
  }
  if (!image.naturalWidth || !image.naturalHeight) {
    address.revoke();
    throw new Error('Could not decode this picture');
  }
  return { image, width: image.naturalWidth, height: image.naturalHeight, flipped: false, release: address.revoke };
}

/**
 * A muted, looping, inline video, resolved once its first frame can be drawn (then playing).
 * Fails with "Could not play this background video" on a media error, with "Background video
 * took too long to load" when no frame came within `timeoutMs`.
 */
export function openVideo(source: StageFileInput, timeoutMs = BACKGROUND_VIDEO_TIMEOUT_MS): Promise<OpenedVideo> {
  const address = typeof source === 'string' ? { url: source, revoke() {} } : addressOf(source);
  const video = document.createElement('video');
  video.muted = true;
  video.defaultMuted = true;
  // Looped here rather than by the `loop` attribute: for that attribute WebKitGTK's GStreamer
  // player seeks back without flushing, which can deadlock its page thread against the demuxer
  // when the player's queues are full (a busy machine). A plain seek flushes.
  video.loop = false;
  const again = () => {
    video.currentTime = 0;
    video.play().catch(() => undefined);
  };
  video.addEventListener('ended', again);
  video.playsInline = true;
  video.setAttribute('playsinline', '');
  video.preload = 'auto';
  video.autoplay = true;
  // Some engines play a video outside the document only haltingly: it stays in the document,
  // out of the way and all but invisible.
  video.setAttribute('aria-hidden', 'true');
  video.style.cssText = 'position:fixed;right:0;bottom:0;width:2px;height:2px;opacity:0.01;pointer-events:none';
  document.body?.appendChild(video);
  // Stopped and detached; the engine tears its player down when the element goes. (Reloading the
  // emptied element to stop it at once can hang the page in WebKitGTK while another video starts.)
  const release = () => {
    video.removeEventListener('ended', again);
    video.pause();
    video.remove();
    video.removeAttribute('src');
    address.revoke();
  };
  return new Promise<OpenedVideo>((resolve, reject) => {
    let settled = false;
    const events = ['loadeddata', 'canplay', 'resize', 'playing', 'timeupdate'] as const;
    const finish = (error: Error | null) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      for (const e of events) video.removeEventListener(e, check);
      video.removeEventListener('error', failed);
      if (error) {
        release();
        reject(error);
        return;
      }
      resolve({ video, width: video.videoWidth, height: Math.max(1, video.videoHeight), release });
    };
    // A frame exists once the video has current data and a picture size (audio alone has none).
    const check = () => {
      if (video.readyState >= 2 && video.videoWidth > 0 && video.videoHeight > 0) finish(null);
    };
    const failed = () => finish(new Error('Could not play this background video'));
    const timer = setTimeout(() => finish(new Error('Background video took too long to load')), timeoutMs);
    for (const e of events) video.addEventListener(e, check);
    video.addEventListener('error', failed);
    video.src = address.url;
    video.load();
  }).then(async (opened) => {
    try {
      await opened.video.play();
    } catch (error) {
      console.warn('The background video did not start playing.', error);
    }
    return opened;
  });
}

/**
 * The picture's alpha reduced so that its longer side is at most `max` pixels (never enlarged),
 * top row first, or null when no 2D drawing surface is available.
 */
export function alphaSample(image: CanvasImageSource, width: number, height: number, flipped = false, max = 256): AlphaSample | null {
  const k = Math.min(1, max / Math.max(width, height));
  const w = Math.max(1, Math.round(width * k));
  const h = Math.max(1, Math.round(height * k));
  let g: CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null = null;
  try {
    if (typeof OffscreenCanvas === 'function') g = new OffscreenCanvas(w, h).getContext('2d', { willReadFrequently: true });
    else if (typeof document !== 'undefined') {
      const canvas = document.createElement('canvas');
      canvas.width = w;
      canvas.height = h;
      g = canvas.getContext('2d', { willReadFrequently: true });
    }
    if (!g) return null;
    g.clearRect(0, 0, w, h);
    if (flipped) {
      // back to top row first
      g.translate(0, h);
      g.scale(1, -1);
    }
    g.drawImage(image, 0, 0, w, h);
    const rgba = g.getImageData(0, 0, w, h).data;
    const alpha = new Uint8Array(w * h);
    for (let i = 0; i < alpha.length; i++) alpha[i] = rgba[i * 4 + 3];
    return { width: w, height: h, alpha };
  } catch (error) {
    console.warn('Could not sample the cover picture; the whole cover counts for the pointer.', error);
    return null;
  }
}

export interface AlphaSample {
  width: number;
  height: number;
  /** One byte per pixel, rows from the picture's top. */
  alpha: Uint8Array;
}

/** The alpha at texture coordinate (u, v) (v upward, as on the plane), 0–255. */
export function alphaAt(sample: AlphaSample, u: number, v: number): number {
  const x = Math.min(sample.width - 1, Math.max(0, Math.floor(u * sample.width)));
  const y = Math.min(sample.height - 1, Math.max(0, Math.floor((1 - v) * sample.height)));
  return sample.alpha[y * sample.width + x];
}
