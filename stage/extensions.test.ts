import { describe, expect, it } from 'vitest';
import type { StageExtension } from './context';
import { describePending, pendingPlaceholders } from './extensions';
import { PLACEHOLDER_PARTS } from './placeholders';
import { createHeadlessStage } from './testing/headlessStage';

const named = (name: string, extension: StageExtension): StageExtension => Object.defineProperty(extension, 'name', { value: name });

describe('modules plugging into the stage', () => {
  it('replace placeholders with their operations, and the listing names what is still a placeholder', async () => {
    const covers = named('coverModule', () => ({ hasCoverImage: () => true, getCoverTransform: () => ({ x: 1, y: 2, z: 3, scale: 1, rotationX: 0, rotationY: 0, rotationZ: 0 }) }));
    const stage = createHeadlessStage({}, [covers]);
    expect(stage.ops.hasCoverImage()).toBe(true);
    await expect(stage.ops.loadAccessory('a', new Blob())).rejects.toThrow('Accessories are not available in this build.');
    const cover = stage.placeholders.find((p) => p.part === 'cover')!;
    expect(cover.operations).toEqual(PLACEHOLDER_PARTS.cover.filter((n) => n !== 'hasCoverImage' && n !== 'getCoverTransform'));
    expect(describePending(stage.placeholders)).toContain('cover (setCoverImage, setCoverVisible,');
  });

  it.each([
    ['no module', [], Object.keys(PLACEHOLDER_PARTS)],
    ['the whole cartoon part', [...PLACEHOLDER_PARTS['cartoon styles']], Object.keys(PLACEHOLDER_PARTS).filter((p) => p !== 'cartoon styles')],
    ['every part', Object.values(PLACEHOLDER_PARTS).flat(), []],
  ])('lists the pending parts when %s provides operations', (_what, provided, parts) => {
    expect(pendingPlaceholders(new Set(provided)).map((p) => p.part)).toEqual(parts);
  });

  it('fails stage creation when two modules provide the same operation, and releases what the modules made', () => {
    const released: string[] = [];
    const a = named('firstModule', () => ({ setPose: () => {} }));
    const b = named('secondModule', (ctx) => {
      ctx.disposers.push(() => released.push('module'));
      return { loadModel: () => Promise.reject(new Error('no')), setPose: () => {} };
    });
    expect(() => createHeadlessStage({}, [a, b])).toThrow('Stage modules firstModule and secondModule both provide the operation setPose.');
    expect(released).toEqual(['module']);
  });
});
