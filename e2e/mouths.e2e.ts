// Cartoon mouths in the real page, driven by features computed from the recorded real landmarks:
// the classic mouth's resting stroke and open cavity with teeth and tongue, every design drawing
// differently shut, open, smiling and puckered, a raised corner on the side the camera cut-out
// shows it, the camera-mode placeholders, the Mouth grid and the setup round trip. With
// WOBBLET_MOUTH_SHEET set it also writes the contact sheet of every design in every state.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createCanvas, loadImage } from '@napi-rs/canvas';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { MOUTH_DESIGNS } from '../face/mouthCatalogue';
import type { FaceFeatures } from '../stage/records';
import { computeTrackingFrame, createEyeStabilisers } from '../tracking/faceSignals';
import { launchChromium } from './support/browser';
import { startStaticServer, type StaticServer } from './support/server';
import { openStudio } from './support/studio';

type Lm = { x: number; y: number; z: number };
const astronaut = JSON.parse(readFileSync(resolve(__dirname, '../tracking/fixtures/astronaut-landmarks.json'), 'utf8')) as {
  picture: { width: number; height: number };
  records: { rollDegrees: number; landmarks: [number, number, number][] }[];
};
const SIZE = astronaut.picture.width;
const base = (): Lm[] => astronaut.records.find((r) => r.rollDegrees === 0)!.landmarks.map(([x, y, z]) => ({ x, y, z }));

const UPPER_INNER = [13, 82, 81, 80, 191, 312, 311, 310, 415];
const LOWER_INNER = [14, 87, 178, 88, 95, 317, 402, 318, 324];
const LOWER_OUTER = [17, 84, 181, 91, 146, 314, 405, 321, 375, 15, 86, 179, 89, 96, 316, 403, 319, 325];
const INNER_PAIRS: [number, number][] = UPPER_INNER.map((u, i) => [u, LOWER_INNER[i]]);

/** The recorded face with its lips closed, the lower lip then dropped by `gap` (picture fractions). */
function mouthShape({ gap = 0, corners = 0, pull = 0, leftLift = 0 }: { gap?: number; corners?: number; pull?: number; leftLift?: number }): Lm[] {
  const lm = base();
  for (const [u, l] of INNER_PAIRS) {
    const mid = { x: (lm[u].x + lm[l].x) / 2, y: (lm[u].y + lm[l].y) / 2, z: lm[u].z };
    lm[u] = { ...mid };
    lm[l] = { ...mid };
  }
  for (const i of [...LOWER_INNER, ...LOWER_OUTER]) lm[i] = { ...lm[i], y: lm[i].y + gap };
  // The corners stay level with the middle of the opening.
  for (const i of [61, 291, 78, 308]) lm[i] = { ...lm[i], y: lm[i].y + gap / 2 };
  const cx = (lm[61].x + lm[291].x) / 2;
  for (const i of [61, 291, 146, 375, 185, 409, 78, 308, 95, 324, 191, 415]) {
    const side = Math.sign(lm[i].x - cx);
    // Corners up (smile) or down (frown), and in (pucker) or out (wide).
    const weight = i === 61 || i === 291 || i === 78 || i === 308 ? 1 : 0.5;
    lm[i] = { ...lm[i], x: lm[i].x + side * pull * weight, y: lm[i].y - corners * weight };
  }
  // The corner on the picture's left.
  const left = lm[61].x < lm[291].x ? [61, 78, 146, 185] : [291, 308, 375, 409];
  for (const i of left) lm[i] = { ...lm[i], y: lm[i].y - leftLift };
  return lm;
}
const features = (lm: Lm[]): FaceFeatures => computeTrackingFrame(lm, SIZE, SIZE, 0, createEyeStabilisers()).features!;

const STATES = {
  shut: features(mouthShape({})),
  open: features(mouthShape({ gap: 0.035 })),
  smile: features(mouthShape({ gap: 0.004, corners: 0.02 })),
  frown: features(mouthShape({ corners: -0.02 })),
  pucker: features(mouthShape({ gap: 0.006, pull: -0.025 })),
  skew: features(mouthShape({ gap: 0.004, leftLift: 0.02 })),
};
type State = keyof typeof STATES;

interface Picture {
  width: number;
  height: number;
  data: Uint8ClampedArray;
  png: Buffer;
}
/** The share of pixels that differ clearly in some channel. */
const changed = (a: Picture, b: Picture) => {
  let n = 0;
  for (let i = 0; i < a.data.length; i += 4) {
    if (Math.max(Math.abs(a.data[i] - b.data[i]), Math.abs(a.data[i + 1] - b.data[i + 1]), Math.abs(a.data[i + 2] - b.data[i + 2])) > 12) n++;
  }
  return n / (a.data.length / 4);
};

describe('cartoon mouths', () => {
  let server: StaticServer;
  let browser: Browser;
  let page: Page;
  let close: () => Promise<void>;

  beforeAll(async () => {
    server = await startStaticServer(process.env.WOBBLET_PAGE_DIR || undefined);
    browser = await launchChromium();
    const studio = await openStudio(browser, server.url);
    page = studio.page;
    close = studio.close;
    await page.waitForFunction(() => !!window.__wobblet?.face && !window.__wobblet.context!.character.placeholder);
    expect(await page.evaluate(() => window.__wobblet!.face!.mouths.bigLipsLoaded)).toBe(true);
  }, 120_000);
  afterAll(async () => {
    await close?.();
    await browser?.close();
    await server?.close();
  });

  /** Hides or shows the character's own meshes (the face planes stay). */
  const characterShown = (on: boolean) =>
    page.evaluate((on) => {
      const { character, nodes } = window.__wobblet!.context!;
      character.root.traverse((n) => {
        let face = false;
        for (let a: typeof n | null = n; a; a = a.parent) if (a === nodes.faceInsets) face = true;
        if ((n as { isMesh?: boolean }).isMesh && !face) n.visible = on;
      });
    }, on);

  /** The mouth plane's box on the page, a little larger than the plane. */
  const mouthBox = () =>
    page.evaluate(() => {
      const w = window.__wobblet!;
      const mesh = w.face!.insets.pieces.mouth.mesh;
      const camera = w.context!.camera;
      const canvas = w.context!.canvas.getBoundingClientRect();
      mesh.updateMatrixWorld(true);
      const V = mesh.position.constructor as new (x: number, y: number, z: number) => { project(c: unknown): { x: number; y: number } };
      const xs: number[] = [];
      const ys: number[] = [];
      for (const [x, y] of [[-0.25, -0.16], [0.25, -0.16], [-0.25, 0.16], [0.25, 0.16]]) {
        const p = (mesh.localToWorld(new V(x, y, 0) as never) as unknown as { project(c: unknown): { x: number; y: number } }).project(camera);
        xs.push(canvas.left + ((p.x + 1) / 2) * canvas.width);
        ys.push(canvas.top + ((1 - p.y) / 2) * canvas.height);
      }
      const x = Math.floor(Math.min(...xs)), y = Math.floor(Math.min(...ys));
      return { x, y, width: Math.ceil(Math.max(...xs)) - x, height: Math.ceil(Math.max(...ys)) - y };
    });

  const shoot = async (): Promise<Picture> => {
    await page.evaluate(() => window.__wobblet!.context!.waitTicks(2));
    const png = await page.screenshot({ clip: await mouthBox() });
    const image = await loadImage(png);
    const c = createCanvas(image.width, image.height);
    const g = c.getContext('2d');
    g.drawImage(image, 0, 0);
    return { width: image.width, height: image.height, data: g.getImageData(0, 0, image.width, image.height).data, png };
  };

  /** Feeds a state's features as tracking results for a third of a second of frames. */
  const show = async (state: State) => {
    await page.evaluate(
      async (f) => {
        const w = window.__wobblet!;
        for (let i = 0; i < 10; i++) {
          w.stage!.updateFaceFeatures(f);
          await w.context!.waitTicks(1);
        }
        await w.context!.waitTicks(8);
      },
      STATES[state],
    );
    return shoot();
  };
  const choose = (style: string, mode: 'camera' | 'cartoon' = 'cartoon') =>
    page.evaluate(
      ({ style, mode }) => {
        const c = window.__wobblet!.controller;
        c.setFacePieceMode(mode);
        c.setMouthStyle(style);
      },
      { style, mode },
    );

  it('the measures made from the landmarks read as the states they stand for', () => {
    const m = Object.fromEntries(Object.entries(STATES).map(([k, f]) => [k, f.mouth.cartoonMouth!]));
    expect(m.shut.openness).toBeLessThan(0.03);
    expect(m.open.openness).toBeGreaterThan(0.2);
    expect(m.smile.smile).toBeGreaterThan(0.3);
    expect(m.frown.smile).toBeLessThan(-0.3);
    expect(m.pucker.relativeWidth / m.shut.relativeWidth).toBeLessThan(0.85);
    expect(Math.abs(m.skew.asymmetry)).toBeGreaterThan(0.02);
  });

  it('classic: a resting stroke when shut; open, a dark cavity with the white teeth above the pink tongue', async () => {
    await characterShown(false);
    await choose('classic');
    await show('shut');
    const shut = await show('shut');
    const open = await show('open');
    const column = (p: Picture) =>
      Array.from({ length: p.height }, (_, y) => {
        const i = (y * p.width + Math.floor(p.width / 2)) * 4;
        return [p.data[i], p.data[i + 1], p.data[i + 2]];
      });
    const kind = ([r, g, b]: number[]) =>
      r > 225 && g > 225 && b > 225 ? 'white' : r < 40 && g < 40 && b < 40 ? 'dark' : r > 150 && g < 110 && b > 70 && r > b ? 'pink' : '';
    const shutKinds = column(shut).map(kind);
    expect(shutKinds.includes('dark') || column(shut).some(([r, g, b]) => r < 90 && g < 50 && b < 60)).toBe(true);
    expect(shutKinds.includes('white')).toBe(false);
    const kinds = column(open).map(kind);
    const firstWhite = kinds.indexOf('white');
    const firstPink = kinds.indexOf('pink');
    expect(firstWhite).toBeGreaterThan(-1);
    expect(firstPink).toBeGreaterThan(firstWhite);
    expect(kinds.slice(firstWhite, firstPink).includes('dark')).toBe(true);
    await characterShown(true);
  });

  it('every design draws differently shut, open, smiling and puckered', async () => {
    await characterShown(false);
    const sheet: { style: string; state: State; png: Buffer }[] = [];
    const unchanged: string[] = [];
    for (const { id } of MOUTH_DESIGNS) {
      await choose(id);
      const shots = {} as Record<State, Picture>;
      for (const state of ['shut', 'open', 'smile', 'frown', 'pucker', 'skew'] as State[]) {
        shots[state] = await show(state);
        sheet.push({ style: id, state, png: shots[state].png });
      }
      for (const state of ['open', 'smile', 'pucker'] as State[]) {
        if (changed(shots[state], shots.shut) < 0.003) unchanged.push(`${id} ${state}`);
      }
    }
    await characterShown(true);
    if (process.env.WOBBLET_MOUTH_SHEET) writeSheet(process.env.WOBBLET_MOUTH_SHEET, sheet);
    expect(unchanged).toEqual([]);
  }, 300_000);

  it('a corner raised on the picture\'s left lifts the screen-right side of the cartoon mouth, where the camera cut-out shows it', async () => {
    await characterShown(false);
    await choose('dracula');
    const flat = await show('shut');
    const skew = await show('skew');
    // Row of the lip's middle on each side: the darkest-red row's height at a quarter from each edge.
    const lipRow = (p: Picture, fx: number) => {
      const x = Math.floor(p.width * fx);
      let best = -1, bestY = 0;
      for (let y = 0; y < p.height; y++) {
        const i = (y * p.width + x) * 4;
        const redness = p.data[i] - (p.data[i + 1] + p.data[i + 2]) / 2;
        if (redness > best) [best, bestY] = [redness, y];
      }
      return bestY;
    };
    const leftMove = lipRow(skew, 0.3) - lipRow(flat, 0.3);
    const rightMove = lipRow(skew, 0.7) - lipRow(flat, 0.7);
    await characterShown(true);
    // Up on the screen is a smaller row number.
    expect(rightMove).toBeLessThan(leftMove);
    // The camera picture is shown mirrored: the picture's left corner lands on the screen's right.
    const sampleAxis = await page.evaluate(() => (window.__wobblet!.face!.insets.pieces.mouth.uniforms.sampleAxisX.value as { x: number }).x);
    expect(sampleAxis).toBeGreaterThan(0);
  });

  it('in Camera mode before a camera picture, Round Lips shows the closed lips picture and Big Lips the ω stroke', async () => {
    await characterShown(false);
    await choose('sprite', 'camera');
    await page.evaluate(() => window.__wobblet!.stage!.showInsetPlaceholders());
    const sprite = await shoot();
    await choose('lips', 'camera');
    const lips = await shoot();
    await choose('classic', 'camera');
    const classic = await shoot();
    await characterShown(true);
    const reds = (p: Picture) => {
      let n = 0;
      for (let i = 0; i < p.data.length; i += 4) if (p.data[i] > 150 && p.data[i + 1] < 90 && p.data[i + 2] < 110) n++;
      return n / (p.data.length / 4);
    };
    expect(reds(sprite)).toBeGreaterThan(0.05);
    expect(reds(lips)).toBeLessThan(0.01);
    expect(changed(lips, classic)).toBeGreaterThan(0.01);
  });

  it('the Camera-mode placeholder is drawn flat, where the cartoon mouth bends with the fit to face', async () => {
    await characterShown(false);
    // The dark stroke on white, without the eyes.
    const backdrop = (on: boolean) =>
      page.evaluate((on) => {
        const w = window.__wobblet!;
        w.stage!.setBackgroundColor(on ? '#ffffff' : '#2f0934', false);
        for (const eye of ['leftEye', 'rightEye'] as const) w.face!.insets.pieces[eye].anchor.visible = !on;
      }, on);
    // The bear's mouth finds no surface to fit (faceFit.e2e.ts fits a real one), so the mouth is
    // given a strong bend of the kind a fit pass sets: the edges pushed back along its normal. A
    // scheduled fit pass takes it away again, so a shot is taken again until the bend held.
    const shotWith = async (bent: boolean): Promise<Picture> => {
      const b = bent ? 2.5 : 0;
      for (let attempt = 0; attempt < 5; attempt++) {
        await page.evaluate((b) => {
          const { insets } = window.__wobblet!.face!;
          const p = insets.pieces.mouth;
          p.fit = { on: b ? 1 : 0, a: [0, 0, 0, 0], b: [b, b], range: [1, 1] };
          p.uniforms.insetFitA.value.set(0, 0, 0, 0);
          p.uniforms.insetFitB.value.set(b, b);
          // As a fit pass leaves it, then the mode decides.
          p.uniforms.insetFitOn.value = p.fit.on;
          insets.applyModeFlags();
        }, b);
        const picture = await shoot();
        if (await page.evaluate((b) => window.__wobblet!.face!.insets.pieces.mouth.fit.b[0] === b, b)) return picture;
      }
      throw new Error('the bend did not hold');
    };
    await backdrop(true);
    await choose('classic', 'camera');
    await page.evaluate(() => window.__wobblet!.stage!.showInsetPlaceholders());
    const placeholder = await shotWith(true);
    await choose('classic', 'cartoon');
    const bent = await shotWith(true);
    const flat = await shotWith(false);
    await backdrop(false);
    await characterShown(true);
    // The same resting stroke: the bend shows in cartoon mode only.
    expect(changed(bent, flat)).toBeGreaterThan(0.002);
    expect(changed(placeholder, flat)).toBeLessThan(0.0005);
  });

  it('grid clicks change the drawn mouth and switch to Cartoon; a setup applied again puts the style back, and funny reads as sprite', async () => {
    await page.evaluate(() => window.__wobblet!.controller.setFacePieceMode('camera'));
    await page.evaluate(() => window.__wobblet!.controller.setMouthStyle('classic'));
    const grid = page.locator('.mouth-grid');
    await grid.scrollIntoViewIfNeeded();
    expect(await grid.locator('button').count()).toBe(15);
    expect(await grid.locator('button span').allTextContents()).toEqual(MOUTH_DESIGNS.map((d) => d.label));
    const before = await shoot();
    await grid.locator('button[data-mouth="monster"]').click();
    expect(await grid.locator('button[data-mouth="monster"]').getAttribute('aria-pressed')).toBe('true');
    const state = await page.evaluate(() => ({ mode: window.__wobblet!.controller.getState().facePieceMode, style: window.__wobblet!.face!.mouths.style() }));
    expect(state).toEqual({ mode: 'cartoon', style: 'monster' });
    expect(changed(await shoot(), before)).toBeGreaterThan(0.05);
    const again = await page.evaluate(() => {
      const w = window.__wobblet!;
      const setup = w.stage!.exportCharacterSetup();
      w.stage!.setCartoonMouthStyle('beak');
      w.stage!.applyCharacterSetup(setup);
      const first = w.face!.mouths.style();
      w.stage!.applyCharacterSetup({ ...setup, cartoonMouthStyle: 'funny' });
      return [setup.cartoonMouthStyle, first, w.face!.mouths.style()];
    });
    expect(again).toEqual(['monster', 'monster', 'sprite']);
  });
});

/** One row per design, one column per state, labelled. */
function writeSheet(out: string, shots: { style: string; state: string; png: Buffer }[]) {
  const work = mkdtempSync(join(tmpdir(), 'mouths-'));
  try {
    const args: string[] = [];
    shots.forEach((s, i) => {
      const file = join(work, `${String(i).padStart(3, '0')}.png`);
      writeFileSync(file, s.png);
      args.push('-label', `${s.style} ${s.state}`, file);
    });
    mkdirSync(resolve(out, '..'), { recursive: true });
    execFileSync('montage', [...args, '-background', '#3b2140', '-fill', '#f3e6f5', '-pointsize', '12', '-tile', '6x', '-geometry', '220x130+4+4', out]);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}
