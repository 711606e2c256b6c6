import { describe, expect, it } from 'vitest';
import { backgroundPlaneLayout, visibleHeight } from './backgroundPlacement';

const h = visibleHeight(36);
const base = { fov: 36, cameraAspect: 16 / 9, mediaAspect: 16 / 9, transform: { scale: 1, x: 0, y: 0 }, fullScreenOutput: false, recordingCover: false };

describe('media background plane', () => {
  it.each([
    // what, input changes, width / h, height / h, repeat, tiled
    ['a 4:3 picture in the normal window keeps its proportions at full height', { mediaAspect: 4 / 3 }, 4 / 3, 1, 1, false],
    ['a 4:3 picture while recording covers the 16:9 frame', { mediaAspect: 4 / 3, recordingCover: true }, 16 / 9, 4 / 3, 1, false],
    ['recording wins over full-screen output', { mediaAspect: 4 / 3, recordingCover: true, fullScreenOutput: true }, 16 / 9, 4 / 3, 1, false],
    ['a 4:3 picture with the side panels hidden tiles to the full width', { mediaAspect: 4 / 3, fullScreenOutput: true }, 16 / 9, 1, 4 / 3, true],
    ['a wide picture with the side panels hidden is not squeezed', { mediaAspect: 3, fullScreenOutput: true }, 3, 1, 1, true],
    ['tiling also spans a sideways shift', { mediaAspect: 4 / 3, fullScreenOutput: true, transform: { scale: 1, x: 0.5, y: 0 } }, 16 / 9 + 1, 1, (16 / 9 + 1) / (4 / 3), true],
    ['the scale enlarges both sides', { mediaAspect: 16 / 9, transform: { scale: 2, x: 0, y: 0 } }, 32 / 9, 2, 1, false],
    ['an aspect below 0.1 counts as 0.1', { mediaAspect: 0.01 }, 0.1, 1, 1, false],
  ])('%s', (_what, changes, width, height, repeat, tiled) => {
    const layout = backgroundPlaneLayout({ ...base, ...changes });
    expect(layout.width / h).toBeCloseTo(width, 6);
    expect(layout.height / h).toBeCloseTo(height, 6);
    expect(layout.repeat).toBeCloseTo(repeat, 6);
    expect(layout.offset).toBeCloseTo((1 - repeat) / 2, 6);
    expect(layout.tiled).toBe(tiled);
  });

  it('moves the plane by the transform in units of the visible height', () => {
    const layout = backgroundPlaneLayout({ ...base, mediaAspect: 1, transform: { scale: 1, x: -0.25, y: 0.5 } });
    expect([layout.right / h, layout.up / h]).toEqual([-0.25, 0.5]);
  });
});
