// The studio inside the real desktop host: the page starts from the asset store and the window
// shows the stage on its background colour.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFile } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { launchHost, type HostHandle } from '../support/host';

const run = promisify(execFile);

/** Share of a picture's pixels within 1 % of a colour (ImageMagick). */
async function shareOfColour(file: string, colour: string): Promise<number> {
  const { stdout } = await run('convert', [
    file, '-alpha', 'off', '-fuzz', '1%', '-fill', 'white', '-opaque', colour,
    '-fill', 'black', '+opaque', 'white', '-colorspace', 'Gray', '-format', '%[fx:mean]', 'info:',
  ]);
  return Number(stdout.trim());
}

describe('stage inside the desktop host', () => {
  let host: HostHandle;
  let dir: string;
  beforeAll(async () => {
    dir = await mkdtemp(join(tmpdir(), 'wobblet-stage-shot-'));
    host = await launchHost();
  });
  afterAll(async () => {
    await host?.close();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  it('starts the studio and shows the stage on its background colour', async () => {
    await host.waitFor('return (window.__wobblet?.stats?.ticks ?? 0) > 2', { timeoutMs: 60_000 });
    const view = await host.evaluate<{ stage: number; window: number; keys: string[] }>(`
      const r = document.querySelector('canvas.viewport').getBoundingClientRect();
      return { stage: r.width * r.height, window: innerWidth * innerHeight, keys: Object.keys(localStorage) };
    `);
    expect(view.stage / view.window).toBeGreaterThan(0.2);
    expect(view.keys).toContain('wobblet.interface-language');
    const shot = await host.screenshot(join(dir, 'window.png'));
    // The stage's background fills most of the stage section (a character may stand in the middle).
    const share = await shareOfColour(shot, '#2f0934');
    expect(share).toBeGreaterThan((view.stage / view.window) * 0.5);
  });
});
