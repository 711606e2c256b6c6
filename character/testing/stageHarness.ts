// A stage with the character module plugged in, a stand-in renderer and a hand-driven clock.
import type { WebGLRenderer } from 'three';
import type { StageExtension } from '../../stage/context';
import { createStageHandle, type StageHandle } from '../../stage/stage';
import { characterExtension } from '../motion';
import { installNodeShims } from './models';

export interface Harness extends StageHandle {
  /** Runs n render ticks of dt seconds each. */
  tick(n?: number, dt?: number): void;
}

export function createHarness(extensions: readonly StageExtension[] = [characterExtension]): Harness {
  installNodeShims();
  const canvas = document.createElement('canvas');
  Object.defineProperty(canvas, 'clientWidth', { value: 1280 });
  Object.defineProperty(canvas, 'clientHeight', { value: 720 });
  const renderer = {
    domElement: canvas,
    setPixelRatio() {},
    setSize() {},
    render() {},
    dispose() {},
    getPixelRatio: () => 1,
    getDrawingBufferSize: (v: { set(x: number, y: number): unknown }) => v.set(1280, 720),
  } as unknown as WebGLRenderer;
  let pending: ((t: number) => void) | null = null;
  let clock = 0;
  const handle = createStageHandle(canvas, null, {}, {
    renderer,
    extensions,
    requestFrame: (cb) => {
      pending = cb;
      return 1;
    },
    cancelFrame: () => {
      pending = null;
    },
    now: () => clock,
    // No 2D canvas here: thumbnails come back empty.
    createCanvas: () => null,
  });
  return {
    ...handle,
    tick(n = 1, dt = 1 / 60) {
      for (let i = 0; i < n; i++) {
        clock += dt * 1000;
        const cb = pending;
        pending = null;
        cb?.(clock);
      }
    },
  };
}
