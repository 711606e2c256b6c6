// The recorder in Chromium: the dialog and the countdown with a fake clock (cancel, the five-minute
// limit, the save location, the information line, no microphone, the stage-only layout), and real
// MediaRecorder downloads from Chromium's fake microphone read back with ffprobe.
import { execFile } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium } from './support/browser';
import { startStaticServer, type StaticServer } from './support/server';
import { openStudio } from './support/studio';

const execFileP = promisify(execFile);

const dialog = (page: Page) => page.getByRole('dialog', { name: 'Record your Wobblet video' });
const view = (page: Page) => page.evaluate(() => (window.__wobblet as unknown as { recorder: { getView(): Record<string, unknown> } }).recorder.getView());
const status = (page: Page) => page.evaluate(() => window.__wobblet!.controller.getState().statusMessage);

async function openDialog(page: Page) {
  await page.getByRole('button', { name: 'Record', exact: true }).click();
  await dialog(page).waitFor();
  await page.waitForFunction(() => !(window.__wobblet as unknown as { recorder: { getView(): { checking: boolean } } }).recorder.getView().checking);
}

/** Duration of a file from its last packet (media-recorder WebM carries none in its header). */
async function fileFacts(file: string) {
  const { stdout } = await execFileP('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_type,width,height:packet=pts_time,duration_time', '-of', 'json', file], {
    maxBuffer: 32 * 1024 * 1024,
  });
  const data = JSON.parse(stdout) as { streams: { codec_type: string; width?: number; height?: number }[]; packets: { pts_time?: string; duration_time?: string }[] };
  const times = data.packets.map((p) => Number(p.pts_time) + (Number(p.duration_time) || 0)).filter(Number.isFinite);
  return { streams: data.streams, duration: Math.max(...times) - Math.min(...data.packets.map((p) => Number(p.pts_time)).filter(Number.isFinite)) };
}

describe('the recorder in a browser', () => {
  let server: StaticServer;
  let browser: Browser;
  let downloads: string;

  beforeAll(async () => {
    server = await startStaticServer();
    browser = await launchChromium({ args: ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'] });
    downloads = await mkdtemp(join(tmpdir(), 'wobblet-rec-downloads-'));
  });

  afterAll(async () => {
    await browser?.close();
    await server?.close();
    await rm(downloads, { recursive: true, force: true });
  });

  it('dialog and countdown: information line, save location, cancel at 3, the five-minute limit', async () => {
    const { page, errors, close } = await openStudio(browser, server.url + '/');
    try {
      await page.clock.install();
      await openDialog(page);
      const box = dialog(page);
      const select = box.getByLabel('Resolution');
      await select.selectOption('landscape-1080');
      await expect.poll(() => box.locator('.recorder-info').textContent()).toBe('30 fps · 8.0 Mbps · approximately 60.0 MB/min video');
      await select.selectOption('landscape-320');
      await expect.poll(() => box.locator('.recorder-info').textContent()).toBe('30 fps · 1.2 Mbps · approximately 9.0 MB/min video');

      // A chosen location is forgotten when the file type changes.
      await page.evaluate(() => {
        (window as unknown as { showSaveFilePicker: unknown }).showSaveFilePicker = async () => ({
          name: 'My take',
          createWritable: async () => ({ write: async () => {}, close: async () => {} }),
        });
      });
      await box.getByRole('button', { name: 'Choose location' }).click();
      await expect.poll(() => box.locator('.recorder-file-name').textContent()).toBe('My take.mp4');
      expect(await status(page)).toBe('Video save location selected.');
      await box.getByLabel('WebM / VP9 · Open efficient format').check();
      await expect.poll(() => box.locator('.recorder-file-name').textContent()).toMatch(/^Wobblet-\d{4}-\d{2}-\d{2}-\d{4}\.webm · Downloads$/);
      expect((await view(page)).locationChosen).toBe(false);

      // Cancel at 3. The clock stands still meanwhile, so a slow machine cannot run the count on.
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
      await box.getByRole('button', { name: 'Let’s Go' }).click();
      await page.clock.runFor(2100);
      await expect.poll(() => page.locator('.recording-countdown-number').textContent()).toBe('3');
      expect(await status(page)).toBe('Recording starts in 3…');
      await page.locator('.recording-countdown').getByRole('button', { name: 'Cancel' }).click();
      await expect.poll(() => status(page)).toBe('Recording cancelled.');
      await page.clock.runFor(6000);
      expect((await view(page)).state).toBe('idle');
      expect(await status(page)).toBe('Recording cancelled.');
      await page.clock.resume();

      // The five-minute limit: the recording stops by itself and is handed to the downloads.
      await openDialog(page);
      await dialog(page).getByLabel('Resolution').selectOption('landscape-320');
      await dialog(page).getByRole('button', { name: 'Let’s Go' }).click();
      await page.clock.runFor(5200);
      await page.waitForFunction(() => (window.__wobblet as unknown as { recorder: { getView(): { state: string } } }).recorder.getView().state === 'recording');
      // The media recorder encodes in real time: let it take in frames for two real seconds first,
      // or the jump to the limit can stop it before its first frame ("The recording did not contain
      // any video data.").
      await page.waitForTimeout(2000);
      // The fake clock also runs on by itself: stay a little short of the limit here. The download
      // is awaited from before, as a slow machine may reach the limit while the time is read.
      const download = page.waitForEvent('download', { timeout: 60_000 });
      await page.clock.fastForward(294_000);
      await expect.poll(() => page.locator('.recording-elapsed').textContent()).toMatch(/^04:5\d \/ 05:00$/);
      await page.clock.fastForward(4_500);
      await page.clock.runFor(500);
      const file = await download;
      expect(file.suggestedFilename()).toMatch(/^Wobblet-\d{4}-\d{2}-\d{2}-\d{4}\.webm$/);
      await expect.poll(() => status(page), { timeout: 20_000 }).toBe('Video saved.');
      expect((await view(page)).state).toBe('idle');
      expect((await view(page)).elapsed).toBeLessThanOrEqual(300);
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });

  it('no microphone: the message, the choice stays on the default; a portrait recording shows a centred 9:16 stage on black', async () => {
    const { page, close } = await openStudio(browser, server.url + '/');
    try {
      await page.evaluate(() => {
        navigator.mediaDevices.enumerateDevices = async () => [];
      });
      await page.clock.install();
      await openDialog(page);
      const box = dialog(page);
      await expect.poll(() => box.locator('.recorder-message').textContent()).toBe('No microphone was found. You can still record without audio.');
      expect(await box.getByLabel('Microphone', { exact: true }).inputValue()).toBe('default');

      await box.getByLabel('Resolution').selectOption('portrait-720');
      await box.getByRole('button', { name: 'Let’s Go' }).click();
      await page.clock.runFor(1100);
      const layout = await page.evaluate(() => {
        const stage = document.querySelector('.stage')!.getBoundingClientRect();
        const workspace = document.querySelector('.workspace')!.getBoundingClientRect();
        const visible = (selector: string) => [...document.querySelectorAll(selector)].some((el) => (el as HTMLElement).offsetParent !== null);
        return {
          aspect: stage.width / stage.height,
          centreX: stage.left + stage.width / 2 - (workspace.left + workspace.width / 2),
          centreY: stage.top + stage.height / 2 - (workspace.top + workspace.height / 2),
          fills: Math.max(stage.height / workspace.height, stage.width / workspace.width),
          body: document.body.className,
          root: document.querySelector('.app-shell')!.className,
          aspectVar: (document.querySelector('.app-shell') as HTMLElement).style.getPropertyValue('--recording-aspect'),
          background: getComputedStyle(document.querySelector('.workspace')!).backgroundColor,
          sidebars: visible('.sidebar'),
          topbar: visible('.topbar'),
          help: visible('.stage-help'),
        };
      });
      expect(Math.abs(layout.aspect - 9 / 16)).toBeLessThan(0.01);
      expect(Math.abs(layout.centreX)).toBeLessThan(1.5);
      expect(Math.abs(layout.centreY)).toBeLessThan(1.5);
      expect(layout.fills).toBeGreaterThan(0.99);
      expect(layout.body).toContain('wobblet-stage-only');
      expect(layout.root).toContain('recording-stage-only');
      expect(Number(layout.aspectVar)).toBeCloseTo(720 / 1280, 5);
      expect(layout.background).toBe('rgb(0, 0, 0)');
      expect([layout.sidebars, layout.topbar, layout.help]).toEqual([false, false, false]);
      await page.locator('.recording-countdown').getByRole('button', { name: 'Cancel' }).click();
      await expect.poll(() => view(page).then((v) => v.state)).toBe('idle');
      await page.clock.runFor(100);
      expect(await page.evaluate(() => document.body.classList.contains('wobblet-stage-only'))).toBe(false);
    } finally {
      await close();
    }
  });

  it.each([
    ['webm', 'landscape-480', 854, 480],
    ['mp4', 'portrait-320', 320, 568],
  ] as const)('records %s %s through the media recorder into a download ffprobe reads', async (format, preset, width, height) => {
    const { page, errors, close } = await openStudio(browser, server.url + '/');
    try {
      await openDialog(page);
      const box = dialog(page);
      await box.getByLabel(format === 'mp4' ? 'MP4 / H.264 · Best compatibility' : 'WebM / VP9 · Open efficient format').check();
      await box.getByLabel('Resolution').selectOption(preset);
      expect((await view(page)).microphone).not.toBe('none');
      // Stopped by the page's own clock 5 s after the recorder began (a click from here comes late
      // on a loaded machine).
      await page.evaluate(() => {
        const r = (window.__wobblet as unknown as { recorder: { subscribe(l: () => void): () => void; getView(): { state: string }; stop(): void } }).recorder;
        const off = r.subscribe(() => {
          if (r.getView().state !== 'recording') return;
          off();
          setTimeout(() => r.stop(), 5000);
        });
      });
      const download = page.waitForEvent('download', { timeout: 90_000 });
      await box.getByRole('button', { name: 'Let’s Go' }).click();
      const file = join(downloads, `${format}-${preset}.${format}`);
      await (await download).saveAs(file);
      const facts = await fileFacts(file);
      const video = facts.streams.find((s) => s.codec_type === 'video');
      expect([video?.width, video?.height]).toEqual([width, height]);
      expect(facts.streams.some((s) => s.codec_type === 'audio')).toBe(true);
      expect(Math.abs(facts.duration - 5), `duration ${facts.duration}`).toBeLessThanOrEqual(0.5);
      await expect.poll(() => status(page), { timeout: 20_000 }).toBe('Video saved.');
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });
});
