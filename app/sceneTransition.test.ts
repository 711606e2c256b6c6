import { afterEach, describe, expect, it, vi } from 'vitest';
import { startedHeadlessController } from './testing/headlessController';

afterEach(() => vi.useRealTimers());

const controller = startedHeadlessController;

describe('scene transition cover', () => {
  it.each([
    ['a load that works', () => Promise.resolve('scene'), 'scene'],
    ['a load that fails', () => Promise.reject(new Error('broken scene')), 'broken scene'],
  ])('covers before %s, then reveals and settles 150 ms later', async (_name, load, outcome) => {
    vi.useFakeTimers();
    const c = controller();
    const phases: string[] = [];
    c.subscribe(() => {
      const p = c.getState().sceneTransition;
      if (phases[phases.length - 1] !== p) phases.push(p);
    });
    const loader = vi.fn(load);
    const done = c.withSceneTransition(loader).then(String, (e: Error) => e.message);
    expect(c.getState().sceneTransition).toBe('cover');
    await vi.advanceTimersByTimeAsync(2 * 16 + 89);
    expect(loader).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(await done).toBe(outcome);
    expect(c.getState().sceneTransition).toBe('reveal');
    await vi.advanceTimersByTimeAsync(150);
    expect(phases).toEqual(['cover', 'reveal', 'idle']);
  });
});
