// The camera in the real page: Chromium's fake camera plays a video of a real face with known
// roll and a face-less stretch; the page must go live, track in the worker, follow the roll, hide
// the character with "POFF!" when the face goes and show it again when it returns.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { launchChromium } from './support/browser';
import { startStaticServer, type StaticServer } from './support/server';

const FIXTURES = resolve(__dirname, '../build/fixtures');
const VIDEO = resolve(FIXTURES, 'face-motion.y4m');

interface Motion {
  width: number;
  height: number;
  durationMs: number;
  segments: Array<{ fromMs: number; toMs: number; what: string }>;
  frames: Array<{ timeMs: number; face: boolean; rollDegrees?: number }>;
}

interface StageEvent {
  t: number;
  kind: string;
  roll?: number;
  visible?: boolean;
}

/** Records the stage calls of the camera and every status text, from the page's start. */
async function instrument(page: Page): Promise<void> {
  await page.waitForFunction(() => !!window.__wobblet?.stage);
  await page.evaluate(() => {
    const w = window as unknown as { __events: StageEvent[]; __statuses: string[] };
    w.__events = [];
    w.__statuses = [];
    const handle = window.__wobblet!;
    const ops = handle.stage as unknown as Record<string, (...a: unknown[]) => unknown>;
    const wrap = (name: string, note: (...a: unknown[]) => Partial<StageEvent> = () => ({})) => {
      const orig = ops[name].bind(ops);
      ops[name] = (...args: unknown[]) => {
        w.__events.push({ t: performance.now(), kind: name, ...note(...args) });
        return orig(...args);
      };
    };
    wrap('setPose', (pose) => ({ roll: (pose as { roll: number }).roll }));
    wrap('setTrackingLost');
    wrap('setTrackedCharacterVisible', (v) => ({ visible: v as boolean }));
    wrap('resetFaceFollow');
    const c = handle.controller;
    let last = '';
    c.subscribe(() => {
      const s = c.getState().statusMessage;
      if (s !== last) w.__statuses.push((last = s));
    });
  });
}

describe('camera with the fake face video', () => {
  let server: StaticServer;
  let browser: Browser;
  let motion: Motion;

  beforeAll(async () => {
    if (!existsSync(VIDEO)) throw new Error("build/fixtures/face-motion.y4m is missing: run 'make fixtures'");
    motion = JSON.parse(readFileSync(resolve(FIXTURES, 'face-motion.json'), 'utf8')) as Motion;
    server = await startStaticServer(process.env.WOBBLET_PAGE_DIR || undefined);
    browser = await launchChromium({ fakeVideo: VIDEO });
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  it('goes live, tracks in the worker, follows the roll and hides the character while the face is away', async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 780 } });
    const page = await context.newPage();
    page.on('pageerror', (e) => console.warn('page error:', e.message));
    await page.goto(server.url);
    await instrument(page);
    const button = page.locator('button.camera-button');
    await expect.poll(() => button.textContent()).toContain('Start camera');
    await button.click();
    await page.waitForFunction(() => (window as unknown as { __statuses: string[] }).__statuses.some((s) => s.startsWith('Camera live')), null, { timeout: 60_000 });
    const statuses = await page.evaluate(() => (window as unknown as { __statuses: string[] }).__statuses);
    const loading = statuses.indexOf('Loading face tracker…');
    expect(loading).toBeGreaterThanOrEqual(0);
    expect(statuses.slice(loading)).toContain('Face tracker ready');
    expect(statuses.at(-1)).toBe(`Camera live · ${motion.width}×${motion.height} @ 30 fps`);
    await expect.poll(() => button.textContent()).toContain('Stop camera');
    expect(await page.evaluate(() => (window as unknown as { __wobbletTracking: { tracker: { mode: string } } }).__wobbletTracking.tracker.mode)).toBe('worker');

    // at least two passes of the looping video and enough tracked frames to see its motion (a
    // busy machine tracks fewer frames per pass), watching for the effect on the way
    const start = await page.evaluate(() => performance.now());
    const began = Date.now();
    let poffSeen = false;
    const poseCount = () => page.evaluate((t0) => (window as unknown as { __events: StageEvent[] }).__events.filter((e) => e.t >= t0 && e.kind === 'setPose').length, start);
    while (Date.now() - began < 2 * motion.durationMs + 1000 || ((await poseCount()) < 90 && Date.now() - began < 150_000)) {
      if (!poffSeen) poffSeen = await page.locator('.poff-effect', { hasText: 'POFF!' }).isVisible();
      await page.waitForTimeout(100);
    }
    expect(poffSeen).toBe(true);
    const events = (await page.evaluate(() => (window as unknown as { __events: StageEvent[] }).__events)).filter((e) => e.t >= start);
    const poses = events.filter((e) => e.kind === 'setPose');
    expect(poses.length).toBeGreaterThan(40);

    // the face-less stretch: hidden at least 650 ms after the last tracked pose, shown again
    // (face follow reset first) when the face returns, and tracked on from there
    const firstPose = events.indexOf(poses[0]);
    const hidden: Array<{ gap: number; away: number }> = [];
    events.forEach((e, i) => {
      if (i < firstPose || e.kind !== 'setTrackedCharacterVisible' || e.visible !== false) return;
      const lastPose = events.slice(0, i).filter((x) => x.kind === 'setPose').at(-1)!;
      expect(events[i - 1].kind).toBe('setTrackingLost');
      const show = events.findIndex((x, j) => j > i && x.kind === 'setTrackedCharacterVisible' && x.visible === true);
      if (show < 0) return;
      expect(events[show - 1].kind).toBe('resetFaceFollow');
      expect(events[show + 1]?.kind).toBe('setPose');
      hidden.push({ gap: e.t - lastPose.t, away: events[show].t - e.t });
    });
    expect(hidden.length).toBeGreaterThanOrEqual(1);
    for (const h of hidden) expect(h.gap).toBeGreaterThanOrEqual(650);

    // the roll follows the video: it turns clockwise to +20° first, then to −10° (a 30° swing)
    const rolls = poses.map((p) => (p.roll! * 180) / Math.PI);
    const sorted = [...rolls].sort((a, b) => a - b);
    const median = sorted[Math.floor(sorted.length / 2)];
    const known = motion.frames.filter((f) => f.face).map((f) => f.rollDegrees ?? 0);
    const knownSwing = Math.max(...known) - Math.min(...known);
    const swing = sorted.at(-1)! - sorted[0];
    console.log(`roll ${sorted[0].toFixed(1)}..${sorted.at(-1)!.toFixed(1)} (median ${median.toFixed(1)}), ${poses.length} poses, hidden ${JSON.stringify(hidden)}`);
    expect(swing).toBeGreaterThan(knownSwing - 6);
    expect(swing).toBeLessThan(knownSwing + 4);
    expect(sorted.at(-1)! - median).toBeGreaterThan(median - sorted[0]);
    await context.close();
  }, 300_000);

  it('tracks the face on the page thread where off-screen surfaces cannot draw with WebGL', async () => {
    // as in WebKitGTK: no worker then, and the landmarker must draw on a document canvas
    const context = await browser.newContext({ viewport: { width: 1280, height: 780 } });
    await context.addInitScript(() => {
      const original = OffscreenCanvas.prototype.getContext;
      OffscreenCanvas.prototype.getContext = function (this: OffscreenCanvas, kind: string, ...rest: unknown[]) {
        return /webgl/.test(kind) ? null : (original as (...a: unknown[]) => unknown).call(this, kind, ...rest);
      } as typeof original;
    });
    const page = await context.newPage();
    await page.goto(server.url);
    await instrument(page);
    await page.locator('button.camera-button').click();
    await page.waitForFunction(
      () => (window as unknown as { __events: StageEvent[] }).__events.filter((e) => e.kind === 'setPose').length >= 5,
      null,
      { timeout: 120_000 },
    );
    const tracking = await page.evaluate(() => {
      const { tracker } = (window as unknown as { __wobbletTracking: { tracker: { mode: string; page: { lastDetectMs: number } } } }).__wobbletTracking;
      return { mode: tracker.mode, detectMs: tracker.page.lastDetectMs };
    });
    expect(tracking.mode).toBe('page');
    expect(tracking.detectMs).toBeGreaterThan(0);
    await context.close();
  }, 180_000);

  it('offers the camera controls and keeps their settings', async () => {
    const context = await browser.newContext({ viewport: { width: 1600, height: 900 } });
    await context.addInitScript(() => {
      if (localStorage.getItem('wobblet.camera-brightness') !== null) return;
      localStorage.setItem('wobblet.camera-brightness', '150');
      localStorage.setItem('wobblet.motion-steadiness', '40');
      localStorage.setItem('wobblet.camera-hue', '-30');
      localStorage.setItem('wobblet.camera-device-id', 'a-camera-that-is-gone');
    });
    const p = await context.newPage();
    await p.goto(server.url);
    const stored = (key: string) => p.evaluate((k) => localStorage.getItem(k), key);
    const shown = (label: string) => p.locator('label.camera-slider', { has: p.getByLabel(label, { exact: true }) }).locator('output').textContent();

    // the saved values are read at start
    expect(await p.getByLabel('Brightness', { exact: true }).inputValue()).toBe('150');
    expect(await shown('Brightness')).toBe('150%');
    expect(await shown('Colour')).toBe('-30°');
    expect(await shown('Steadiness')).toBe('40%');
    expect(await shown('Vibrance')).toBe('0%');
    await expect.poll(() => p.locator('.camera-live-marker').textContent()).toBe('OFF');
    expect(await p.getByText('Camera preview', { exact: true }).isVisible()).toBe(true);

    // changes are clamped, shown and saved
    await p.getByLabel('Colour', { exact: true }).fill('25');
    expect(await shown('Colour')).toBe('+25°');
    expect(await stored('wobblet.camera-hue')).toBe('25');
    await p.getByLabel('Steadiness', { exact: true }).fill('0');
    expect(await shown('Steadiness')).toBe('Off');
    expect(await stored('wobblet.motion-steadiness')).toBe('0');
    await p.getByLabel('Steadiness', { exact: true }).fill('55');
    await p.getByLabel('Vibrance', { exact: true }).fill('30');
    expect(await stored('wobblet.camera-vibrance')).toBe('30');

    // "Reset" puts the four picture adjustments back, not the steadiness
    const reset = p.getByRole('button', { name: 'Reset', exact: true });
    expect(await reset.isEnabled()).toBe(true);
    await reset.click();
    expect(await shown('Brightness')).toBe('100%');
    expect(await shown('Colour')).toBe('Natural');
    expect(await shown('Vibrance')).toBe('0%');
    expect(await shown('Steadiness')).toBe('55%');
    expect([await stored('wobblet.camera-brightness'), await stored('wobblet.camera-contrast'), await stored('wobblet.camera-vibrance'), await stored('wobblet.camera-hue')]).toEqual(['100', '100', '0', '0']);
    expect(await stored('wobblet.motion-steadiness')).toBe('55');
    expect(await reset.isEnabled()).toBe(false);

    // live: the saved device that is gone falls back to "default"; the list names the camera
    await p.locator('button.camera-button').click();
    await expect.poll(() => p.locator('.camera-live-marker').textContent(), { timeout: 90_000 }).toBe('LIVE');
    expect(await stored('wobblet.camera-device-id')).toBe('default');
    const source = p.getByLabel('Camera source', { exact: true });
    expect(await source.inputValue()).toBe('default');
    const options = await source.locator('option').allTextContents();
    expect(options[0]).toBe('Default camera');
    expect(options.length).toBeGreaterThanOrEqual(2);
    const preview = p.locator('video.camera-preview-video');
    await expect.poll(() => preview.evaluate((v: HTMLVideoElement) => !!v.srcObject && v.videoWidth > 0)).toBe(true);
    expect(await preview.evaluate((v: HTMLVideoElement) => v.style.filter)).toBe('brightness(100%) contrast(100%) saturate(100%) hue-rotate(0deg)');
    // the fake camera has no manual exposure: no shutter list
    expect(await p.getByLabel('Shutter', { exact: true }).count()).toBe(0);

    await p.getByRole('button', { name: 'Hide preview' }).click();
    expect(await p.getByText('Preview hidden', { exact: true }).isVisible()).toBe(true);
    expect(await preview.evaluate((v: HTMLVideoElement) => getComputedStyle(v).visibility)).toBe('hidden');
    await p.getByRole('button', { name: 'Show preview' }).click();
    expect(await preview.evaluate((v: HTMLVideoElement) => getComputedStyle(v).visibility)).toBe('visible');

    // choosing the device restarts the camera with it and saves it
    const deviceId = await source.locator('option').nth(1).getAttribute('value');
    await source.selectOption(deviceId!);
    await expect.poll(() => stored('wobblet.camera-device-id')).toBe(deviceId);
    await expect.poll(() => p.locator('.status-message').textContent(), { timeout: 90_000 }).toMatch(/^Camera live · \d+×\d+/);

    await p.locator('button.camera-button').click();
    await expect.poll(() => p.locator('.status-message').textContent()).toBe('Camera stopped');
    expect(await p.locator('.camera-live-marker').textContent()).toBe('OFF');
    expect(await p.getByText('Camera preview', { exact: true }).isVisible()).toBe(true);
    await context.close();
  }, 300_000);
});
