// Cartoon eyes in the real page: recorded real landmarks go through the tracking signals into the
// stage (a blink on the picture's left shuts the eye on the screen's right; shifted irises move
// the pupils), and the "Face pieces" panel switches designs and brows and the choices survive an
// exported setup. The face video in "Cartoon" never reads as a blink and resets when the face goes.
// The LED screen's shader-coloured display matches a canvas painting of its lit dots.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { computeTrackingFrame, createEyeStabilisers } from '../tracking/faceSignals';
import type { FaceFeatures } from '../stage/records';
import { blinkSequence, irisShift, toLandmarks, type Points } from '../face/testing/eyeSequences';
import { launchChromium } from './support/browser';
import { openStudio } from './support/studio';
import { startStaticServer, type StaticServer } from './support/server';

const base: Points = JSON.parse(readFileSync(resolve(__dirname, '../tracking/fixtures/astronaut-landmarks.json'), 'utf8')).records[0].landmarks;
const FIXTURES = resolve(__dirname, '../build/fixtures');
const VIDEO = resolve(FIXTURES, 'face-motion.y4m');

const featuresOf = (pictures: Points[]): FaceFeatures[] => {
  const stabilisers = createEyeStabilisers();
  return pictures.map((p, i) => computeTrackingFrame(toLandmarks(p), 512, 512, (i + 1) * 33, stabilisers).features!);
};

interface EyeRead {
  piece: 'leftEye' | 'rightEye';
  /** Projected centre x of the plane in drawing-buffer pixels. */
  x: number;
  drawn: number;
  /** Largest channel of the brightest drawn pixel. */
  brightest: number;
  /** Centroid x of the dark drawn pixels. */
  darkX: number;
}

/**
 * Renders the eye planes alone (the character's own meshes hidden) with and without each plane's
 * picture, and reports the pixels each eye draws in a box around it.
 */
function readEyes(page: Page): Promise<EyeRead[]> {
  return page.evaluate(() => {
    const w = window.__wobblet!;
    const ctx = w.context!;
    const face = w.face!;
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
    const grab = () => {
      ctx.render();
      const W = gl.drawingBufferWidth, H = gl.drawingBufferHeight;
      const px = new Uint8Array(W * H * 4);
      gl.readPixels(0, 0, W, H, gl.RGBA, gl.UNSIGNED_BYTE, px);
      return { px, W, H };
    };
    const out = (['leftEye', 'rightEye'] as const).map((piece) => {
      const mesh = face.insets.pieces[piece].mesh;
      const material = mesh.material as { visible: boolean };
      const brows = Object.values(face.eyes.eyes).map((e) => e.brow);
      for (const b of brows) b.visible = false;
      const withIt = grab();
      material.visible = false;
      const without = grab();
      material.visible = true;
      for (const b of brows) b.visible = ctx.state.facePieceMode === 'cartoon';
      mesh.updateMatrixWorld(true);
      const V3 = ctx.camera.position.constructor as new (x?: number, y?: number, z?: number) => typeof ctx.camera.position;
      const c = new V3(0, 0, 0).applyMatrix4(mesh.matrixWorld).project(ctx.camera);
      const e = new V3(0.14, 0.08, 0).applyMatrix4(mesh.matrixWorld).project(ctx.camera);
      const { W, H } = withIt;
      const cx = ((c.x + 1) / 2) * W, cy = ((c.y + 1) / 2) * H;
      const hx = Math.abs(((e.x - c.x) / 2) * W) * 1.2, hy = Math.abs(((e.y - c.y) / 2) * H) * 1.2;
      let drawn = 0, brightest = 0, darkSum = 0, dark = 0;
      for (let y = Math.max(0, Math.floor(cy - hy)); y < Math.min(H, cy + hy); y++) {
        for (let x = Math.max(0, Math.floor(cx - hx)); x < Math.min(W, cx + hx); x++) {
          const i = (y * W + x) * 4;
          const d = Math.abs(withIt.px[i] - without.px[i]) + Math.abs(withIt.px[i + 1] - without.px[i + 1]) + Math.abs(withIt.px[i + 2] - without.px[i + 2]);
          if (d < 24) continue;
          drawn++;
          const top = Math.max(withIt.px[i], withIt.px[i + 1], withIt.px[i + 2]);
          brightest = Math.max(brightest, top);
          if (top < 60) {
            dark++;
            darkSum += x;
          }
        }
      }
      return { piece, x: cx, drawn, brightest, darkX: dark ? darkSum / dark : NaN };
    });
    for (const n of hidden) n.visible = true;
    return out;
  });
}

const feedPage = (page: Page, features: FaceFeatures[]) =>
  page.evaluate(async (list) => {
    const stage = window.__wobblet!.stage!;
    for (const f of list) {
      stage.updateFaceFeatures(f);
      await new Promise((r) => setTimeout(r, 33));
    }
    await new Promise((r) => setTimeout(r, 250));
  }, features);

describe('cartoon eyes in the page', () => {
  let server: StaticServer;
  let browser: Browser;

  beforeAll(async () => {
    server = await startStaticServer(process.env.WOBBLET_PAGE_DIR || undefined);
    browser = await launchChromium();
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  it('a real blink shuts the eye on the screen\'s right to a thin dark arc, and shifted irises move the round pupils left', async () => {
    const studio = await openStudio(browser, server.url);
    const { page } = studio;
    await page.waitForFunction(() => window.__wobblet?.context?.character.placeholder === false, null, { timeout: 60_000 });
    await page.evaluate(async () => {
      const w = window.__wobblet!;
      w.controller.setInsetFaceFit(false);
      w.controller.setEyeStyle('classic');
      w.controller.setFacePieceMode('cartoon');
      await w.face!.eyes.artworkReady;
    });
    const blink = featuresOf([base, base, base, base, ...blinkSequence(base)]);
    await feedPage(page, blink.slice(0, 4));
    const open = await readEyes(page);
    await feedPage(page, blink.slice(4, 10)); // six pictures: shut
    const shut = await readEyes(page);
    const screenRight = open[0].x > open[1].x ? 0 : 1;
    expect(open[screenRight].piece).toBe('leftEye');
    expect(open[screenRight].drawn).toBeGreaterThan(200);
    expect(shut[screenRight].drawn).toBeGreaterThan(0);
    expect(shut[screenRight].drawn).toBeLessThan(0.15 * open[screenRight].drawn);
    expect(shut[screenRight].brightest).toBeLessThan(60);
    // The other eye stays open.
    expect(shut[1 - screenRight].drawn).toBeGreaterThan(0.8 * open[1 - screenRight].drawn);
    await feedPage(page, blink.slice(10));

    await page.evaluate(() => window.__wobblet!.controller.setEyeStyle('round'));
    await feedPage(page, featuresOf([base, base]));
    const centred = await readEyes(page);
    await feedPage(page, featuresOf([irisShift(base, 0.15), irisShift(base, 0.15)]));
    const looked = await readEyes(page);
    for (let i = 0; i < 2; i++) expect(looked[i].darkX, looked[i].piece).toBeLessThan(centred[i].darkX - 1);
    expect(studio.errors).toEqual([]);
    await studio.close();
  });

  it('the LED screen draws the same pixels as a painting of its lit dots, at any gaze, hue and size', async () => {
    const studio = await openStudio(browser, server.url);
    const { page } = studio;
    await page.waitForFunction(() => window.__wobblet?.context?.character.placeholder === false, null, { timeout: 60_000 });
    await page.evaluate(() => {
      const w = window.__wobblet!;
      w.controller.setInsetFaceFit(false);
      w.controller.setFacePieceMode('cartoon');
      w.stage!.setCartoonEyeStyle('screen');
    });
    // closed, angry, happy, gaze x, gaze y, hue, piece scale (1: as seen; 4: a close-up)
    const cases = [
      [0, 0, 0, 0, 0, 0, 1],
      [0.2, 0, 0.6, 0.7, -0.3, 200, 1],
      [0, 0.8, 0, -0.5, 0.4, 90, 1],
      [1, 0, 0, 0, 0, 0, 1],
      [0, 0, 0, 0.35, 0.2, 300, 4],
      [0.3, 0, 1, -0.6, 0, 20, 4],
    ] as const;
    for (const [closed, angry, happy, gx, gy, hue, scale] of cases) {
      const result = await page.evaluate(
        async ({ closed, angry, happy, gx, gy, hue, scale }) => {
          const w = window.__wobblet!;
          const ctx = w.context!;
          const eyes = Object.values(w.face!.eyes.eyes);
          w.stage!.setCartoonEyeHue(hue);
          for (const e of eyes) {
            e.tracker.target = { closed, angry, happy };
            e.tracker.current = { closed, angry, happy };
            e.gaze.target = { x: gx, y: gy };
            e.gaze.current = { x: gx, y: gy };
          }
          await ctx.waitTicks(2);
          const pieces = eyes.map((e) => e.pieces.screen);
          for (const p of pieces) p.root.scale.setScalar(scale);
          const gl = ctx.renderer.getContext();
          const W = gl.drawingBufferWidth, H = gl.drawingBufferHeight;
          const grab = () => {
            ctx.render();
            const px = new Uint8Array(W * H * 4);
            gl.readPixels(0, 0, W, H, gl.RGBA, gl.UNSIGNED_BYTE, px);
            return px;
          };
          const shader = grab();
          // The former display: its lit and dark dots painted on a 256-pixel canvas, as an sRGB texture.
          type Mat = { map: unknown; dispose(): void };
          const references: { texture: { dispose(): void }; material: Mat }[] = [];
          const displays = pieces.map((p) => p.root.getObjectByName('Display') as unknown as { material: Mat });
          const own = displays.map((d) => d.material);
          pieces.forEach((p, i) => {
            const canvas = document.createElement('canvas');
            canvas.width = canvas.height = 256;
            const g = canvas.getContext('2d')!;
            const colour = (s: number, l: number) => `hsla(${(((hue + 8) % 360 + 360) % 360).toFixed(2)}, ${s}%, ${l}%, 1)`;
            for (const on of [false, true]) {
              g.fillStyle = on ? colour(100, 58) : colour(60, 12);
              g.beginPath();
              for (let row = 0; row < 12; row++) {
                for (let col = 0; col < 16; col++) {
                  if ((((p.screen!.dotRows[row] >> col) & 1) === 1) !== on) continue;
                  g.moveTo((col + 0.5) * 16 + 0.36 * 16, (row + 2.5) * 16);
                  g.arc((col + 0.5) * 16, (row + 2.5) * 16, 0.36 * 16, 0, Math.PI * 2);
                }
              }
              g.fill();
            }
            const Texture = p.paintings[0].texture!.constructor as new (c: HTMLCanvasElement) => { colorSpace: string; anisotropy: number; dispose(): void };
            const texture = new Texture(canvas);
            texture.colorSpace = 'srgb';
            texture.anisotropy = 4;
            const Material = own[i].constructor as new (o: object) => Mat;
            const material = new Material({ map: texture, transparent: true, toneMapped: false, depthWrite: false });
            references.push({ texture, material });
            displays[i].material = material;
          });
          const painted = grab();
          displays.forEach((d, i) => (d.material = own[i]));
          for (const r of references) {
            r.material.dispose();
            r.texture.dispose();
          }
          for (const d of displays) (d as unknown as { visible: boolean }).visible = false;
          const bare = grab();
          for (const d of displays) (d as unknown as { visible: boolean }).visible = true;
          for (const p of pieces) p.root.scale.setScalar(1);
          let drawn = 0, off = 0, worst = 0;
          for (let i = 0; i < shader.length; i += 4) {
            let d = 0, shown = 0;
            for (let c = 0; c < 3; c++) {
              d = Math.max(d, Math.abs(shader[i + c] - painted[i + c]));
              shown += Math.abs(painted[i + c] - bare[i + c]);
            }
            if (shown > 24) drawn++;
            if (d > 3) off++;
            worst = Math.max(worst, d);
          }
          return { drawn, off, worst };
        },
        { closed, angry, happy, gx, gy, hue, scale },
      );
      const label = `closed ${closed} angry ${angry} happy ${happy} gaze ${gx},${gy} hue ${hue} scale ${scale}`;
      expect(result.drawn, label).toBeGreaterThan(scale * scale * 300);
      // Pixels off by more than 3 levels: at most a few, from a different rounding on the GPU.
      expect(result.off, label).toBeLessThanOrEqual(Math.ceil(0.01 * result.drawn));
      expect(result.worst, label).toBeLessThanOrEqual(8);
      console.log(`${label}: ${result.drawn} display pixels, ${result.off} off by more than 3, worst ${result.worst}`);
    }
    expect(studio.errors).toEqual([]);
    await studio.close();
  });

  it('the panel switches to cartoon on a pick, draws the robot pieces and the anime picture, changes the brows, and a setup puts the choices back', async () => {
    const studio = await openStudio(browser, server.url);
    const { page } = studio;
    await page.waitForFunction(() => window.__wobblet?.context?.character.placeholder === false, null, { timeout: 60_000 });
    await page.evaluate(() => window.__wobblet!.face!.eyes.artworkReady);
    const mode = () => page.evaluate(() => window.__wobblet!.controller.getState().facePieceMode);
    const robot = page.locator('button[data-eye-style="robot"]');
    await expect.poll(() => robot.locator('span').textContent()).toBe('Robot 3D');
    expect(await mode()).toBe('camera');
    await page.locator('button[data-eye-style="anime"]').click();
    expect(await mode()).toBe('cartoon');
    expect(await page.locator('button[data-eye-style="anime"]').getAttribute('aria-pressed')).toBe('true');
    await page.waitForTimeout(200);
    const anime = await readEyes(page);
    await robot.click();
    await page.waitForTimeout(200);
    const shown = await page.evaluate(() => {
      const e = window.__wobblet!.face!.eyes.eyes.leftEye;
      return { robot: e.pieces.robot.root.visible, picture: (e.inset.mesh.material as { visible: boolean }).visible };
    });
    expect(shown).toEqual({ robot: true, picture: false });
    const robotRead = await readEyes(page);
    // The plane's own picture no longer draws anything: with and without it the pixels agree.
    expect(robotRead.every((r) => r.drawn === 0)).toBe(true);
    expect(anime.every((r) => r.drawn > 200)).toBe(true);
    const pixels = () =>
      page.evaluate(() => {
        const ctx = window.__wobblet!.context!;
        ctx.render();
        const gl = ctx.renderer.getContext();
        const px = new Uint8Array(gl.drawingBufferWidth * gl.drawingBufferHeight * 4);
        gl.readPixels(0, 0, gl.drawingBufferWidth, gl.drawingBufferHeight, gl.RGBA, gl.UNSIGNED_BYTE, px);
        let sum = 0;
        for (let i = 0; i < px.length; i += 4) sum = (sum + px[i] * 3 + px[i + 1] * 5 + px[i + 2] * 7 + i) % 1_000_000_007;
        return sum;
      });
    const robotPixels = await pixels();
    await page.locator('button[data-eye-style="anime"]').click();
    await page.waitForTimeout(200);
    const back = await readEyes(page);
    expect(back.map((r) => r.drawn)).toEqual(anime.map((r) => r.drawn));
    expect(await pixels()).not.toBe(robotPixels);

    const browPixels = () =>
      page.evaluate(() => {
        const ctx = window.__wobblet!.context!;
        const face = window.__wobblet!.face!;
        const brows = Object.values(face.eyes.eyes).map((e) => e.brow);
        const gl = ctx.renderer.getContext();
        const grab = () => {
          ctx.render();
          const px = new Uint8Array(gl.drawingBufferWidth * gl.drawingBufferHeight * 4);
          gl.readPixels(0, 0, gl.drawingBufferWidth, gl.drawingBufferHeight, gl.RGBA, gl.UNSIGNED_BYTE, px);
          return px;
        };
        const a = grab();
        for (const b of brows) b.visible = false;
        const b = grab();
        for (const brow of brows) brow.visible = true;
        let n = 0;
        for (let i = 0; i < a.length; i += 4) if (Math.abs(a[i] - b[i]) + Math.abs(a[i + 1] - b[i + 1]) + Math.abs(a[i + 2] - b[i + 2]) > 24) n++;
        return n;
      });
    const soft = await browPixels();
    await page.locator('button[data-brow-style="bold"]').click();
    const bold = await browPixels();
    expect(soft).toBeGreaterThan(10);
    expect(bold).toBeGreaterThan(soft * 1.15);

    await page.locator('input[data-eye-hue]').fill('200');
    const setup = await page.evaluate(() => window.__wobblet!.stage!.exportCharacterSetup());
    expect([setup.cartoonEyeStyle, setup.cartoonBrowStyle, setup.cartoonEyeHue, setup.facePieceMode]).toEqual(['anime', 'bold', 200, 'cartoon']);
    const restored = await page.evaluate((s) => {
      const w = window.__wobblet!;
      w.stage!.setCartoonEyeStyle('screen');
      w.stage!.setCartoonBrowStyle('soft');
      w.stage!.setCartoonEyeHue(5);
      w.stage!.applyCharacterSetup(s);
      const e = w.face!.eyes;
      return [e.style(), e.brow(), e.hue()];
    }, setup);
    expect(restored).toEqual(['anime', 'bold', 200]);
    expect(studio.errors).toEqual([]);
    await studio.close();
  });

  it.skipIf(!existsSync(VIDEO))('on the face video in "Cartoon" the eyes never read as a blink, the gaze holds steady, and they reset when the face goes', async () => {
    const video = await launchChromium({ fakeVideo: VIDEO });
    try {
      const motion = JSON.parse(readFileSync(resolve(FIXTURES, 'face-motion.json'), 'utf8')) as { frames: { timeMs: number; face: boolean }[] };
      const page = await video.newPage({ viewport: { width: 1280, height: 780 } });
      await page.goto(server.url);
      await page.waitForFunction(() => window.__wobblet?.context?.character.placeholder === false, null, { timeout: 60_000 });
      await page.evaluate(() => {
        const w = window.__wobblet!;
        w.controller.setFacePieceMode('cartoon');
        const stage = w.stage!;
        const eyes = w.face!.eyes.eyes;
        const log: { tracked: boolean; closed: number[]; gaze: number[]; t: number }[] = [];
        (window as unknown as { eyeLog: typeof log }).eyeLog = log;
        const update = stage.updateFaceFeatures.bind(stage);
        stage.updateFaceFeatures = (f) => {
          update(f);
          if (f) log.push({ tracked: true, t: performance.now(), closed: [eyes.leftEye.tracker.target.closed, eyes.rightEye.tracker.target.closed], gaze: [eyes.leftEye.gaze.target.x, eyes.leftEye.gaze.target.y, eyes.rightEye.gaze.target.x, eyes.rightEye.gaze.target.y] });
        };
      });
      await page.locator('button.camera-button').click();
      const loopMs = motion.frames.at(-1)!.timeMs;
      await page.waitForFunction(() => ((window as unknown as { eyeLog: unknown[] }).eyeLog?.length ?? 0) > 5, null, { timeout: 90_000 });
      await page.waitForTimeout(loopMs + 1500);
      const log = await page.evaluate(() => (window as unknown as { eyeLog: { closed: number[]; gaze: number[] }[] }).eyeLog);
      expect(log.length).toBeGreaterThan(20);
      expect(Math.max(...log.flatMap((l) => l.closed))).toBeLessThan(0.3);
      for (let k = 0; k < 4; k++) {
        const values = log.map((l) => l.gaze[k]);
        expect(Math.max(...values) - Math.min(...values), `gaze ${k}`).toBeLessThan(0.3);
      }
      if (motion.frames.some((f) => !f.face)) {
        // Somewhere in the no-face stretch the eyes are open and centred again.
        await page.waitForFunction(() => {
          const e = window.__wobblet!.face!.eyes.eyes;
          return !window.__wobblet!.context!.state.faceTracked && [e.leftEye, e.rightEye].every((x) => x.signals.closed === 0 && x.signals.look.x === 0 && x.signals.look.y === 0);
        }, null, { timeout: loopMs + 5000, polling: 20 });
      }
      await page.close();
    } finally {
      await video.close();
    }
  });
});
