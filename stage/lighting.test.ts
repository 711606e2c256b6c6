import { describe, expect, it, vi } from 'vitest';
import { defaultLighting, hexToHsv, hsvToHex, sanitizeLighting } from './lighting';
import { createHeadlessStage } from './testing/headlessStage';
import type { StudioLighting } from './records';

const slot = (enabled: boolean, anchor: string | null, color = '#ffffff', intensity: unknown = 1) => ({ enabled, anchor, color, intensity });

describe('sanitising a lighting record', () => {
  it.each([
    ['no slots gives the default, global light on', { globalEnabled: false }, defaultLighting()],
    ['garbage gives the default', 'lights please', defaultLighting()],
    [
      'clamps intensity, reads numbers, falls back on bad colours and anchors',
      { globalEnabled: false, slots: [slot(true, 'topLeft', 'red', 12), slot(true, 'nowhere', '#ABCDEF', 'x'), slot(false, 'bottomLeft', '#123', '2.5')] },
      {
        globalEnabled: false,
        slots: [
          { enabled: true, anchor: 'topLeft', color: '#ffffff', intensity: 8 },
          { enabled: false, anchor: null, color: '#abcdef', intensity: 0 },
          { enabled: false, anchor: 'bottomLeft', color: '#ffd8bd', intensity: 2.5 },
        ],
      },
    ],
    [
      'the first slot keeps a contested anchor; later ones switch off',
      { slots: [slot(true, 'topRight'), slot(true, 'topRight'), slot(true, 'topRight')] },
      {
        globalEnabled: true,
        slots: [
          { enabled: true, anchor: 'topRight', color: '#ffffff', intensity: 1 },
          { enabled: false, anchor: 'topRight', color: '#ffffff', intensity: 1 },
          { enabled: false, anchor: 'topRight', color: '#ffffff', intensity: 1 },
        ],
      },
    ],
    [
      'missing slots take the defaults',
      { slots: [slot(true, 'middleRight')] },
      { globalEnabled: true, slots: [{ enabled: true, anchor: 'middleRight', color: '#ffffff', intensity: 1 }, ...defaultLighting().slots.slice(1)] },
    ],
  ])('%s', (_name, input, expected) => {
    expect(sanitizeLighting(input)).toEqual(expected);
  });
});

describe('stage lighting', () => {
  it('moves later slots to the first free anchors when all three ask for the same one', () => {
    const { ops } = createHeadlessStage();
    for (const i of [0, 1, 2]) ops.setStudioLightSlot(i, { enabled: true, anchor: 'middleLeft' });
    expect(ops.getStudioLighting().slots.map((s) => [s.enabled, s.anchor])).toEqual([
      [true, 'middleLeft'],
      [true, 'topLeft'],
      [true, 'topRight'],
    ]);
  });

  it('puts the lights in the scene as the record says and reports each change', () => {
    const onLightingChange = vi.fn();
    const { ops, context } = createHeadlessStage({ onLightingChange });
    const applied = ops.setStudioLighting({ globalEnabled: false, slots: [slot(true, 'bottomLeft', '#ff8800', 3), slot(false, 'topLeft'), slot(false, null)] } as StudioLighting);
    const [l1, l2, l3] = context.nodes.studioLights;
    expect(context.nodes.globalLight.visible).toBe(false);
    expect([l1.visible, l2.visible, l3.visible]).toEqual([true, false, false]);
    expect(l1.position.toArray()).toEqual([-3.2, -2.2, 3.6]);
    expect(l1.color.getHexString()).toBe('ff8800');
    expect(l1.intensity).toBe(3);
    expect(l3.position.toArray()).toEqual([3.2, 4.2, 4.2]); // no anchor: top right
    expect(onLightingChange).toHaveBeenLastCalledWith(applied);
    expect(ops.setStudioLightSlot(5, { enabled: true })).toEqual(applied);
  });

  it('keeps every shadow off', () => {
    const { ops, context } = createHeadlessStage();
    expect(ops.setRealTimeShadows(true)).toBe(false);
    expect(ops.getRealTimeShadows()).toBe(false);
    const casting: string[] = [];
    context.scene.traverse((n) => n.castShadow && casting.push(n.name));
    expect(casting).toEqual([]);
  });
});

describe('light colour editing', () => {
  it.each([
    [0, 100, 100, '#ff0000'],
    [120, 100, 100, '#00ff00'],
    [480, 100, 50, '#008000'],
    [0, 0, 100, '#ffffff'],
    [210, 30, 80, '#8fadcc'],
  ])('HSV %d/%d/%d is %s', (h, s, v, hex) => {
    expect(hsvToHex(h, s, v)).toBe(hex);
  });

  it('opens an unreadable colour as white and reads back what it writes', () => {
    expect(hexToHsv('red')).toEqual({ h: 0, s: 0, v: 100 });
    for (const color of ['#c5d7ff', '#ffd8bd', '#951b81', '#000000']) {
      const hsv = hexToHsv(color);
      const back = hsvToHex(hsv.h, hsv.s, hsv.v);
      for (const at of [1, 3, 5]) {
        expect(Math.abs(parseInt(back.slice(at, at + 2), 16) - parseInt(color.slice(at, at + 2), 16))).toBeLessThanOrEqual(3);
      }
    }
  });
});
