// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createLostEffect, LOST_EFFECT_MS, PUFF_OFFSETS } from './lostEffect';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

describe('lost effect', () => {
  it('shows "POFF!" with eight puffs over the stage for 1050 ms, restarting on a new loss', () => {
    const stage = document.createElement('section');
    document.body.appendChild(stage);
    const effect = createLostEffect(() => stage);
    effect.show();
    const shown = () => stage.querySelectorAll('.poff-effect');
    expect(shown()).toHaveLength(1);
    expect(stage.textContent).toBe('POFF!');
    const puffs = [...stage.querySelectorAll<HTMLElement>('.poff-puff')];
    expect(puffs.map((p) => [p.style.getPropertyValue('--dx'), p.style.getPropertyValue('--dy')])).toEqual(PUFF_OFFSETS.map(([x, y]) => [`${x}px`, `${y}px`]));
    expect(puffs.map((p) => parseInt(p.style.animationDelay, 10)).every((d) => d >= 0 && d <= 90)).toBe(true);
    // a new loss restarts it: still one overlay, and the full time again
    vi.advanceTimersByTime(800);
    effect.show();
    expect(shown()).toHaveLength(1);
    vi.advanceTimersByTime(LOST_EFFECT_MS - 1);
    expect(shown()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(shown()).toHaveLength(0);
    // a stop cancels it at once
    effect.show();
    effect.cancel();
    expect(shown()).toHaveLength(0);
    expect(document.querySelectorAll('style#wobblet-poff-style')).toHaveLength(1);
  });
});
