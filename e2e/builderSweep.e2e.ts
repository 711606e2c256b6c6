// Built characters in Chromium, over a table of designs that covers every kind of choice and a
// second table that uses every catalogue id at least once. Each design is baked in the page, its
// file brought back and checked here (validator, nodes, skeleton, twitch), and in the page the
// file goes the way the rig wizard sends it to the stage: rig set-up with the builder's options,
// the rig's export, loading as an externally rigged model, the two-bone rig.
import { Canvas } from '@napi-rs/canvas';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { BOTTOMS, EARS, FUR_STYLES, HEADS, NOSES, TOPS } from '../builder/catalogue';
import { mergeDesign } from '../builder/design';
import { SKIN_TEXTURES } from '../builder/materials';
import { PATTERNS } from '../builder/patterns';
import { CHAINED_EARS, checkBakedGlb } from '../builder/testing/bakedGlb';
import { launchChromium } from './support/browser';
import { startStaticServer, type StaticServer } from './support/server';

/** A small JPEG data URL, as an imported picture is stored in a design. */
function jpegDataUrl(colour: string, stripe: string): string {
  const canvas = new Canvas(64, 64);
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = colour;
  ctx.fillRect(0, 0, 64, 64);
  ctx.fillStyle = stripe;
  for (let x = 0; x < 64; x += 16) ctx.fillRect(x, 0, 6, 64);
  return `data:image/jpeg;base64,${canvas.toBuffer('image/jpeg').toString('base64')}`;
}
const CUSTOM_SKIN = jpegDataUrl('#c03030', '#30c030');
const CUSTOM_FUR = jpegDataUrl('#8080ff', '#a070e0');

type Stored = Record<string, unknown>;
const ONE_SHAPE_ALL = (v: number) => ({ squash: v, taper: v, belly: v, pear: v, peanut: v });
const BALL_ALL = (v: number) => ({ squash: v, stretch: v, apple: v, melon: v });
const fur = (style: string, furTexture = 1, plush = false) => ({ furTexture, furStyle: style, plush });

/** Every kind of choice: bodies, ear mountings, noses, clothes, plush, fur, skins, sliders, face height, twitch. */
const CLASSES: [string, Stored][] = [
  ['biped, front ears, nose pushing the mouth, striped and checked fabric, plush, procedural fur', { ears: 'bear', nose: 'pig', top: 'tshirt', bottom: 'pants', patterns: { top: 'stripes', bottom: 'checks' }, fluffy: fur('11', 1, true), bodyVolume: 1, bodyHeight: 1 }],
  ['biped, side ears, no nose, robot clothes, no twitch', { ears: 'cow', nose: 'none', top: 'robot', bottom: 'robot', earTwitch: false, bodyVolume: -1, bodyHeight: 0 }],
  ['biped, chained antennae, plaid and denim, a picture fur', { ears: 'wobbly', nose: 'muzzle', top: 'hoodie', bottom: 'jeans', patterns: { top: 'plaid', bottom: 'denim' }, fluffy: fur('4') }],
  ['biped, no ears, no clothes, custom fur, plush', { ears: 'none', nose: 'dog', top: 'none', bottom: 'none', fluffy: { ...fur('custom', 0.75, true), customFur: CUSTOM_FUR } }],
  ['biped, side ears, knit and camo', { ears: 'elf', nose: 'button', top: 'sweater', bottom: 'cargo', patterns: { top: 'knit', bottom: 'camo' } }],
  ['biped, front ears, flowers and dots, strongest fur, no twitch', { ears: 'fox', nose: 'cat', top: 'hawaii', bottom: 'skirt', patterns: { top: 'floral', bottom: 'dots' }, fluffy: fur('11', 1.5), earTwitch: false }],
  ['biped, plain fabric top only', { ears: 'mouse', nose: 'heart', top: 'polo', bottom: 'none', patterns: { top: 'plain', bottom: 'plain' } }],
  ['one shape, chained antennae, no nose, sliders at 0, face lower', { body: 'oneshape', ears: 'antenna', nose: 'none', shape: ONE_SHAPE_ALL(0), faceHeight: -0.2 }],
  ['one shape, front ears, sliders at 1, face higher, catalogue skin, procedural fur, plush', { body: 'oneshape', ears: 'cat', nose: 'clown', shape: ONE_SHAPE_ALL(1), faceHeight: 0.2, bodyTexture: 'bark', fluffy: fur('11', 1, true) }],
  ['one shape, side ears, custom skin, a picture fur, no twitch', { body: 'oneshape', ears: 'dog', nose: 'pig', shape: { squash: 1, peanut: 1 }, bodyTexture: 'custom', customTexture: CUSTOM_SKIN, fluffy: fur('7'), earTwitch: false }],
  ['ball, no ears, no nose, sliders at 0', { body: 'ball', ears: 'none', nose: 'none', ballShape: BALL_ALL(0) }],
  ['ball, chained robot antenna, sliders at 1, face higher, catalogue skin, custom fur', { body: 'ball', ears: 'robotantenna', nose: 'monkey', ballShape: BALL_ALL(1), faceHeight: 0.2, bodyTexture: 'apple', fluffy: { ...fur('custom'), customFur: CUSTOM_FUR } }],
  ['ball, front ears, face lower, custom skin, plush, procedural fur, no twitch', { body: 'ball', ears: 'bunny', nose: 'heart', faceHeight: -0.2, bodyTexture: 'custom', customTexture: CUSTOM_SKIN, fluffy: fur('11', 0.5, true), earTwitch: false }],
  ['ball, side ears, a picture fur', { body: 'ball', ears: 'elephant', nose: 'muzzle', ballShape: { stretch: 1, melon: 1 }, fluffy: fur('10') }],
];

const ids = <T extends { id: string }>(list: readonly T[]) => list.map((e) => e.id);
/**
 * Every catalogue id at least once: bipeds wear every head, top, bottom and pattern; one-piece
 * bodies every skin texture; ears, noses and fur styles run through all rows.
 */
function catalogueRows(): [string, Stored][] {
  const ears = ids(EARS);
  const noses = ids(NOSES);
  const rows: [string, Stored][] = [];
  const bipeds = Math.max(TOPS.length, BOTTOMS.length, HEADS.length, PATTERNS.length);
  for (let i = 0; i < bipeds + SKIN_TEXTURES.length; i += 1) {
    const style = FUR_STYLES[i % FUR_STYLES.length];
    const common = { ears: ears[i % ears.length], nose: noses[i % noses.length], fluffy: fur(style, 0.75, i % 3 === 0), earTwitch: i % 2 === 0 };
    if (i < bipeds) {
      const design = {
        ...common,
        head: HEADS[i % HEADS.length].id,
        top: TOPS[i % TOPS.length].id,
        bottom: BOTTOMS[i % BOTTOMS.length].id,
        patterns: { top: PATTERNS[i % PATTERNS.length], bottom: PATTERNS[(i + 4) % PATTERNS.length] },
      };
      rows.push([`biped ${design.head}/${design.top}/${design.bottom}/${common.ears}/${common.nose}/fur ${style}`, design]);
    } else {
      const texture = SKIN_TEXTURES[i - bipeds];
      const body = i % 2 ? 'ball' : 'oneshape';
      rows.push([`${body} ${texture}/${common.ears}/${common.nose}/fur ${style}`, { ...common, body, bodyTexture: texture }]);
    }
  }
  return rows;
}
const CATALOGUE = catalogueRows();

interface OnStage {
  base64: string;
  fileName: string;
  kept: boolean;
  animations: string[];
  rig: string;
  height: number;
  markers: string[];
  meshes: number;
}

/** Bakes a design in the page and takes its file to the stage the way the rig wizard does. */
const bakeAndLoad = (page: Page, stored: Stored) =>
  page.evaluate(async (stored): Promise<OnStage> => {
    const w = window.__wobblet!;
    const b = w.builder!;
    const design = b.mergeDesign(stored);
    const out = await b.buildCharacterFile(design, 'Sweep');
    const bytes = new Uint8Array(await out.file.arrayBuffer());
    const rig = await b.prepareRig(bytes.slice().buffer, b.rigOptionsFor(out.headJoint, design.body, undefined), false);
    const kept = rig.analysis.preservedRig === true;
    const meshes: string[] = [];
    rig.root.traverse((o) => void ((o as { isMesh?: boolean }).isMesh && meshes.push(o.name)));
    const prepared = new File([await (await b.exportRig(rig.root, rig.animations)).arrayBuffer()], 'Sweep-Wobblet.glb', { type: 'model/gltf-binary' });
    rig.dispose();
    const loaded = await w.stage!.loadModel(prepared, 'externalRig');
    const state = w.stage!.setRigMode('twoBone');
    const root = w.context!.character.root!;
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return {
      base64: btoa(text),
      fileName: out.file.name,
      kept,
      animations: loaded.animationNames,
      rig: state.message,
      height: b.characterHeight(root, meshes),
      meshes: meshes.length,
      markers: Object.keys(b.findMarkers(root)).sort(),
    };
  }, stored);

describe('built characters in Chromium', () => {
  let server: StaticServer;
  let browser: Browser;
  let page: Page;
  const errors: string[] = [];

  beforeAll(async () => {
    server = await startStaticServer();
    browser = await launchChromium();
    // A small window: the stage keeps drawing in software all the while, and its size is what costs.
    page = await (await browser.newContext({ viewport: { width: 400, height: 300 } })).newPage();
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.goto(server.url + '/');
    await page.waitForFunction(() => (window.__wobblet?.stats?.ticks ?? 0) > 2 && !!window.__wobblet?.builder && window.__wobblet.controller.getState().modelBytes !== null, null, { timeout: 90_000 });
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  /** Checks one row's file and stage results here. */
  const check = async (what: string, stored: Stored, got: OnStage) => {
    const design = mergeDesign(stored);
    const bytes = Buffer.from(got.base64, 'base64');
    await checkBakedGlb(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength), design, what);
    const twitching = design.earTwitch && design.ears !== 'none';
    const { base64: _bytes, height, meshes, ...onStage } = got;
    expect(meshes, what).toBeGreaterThan(0);
    expect(onStage, what).toEqual({
      fileName: 'Sweep.glb',
      kept: design.body !== 'oneshape',
      animations: twitching ? ['Ear twitch'] : [],
      rig: 'Rig ready: Body → Head.',
      markers: ['leftEye', 'mouth', 'rightEye'],
    });
    expect(Math.abs(height - 2.25), `${what}: height ${height}`).toBeLessThanOrEqual(2.25e-5);
  };

  /**
   * Every row is tried and the failures reported together. A row's file is checked here while
   * the page already bakes the next one.
   */
  const sweep = async (rows: [string, Stored][]) => {
    const failures: string[] = [];
    const note = (error: unknown) => void failures.push(error instanceof Error ? error.message : String(error));
    const started = Date.now();
    let checking: Promise<void> = Promise.resolve();
    for (const [what, stored] of rows) {
      const got = await bakeAndLoad(page, stored).catch((error) => {
        note(`${what}: ${error}`);
        return null;
      });
      await checking;
      checking = got ? check(what, stored, got).catch(note) : Promise.resolve();
    }
    await checking;
    console.log(`${rows.length} designs baked, checked and put on the stage in ${((Date.now() - started) / 1000).toFixed(0)} s`);
    expect(failures).toEqual([]);
    expect(errors).toEqual([]);
  };

  it('covers every kind of choice', async () => {
    // The table itself: every class is in it.
    const merged = CLASSES.map(([, s]) => mergeDesign(s));
    expect(new Set(merged.map((d) => d.body))).toEqual(new Set(['biped', 'oneshape', 'ball']));
    expect(merged.some((d) => d.ears === 'none') && merged.some((d) => CHAINED_EARS.includes(d.ears))).toBe(true);
    expect(new Set(merged.filter((d) => d.body === 'biped').flatMap((d) => [d.top !== 'none' && d.patterns.top, d.bottom !== 'none' && d.patterns.bottom]))).toEqual(new Set([...PATTERNS, false]));
    await sweep(CLASSES);
  }, 900_000);

  it('assembles every catalogue id', async () => {
    const merged = CATALOGUE.map(([, s]) => mergeDesign(s));
    const used = (pick: (d: ReturnType<typeof mergeDesign>) => (string | undefined)[]) => new Set(merged.flatMap(pick).filter((id) => id !== undefined));
    expect(used((d) => [d.head])).toEqual(new Set(ids(HEADS)));
    expect(used((d) => [d.ears])).toEqual(new Set(ids(EARS)));
    expect(used((d) => [d.nose])).toEqual(new Set(ids(NOSES)));
    expect(used((d) => [d.body === 'biped' ? d.top : undefined])).toEqual(new Set(ids(TOPS)));
    expect(used((d) => [d.body === 'biped' ? d.bottom : undefined])).toEqual(new Set(ids(BOTTOMS)));
    expect(used((d) => [d.bodyTexture]).size).toBe(SKIN_TEXTURES.length);
    expect(used((d) => [d.fluffy.furStyle]).size).toBe(FUR_STYLES.length);
    expect(used((d) => [d.patterns.top, d.patterns.bottom]).size).toBe(PATTERNS.length);
    await sweep(CATALOGUE);
  }, 900_000);
});
