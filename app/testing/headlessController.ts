// A started controller over a headless stage, with no store and no opening character: for unit
// tests of the shell's actions.
import { vi } from 'vitest';
import { Controller } from '../controller';
import { createHeadlessStage } from '../../stage/testing/headlessStage';

export function startedHeadlessController(): Controller {
  const c = new Controller({
    store: null,
    logger: { warn: vi.fn(), error: vi.fn() },
    fetchOpeningCharacter: () => Promise.reject(new Error('none')),
    createStage: (_c, _v, callbacks) => createHeadlessStage(callbacks).ops,
  });
  c.start({} as HTMLCanvasElement, null);
  return c;
}
