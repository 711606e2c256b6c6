// Background videos in the desktop host (WebKitGTK plays them through GStreamer): imported WebM
// and MP4 loops play, "Green" hides a playing video and leaves nothing to save, and video files
// that cannot play leave the previous background exactly as it was.
import { execFile } from 'node:child_process';
import { copyFile, mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchHost, type HostHandle } from '../support/host';

const run = promisify(execFile);
const MEDIA = resolve(__dirname, '../../build/fixtures/media');
const FILES = ['loop.webm', 'loop.mp4', 'picture-4x3.png', 'truncated.mp4', 'audio-only.mp4'];

/** The page reads a test file from the application-data folder and hands it to an action. */
const withFile = (name: string, type: string, call: string) => `
  const b64 = await window.wobbletHost.invoke('fs_read_file', { path: 'test-media/${name}', base: 'AppData' });
  const file = new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], '${name}', { type: '${type}' });
  const w = window.__wobblet;
  await w.controller.runAction(() => w.backgrounds.${call}(file));
  return w.controller.getState().statusMessage;
`;

describe('background videos in the desktop host', () => {
  let host: HostHandle;
  let dir: string;
  let shots = 0;

  /** A screenshot of the window cropped to the stage's left side (beside the character, above the help line). */
  async function stageSide(): Promise<string> {
    const r = await host.evaluate<{ x: number; y: number; w: number; h: number }>(`
      const r = document.querySelector('canvas.viewport').getBoundingClientRect();
      return { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) };
    `);
    const full = await host.screenshot(join(dir, `window-${++shots}.png`));
    const out = join(dir, `side-${shots}.png`);
    // (clear of the sidebar's collapse button at the stage's left edge)
    const crop = `${Math.round(r.w * 0.12)}x${Math.round(r.h * 0.85)}+${r.x + 24}+${r.y + 4}`;
    await run('convert', [full, '-crop', crop, '+repage', out]);
    return out;
  }

  /** How many pixels differ between two pictures. */
  async function differing(a: string, b: string): Promise<number> {
    const { stderr } = await run('compare', ['-metric', 'AE', a, b, 'null:']).catch((e: { stderr: string }) => ({ stderr: e.stderr }));
    return Number(stderr.trim().split(/\s/)[0]);
  }

  /** Share of a picture's pixels within 1 % of a colour. */
  async function shareOf(file: string, colour: string): Promise<number> {
    const { stdout } = await run('convert', [
      file, '-alpha', 'off', '-fuzz', '1%', '-fill', 'white', '-opaque', colour,
      '-fill', 'black', '+opaque', 'white', '-colorspace', 'Gray', '-format', '%[fx:mean]', 'info:',
    ]);
    return Number(stdout.trim());
  }

  const frames = () => host.evaluate<number>('return window.__wobblet.stats.framesDrawn');
  async function settle(): Promise<void> {
    const n = await frames();
    await host.waitFor(`return window.__wobblet.stats.framesDrawn >= ${n + 6}`);
  }

  beforeAll(async () => {
    dir = await mkdtemp(join(tmpdir(), 'wobblet-bg-host-'));
    host = await launchHost();
    await host.waitFor('return (window.__wobblet?.stats?.ticks ?? 0) > 2 && !!window.__wobblet.backgrounds', { timeoutMs: 60_000 });
    await mkdir(join(host.appData, 'test-media'), { recursive: true });
    for (const f of FILES) await copyFile(join(MEDIA, f), join(host.appData, 'test-media', f));
  });
  afterAll(async () => {
    await host?.close();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  it.each([
    ['loop.webm', 'video/webm'],
    ['loop.mp4', 'video/mp4'],
  ])('an imported %s plays: two pictures of the stage 1 s apart differ', async (name, type) => {
    expect(await host.evaluate(withFile(name, type, 'importBackground'), 30_000)).toBe(`${name} background ready`);
    const playing = await host.evaluate<{ mode: string; type: string }>(
      `return { mode: window.__wobblet.context.state.virtualBackground, type: window.__wobblet.context.state.mediaType }`,
    );
    expect(playing).toEqual({ mode: 'media', type });
    // Playing: the background video's position moves on, and past its 2 s end it starts again.
    await host.waitFor(`return [...document.querySelectorAll('video[aria-hidden]')].some((v) => !v.paused && v.currentTime > 0.5)`, { timeoutMs: 20_000 });
    await host.evaluate(`for (const v of document.querySelectorAll('video[aria-hidden]')) v.onseeked = () => { v.dataset.looped = '1'; }; return true;`);
    await host.waitFor(`return [...document.querySelectorAll('video[aria-hidden]')].some((v) => v.dataset.looped === '1' && !v.paused && v.currentTime > 0.2)`, { timeoutMs: 20_000 });
    await settle();
    // Two pictures 1 s apart; the player may still be warming up for the first few, so it gets a
    // few seconds to show a change.
    let earlier = await stageSide();
    let changed = 0;
    for (let attempt = 0; attempt < 5 && changed <= 1000; attempt++) {
      await new Promise((r) => setTimeout(r, 1000));
      const later = await stageSide();
      changed = await differing(earlier, later);
      earlier = later;
    }
    expect(changed).toBeGreaterThan(1000);
  });

  it('"Green" hides the playing video, keeps it loaded, and "Save" then asks for a background first', async () => {
    const status = await host.evaluate<string>(`
      document.querySelector('[aria-label="Background colour"] button').click();
      const toggle = document.querySelector('[data-panel-id="virtual-background"] .panel-toggle');
      if (toggle.getAttribute('aria-expanded') !== 'true') toggle.click();
      await new Promise((r) => setTimeout(r, 100));
      document.querySelector('.virtual-background-panel .gallery-save button[type="submit"]').click();
      await new Promise((r) => setTimeout(r, 100));
      return window.__wobblet.controller.getState().statusMessage;
    `);
    expect(status).toBe('Upload or use an imported background before saving');
    await settle();
    // (The character's outline may reach into the strip; a visible video would leave almost no green.)
    expect(await shareOf(await stageSide(), '#00ff00')).toBeGreaterThan(0.95);
    const kept = await host.evaluate<{ mode: string; source: string }>(
      `const s = window.__wobblet.context.state; return { mode: s.virtualBackground, source: s.mediaSource && s.mediaSource.name }`,
    );
    expect(kept).toEqual({ mode: 'none', source: 'loop.mp4' });
  });

  it.each([
    ['a truncated MP4', 'truncated.mp4', ['Could not play this background video', 'Background video took too long to load']],
    ['an audio-only MP4 (no frame: fails after 15 s)', 'audio-only.mp4', ['Background video took too long to load']],
  ])('%s fails and the previous background stays exactly as it was', async (_what, name, logTexts) => {
    expect(await host.evaluate(withFile('picture-4x3.png', 'image/png', 'importBackground'), 30_000)).toBe('picture-4x3.png background ready');
    await settle();
    const before = await stageSide();
    const lines = host.output.length;
    const started = Date.now();
    expect(await host.evaluate(withFile(name, 'video/mp4', 'importBackground'), 40_000)).toBe('Could not load that background');
    const took = Date.now() - started;
    const log = host.output.slice(lines).join('\n');
    expect(logTexts.some((text) => log.includes(text)), log).toBe(true);
    if (log.includes('took too long')) expect(took).toBeGreaterThan(14_000);
    await settle();
    expect(await differing(before, await stageSide())).toBe(0);
    expect(await host.evaluate(`return window.__wobblet.context.state.mediaSource.name`)).toBe('picture-4x3.png');
  });
});
