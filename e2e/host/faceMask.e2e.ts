// Masks and placeholders inside the real host under Xvfb: a mask drawn by WebKitGTK's 2D context
// has a Gaussian edge of the stated width (its context `filter` does nothing there), and the mock
// camera, which shows no face, leaves the bear with its cartoon placeholders.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchHost, type HostHandle } from '../support/host';

describe('face masks in the desktop host', () => {
  let host: HostHandle;

  beforeAll(async () => {
    host = await launchHost({ mockCamera: true });
    await host.waitFor(`return !!window.__wobblet?.face && window.__wobblet.context.character.placeholder === false;`, { timeoutMs: 90_000 });
  });
  afterAll(async () => {
    await host?.close();
  });

  it('draws a mask edge with the Gaussian width its soft edge asks for', async () => {
    const feather = 0.05;
    const row = await host.evaluate<number[]>(`
      const w = window.__wobblet;
      w.stage.selectInset('leftEye');
      w.stage.setSelectedMaskSetting('edgePadding', 0);
      w.stage.setSelectedMaskSetting('feather', ${feather});
      w.face.cutouts.setMaskPoints('leftEye', [{ x: 0.25, y: 0.2 }, { x: 0.75, y: 0.2 }, { x: 0.75, y: 0.8 }, { x: 0.25, y: 0.8 }]);
      const c = w.face.cutouts.masks.leftEye.canvas;
      return Array.from(c.getContext('2d').getImageData(0, 96, 192, 1).data.filter((_, i) => i % 4 === 0));`);
    const sigma = 72 * feather;
    // Where the edge crosses 16 %, 50 % and 84 % of white (the normal distribution's ±1σ).
    const crossing = (level: number) => {
      const i = row.findIndex((v) => v >= level * 255);
      return i - 1 + (level * 255 - row[i - 1]) / (row[i] - row[i - 1]) + 0.5;
    };
    expect(crossing(0.5)).toBeCloseTo(96, 0);
    const width = (crossing(0.8413) - crossing(0.1587)) / 2;
    expect(width).toBeGreaterThan(0.85 * sigma);
    expect(width).toBeLessThan(1.15 * sigma);
    expect(row[40]).toBe(0);
    expect(row[150]).toBe(255);
  });

  it('keeps the cartoon placeholders while the mock camera shows no face', async () => {
    await host.evaluate(`document.querySelector('button.camera-button').click(); return true;`);
    await host.waitFor(`return window.__wobblet.controller.getState().cameraLive || null;`, { timeoutMs: 90_000 });
    await host.waitFor(`return window.__wobbletTracking.camera.counters.processed >= 2;`, { timeoutMs: 90_000 });
    const modes = await host.evaluate<number[]>(`return Object.values(window.__wobblet.face.insets.pieces).map((p) => p.uniforms.cartoonMode.value);`);
    expect(modes).toEqual([1, 1, 1]);
    expect(await host.evaluate<number>(`return window.__wobblet.face.cutouts.figures.accepted;`)).toBe(0);
  });
});
