// The served face landmarker bundle ("/mediapipe/face_landmarker.task" with the runtime in
// "/mediapipe/wasm") running in Chromium on real photographs. Also keeps the recorded landmark
// fixtures of the tracking tests honest: they must be what this model gives.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Browser } from 'playwright-core';
import { launchChromium } from './support/browser';
import { PAGE_DIR, startStaticServer, type StaticServer } from './support/server';
import { FIXTURES_DIR, openProbe, type LandmarkerProbe, type ProbeOptions, type ProbeResult } from '../tools/facemodel/landmarker-probe';

const PHOTO_FIXTURE = resolve(__dirname, '../tracking/fixtures/astronaut-landmarks.json');
const CAMERA_FIXTURE = resolve(__dirname, '../tracking/fixtures/camera-frame-landmarks.json');
const RECORD = process.env.WOBBLET_RECORD_LANDMARKS === '1';

// Hand-measured pupil centres in astronaut.png (512 × 512), picture-left first.
const PUPILS: [number, number][] = [
  [203.6, 100.0],
  [247.1, 102.2],
];
const SIZE = 512;
const ROLLS = [0, 15, -25];
// Camera-sized pictures (640 × 480) posed like the fake camera video: the midpoint between the
// pupils lands on `anchor`, the photo scaled by `scale` and turned clockwise by `rollDegrees`.
const PUPIL_MID: [number, number] = [225.35, 101.1];
const CAMERA_POSES = [
  { rollDegrees: 0, scale: 1.2, anchor: [320, 190] as [number, number] },
  { rollDegrees: 20, scale: 1.2, anchor: [320, 190] as [number, number] },
  { rollDegrees: -10, scale: 1.2, anchor: [400, 190] as [number, number] },
  { rollDegrees: 0, scale: 1.6, anchor: [320, 190] as [number, number] },
];

interface Case {
  label: string;
  options: ProbeOptions;
  /** Where a point of the photo lands in the picture. */
  map: (p: [number, number]) => [number, number];
}
const CASES: Case[] = [
  ...ROLLS.map((roll) => ({
    label: `photo turned ${roll}°`,
    options: { rollDegrees: roll },
    map: (p: [number, number]) => place(p, roll, 1, [SIZE / 2, SIZE / 2], [SIZE / 2, SIZE / 2]),
  })),
  ...CAMERA_POSES.map((pose) => ({
    label: `640×480 frame, ${pose.rollDegrees}°, scale ${pose.scale}, at ${pose.anchor}`,
    options: { width: 640, height: 480, rollDegrees: pose.rollDegrees, scale: pose.scale, from: PUPIL_MID, to: pose.anchor },
    map: (p: [number, number]) => place(p, pose.rollDegrees, pose.scale, PUPIL_MID, pose.anchor),
  })),
];
const LEFT_IRIS = 468;
const RIGHT_IRIS = 473;
// The eye contours whose mean depth each iris takes.
const LEFT_CONTOUR = [33, 7, 163, 144, 145, 153, 154, 155, 133, 246, 161, 160, 159, 158, 157, 173];
const RIGHT_CONTOUR = [263, 249, 390, 373, 374, 380, 381, 382, 362, 466, 388, 387, 386, 385, 384, 398];

/** Where point p of the photo lands: `from` goes to `to`, scaled, turned clockwise by `deg`. */
function place([x, y]: [number, number], deg: number, scale: number, from: [number, number], to: [number, number]): [number, number] {
  const a = (deg * Math.PI) / 180;
  const dx = (x - from[0]) * scale;
  const dy = (y - from[1]) * scale;
  return [to[0] + dx * Math.cos(a) - dy * Math.sin(a), to[1] + dx * Math.sin(a) + dy * Math.cos(a)];
}

const px = (r: ProbeResult, i: number): [number, number] => [r.landmarks![i][0] * r.width, r.landmarks![i][1] * r.height];
const dist = (a: [number, number], b: [number, number]) => Math.hypot(a[0] - b[0], a[1] - b[1]);
const round5 = (v: number) => Math.round(v * 1e5) / 1e5;

describe('face landmarker bundle in Chromium', () => {
  let server: StaticServer;
  let browser: Browser;
  let probe: LandmarkerProbe;
  const results = new Map<string, ProbeResult>();

  beforeAll(async () => {
    for (const need of ['mediapipe/face_landmarker.task', 'mediapipe/wasm/vision_wasm_internal.wasm']) {
      if (!existsSync(resolve(PAGE_DIR, need))) throw new Error(`build/page/${need} is missing: run 'make page' first`);
    }
    if (!existsSync(resolve(FIXTURES_DIR, 'astronaut.png'))) throw new Error("build/fixtures is missing: run 'make fixtures'");
    server = await startStaticServer();
    browser = await launchChromium();
    probe = await openProbe(browser, server.url);
    for (const c of CASES) results.set(c.label, await probe.detect('astronaut.png', c.options));
  });
  afterAll(async () => {
    await probe?.close();
    await browser?.close();
    await server?.close();
  });

  it.each(CASES)('finds 478 landmarks with the irises on the pupils ($label)', (c) => {
    const r = results.get(c.label)!;
    expect(r.landmarks).not.toBeNull();
    expect(r.landmarks).toHaveLength(478);
    for (const p of r.landmarks!) for (const v of p) expect(Number.isFinite(v)).toBe(true);
    const [left, right] = PUPILS.map(c.map);
    expect(dist(px(r, LEFT_IRIS), left)).toBeLessThan(2.5);
    expect(dist(px(r, RIGHT_IRIS), right)).toBeLessThan(2.5);
    // The eye line turns with the picture.
    const [a, b] = [px(r, LEFT_IRIS), px(r, RIGHT_IRIS)];
    const measured = (Math.atan2(b[1] - a[1], b[0] - a[0]) * 180) / Math.PI;
    const expected = (Math.atan2(right[1] - left[1], right[0] - left[0]) * 180) / Math.PI;
    expect(Math.abs(measured - expected)).toBeLessThan(2);
    // Mesh points stay on the face: the nose tip sits below the pupils' midpoint, at about
    // the eyes' distance.
    const nose = px(r, 1);
    const mid: [number, number] = [(a[0] + b[0]) / 2, (a[1] + b[1]) / 2];
    const ratio = dist(nose, mid) / dist(a, b);
    expect(ratio).toBeGreaterThan(0.4);
    expect(ratio).toBeLessThan(1.4);
  });

  it('gives each iris the mean depth of its eye contour', () => {
    const lm = results.get(CASES[0].label)!.landmarks!;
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

  it.each([
    { file: PHOTO_FIXTURE, cases: CASES.slice(0, ROLLS.length) },
    { file: CAMERA_FIXTURE, cases: CASES.slice(ROLLS.length) },
  ])('matches the recorded landmark fixtures of the tracking tests ($file)', ({ file, cases }) => {
    const records = cases.map((c) => ({
      ...c.options,
      pupils: PUPILS.map((p) => c.map(p).map((v) => Math.round(v * 100) / 100)),
      landmarks: results.get(c.label)!.landmarks!.map((p) => p.map(round5)),
    }));
    if (RECORD) writeFileSync(file, fixtureText(file === PHOTO_FIXTURE, records));
    const fixture = JSON.parse(readFileSync(file, 'utf8')) as { records: typeof records };
    expect(fixture.records.map((r) => r.rollDegrees)).toEqual(records.map((r) => r.rollDegrees));
    for (const [i, rec] of fixture.records.entries()) {
      expect(rec.landmarks).toHaveLength(478);
      let worst = 0;
      rec.landmarks.forEach((p, j) => p.forEach((v, k) => (worst = Math.max(worst, Math.abs(v - records[i].landmarks[j][k])))));
      expect(worst).toBeLessThan(2e-3);
    }
  });
});

function fixtureText(photo: boolean, records: object[]): string {
  const common =
    "x, y: 0..1 of the picture; z: depth in the scale of x. pupils: the hand-measured pupil centres of the photo, in pixels of the picture, picture-left first. Re-record: WOBBLET_RECORD_LANDMARKS=1 npx vitest run --project e2e e2e/facemodel.e2e.ts";
  const head = photo
    ? {
        about:
          "Face landmarks found by the built face landmarker bundle (Chromium, CPU) on astronaut.png from Debian's python3-skimage, " +
          'turned clockwise on screen by rollDegrees about the picture centre. ' + common,
        picture: { name: 'astronaut.png', width: SIZE, height: SIZE },
        pupils: PUPILS,
      }
    : {
        about:
          'Face landmarks found by the built face landmarker bundle (Chromium, CPU) on 640x480 pictures posed like the fake camera ' +
          "video's frames: astronaut.png's point `from` (the midpoint between the pupils) lands on `to`, the photo scaled by `scale` " +
          'and turned clockwise on screen by rollDegrees about that point; grey elsewhere. ' + common,
        picture: { name: 'astronaut.png', width: 640, height: 480 },
        pupils: PUPILS,
      };
  const body = records.map((r) => JSON.stringify(r)).join(',\n');
  return `${JSON.stringify(head).slice(0, -1)},"records":[\n${body}\n]}\n`;
}
