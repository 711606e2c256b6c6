import { describe, expect, it } from 'vitest';
import { PANEL_CATALOGUE, defaultLayout, dropPanel, loadLayout, type PanelId, type PanelLayout } from './panels';
import { Settings, SETTINGS_KEYS } from './settings';
import { dropOrder } from './ui/panelDrag';

function storeWith(entries: Record<string, string>) {
  const data = new Map(Object.entries(entries));
  return new Settings({ getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v) });
}

const sideOrder = (layout: PanelLayout, side: 'left' | 'right') =>
  PANEL_CATALOGUE.filter((p) => layout[p.id].side === side && !layout[p.id].floating)
    .sort((a, b) => layout[a.id].order - layout[b.id].order)
    .map((p) => p.id);

describe('stored panel layout', () => {
  it('starts from the catalogue: sides, orders and floating positions', () => {
    const d = defaultLayout(1280);
    expect(sideOrder(d, 'left')[0]).toBe('character-library');
    expect(d['inset-edge']).toMatchObject({ side: 'left', order: 700, x: 28, y: 76 + 28 * (8 % 5) });
    expect(d['cover-image']).toMatchObject({ side: 'right', order: 400, x: 900, y: 76 });
    expect(defaultLayout(300)['scene-library'].x).toBe(28);
  });

  it.each([
    ['absent', {}],
    ['not JSON', { [SETTINGS_KEYS.panelLayout]: '{oops' }],
    ['a list', { [SETTINGS_KEYS.panelLayout]: '[1,2]' }],
  ])('%s gives the defaults', (_name, entries) => {
    expect(loadLayout(storeWith(entries))).toEqual(defaultLayout());
  });

  it('moves a floating panel saved on a larger screen into the window, as a drag would keep it', () => {
    const stored = { lighting: { floating: true, x: 5000, y: 3000 }, transform: { floating: true, x: -40, y: 10 }, 'cover-image': { floating: true, centered: true, x: 5000, y: 5000 } };
    const layout = loadLayout(storeWith({ [SETTINGS_KEYS.panelLayout]: JSON.stringify(stored) }), 1280, 780);
    expect([layout.lighting.x, layout.lighting.y]).toEqual([980, 700]);
    expect([layout.transform.x, layout.transform.y]).toEqual([8, 64]);
    expect([layout['cover-image'].x, layout['cover-image'].y]).toEqual([5000, 5000]);
  });

  it('puts a stored Lighting on the right between the second and third right panels', () => {
    const layout = loadLayout(storeWith({ [SETTINGS_KEYS.panelLayout]: JSON.stringify({ lighting: { side: 'right', order: 150 } }) }));
    expect(sideOrder(layout, 'right')).toEqual(['background-camera', 'camera-control', 'lighting', 'scene-library', 'virtual-background', 'cover-image']);
    expect(sideOrder(layout, 'right').map((id) => layout[id].order)).toEqual([0, 100, 200, 300, 400, 500]);
    expect(layout['inset-edge'].order).toBe(600);
  });

  it('counts near-equal orders as equal, keeps catalogue order, and falls back member by member', () => {
    const stored = {
      accessories: { order: 100.00005, visible: 'no', floating: 1, side: 'middle', x: 'far' },
      'rig-skeleton': { order: 100 },
      unknown: { order: -5 },
    };
    const layout = loadLayout(storeWith({ [SETTINGS_KEYS.panelLayoutV1]: JSON.stringify(stored) }));
    expect(sideOrder(layout, 'left').slice(0, 3)).toEqual(['character-library', 'rig-skeleton', 'accessories']);
    expect(layout.accessories).toMatchObject({ visible: true, floating: false, side: 'left', x: 28 });
    expect(layout).not.toHaveProperty('unknown');
  });
});

describe('dropping a panel', () => {
  it('gives it the halfway order and renumbers the visible docked panels of that side', () => {
    let layout = defaultLayout();
    layout = { ...layout, transform: { ...layout.transform, floating: true }, accessories: { ...layout.accessories, visible: false } };
    const next = dropPanel(layout, 'transform', { side: 'left', order: (100 + 300) / 2 });
    const visible = sideOrder(next, 'left').filter((id) => next[id].visible);
    expect(visible).toEqual(['character-library', 'rig-skeleton', 'transform', 'head-hair', 'face-pieces', 'lighting', 'inset-edge']);
    expect(visible.map((id) => next[id].order)).toEqual([0, 100, 200, 300, 400, 500, 600]);
    expect(next.accessories.order).toBe(200); // hidden panels keep their numbers
    expect(next.transform.floating).toBe(false);
  });

  it.each<[string, number, PanelId | null, number]>([
    ['above the first panel', 5, 'character-library', -50],
    ['between the first two', 60, 'head-hair', 150],
    ['below the last', 500, null, 700],
  ])('computes the placeholder %s', (_name, y, beforeId, order) => {
    const panels = [
      { id: 'head-hair' as const, top: 50, bottom: 150, order: 300 },
      { id: 'character-library' as const, top: 0, bottom: 40, order: 0 },
      { id: 'lighting' as const, top: 160, bottom: 260, order: 600 },
    ];
    expect(dropOrder(panels, y)).toEqual({ beforeId, order });
  });
});
