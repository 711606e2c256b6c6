// The camera inside the real host under Xvfb. WebKitGTK's mock capture device (switched on by the
// host's test-only --mock-camera) is a synthetic pattern with no face: the camera must start,
// report "Camera live …", load the tracker and analyse frames; a face that never came cannot be
// lost, so there is no "POFF!" and the studio says the face tracker is still loading. WebKitGTK's off-screen surfaces have no WebGL, which the tracker runtime needs
// to take pictures in, so there the tracker runs on the page thread; an engine that draws off
// screen must use the worker.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchHost, type HostHandle } from '../support/host';

describe('camera in the desktop host', () => {
  let host: HostHandle;

  beforeAll(async () => {
    // WOBBLET_PAGE_URL: try a page served elsewhere in the same host (while working on it)
    host = await launchHost({ mockCamera: true, ...(process.env.WOBBLET_PAGE_URL ? { url: process.env.WOBBLET_PAGE_URL } : {}) });
    await host.waitFor(`return !!window.__wobbletTracking && !!window.__wobblet?.stage;`, { timeoutMs: 60_000 });
    await host.evaluate(`
      const c = window.__wobblet.controller;
      window.__statuses = [];
      let last = '';
      c.subscribe(() => { const s = c.getState().statusMessage; if (s !== last) window.__statuses.push(last = s); });
      window.__poff = false;
      new MutationObserver(() => {
        if ([...document.querySelectorAll('.poff-effect')].some((e) => e.textContent.includes('POFF!'))) window.__poff = true;
      }).observe(document.body, { childList: true, subtree: true });
      return true;`);
  });
  afterAll(async () => {
    await host?.close();
  });

  it('starts the mock camera, loads the tracker and, with no face ever found, says it is loading instead of "POFF!"', async () => {
    await host.evaluate(`document.querySelector('button.camera-button').click(); return true;`);
    const live = await host.waitFor<string>(`return window.__statuses.find((s) => s.startsWith('Camera live')) ?? (window.__statuses.find((s) => s.startsWith('Camera:')) ? 'failed: ' + window.__statuses.join(' | ') : null);`, {
      timeoutMs: 90_000,
    });
    expect(live).toMatch(/^Camera live( · \d+×\d+)?( @ \d+ fps)?$/);
    const statuses = await host.evaluate<string[]>(`return window.__statuses;`);
    const loading = statuses.indexOf('Loading face tracker…');
    expect(loading).toBeGreaterThanOrEqual(0);
    expect(statuses.slice(loading, loading + 2)).toEqual(['Loading face tracker…', 'Face tracker ready']);
    console.log(`host camera statuses: ${statuses.join(' | ')}`);
    const offscreenGL = await host.evaluate<boolean>(
      `try { const c = new OffscreenCanvas(1, 1); return !!(c.getContext('webgl2') ?? c.getContext('webgl')); } catch { return false; }`,
    );
    expect(await host.evaluate(`return window.__wobbletTracking.tracker.mode;`)).toBe(offscreenGL ? 'worker' : 'page');
    expect(await host.evaluate(`return document.querySelector('.camera-live-marker')?.textContent;`)).toBe('LIVE');

    // 650 ms of frames without a face: the loading state, not a loss
    await host.waitFor(
      `return window.__wobbletTracking.camera.counters.processed >= 2 && window.__statuses.at(-1) === 'Loading face tracker…';`,
      { timeoutMs: 60_000 },
    );
    const camera = await host.evaluate<{ lost: boolean; tracked: boolean; searching: boolean; processed: number }>(
      `const c = window.__wobbletTracking.camera; return { lost: c.lost, tracked: c.tracked, searching: c.searching, processed: c.counters.processed };`,
    );
    expect(camera).toMatchObject({ lost: false, tracked: false, searching: true });
    expect(await host.evaluate<boolean>(`return window.__poff;`)).toBe(false);
    // the frames were really analysed (a landmarker that fails on every picture would look the same)
    const detectMs = await host.evaluate<number>(
      `const t = window.__wobbletTracking.tracker; return t.mode === 'page' ? t.page.lastDetectMs : t.detectTimes.at(-1) ?? 0;`,
    );
    expect(detectMs).toBeGreaterThan(0);
    console.log(`host camera: ${live}, ${camera.processed} frames tracked before the check, off-screen WebGL: ${offscreenGL}`);

    await host.evaluate(`document.querySelector('button.camera-button').click(); return true;`);
    await host.waitFor(`return window.__statuses.at(-1) === 'Camera stopped';`, { timeoutMs: 10_000 });
  });
});
