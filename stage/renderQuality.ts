// How hard the stage may work. Where WebGL is rasterised on the CPU (no usable GPU: virtual
// machines, remote desktops, broken drivers), drawing the character at display rate and full size
// takes the whole page thread and most of the processor, and the face tracker starves: the
// character then answers the face late and in jumps. There the stage draws lighter: no
// multisampling, a capped number of pixels (the page scales the picture up) and at most 30 frames
// a second, the camera's own rate. Engines that hide the renderer's name are found by their pace:
// when the stage's frames keep coming slower than about 22 a second once the studio has settled,
// it switches to the lighter drawing (multisampling stays as the surface was made). With a GPU
// nothing changes.

/** Renderer names of WebGL implementations that rasterise on the CPU. */
const SOFTWARE_RASTERISER = /swiftshader|llvmpipe|softpipe|lavapipe|software ?(rasterizer|renderer)|basic render driver/i;

/** Drawing-buffer pixels at most, when rasterising on the CPU. */
export const SOFTWARE_PIXEL_BUDGET = 150_000;
/** Frame interval when rasterising on the CPU (30 frames a second). */
export const SOFTWARE_FRAME_INTERVAL_MS = 1000 / 30;
/**
 * Frame interval while the page waits on file work with the host (a save) and frames are costly:
 * the host's answers are handled between frames, and where each frame takes most of the processor
 * (WebGL rasterised on the CPU) a save of a handful of calls otherwise takes about a second. Five
 * frames a second for that moment.
 */
export const SPARING_FRAME_INTERVAL_MS = 200;
/**
 * Frames are costly when they come further apart than this (median of the last eight): a
 * CPU-rasterised stage, whether or not it was recognised as one yet. A GPU at display rate is not.
 */
export const SPARING_PACE_MS = 30;
/** A display frame that comes this much early still counts as due. */
export const FRAME_SLACK_MS = 4;

export function isSoftwareRasteriser(rendererName: string | null | undefined): boolean {
  return typeof rendererName === 'string' && SOFTWARE_RASTERISER.test(rendererName);
}

/** The WebGL implementation's renderer name, from a short-lived context of its own; null when unknown. */
export function webglRendererName(doc: Document | undefined = globalThis.document): string | null {
  if (!doc) return null;
  try {
    const canvas = doc.createElement('canvas');
    canvas.width = canvas.height = 1;
    const gl = (canvas.getContext('webgl2') ?? canvas.getContext('webgl')) as WebGLRenderingContext | null;
    if (!gl) return null;
    const info = gl.getExtension('WEBGL_debug_renderer_info');
    const name = String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER) ?? '');
    gl.getExtension('WEBGL_lose_context')?.loseContext();
    return name;
  } catch {
    return null;
  }
}

/** Pixel ratio of the stage: the device's, at most 2, and within the pixel budget on a CPU rasteriser. */
export function stagePixelRatio(deviceRatio: number, width: number, height: number, software: boolean): number {
  const ratio = Math.min(Number.isFinite(deviceRatio) && deviceRatio > 0 ? deviceRatio : 1, 2);
  if (!software || !(width > 0) || !(height > 0)) return ratio;
  return Math.min(ratio, Math.sqrt(SOFTWARE_PIXEL_BUDGET / (width * height)));
}

/** After the studio has settled, drawn frames this far apart (median) make the stage draw lighter. */
export const SLOW_FRAME_MS = 45;
/** Frames the median is taken over. */
export const SLOW_WATCH_FRAMES = 45;
/** Time after the first drawn frame that is not judged (loading, first compiles). */
export const SLOW_WATCH_SETTLE_MS = 3000;
/** A gap this long is a pause (hidden page, a blocking dialog), not a slow frame. */
const PAUSE_MS = 250;

/** Watches the pace of drawn frames; says once when it stays too slow. */
export class SlowFrameWatch {
  private startedAt = -1;
  private last = -1;
  private readonly gaps: number[] = [];

  /** Notes a frame drawn at time t (milliseconds); true when the recent frames came too slowly. */
  note(t: number): boolean {
    if (this.startedAt < 0) this.startedAt = t;
    const gap = this.last < 0 ? -1 : t - this.last;
    this.last = t;
    if (t - this.startedAt < SLOW_WATCH_SETTLE_MS || gap <= 0 || gap > PAUSE_MS) return false;
    this.gaps.push(gap);
    if (this.gaps.length > SLOW_WATCH_FRAMES) this.gaps.shift();
    if (this.gaps.length < SLOW_WATCH_FRAMES) return false;
    const sorted = [...this.gaps].sort((a, b) => a - b);
    return sorted[sorted.length >> 1] > SLOW_FRAME_MS;
  }
}
