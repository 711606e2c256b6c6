// Every cartoon eye design rendered on the bear in five states (open, shut, frown, smile, looking
// left) at hue 0 and 120, plus the three brows: each eye pair is cropped into
// build/contact-sheets/eyes/ and put together as build/contact-sheets/eyes.png with ImageMagick's
// montage. The same renders check that every design draws in every state, that shut differs from
// open, that the hue changes the colours and that looking left moves the drawn pixels left.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Browser } from 'playwright-core';
import { createCanvas, loadImage } from '@napi-rs/canvas';
import { EYE_DESIGNS } from '../face/eyesCatalogue';
import { launchChromium } from './support/browser';
import { openStudio } from './support/studio';
import { startStaticServer, type StaticServer } from './support/server';

const OUT = resolve(__dirname, '../build/contact-sheets');
const TILES = resolve(OUT, 'eyes');
const STATES = {
  open: { closed: 0, angry: 0, happy: 0, gaze: 0 },
  shut: { closed: 1, angry: 0, happy: 0, gaze: 0 },
  frown: { closed: 0, angry: 1, happy: 0, gaze: 0 },
  smile: { closed: 0.3, angry: 0, happy: 1, gaze: 0 },
  left: { closed: 0, angry: 0, happy: 0, gaze: 1 },
} as const;
type State = keyof typeof STATES;
// Designs without a visible gaze: the three plain pictures, `googly`, `ball` (its gaze group is
// empty), and `cat`, whose base picture has no white interior for its pupil to show over.
const NO_GAZE = new Set(['classic', 'anime', 'gradient', 'googly', 'ball', 'cat']);
// Gaze that the pixel comparison cannot isolate: `teddy` turns a dark iris on a dark eyeball, and
// `love`, `star` and `dizzy` keep moving (beating, swaying, spinning) by the clock between the two
// renders. Their turn is covered by the unit tables of the pieces.
const GAZE_NOT_BY_PIXELS = new Set(['teddy', 'love', 'star', 'dizzy']);

/** The crop's pixels, decoded here. */
async function pixelsOf(png: string) {
  const img = await loadImage(Buffer.from(png, 'base64'));
  const c = createCanvas(img.width, img.height);
  const g = c.getContext('2d');
  g.drawImage(img, 0, 0);
  return { width: img.width, height: img.height, data: g.getImageData(0, 0, img.width, img.height).data };
}

/**
 * How far the moving parts went along x from `a` to `b`, per eye (each half of the crop): the
 * whole-pixel shift of `a` that best matches `b` (least squared difference) over the box of the
 * pixels that differ between the two, so the still eyeball and lids mostly drop out.
 */
async function movedX(a: string, b: string): Promise<number[]> {
  const [pa, pb] = await Promise.all([pixelsOf(a), pixelsOf(b)]);
  if (pa.width !== pb.width || pa.height !== pb.height) return [NaN];
  const W = pa.width;
  const at = (d: Uint8ClampedArray, x: number, y: number, c: number) => d[(y * W + x) * 4 + c];
  return [[0, Math.floor(W / 2)], [Math.floor(W / 2), W]].map(([from, to]) => {
    let x0 = W, x1 = -1, y0 = pa.height, y1 = -1;
    for (let y = 0; y < pa.height; y++) {
      for (let x = from; x < to; x++) {
        let d = 0;
        for (let c = 0; c < 3; c++) d += Math.abs(at(pa.data, x, y, c) - at(pb.data, x, y, c));
        if (d > 30) {
          x0 = Math.min(x0, x); x1 = Math.max(x1, x); y0 = Math.min(y0, y); y1 = Math.max(y1, y);
        }
      }
    }
    if (x1 < 0) return 0;
    let best = 0, bestErr = Infinity;
    for (let s = -8; s <= 8; s++) {
      let err = 0;
      for (let y = y0; y <= y1; y++) {
        for (let x = x0; x <= x1; x++) {
          const xs = Math.min(W - 1, Math.max(0, x - s));
          for (let c = 0; c < 3; c++) err += (at(pb.data, x, y, c) - at(pa.data, xs, y, c)) ** 2;
        }
      }
      if (err < bestErr) {
        bestErr = err;
        best = s;
      }
    }
    return best;
  });
}

interface Render {
  png: string;
  drawn: number;
  centroidX: number;
  signature: number[];
}

describe('eye contact sheet', () => {
  let server: StaticServer;
  let browser: Browser;

  beforeAll(async () => {
    server = await startStaticServer(process.env.WOBBLET_PAGE_DIR || undefined);
    browser = await launchChromium();
    rmSync(TILES, { recursive: true, force: true });
    mkdirSync(TILES, { recursive: true });
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  it('renders all designs in every state and hue, and the three brows', async () => {
    const studio = await openStudio(browser, server.url);
    const { page } = studio;
    await page.waitForFunction(() => window.__wobblet?.context?.character.placeholder === false, null, { timeout: 60_000 });
    await page.evaluate(async () => {
      const w = window.__wobblet!;
      w.controller.setInsetFaceFit(false);
      w.controller.setFacePieceMode('cartoon');
      await w.face!.eyes.artworkReady;
    });
    const render = (style: string, hue: number, brow: string, state: State) =>
      page.evaluate(
        async ({ style, hue, brow, s }) => {
          const w = window.__wobblet!;
          const ctx = w.context!;
          const eyes = w.face!.eyes.eyes;
          w.stage!.setCartoonEyeStyle(style);
          w.stage!.setCartoonEyeHue(hue);
          w.stage!.setCartoonBrowStyle(brow);
          for (const e of Object.values(eyes)) {
            e.tracker.target = { closed: s.closed, angry: s.angry, happy: s.happy };
            e.tracker.current = { closed: s.closed, angry: s.angry, happy: s.happy };
            // Looking toward the screen's left: the subject's gaze toward the picture's right.
            e.gaze.target = { x: s.gaze, y: 0 };
            e.gaze.current = { x: s.gaze, y: 0 };
          }
          await ctx.waitTicks(2);
          const hidden: { visible: boolean }[] = [];
          ctx.character.root.traverse((n) => {
            let inset = false;
            for (let a: typeof n | null = n; a; a = a.parent) if (a === ctx.nodes.faceInsets) inset = true;
            if (!inset && (n as unknown as { isMesh?: boolean }).isMesh && n.visible) {
              n.visible = false;
              hidden.push(n);
            }
          });
          const gl = ctx.renderer.getContext();
          const W = gl.drawingBufferWidth, H = gl.drawingBufferHeight;
          const grab = () => {
            ctx.render();
            const px = new Uint8Array(W * H * 4);
            gl.readPixels(0, 0, W, H, gl.RGBA, gl.UNSIGNED_BYTE, px);
            return px;
          };
          const withEyes = grab();
          const restore: [{ visible: boolean }, boolean][] = [];
          for (const e of Object.values(eyes)) {
            const m = e.inset.mesh.material as { visible: boolean };
            restore.push([m, m.visible], [e.brow, e.brow.visible]);
            m.visible = false;
            e.brow.visible = false;
            for (const p of Object.values(e.pieces)) {
              restore.push([p.root, p.root.visible]);
              p.root.visible = false;
            }
          }
          const bare = grab();
          for (const [o, v] of restore) o.visible = v;
          for (const n of hidden) n.visible = true;
          // The box around both eye planes and brows.
          const V3 = ctx.camera.position.constructor as new (x?: number, y?: number, z?: number) => typeof ctx.camera.position;
          let x0 = W, x1 = 0, y0 = H, y1 = 0;
          for (const e of Object.values(eyes)) {
            e.inset.mesh.updateMatrixWorld(true);
            for (const [x, y] of [[-0.16, -0.1], [0.16, -0.1], [-0.16, 0.16], [0.16, 0.16]]) {
              const p = new V3(x, y, 0).applyMatrix4(e.inset.mesh.matrixWorld).project(ctx.camera);
              const px = ((p.x + 1) / 2) * W, py = ((p.y + 1) / 2) * H;
              x0 = Math.min(x0, px); x1 = Math.max(x1, px); y0 = Math.min(y0, py); y1 = Math.max(y1, py);
            }
          }
          x0 = Math.max(0, Math.floor(x0)); y0 = Math.max(0, Math.floor(y0));
          x1 = Math.min(W, Math.ceil(x1)); y1 = Math.min(H, Math.ceil(y1));
          const cw = x1 - x0, ch = y1 - y0;
          const crop = document.createElement('canvas');
          crop.width = cw;
          crop.height = ch;
          const g = crop.getContext('2d')!;
          const img = g.createImageData(cw, ch);
          let drawn = 0;
          const signature = [0, 0, 0];
          const drawnAt: number[] = [];
          for (let y = 0; y < ch; y++) {
            for (let x = 0; x < cw; x++) {
              const i = ((y0 + y) * W + x0 + x) * 4;
              const o = ((ch - 1 - y) * cw + x) * 4;
              for (let c = 0; c < 4; c++) img.data[o + c] = withEyes[i + c];
              const d = Math.abs(withEyes[i] - bare[i]) + Math.abs(withEyes[i + 1] - bare[i + 1]) + Math.abs(withEyes[i + 2] - bare[i + 2]);
              if (d > 24) {
                drawn++;
                drawnAt.push(x, i);
                for (let c = 0; c < 3; c++) signature[c] += withEyes[i + c];
              }
            }
          }
          g.putImageData(img, 0, 0);
          const mean = signature.map((v) => (drawn ? v / drawn : 0));
          // Centroid of the drawn pixels weighted by how far each is from their mean colour: the
          // iris, pupil or lit dots rather than the still eyeball.
          let sw = 0, swx = 0;
          for (let k = 0; k < drawnAt.length; k += 2) {
            const i = drawnAt[k + 1];
            const wgt = Math.abs(withEyes[i] - mean[0]) + Math.abs(withEyes[i + 1] - mean[1]) + Math.abs(withEyes[i + 2] - mean[2]);
            sw += wgt;
            swx += wgt * drawnAt[k];
          }
          return { png: crop.toDataURL('image/png').slice('data:image/png;base64,'.length), drawn, centroidX: sw ? swx / sw : NaN, signature: mean };
        },
        { style, hue, brow, s: STATES[state] },
      ) as Promise<Render>;

    const tiles: string[] = [];
    const problems: string[] = [];
    const save = (name: string, r: Render) => {
      const file = resolve(TILES, `${name}.png`);
      writeFileSync(file, Buffer.from(r.png, 'base64'));
      tiles.push('-label', name, file);
    };
    const differs = (a: Render, b: Render, tolerance = 2) => a.drawn !== b.drawn || a.signature.some((v, i) => Math.abs(v - b.signature[i]) > tolerance);
    for (const { id } of EYE_DESIGNS) {
      const at: Partial<Record<string, Render>> = {};
      for (const hue of [0, 120]) {
        for (const state of Object.keys(STATES) as State[]) {
          const r = await render(id, hue, 'soft', state);
          at[`${state}-${hue}`] = r;
          save(`${id}-${state}-${hue}`, r);
          if (r.drawn < 20) problems.push(`${id} ${state} hue ${hue} draws nothing`);
        }
      }
      if (id !== 'googly' && !differs(at['open-0']!, at['shut-0']!)) problems.push(`${id}: shut looks like open`);
      if (id !== 'googly' && id !== 'ball' && !differs(at['open-0']!, at['open-120']!, 0.5)) problems.push(`${id}: hue 120 looks like hue 0`);
      if (!NO_GAZE.has(id) && !GAZE_NOT_BY_PIXELS.has(id)) {
        const moved = await movedX(at['open-0']!.png, at['left-0']!.png);
        if (!moved.every((m) => m < 0)) problems.push(`${id}: looking left does not move it left (moved ${moved.join(', ')} px)`);
      }
    }
    const brows: Render[] = [];
    for (const brow of ['soft', 'arched', 'bold']) {
      const r = await render('classic', 0, brow, 'open');
      brows.push(r);
      save(`brow-${brow}`, r);
    }
    expect(new Set(brows.map((b) => b.drawn)).size).toBe(3);
    expect(problems).toEqual([]);
    execFileSync('montage', [...tiles, '-background', '#3b2140', '-fill', '#f3e6f5', '-pointsize', '11', '-tile', '10x', '-geometry', '+4+4', resolve(OUT, 'eyes.png')]);
    expect(studio.errors).toEqual([]);
    await studio.close();
  }, 600_000);
});
