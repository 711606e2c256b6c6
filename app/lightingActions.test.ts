import { describe, expect, it } from 'vitest';
import { beginIntensityChange, chooseLightAnchor, setGlobalLight, setLightIntensity, toggleLightSlot } from './lightingActions';
import { startedHeadlessController } from './testing/headlessController';
import type { LightAnchor } from '../stage/records';

function studio() {
  const c = startedHeadlessController();
  const slots = () => c.getState().lighting.slots.map((s) => `${s.enabled ? 'on' : 'off'}@${s.anchor ?? '-'}`);
  return { c, slots, stage: c.stage! };
}

describe('Lighting panel actions', () => {
  it('light points: enable the selected slot, then the first off slot, reselect, re-enable a remembered one', () => {
    const { c, slots } = studio();
    const press = (a: LightAnchor) => chooseLightAnchor(c, a);
    press('topLeft');
    expect([slots(), c.getState().statusMessage]).toEqual([['on@topLeft', 'off@-', 'off@-'], 'Light 1 · Top left']);
    press('bottomRight');
    expect([slots(), c.getState().selectedLightSlot, c.getState().statusMessage]).toEqual([
      ['on@topLeft', 'on@bottomRight', 'off@-'], 1, 'Light 2 · Bottom right']);
    press('topLeft');
    expect(c.getState().selectedLightSlot).toBe(0);
    toggleLightSlot(c, 0);
    expect([slots()[0], c.getState().statusMessage]).toEqual(['off@topLeft', 'Light 1 off']);
    press('middleLeft'); // the selected slot is off: it moves there
    expect(slots()[0]).toBe('on@middleLeft');
    toggleLightSlot(c, 0);
    c.update({ selectedLightSlot: 2 });
    press('middleLeft'); // slot 1 remembers this point
    expect([slots(), c.getState().statusMessage]).toEqual([['on@middleLeft', 'on@bottomRight', 'off@-'], 'Light 1 on · Middle left']);
    // Until a scene save exists, lighting edits stay with the character (the reminder can save it).
    expect(c.getState().editContext).toBe('character');
  });

  it('switching a slot on keeps its point when free, else takes the first free one', () => {
    const { c, slots, stage } = studio();
    stage.setStudioLighting({
      globalEnabled: true,
      slots: [
        { enabled: true, anchor: 'topLeft', color: '#ffffff', intensity: 1 },
        { enabled: false, anchor: 'topLeft', color: '#ffffff', intensity: 1 },
        { enabled: false, anchor: 'bottomLeft', color: '#ffffff', intensity: 1 },
      ],
    });
    toggleLightSlot(c, 1);
    expect([slots()[1], c.getState().statusMessage]).toEqual(['on@topRight', 'Light 2 on']);
    toggleLightSlot(c, 2);
    expect([slots()[2], c.getState().statusMessage]).toEqual(['on@bottomLeft', 'Light 3 on']);
  });

  it('an intensity drag records one checkpoint, however many values it sets', async () => {
    const { c, stage } = studio();
    beginIntensityChange(c);
    for (const v of [1, 2, 3.5, 12]) setLightIntensity(c, 0, v);
    expect(c.getState().lighting.slots[0].intensity).toBe(8);
    expect(await stage.undoLastChange()).toBe(true);
    expect(stage.getStudioLighting().slots[0].intensity).toBe(4.2);
    expect(await stage.undoLastChange()).toBe(false);
  });

  it('the global switch reports its state', () => {
    const { c } = studio();
    setGlobalLight(c, false);
    expect([c.getState().lighting.globalEnabled, c.getState().statusMessage]).toEqual([false, 'Global light off']);
    setGlobalLight(c, true);
    expect(c.getState().statusMessage).toBe('Global light on');
  });
});
