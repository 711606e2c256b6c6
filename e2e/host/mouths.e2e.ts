// Cartoon mouths inside the real host under Xvfb: the big lips, loaded from the generated model
// through the host's own asset serving, and the Kawaii Cat mouth draw on the bear.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchHost, type HostHandle } from '../support/host';

/**
 * Draws one frame with the style and reads the mouth plane's box on the drawing: the share of rosy
 * pixels (the lips' and the kawaii line's colours, not the bear's tan fur or cream muzzle) and of
 * pixels changed from the first reading.
 */
const MOUTH_PIXELS = (style: string) => `
  const w = window.__wobblet;
  w.controller.setFacePieceMode('cartoon');
  w.controller.setMouthStyle('${style}');
  await w.context.waitTicks(3);
  const mesh = w.face.insets.pieces.mouth.mesh;
  const camera = w.context.camera;
  const renderer = w.context.renderer;
  const V = camera.position.constructor;
  const size = renderer.getDrawingBufferSize(new (w.context.camera.position.constructor)(0, 0, 0));
  mesh.updateMatrixWorld(true);
  const xs = [], ys = [];
  for (const [x, y] of [[-0.19, -0.1], [0.19, 0.1]]) {
    const p = mesh.localToWorld(new V(x, y, 0)).project(camera);
    xs.push(Math.round(((p.x + 1) / 2) * size.x));
    ys.push(Math.round(((p.y + 1) / 2) * size.y));
  }
  const x0 = Math.max(0, Math.min(...xs)), y0 = Math.max(0, Math.min(...ys));
  const width = Math.max(...xs) - x0, height = Math.max(...ys) - y0;
  w.context.render();
  const gl = renderer.getContext();
  const data = new Uint8Array(width * height * 4);
  gl.readPixels(x0, y0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, data);
  let rosy = 0, changed = 0;
  const base = window.__mouthBase ??= data;
  for (let i = 0; i < data.length; i += 4) {
    if (data[i] > 140 && data[i + 1] < 130 && data[i + 2] >= data[i + 1] - 5) rosy++;
    if (Math.max(Math.abs(data[i] - base[i]), Math.abs(data[i + 1] - base[i + 1]), Math.abs(data[i + 2] - base[i + 2])) > 30) changed++;
  }
  return { width, rosy: rosy / (data.length / 4), changed: changed / (data.length / 4), shown: w.face.mouths.style() };
`;

describe('cartoon mouths in the desktop host', () => {
  let host: HostHandle;

  beforeAll(async () => {
    host = await launchHost({ mockCamera: true });
    await host.waitFor(`return !!window.__wobblet?.face && window.__wobblet.context.character.placeholder === false;`, { timeoutMs: 90_000 });
  });
  afterAll(async () => {
    await host?.close();
  });

  it('draws the loaded big lips and the Kawaii Cat mouth on the bear', async () => {
    expect(await host.evaluate<boolean>(`return await window.__wobblet.face.mouths.bigLipsLoaded;`)).toBe(true);
    type Shot = { width: number; rosy: number; changed: number; shown: string };
    const classic = await host.evaluate<Shot>(MOUTH_PIXELS('classic'));
    const lips = await host.evaluate<Shot>(MOUTH_PIXELS('lips'));
    const kawaii = await host.evaluate<Shot>(MOUTH_PIXELS('kawaii'));
    expect(classic.width).toBeGreaterThan(40);
    expect([lips.shown, kawaii.shown]).toEqual(['lips', 'kawaii']);
    expect(lips.rosy).toBeGreaterThan(classic.rosy + 0.02);
    expect(lips.changed).toBeGreaterThan(0.15);
    expect(kawaii.rosy).toBeGreaterThan(classic.rosy + 0.01);
    expect(kawaii.changed).toBeGreaterThan(0.06);
  });
});
