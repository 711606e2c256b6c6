import { describe, expect, it } from 'vitest';
import { canContinue, chooseBody, chooseClothing, chooseEars, chooseFur, chooseNose, importFur, importSkin, shownTab, sliderCaption, visibleTabs } from './choices';
import { defaultDesign } from './design';

describe('builder choices', () => {
  it('hides head and clothes for a one-piece body and brings the old choices back', () => {
    const chosen = chooseClothing(chooseBody(defaultDesign(), 'biped'), 'top', 'hawaii');
    const ball = chooseBody(chosen, 'ball');
    expect(visibleTabs(ball)).toEqual(['Body', 'Ears', 'Nose', 'Eyes', 'Mouth', 'Fluffy', 'Colours']);
    expect(shownTab(ball, 'Clothes')).toBe('Body');
    expect(shownTab(ball, 'Ears')).toBe('Ears');
    const back = chooseBody(ball, 'biped');
    expect(visibleTabs(back)).toHaveLength(9);
    expect([back.top, back.head, back.colors.topMain, back.patterns.top]).toEqual(['hawaii', 'round', '#e2433b', 'floral']);
  });

  it.each([
    ['button links the nose to the skin and keeps the stored colour', 'button', { link: true, main: '#123456', detail: '#fbe1c8' }],
    ['pig unlinks and sets its colours', 'pig', { link: false, main: '#f2a0ae', detail: '#4a2228' }],
    ['none changes no colour', 'none', { link: undefined, main: '#123456', detail: '#fbe1c8' }],
  ])('nose: %s', (_what, nose, expected) => {
    const start = defaultDesign();
    start.colors.noseMain = '#123456';
    const next = chooseNose(start, nose);
    expect([next.nose, next.linkColors.nose, next.colors.noseMain, next.colors.noseDetail]).toEqual([nose, expected.link, expected.main, expected.detail]);
    expect(start.nose).toBe('muzzle');
  });

  it('sets the inner-ear colour with the ears and leaves the ear colour linked', () => {
    const fox = chooseEars(defaultDesign(), 'fox');
    expect([fox.colors.earDetail, fox.linkColors.ears]).toEqual(['#ffffff', true]);
    expect(chooseEars(fox, 'none').colors.earDetail).toBe('#ffffff');
  });

  it('brings a clothing item’s colours and pattern', () => {
    const jeans = chooseClothing(defaultDesign(), 'bottom', 'jeans');
    expect([jeans.colors.bottomMain, jeans.colors.bottomDetail, jeans.patterns.bottom]).toEqual(['#c29e70', '#8a5536', 'denim']);
    expect(chooseClothing(jeans, 'bottom', 'none').patterns.bottom).toBe('denim');
  });

  it('turns fur on with a tile, keeps strength and size, and off sets strength 0', () => {
    const on = chooseFur(defaultDesign(), '4');
    expect(on.fluffy).toMatchObject({ furStyle: '4', furTexture: 1, furSize: 1.4 });
    const strong = { ...on, fluffy: { ...on.fluffy, furTexture: 1.3, furSize: 2 } };
    expect(chooseFur(strong, '7').fluffy).toMatchObject({ furStyle: '7', furTexture: 1.3, furSize: 2 });
    expect(chooseFur(strong, 'off').fluffy).toMatchObject({ furStyle: '4', furTexture: 0 });
    expect(importFur(defaultDesign(), 'data:image/jpeg;base64,AA').fluffy).toMatchObject({ furStyle: 'custom', furTexture: 1, customFur: 'data:image/jpeg;base64,AA' });
    expect(importSkin(defaultDesign(), 'data:image/jpeg;base64,AA')).toMatchObject({ bodyTexture: 'custom', customTexture: 'data:image/jpeg;base64,AA' });
  });

  it.each([
    ['volume', 0, 'Normal'],
    ['volume', -0.25, 'Slim 25%'],
    ['volume', 0.5, 'Chubby 50%'],
    ['height', 0, 'Normal'],
    ['height', 0.3, 'Taller 30%'],
    ['faceHeight', 0.004, 'Normal'],
    ['faceHeight', 0.1, 'Higher 10%'],
    ['faceHeight', -0.2, 'Lower 20%'],
    ['fur', 0, 'Off'],
    ['fur', 1.5, '150%'],
    ['percent', 0.07, '7%'],
  ] as const)('%s at %d reads %j', (slider, value, caption) => {
    expect(sliderCaption(slider, value)).toBe(caption);
  });

  it('continues only when nothing builds and no status shows', () => {
    expect([canContinue('', false), canContinue('Loading parts…', false), canContinue('', true)]).toEqual([true, false, false]);
  });
});
