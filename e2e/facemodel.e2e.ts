// The served face landmarker bundle ("/mediapipe/face_landmarker.task" with the runtime in
// "/mediapipe/wasm") running in Chromium on real photographs. Also keeps the recorded landmark
// fixtures of the tracking tests honest: they must be what this model gives.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Browser } from 'playwright-core';
import { launchChromium } from './support/browser';
import { PAGE_DIR, startStaticServer, type StaticServer } from './support/server';
import { FIXTURES_DIR, openProbe, type LandmarkerProbe, type ProbeResult } from '../tools/facemodel/landmarker-probe';

const LANDMARK_FIXTURE = resolve(__dirname, '../tracking/fixtures/astronaut-landmarks.json');
const RECORD = process.env.WOBBLET_RECORD_LANDMARKS === '1';

// Hand-measured pupil centres in astronaut.png (512 × 512), picture-left first.
const PUPILS: [number, number][] = [
  [203.6, 100.0],
  [247.1, 102.2],
];
const SIZE = 512;
const ROLLS = [0, 15, -25];
const LEFT_IRIS = 468;
const RIGHT_IRIS = 473;
// The eye contours whose mean depth each iris takes.
const LEFT_CONTOUR = [33, 7, 163, 144, 145, 153, 154, 155, 133, 246, 161, 160, 159, 158, 157, 173];
const RIGHT_CONTOUR = [263, 249, 390, 373, 374, 380, 381, 382, 362, 466, 388, 387, 386, 385, 384, 398];

/** Where a point of the picture lands after turning it clockwise by `deg` about its centre. */
function turn([x, y]: [number, number], deg: number): [number, number] {
  const a = (deg * Math.PI) / 180;
  const c = SIZE / 2;
  const dx = x - c;
  const dy = y - c;
  return [c + dx * Math.cos(a) - dy * Math.sin(a), c + dx * Math.sin(a) + dy * Math.cos(a)];
}

const px = (r: ProbeResult, i: number): [number, number] => [r.landmarks![i][0] * r.width, r.landmarks![i][1] * r.height];
const dist = (a: [number, number], b: [number, number]) => Math.hypot(a[0] - b[0], a[1] - b[1]);
const round5 = (v: number) => Math.round(v * 1e5) / 1e5;

describe('face landmarker bundle in Chromium', () => {
  let server: StaticServer;
  let browser: Browser;
  let probe: LandmarkerProbe;
  const results = new Map<number, ProbeResult>();

  beforeAll(async () => {
    for (const need of ['mediapipe/face_landmarker.task', 'mediapipe/wasm/vision_wasm_internal.wasm']) {
      if (!existsSync(resolve(PAGE_DIR, need))) throw new Error(`build/page/${need} is missing: run 'make page' first`);
    }
    if (!existsSync(resolve(FIXTURES_DIR, 'astronaut.png'))) throw new Error("build/fixtures is missing: run 'make fixtures'");
    server = await startStaticServer();
    browser = await launchChromium();
    probe = await openProbe(browser, server.url);
    for (const roll of ROLLS) results.set(roll, await probe.detect('astronaut.png', { rollDegrees: roll }));
  });
  afterAll(async () => {
    await probe?.close();
    await browser?.close();
    await server?.close();
  });

  it.each(ROLLS)('finds 478 landmarks with the irises on the pupils (photo turned %i°)', (roll) => {
    const r = results.get(roll)!;
    expect(r.landmarks).not.toBeNull();
    expect(r.landmarks).toHaveLength(478);
    for (const p of r.landmarks!) for (const v of p) expect(Number.isFinite(v)).toBe(true);
    const [left, right] = PUPILS.map((p) => turn(p, roll));
    expect(dist(px(r, LEFT_IRIS), left)).toBeLessThan(2.5);
    expect(dist(px(r, RIGHT_IRIS), right)).toBeLessThan(2.5);
    // The eye line turns with the picture.
    const [a, b] = [px(r, LEFT_IRIS), px(r, RIGHT_IRIS)];
    const measured = (Math.atan2(b[1] - a[1], b[0] - a[0]) * 180) / Math.PI;
    const expected = (Math.atan2(right[1] - left[1], right[0] - left[0]) * 180) / Math.PI;
    expect(Math.abs(measured - expected)).toBeLessThan(2);
    // Face mesh points stay on the face: the nose tip lies between the pupils, below them.
    const nose = px(r, 1);
    const mid: [number, number] = [(a[0] + b[0]) / 2, (a[1] + b[1]) / 2];
    expect(dist(nose, mid)).toBeGreaterThan(20);
    expect(dist(nose, mid)).toBeLessThan(70);
  });

  it('gives each iris the mean depth of its eye contour', () => {
    const lm = results.get(0)!.landmarks!;
    const mean = (idx: number[]) => idx.reduce((s, i) => s + lm[i][2], 0) / idx.length;
    for (let k = 0; k < 5; k++) {
      expect(lm[LEFT_IRIS + k][2]).toBeCloseTo(mean(LEFT_CONTOUR), 5);
      expect(lm[RIGHT_IRIS + k][2]).toBeCloseTo(mean(RIGHT_CONTOUR), 5);
    }
  });

  it('finds no face on a picture without one', async () => {
    const r = await probe.detect('coffee.png');
    expect(r.landmarks).toBeNull();
    expect(probe.errors).toEqual([]);
  });

  it('matches the recorded landmark fixtures of the tracking tests', () => {
    const records = ROLLS.map((roll) => ({
      rollDegrees: roll,
      pupils: PUPILS.map((p) => turn(p, roll).map((v) => Math.round(v * 100) / 100)),
      landmarks: results.get(roll)!.landmarks!.map((p) => p.map(round5)),
    }));
    if (RECORD) {
      const about =
        'Face landmarks found by the built face landmarker bundle (Chromium, CPU) on astronaut.png from ' +
        "Debian's python3-skimage, turned clockwise on screen by rollDegrees about the picture centre. " +
        'x, y: 0..1 of the picture; z: depth in the scale of x. pupils: hand-measured pupil centres in pixels ' +
        'after the turn, picture-left first. Re-record: WOBBLET_RECORD_LANDMARKS=1 npx vitest run --project e2e e2e/facemodel.e2e.ts';
      const body = records.map((r) => JSON.stringify(r)).join(',\n');
      const head = JSON.stringify({ about, picture: { name: 'astronaut.png', width: SIZE, height: SIZE }, pupils: PUPILS });
      writeFileSync(LANDMARK_FIXTURE, `${head.slice(0, -1)},"records":[\n${body}\n]}\n`);
    }
    const fixture = JSON.parse(readFileSync(LANDMARK_FIXTURE, 'utf8')) as { records: typeof records };
    expect(fixture.records.map((r) => r.rollDegrees)).toEqual(ROLLS);
    for (const [i, rec] of fixture.records.entries()) {
      expect(rec.landmarks).toHaveLength(478);
      let worst = 0;
      rec.landmarks.forEach((p, j) => p.forEach((v, k) => (worst = Math.max(worst, Math.abs(v - records[i].landmarks[j][k])))));
      expect(worst).toBeLessThan(2e-3);
    }
  });
});
