import { describe, expect, it } from 'vitest';
import { BODIES, BOTTOMS, EARS, NOSES, TOPS, partPath } from './catalogue';
import { defaultDesign, mergeDesign, outputFileName } from './design';
import { PATTERNS } from './patterns';

describe('opening a stored design', () => {
  it('gives the defaults for nothing, and keeps a full design as it was', () => {
    expect(mergeDesign(undefined)).toEqual(defaultDesign());
    expect(mergeDesign('biped')).toEqual(defaultDesign());
    const full = { ...defaultDesign(), body: 'ball', ballShape: { squash: 0.5, stretch: 0, apple: 1, melon: 0.25 }, faceHeight: -0.1, metalness: { top: 0.3 } };
    expect(mergeDesign(JSON.parse(JSON.stringify(full)))).toEqual(full);
  });

  it('merges nested records member by member over the defaults', () => {
    const design = mergeDesign({ colors: { body: '#112233' }, roughness: { nose: 0.9 }, patterns: { top: 'plaid' }, fluffy: { plush: true }, linkColors: { nose: true } });
    expect(design.colors).toEqual({ ...defaultDesign().colors, body: '#112233' });
    expect(design.roughness).toEqual({ ...defaultDesign().roughness, nose: 0.9 });
    expect(design.patterns).toEqual({ top: 'plaid', bottom: 'plain' });
    expect(design.fluffy).toEqual({ puffy: 0, plush: true, furTexture: 0 });
    expect(design.linkColors).toEqual({ head: true, ears: true, nose: true });
  });

  it.each([
    ['a size beyond its range', { bodySize: 9 }, (d: ReturnType<typeof mergeDesign>) => d.bodySize, 1.3],
    ['a negative height', { bodyHeight: -3 }, (d: ReturnType<typeof mergeDesign>) => d.bodyHeight, 0],
    ['a size that is not finite', { headSize: Number.NaN }, (d: ReturnType<typeof mergeDesign>) => d.headSize, 1],
    ['a size as text', { earSize: '1.5' }, (d: ReturnType<typeof mergeDesign>) => d.earSize, 1],
    ['face height', { faceHeight: 0.5 }, (d: ReturnType<typeof mergeDesign>) => d.faceHeight, 0.2],
    ['fur strength', { fluffy: { furTexture: 4 } }, (d: ReturnType<typeof mergeDesign>) => d.fluffy.furTexture, 1.5],
    ['fur size', { fluffy: { furSize: 0 } }, (d: ReturnType<typeof mergeDesign>) => d.fluffy.furSize, 0.4],
    ['a slider', { shape: { belly: -1, nonsense: 1 } }, (d: ReturnType<typeof mergeDesign>) => d.shape, { squash: 0, taper: 0, belly: 0, pear: 0, peanut: 0 }],
    ['roughness', { roughness: { body: 0 } }, (d: ReturnType<typeof mergeDesign>) => d.roughness.body, 0.05],
    ['metalness', { metalness: { top: 2, hat: 1 } }, (d: ReturnType<typeof mergeDesign>) => d.metalness, { top: 1 }],
    ['a colour not in #rrggbb', { colors: { head: 'red', body: '#ABCDEF' } }, (d: ReturnType<typeof mergeDesign>) => [d.colors.head, d.colors.body], ['#f0a46c', '#abcdef']],
    ['an unknown pattern', { patterns: { top: 'tartan' } }, (d: ReturnType<typeof mergeDesign>) => d.patterns.top, 'plain'],
    ['twitch as a number', { earTwitch: 0 }, (d: ReturnType<typeof mergeDesign>) => d.earTwitch, true],
    ['a skin picture that is not a data URL', { customTexture: 'file:///etc/passwd' }, (d: ReturnType<typeof mergeDesign>) => d.customTexture, undefined],
    ['an unknown eye design', { eyeStyle: 'laser' }, (d: ReturnType<typeof mergeDesign>) => d.eyeStyle, 'classic'],
    ['the old mouth name', { mouthStyle: 'funny' }, (d: ReturnType<typeof mergeDesign>) => d.mouthStyle, 'sprite'],
    ['an unknown body (kept for the dialog to report)', { body: 'octopus' }, (d: ReturnType<typeof mergeDesign>) => d.body, 'octopus'],
    ['a body that is not text', { body: 7 }, (d: ReturnType<typeof mergeDesign>) => d.body, 'biped'],
  ])('%s', (_what, stored, read, expected) => {
    expect(read(mergeDesign(stored))).toEqual(expected);
  });
});

describe('output file name', () => {
  it.each([
    ['a/b:c', 'a-b-c.glb'],
    ['Bear // Pink**', 'Bear - Pink-.glb'],
    ['', 'My character.glb'],
    ['   ', 'My character.glb'],
    ['x'.repeat(70), `${'x'.repeat(60)}.glb`],
    // A pair straddling the cut is dropped whole.
    [`${'x'.repeat(59)}😀tail`, `${'x'.repeat(59)}.glb`],
  ])('%j → %j', (name, file) => {
    expect(outputFileName(name)).toBe(file);
  });
});

describe('catalogue', () => {
  it('names every part once per kind, with patterns the patterns module draws', () => {
    for (const list of [BODIES, EARS, NOSES, TOPS, BOTTOMS]) {
      const ids = list.map((e) => e.id);
      expect(new Set(ids).size).toBe(ids.length);
    }
    for (const item of [...TOPS, ...BOTTOMS]) expect(PATTERNS).toContain(item.pattern);
    expect(partPath('tops', 'robot')).toBe('/builder/clothes/tops/robot.glb');
    expect(partPath('bodies', 'ball')).toBe('/builder/bodies/ball.glb');
  });
});
