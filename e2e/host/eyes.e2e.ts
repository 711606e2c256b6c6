// Cartoon eyes inside the real host under Xvfb: WebKitGTK rasterises the SVG artwork of the
// `round` design, and uploads the dot mask painting of the `screen` design and runs its display
// shader; both draw on the bear.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchHost, type HostHandle } from '../support/host';

/** Drawn pixels of the eyes: the stage with and without the eye pictures and pieces, the bear's own meshes hidden. */
const DRAWN = `
  const w = window.__wobblet;
  const ctx = w.context;
  const eyes = w.face.eyes.eyes;
  const hidden = [];
  ctx.character.root.traverse((n) => {
    let inset = false;
    for (let a = n; a; a = a.parent) if (a === ctx.nodes.faceInsets) inset = true;
    if (!inset && n.isMesh && n.visible) { n.visible = false; hidden.push(n); }
  });
  const gl = ctx.renderer.getContext();
  const grab = () => {
    ctx.render();
    const px = new Uint8Array(gl.drawingBufferWidth * gl.drawingBufferHeight * 4);
    gl.readPixels(0, 0, gl.drawingBufferWidth, gl.drawingBufferHeight, gl.RGBA, gl.UNSIGNED_BYTE, px);
    return px;
  };
  const a = grab();
  const shown = [];
  for (const e of Object.values(eyes)) {
    shown.push([e.inset.mesh.material, e.inset.mesh.material.visible]);
    e.inset.mesh.material.visible = false;
    for (const p of Object.values(e.pieces)) { shown.push([p.root, p.root.visible]); p.root.visible = false; }
    shown.push([e.brow, e.brow.visible]);
    e.brow.visible = false;
  }
  const b = grab();
  for (const [o, v] of shown) o.visible = v;
  for (const n of hidden) n.visible = true;
  let drawn = 0, coloured = 0;
  for (let i = 0; i < a.length; i += 4) {
    const d = Math.abs(a[i] - b[i]) + Math.abs(a[i + 1] - b[i + 1]) + Math.abs(a[i + 2] - b[i + 2]);
    if (d > 24) { drawn++; if (a[i] > 150 && a[i + 1] < 140) coloured++; }
  }
  return { drawn, coloured };`;

describe('cartoon eyes in the desktop host', () => {
  let host: HostHandle;

  beforeAll(async () => {
    host = await launchHost();
    await host.waitFor(`return !!window.__wobblet?.face && window.__wobblet.context.character.placeholder === false;`, { timeoutMs: 90_000 });
    await host.evaluate(`await window.__wobblet.face.eyes.artworkReady; return true;`, 60_000);
  });
  afterAll(async () => {
    await host?.close();
  });

  it('draws the round SVG artwork and the screen dots on the bear', async () => {
    await host.evaluate(`const c = window.__wobblet.controller; c.setInsetFaceFit(false); c.setFacePieceMode('cartoon'); c.setEyeStyle('round'); return true;`);
    const round = await host.evaluate<{ drawn: number; coloured: number }>(DRAWN);
    await host.evaluate(`window.__wobblet.controller.setEyeStyle('screen'); return true;`);
    const screen = await host.evaluate<{ drawn: number; coloured: number }>(DRAWN);
    expect(round.drawn).toBeGreaterThan(300);
    expect(screen.drawn).toBeGreaterThan(300);
    // The lit LED dots are red at hue 0: the dot mask painting reached its texture and the
    // display's shader coloured it.
    expect(screen.coloured).toBeGreaterThan(30);
    expect(host.output.filter((l) => l.includes('Could not load the eye picture'))).toEqual([]);
  });
});
