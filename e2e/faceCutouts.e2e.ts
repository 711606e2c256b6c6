// The user's own eyes and mouth on the character, in the real page with Chromium's fake camera
// playing a real face: placeholders before the camera, the accepted picture reaching the drawing
// buffer unchanged through each plane, the windows on the right features, the picture
// adjustments, and the placeholders again when the camera stops.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { launchChromium } from './support/browser';
import { startStaticServer, type StaticServer } from './support/server';

const FIXTURES = resolve(__dirname, '../build/fixtures');
const VIDEO = resolve(FIXTURES, 'face-motion.y4m');
type Pupils = [[number, number], [number, number]];
interface Motion {
  width: number;
  height: number;
  frames: { index: number; timeMs: number; face: boolean; pupils?: Pupils }[];
}

const quantile = (values: number[], q: number) => {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};

/** The adjustment steps of the camera branch, done by the test itself (0..1 values). */
function adjust(rgb: number[], a: { brightness: number; contrast: number; vibrance: number; hue: number }): number[] {
  let [r, g, b] = rgb.map((v) => Math.min(1, Math.max(0, ((v - 0.5) * a.contrast + 0.5) * a.brightness)));
  const top = Math.max(r, g, b);
  const chroma = top - Math.min(r, g, b);
  const luma = 0.299 * r + 0.587 * g + 0.114 * b;
  let hue = 0;
  if (chroma >= 1e-4) {
    if (top === r) hue = (((g - b) / chroma) % 6 + 6) % 6;
    else if (top === g) hue = (b - r) / chroma + 2;
    else hue = (r - g) / chroma + 4;
    hue *= 60;
  }
  const distance = Math.abs(((((hue - 25 + 180) % 360) + 360) % 360) - 180);
  const t = Math.min(1, Math.max(0, (distance - 10) / 12));
  const skin = 1 - t * t * (3 - 2 * t);
  const k = 1 + a.vibrance * 1.5 * (1 - chroma) * (1 - 0.75 * skin);
  [r, g, b] = [r, g, b].map((v) => luma + (v - luma) * k);
  if (a.hue !== 0) {
    const th = (a.hue * Math.PI) / 180;
    const n = 1 / Math.sqrt(3);
    const dot = n * (r + g + b);
    const cross = [n * (b - g), n * (r - b), n * (g - r)];
    [r, g, b] = [r, g, b].map((v, i) => v * Math.cos(th) + cross[i] * Math.sin(th) + n * dot * (1 - Math.cos(th)));
  }
  return [r, g, b].map((v) => Math.min(1, Math.max(0, v)));
}

interface PlaneCheck {
  piece: string;
  pairs: { drawn: number[]; picture: number[] }[];
  window: { centre: [number, number]; axisX: [number, number]; axisY: [number, number] };
}

/**
 * In one page task: the captured frame's index (coded along its bottom edge), then a render, the
 * drawing buffer, and for pixels in the middle of each plane the ray's texture point and the
 * accepted picture at the camera point of that texture point. Null when the frame is not one
 * of the still start pose.
 */
function readPlanes(page: Page, still: number[]): Promise<{ index: number; planes: PlaneCheck[]; region: number[]; accepted: number[] } | null> {
  return page.evaluate((still) => {
    const w = window.__wobblet!;
    const ctx = w.context!;
    const face = w.face!;
    const { camera, renderer } = ctx;
    const captured = face.cutouts.captured();
    const cg = captured.getContext('2d')!;
    const row = cg.getImageData(0, captured.height - 8, 16 * 10, 1).data;
    let index = 0;
    for (let bit = 1; bit <= 8; bit++) index = index * 2 + (row[(bit * 16 + 8) * 4] > 128 ? 1 : 0);
    if (!still.includes(index) || !ctx.nodes.followGroup.visible) return null;
    // The planes alone (the character's own meshes, like the bear's nose, may cover parts of them).
    const hidden: { visible: boolean }[] = [];
    ctx.character.root.traverse((n) => {
      let inset = false;
      for (let a: typeof n | null = n; a; a = a.parent) if (a === ctx.nodes.faceInsets) inset = true;
      if (!inset && (n as unknown as { isMesh?: boolean }).isMesh && n.visible) {
        n.visible = false;
        hidden.push(n);
      }
    });
    ctx.render();
    for (const n of hidden) n.visible = true;
    const gl = renderer.getContext();
    const W = gl.drawingBufferWidth;
    const H = gl.drawingBufferHeight;
    const pixels = new Uint8Array(W * H * 4);
    gl.readPixels(0, 0, W, H, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
    const { canvas, region } = face.cutouts.accepted();
    const ad = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height).data;
    const at = (x: number, y: number) => {
      const x0 = Math.max(0, Math.min(canvas.width - 2, Math.floor(x)));
      const y0 = Math.max(0, Math.min(canvas.height - 2, Math.floor(y)));
      const fx = Math.min(1, Math.max(0, x - x0));
      const fy = Math.min(1, Math.max(0, y - y0));
      return [0, 1, 2].map((c) => {
        const p = (xx: number, yy: number) => ad[(yy * canvas.width + xx) * 4 + c];
        return ((p(x0, y0) * (1 - fx) + p(x0 + 1, y0) * fx) * (1 - fy) + (p(x0, y0 + 1) * (1 - fx) + p(x0 + 1, y0 + 1) * fx) * fy) / 255;
      });
    };
    const V3 = camera.position.constructor as new (x?: number, y?: number, z?: number) => typeof camera.position;
    const planes = (['leftEye', 'rightEye', 'mouth'] as const).map((piece) => {
      const p = face.insets.pieces[piece];
      const u = p.uniforms;
      const mesh = p.mesh;
      mesh.updateMatrixWorld(true);
      const inv = mesh.matrixWorld.clone().invert();
      const size = (mesh.geometry as unknown as { parameters: { width: number; height: number } }).parameters;
      const cs = u.insetCameraSize.value as number;
      const centre = new V3(0, 0, 0).applyMatrix4(mesh.matrixWorld).project(camera);
      const edge = new V3((size.width * cs) / 2, (size.height * cs) / 2, 0).applyMatrix4(mesh.matrixWorld).project(camera);
      const cx = ((centre.x + 1) / 2) * W, cy = ((centre.y + 1) / 2) * H;
      const hx = Math.abs(((edge.x - centre.x) / 2) * W), hy = Math.abs(((edge.y - centre.y) / 2) * H);
      const maskCanvas = face.cutouts.masks[piece].canvas;
      const md = maskCanvas.getContext('2d')!.getImageData(0, 0, maskCanvas.width, maskCanvas.height).data;
      const pairs: { drawn: number[]; picture: number[] }[] = [];
      for (let py = Math.floor(cy - 0.3 * hy); py <= cy + 0.3 * hy; py++) {
        for (let px = Math.floor(cx - 0.3 * hx); px <= cx + 0.3 * hx; px++) {
          const ndcX = ((px + 0.5) / W) * 2 - 1, ndcY = ((py + 0.5) / H) * 2 - 1;
          const a = new V3(ndcX, ndcY, -1).unproject(camera).applyMatrix4(inv);
          const b = new V3(ndcX, ndcY, 1).unproject(camera).applyMatrix4(inv);
          const t = a.z / (a.z - b.z);
          const lx = (a.x + (b.x - a.x) * t) / cs, ly = (a.y + (b.y - a.y) * t) / cs;
          const uu = lx / size.width + 0.5, vv = ly / size.height + 0.5;
          if (u.trackedMaskEnabled.value > 0.5) {
            const mx = Math.floor((1 - uu) * maskCanvas.width), my = Math.floor((1 - vv) * maskCanvas.height);
            if (md[(my * maskCanvas.width + mx) * 4] < 255) continue;
          }
          const sx = u.sampleCenter.value.x + (0.5 - uu) * u.sampleAxisX.value.x + (vv - 0.5) * u.sampleAxisY.value.x;
          const sy = u.sampleCenter.value.y + (0.5 - uu) * u.sampleAxisX.value.y + (vv - 0.5) * u.sampleAxisY.value.y;
          const r = u.videoRegion.value;
          const c = { x: (sx - r.x) / r.z, y: (sy - r.y) / r.w };
          const i = (py * W + px) * 4;
          pairs.push({ drawn: [pixels[i] / 255, pixels[i + 1] / 255, pixels[i + 2] / 255], picture: at(c.x * canvas.width - 0.5, (1 - c.y) * canvas.height - 0.5) });
        }
      }
      const ccw = captured.width, cch = captured.height;
      return {
        piece,
        pairs,
        window: {
          centre: [u.sampleCenter.value.x * ccw, (1 - u.sampleCenter.value.y) * cch] as [number, number],
          axisX: [u.sampleAxisX.value.x * ccw, -u.sampleAxisX.value.y * cch] as [number, number],
          axisY: [u.sampleAxisY.value.x * ccw, -u.sampleAxisY.value.y * cch] as [number, number],
        },
      };
    });
    return { index, planes, region: [region.x, region.y, region.width, region.height], accepted: Array.from(ad) };
  }, still);
}

/** Reads the planes at the first picture among the given frames while the character shows. */
async function readWhen(page: Page, frames: number[]) {
  for (let i = 0; i < 800; i++) {
    const read = await readPlanes(page, frames);
    if (read) return read;
    await page.waitForTimeout(15);
  }
  return null;
}

/** Where a picture point lies in a window, in its axes (inside when both are within ±0.5). */
function inWindow(p: [number, number], win: PlaneCheck['window']): [number, number] {
  const [ax, ay] = [win.axisX, win.axisY];
  const d = [p[0] - win.centre[0], p[1] - win.centre[1]];
  const det = ax[0] * ay[1] - ax[1] * ay[0];
  return [(d[0] * ay[1] - d[1] * ay[0]) / det, (ax[0] * d[1] - ax[1] * d[0]) / det];
}

describe('camera cut-outs on the character', () => {
  let server: StaticServer;
  let browser: Browser;
  let motion: Motion;
  let frame0: Buffer;

  beforeAll(async () => {
    if (!existsSync(VIDEO)) throw new Error("build/fixtures/face-motion.y4m is missing: run 'make fixtures'");
    motion = JSON.parse(readFileSync(resolve(FIXTURES, 'face-motion.json'), 'utf8')) as Motion;
    frame0 = execFileSync('ffmpeg', ['-v', 'error', '-i', VIDEO, '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], { maxBuffer: 1 << 24 });
    server = await startStaticServer(process.env.WOBBLET_PAGE_DIR || undefined);
    browser = await launchChromium({ fakeVideo: VIDEO });
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  it('shows placeholders, then the accepted picture unchanged through each plane, then placeholders again', async () => {
    const page = await browser.newPage({ viewport: { width: 1280, height: 780 } });
    const errors: string[] = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.goto(server.url);
    await page.waitForFunction(() => window.__wobblet?.context?.character.placeholder === false, null, { timeout: 60_000 });
    const modes = () => page.evaluate(() => Object.values(window.__wobblet!.face!.insets.pieces).map((p) => p.uniforms.cartoonMode.value as number));
    // Before the camera: the opening bear wears the cartoon placeholders, and they are drawn.
    expect(await modes()).toEqual([1, 1, 1]);
    expect(await page.evaluate(() => window.__wobblet!.context!.nodes.faceInsets.visible)).toBe(true);

    await page.evaluate(() => window.__wobblet!.controller.setInsetFaceFit(false));
    await page.locator('button.camera-button').click();
    await page.waitForFunction(() => Object.values(window.__wobblet!.face!.insets.pieces).every((p) => p.uniforms.cartoonMode.value === 0), null, { timeout: 90_000 });
    // The still start pose: the first 800 ms and the last stretch of the looping video.
    const still = motion.frames.filter((f) => f.timeMs < 760 || f.timeMs >= 5300).map((f) => f.index);
    const read = await readWhen(page, still);
    expect(read, 'a still frame was accepted').not.toBeNull();
    for (const plane of read!.planes) {
      const diffs = plane.pairs.flatMap(({ drawn, picture }) => drawn.map((v, i) => Math.abs(v - picture[i])));
      expect(plane.pairs.length, plane.piece).toBeGreaterThan(40);
      expect(quantile(diffs, 0.5) * 255, `${plane.piece} median`).toBeLessThanOrEqual(2);
      expect(quantile(diffs, 0.95) * 255, `${plane.piece} p95`).toBeLessThanOrEqual(8);
    }
    // The accepted region is frame 0 of the video, decoded here.
    const [x0, y0, rw, rh] = read!.region;
    const regionDiffs: number[] = [];
    for (let y = 0; y < rh; y += 2) {
      for (let x = 0; x < rw; x += 2) {
        const a = (y * rw + x) * 4;
        const f = ((y0 + y) * motion.width + x0 + x) * 3;
        for (let c = 0; c < 3; c++) regionDiffs.push(Math.abs(read!.accepted[a + c] - frame0[f + c]));
      }
    }
    expect(quantile(regionDiffs, 0.5)).toBeLessThanOrEqual(4);
    // The character's left eye shows the eye on the picture's left, its right eye the other one,
    // and the mouth window lies below both.
    const pupils = motion.frames[0].pupils!;
    const [left, right, mouth] = read!.planes;
    for (const [plane, pupil] of [[left, pupils[0]], [right, pupils[1]]] as const) {
      const [a, b] = inWindow(pupil, plane.window);
      expect(Math.abs(a), plane.piece).toBeLessThan(0.5);
      expect(Math.abs(b), plane.piece).toBeLessThan(0.5);
    }
    expect(mouth.window.centre[1]).toBeGreaterThan(Math.max(pupils[0][1], pupils[1][1]) + 20);

    // Adjustments: the drawn pixels follow the test's own steps.
    const table = [
      { brightness: 100, contrast: 100, vibrance: 0, hue: 0 },
      { brightness: 50, contrast: 100, vibrance: 0, hue: 0 },
      { brightness: 100, contrast: 150, vibrance: 0, hue: 0 },
      { brightness: 100, contrast: 100, vibrance: 100, hue: 0 },
      { brightness: 100, contrast: 100, vibrance: 0, hue: 90 },
    ];
    for (const row of table) {
      await page.evaluate((r) => window.__wobblet!.controller.setCameraAdjustment({ cameraBrightness: r.brightness, cameraContrast: r.contrast, cameraVibrance: r.vibrance, cameraHue: r.hue }), row);
      const all = await readWhen(page, motion.frames.map((f) => f.index));
      const a = { brightness: row.brightness / 100, contrast: row.contrast / 100, vibrance: row.vibrance / 100, hue: row.hue };
      const diffs = all!.planes.flatMap((p) => p.pairs.flatMap(({ drawn, picture }) => {
        const want = adjust(picture, a);
        return drawn.map((v, i) => Math.abs(v - want[i]));
      }));
      expect(quantile(diffs, 0.5) * 255, JSON.stringify(row)).toBeLessThanOrEqual(2);
      expect(quantile(diffs, 0.95) * 255, JSON.stringify(row)).toBeLessThanOrEqual(8);
    }

    await page.locator('button.camera-button').click();
    await expect.poll(modes, { timeout: 10_000 }).toEqual([1, 1, 1]);
    expect(errors).toEqual([]);
    await page.close();
  });
});
