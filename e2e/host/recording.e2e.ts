// Recording in the real host under Xvfb: the page packs the stage's frames, the host encodes them
// with GStreamer and the fake microphone's sine; the files are read back with ffprobe and ffmpeg.
// Also: closing the window and SIGTERM mid-way save the file, write failures at the start (a
// read-only folder) and mid-way (a full 3 MB folder) leave nothing, foreign frames are refused,
// and hiding the side panels gives the window its fixed capture size.
import { spawn, execFileSync, type ChildProcess } from 'node:child_process';
import { mkdirSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchHost, x11, type HostHandle } from '../support/host';
import { frameAt, meanVolume, probe, startFakeMicrophone, type FakeMicrophone } from '../support/media';

const BACKGROUND: [number, number, number] = [0x2f, 0x09, 0x34];
/**
 * The host starts its clock when it answers the start; the page counts from the moment that answer
 * has arrived and the state has changed: well under a second apart on a quiet machine, seconds on a
 * crowded one. A file may be this much longer than what the page counted.
 */
const START_SLACK = 3;

interface Outcome {
  status: string;
  state: string;
  statuses: string[];
  result: { kind: string; name?: string; seconds?: number; frames?: { sent: number; received: number; written: number; skipped: number; drawn: number } } | null;
  refused?: number;
  unknown?: number;
  /** Seconds from the recording's start (as the page saw it) to the test's "Stop". */
  timer?: number;
}

/**
 * Starts a recording through the recorder's own actions (the dialog's choices, then "Let’s Go")
 * and stops it `seconds` after it began; with `stopAfter` null the test ends it some other way.
 */
function startRecording(host: HostHandle, choice: { preset: string; format: string; microphone: 'test' | 'none' }, seconds: number | null) {
  return host.evaluate<void>(`
    const r = window.__wobblet.recorder;
    const c = window.__wobblet.controller;
    // One watcher at a time: an earlier run that never began must not stop this one.
    window.__rec?.unsubscribe?.();
    window.__rec = { statuses: [] };
    const unwatch = c.subscribe(() => { const s = c.getState().statusMessage; const l = window.__rec.statuses; if (l[l.length - 1] !== s) l.push(s); });
    r.openDialog();
    await new Promise((ok) => { const check = () => (r.getView().checking ? setTimeout(check, 50) : ok()); check(); });
    r.setFormat(${JSON.stringify(choice.format)});
    r.setPreset(${JSON.stringify(choice.preset)});
    const mic = ${JSON.stringify(choice.microphone)} === 'none' ? 'none' : r.getView().microphones.find((m) => m.label === 'Test microphone')?.id;
    if (!mic) throw new Error('no Test microphone in ' + JSON.stringify(r.getView().microphones));
    r.setMicrophone(mic);
    const seconds = ${JSON.stringify(seconds)};
    const unsubscribe = r.subscribe(async () => {
      if (r.getView().state !== 'recording' || window.__rec.began) return;
      window.__rec.began = performance.now();
      unsubscribe();
      if (seconds !== null) setTimeout(() => { window.__rec.stopCalled = performance.now(); r.stop(); }, seconds * 1000);
      // Foreign frames while the session runs: a wrong size, and an unknown session.
      const rec = r;
      const session = rec.activeRecording?.session;
      if (session) {
        window.__rec.refused = (await fetch('/__recording/' + session + '/frame?t=' + (performance.now() + 1e9), { method: 'POST', body: new ArrayBuffer(1000) })).status;
      }
      window.__rec.unknown = (await fetch('/__recording/rec-0-unknown/frame?t=1', { method: 'POST', body: new ArrayBuffer(1000) })).status;
    });
    window.__rec.unsubscribe = () => { unwatch(); unsubscribe(); };
    void r.start();
  `);
}

const outcome = (host: HostHandle, timeoutMs = 90_000) =>
  host.waitFor<Outcome>(
    `const r = window.__wobblet.recorder; const c = window.__wobblet.controller;
     if (r.getView().state !== 'idle' || !window.__rec.statuses.some((s) => s !== 'Ready' && !s.startsWith('Recording starts'))) return null;
     return { status: c.getState().statusMessage, state: r.getView().state, statuses: window.__rec.statuses, result: r.lastResult, refused: window.__rec.refused, unknown: window.__rec.unknown, timer: window.__rec.stopCalled && (window.__rec.stopCalled - window.__rec.began) / 1000 };`,
    { timeoutMs, intervalMs: 250 },
  );

describe('recording in the desktop host', () => {
  let wm: ChildProcess | undefined;
  let mic: FakeMicrophone;
  const hosts: HostHandle[] = [];
  const launch = async () => {
    const host = await launchHost({ env: mic.env });
    hosts.push(host);
    await host.waitFor(`return window.__wobblet?.recorder && (window.__wobblet.stats?.ticks ?? 0) > 2`, { timeoutMs: 60_000 });
    return host;
  };

  beforeAll(async () => {
    wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
    mic = await startFakeMicrophone();
  });

  afterAll(async () => {
    for (const host of hosts) await host.close();
    await mic?.close();
    wm?.kill('SIGTERM');
  });

  it('records MP4 720p and WebM portrait 480p with the microphone and MP4 320p without, 20 s each', async () => {
    const host = await launch();
    const cases = [
      { preset: 'landscape-720', format: 'mp4', microphone: 'test', width: 1280, height: 720, video: 'h264', audio: 'aac' },
      { preset: 'portrait-480', format: 'webm', microphone: 'test', width: 480, height: 854, video: 'vp9', audio: 'opus' },
      { preset: 'landscape-320', format: 'mp4', microphone: 'none', width: 568, height: 320, video: 'h264', audio: null },
    ] as const;
    for (const c of cases) {
      await startRecording(host, c, 20);
      const done = await outcome(host);
      expect(done.status, `${c.preset}: ${done.statuses.join(' | ')}`).toBe('Video saved.');
      expect(done.refused, 'a frame of the wrong size').toBe(400);
      expect(done.unknown, 'a frame of an unknown session').toBe(404);
      const name = done.result?.name ?? '';
      expect(name).toMatch(new RegExp(`^Wobblet-\\d{4}-\\d{2}-\\d{2}-\\d{4}( \\(\\d+\\))?\\.${c.format}$`));
      const file = join(host.downloads, name);
      expect(readdirSync(host.downloads).filter((f) => f.endsWith('.part'))).toEqual([]);
      const info = await probe(file);
      const video = info.streams.find((s) => s.codec_type === 'video');
      const audio = info.streams.find((s) => s.codec_type === 'audio');
      expect([video?.codec_name, video?.width, video?.height]).toEqual([c.video, c.width, c.height]);
      expect(audio?.codec_name ?? null).toBe(c.audio);
      // The file lasts as long as the span the host recorded, from its start to the moment of
      // "Stop"; that span is the time the page's timer took (20 s, later on a loaded machine) plus
      // the start's answer reaching the page.
      const seconds = done.result?.seconds ?? 0;
      // Nothing beyond it (no sound after "Stop"); at the end, a crowded machine may have taken its
      // last frame a while before "Stop".
      expect(info.duration, `duration ${info.duration} for ${seconds} s recorded`).toBeLessThanOrEqual(seconds + 0.25);
      expect(info.duration, `duration ${info.duration} for ${seconds} s recorded`).toBeGreaterThanOrEqual(seconds - 1.5);
      expect(done.timer).toBeGreaterThanOrEqual(20);
      expect(seconds - (done.timer ?? 0), 'recorded span beyond the timer').toBeGreaterThanOrEqual(0);
      expect(seconds - (done.timer ?? 0), 'recorded span beyond the timer').toBeLessThan(START_SLACK);
      const frames = done.result?.frames;
      expect(frames && frames.sent).toBeGreaterThan(0);
      expect([frames?.received, Number(video?.nb_read_frames)]).toEqual([frames?.sent, frames?.sent]);
      if (c.audio) expect(await meanVolume(file)).toBeGreaterThan(-40);
      // A decoded frame: the stage's background at the top right, the watermark at the lower left.
      const pixel = await frameAt(file, 10, c.width, c.height);
      const corner = pixel(c.width - 6, 6);
      expect(corner.map((v, i) => Math.abs(v - BACKGROUND[i])).every((d) => d <= 8), `corner ${corner}`).toBe(true);
      const side = Math.max(28, Math.round(c.height * 0.085));
      const margin = Math.max(14, Math.round(c.height * 0.025));
      let marked = 0;
      for (let y = 0; y < side; y += 2) {
        for (let x = 0; x < side; x += 2) {
          const p = pixel(margin + x, c.height - margin - side + y);
          if (p.some((v, i) => Math.abs(v - BACKGROUND[i]) > 40)) marked += 1;
        }
      }
      expect(marked / ((side / 2) * (side / 2)), 'share of the watermark square that is not background').toBeGreaterThan(0.3);
    }
  });

  it.each([
    [
      'closing the window',
      async (host: HostHandle) => {
        await x11('xdotool', 'windowactivate', '--sync', String(host.xid));
        await x11('xdotool', 'key', '--clearmodifiers', 'alt+F4');
      },
    ],
    ['SIGTERM', async (host: HostHandle) => void host.process.kill('SIGTERM')],
  ])('%s 8 s in leaves a finished file of 8 s', async (_what, end) => {
    const host = await launch();
    await startRecording(host, { preset: 'landscape-320', format: 'mp4', microphone: 'test' }, null);
    await host.waitFor(`return window.__rec.began && performance.now() - window.__rec.began >= 8000`, { timeoutMs: 60_000, intervalMs: 50 });
    // The recording ran at least as long as the page saw, and at most from the host's start until it
    // had exited.
    const seen = await host.evaluate<number>(`return (performance.now() - window.__rec.began) / 1000`);
    const seenAt = Date.now();
    await end(host);
    const exit = await host.exited;
    const latest = seen + (Date.now() - seenAt) / 1000;
    expect(exit.code).toBe(0);
    const files = readdirSync(host.downloads);
    expect(files.filter((f) => f.endsWith('.part'))).toEqual([]);
    expect(files).toHaveLength(1);
    const info = await probe(join(host.downloads, files[0]));
    expect(info.duration, `duration ${info.duration}, ${seen.toFixed(2)}–${latest.toFixed(2)} s seen`).toBeGreaterThanOrEqual(seen - 0.5);
    expect(info.duration, `duration ${info.duration}, ${seen.toFixed(2)}–${latest.toFixed(2)} s seen`).toBeLessThanOrEqual(latest + START_SLACK);
  });

  it('reports write failures at the start and mid-way and leaves no file', async () => {
    const host = await launch();
    mkdirSync(host.downloads, { recursive: true });
    const mount = (...args: string[]) => execFileSync('mount', [...args, host.downloads]);
    try {
      // Root ignores permission bits: the folder is a read-only mount.
      mount('-t', 'tmpfs', '-o', 'ro,size=1m', 'tmpfs');
      await startRecording(host, { preset: 'landscape-320', format: 'mp4', microphone: 'none' }, 5);
      const readOnly = await outcome(host);
      expect(readOnly.status).toBe('Could not write the video file: Read-only file system');
      expect(readOnly.state).toBe('idle');
      expect(readdirSync(host.downloads)).toEqual([]);
      execFileSync('umount', [host.downloads]);

      // 3 MB, most of it taken already, so that it fills a few seconds in.
      mount('-t', 'tmpfs', '-o', 'size=3m', 'tmpfs');
      execFileSync('dd', ['if=/dev/zero', `of=${join(host.downloads, 'filler')}`, 'bs=1k', 'count=2800'], { stdio: 'ignore' });
      await startRecording(host, { preset: 'landscape-720', format: 'mp4', microphone: 'test' }, 60);
      const full = await outcome(host);
      expect(full.status).toContain('No space left on device');
      expect(full.status).toMatch(/^Could not write the video file: /);
      expect(full.statuses).not.toContain('Video saved.');
      expect(readdirSync(host.downloads)).toEqual(['filler']);
    } finally {
      execFileSync('umount', [host.downloads], { stdio: 'ignore' });
    }
  });

  it('lists the microphones without output monitors and meters the chosen one', async () => {
    const host = hosts.find((h) => h.process.exitCode === null) ?? (await launch());
    const meter = await host.evaluate<{ labels: string[]; level: number }>(`
      const r = window.__wobblet.recorder;
      r.openDialog();
      while (r.getView().checking) await new Promise((ok) => setTimeout(ok, 50));
      const labels = r.getView().microphones.map((m) => m.label);
      r.setMicrophone(r.getView().microphones.find((m) => m.label === 'Test microphone').id);
      await r.toggleTest();
      let level = 0;
      for (let i = 0; i < 100 && level < 0.05; i++) { await new Promise((ok) => setTimeout(ok, 50)); level = Math.max(level, r.getView().testLevel); }
      r.stopTest();
      r.closeDialog();
      return { labels, level };
    `);
    expect(meter.labels).toContain('Test microphone');
    expect(meter.labels.some((l) => /^Monitor of/.test(l))).toBe(false);
    expect(meter.level).toBeGreaterThan(0.05);
  });

  it('hiding the side panels on a maximised window fixes it at 1280 × 780; showing them maximises it again', async () => {
    const host = hosts.find((h) => h.process.exitCode === null) ?? (await launch());
    const invoke = (command: string) => host.evaluate(`return await window.wobbletHost.invoke(${JSON.stringify(command)})`);
    await invoke('window_maximize');
    await host.waitFor(`return await window.wobbletHost.invoke('window_is_maximized')`, { timeoutMs: 10_000 });
    await host.evaluate(`window.__wobblet.controller.setSidePanelsShown(false)`);
    await host.waitFor(
      `const s = await window.wobbletHost.invoke('window_inner_size'); const f = await window.wobbletHost.invoke('window_scale_factor');
       return s.width / f === 1280 && s.height / f === 780 && !(await window.wobbletHost.invoke('window_is_maximized'))`,
      { timeoutMs: 10_000 },
    );
    expect(await invoke('window_is_resizable')).toBe(false);
    await host.evaluate(`window.__wobblet.controller.setSidePanelsShown(true)`);
    await host.waitFor(`return await window.wobbletHost.invoke('window_is_maximized')`, { timeoutMs: 10_000 });
    expect(await invoke('window_is_resizable')).toBe(true);
  });
});
