// What each choice in the builder dialog does to the design: the tabs a body type shows, the colours
// and patterns a part brings along, the fur and skin picture rules, and the slider captions.
import { t } from '../app/i18n';
import { BOTTOMS, EARS, NOSES, TOPS, findEntry } from './catalogue';
import type { BuilderDesign } from './design';

export const TABS = ['Body', 'Head', 'Ears', 'Nose', 'Eyes', 'Mouth', 'Clothes', 'Fluffy', 'Colours'] as const;
export type BuilderTab = (typeof TABS)[number];

/** The tabs a design shows: a one-piece body has no separate head and no clothes. */
export const visibleTabs = (design: Pick<BuilderDesign, 'body'>): BuilderTab[] =>
  TABS.filter((tab) => design.body === 'biped' || (tab !== 'Head' && tab !== 'Clothes'));

/** The tab to show after a change: the chosen one while it exists, else "Body". */
export const shownTab = (design: Pick<BuilderDesign, 'body'>, chosen: BuilderTab): BuilderTab =>
  visibleTabs(design).includes(chosen) ? chosen : 'Body';

const copy = (design: BuilderDesign): BuilderDesign => structuredClone(design);

/** A body type; the head and clothes choices stay in the design for a later switch back. */
export function chooseBody(design: BuilderDesign, body: string): BuilderDesign {
  return { ...copy(design), body };
}

/** Ears (or `none`); choosing ears sets their inner colour, the ear colour keeps its link. */
export function chooseEars(design: BuilderDesign, ears: string): BuilderDesign {
  const next = copy(design);
  next.ears = ears;
  const entry = findEntry(EARS, ears);
  if (entry) next.colors.earDetail = entry.inner;
  return next;
}

/**
 * A nose (or `none`): its colours; a nose that follows the skin links the nose colour (the stored
 * one is kept for a later unlink), any other unlinks it and sets its own.
 */
export function chooseNose(design: BuilderDesign, nose: string): BuilderDesign {
  const next = copy(design);
  next.nose = nose;
  const entry = findEntry(NOSES, nose);
  if (!entry) return next;
  next.colors.noseDetail = entry.detail;
  if (entry.main === 'skin') {
    next.linkColors.nose = true;
  } else {
    next.linkColors.nose = false;
    next.colors.noseMain = entry.main;
  }
  return next;
}

/** A top or bottom (or `none`): its colours and pattern come with it. */
export function chooseClothing(design: BuilderDesign, slot: 'top' | 'bottom', id: string): BuilderDesign {
  const next = copy(design);
  next[slot] = id;
  const entry = findEntry(slot === 'top' ? TOPS : BOTTOMS, id);
  if (entry) {
    next.colors[slot === 'top' ? 'topMain' : 'bottomMain'] = entry.main;
    next.colors[slot === 'top' ? 'topDetail' : 'bottomDetail'] = entry.detail;
    next.patterns[slot] = entry.pattern;
  }
  return next;
}

/**
 * A tile of the "Fur" grid: a style turns fur on with it (strength kept when fur was on, else 1;
 * size kept, else 1.4); `off` sets the strength to 0.
 */
export function chooseFur(design: BuilderDesign, style: string | 'off'): BuilderDesign {
  const next = copy(design);
  if (style === 'off') {
    next.fluffy.furTexture = 0;
    return next;
  }
  next.fluffy.furStyle = style;
  if (!(next.fluffy.furTexture > 0)) next.fluffy.furTexture = 1;
  next.fluffy.furSize ??= 1.4;
  return next;
}

/** An imported normal map: the `custom` fur style (strength kept or 1). */
export function importFur(design: BuilderDesign, dataUrl: string): BuilderDesign {
  const next = chooseFur(design, 'custom');
  next.fluffy.customFur = dataUrl;
  return next;
}

/** An imported skin picture: the `custom` skin texture. */
export function importSkin(design: BuilderDesign, dataUrl: string): BuilderDesign {
  return { ...copy(design), bodyTexture: 'custom', customTexture: dataUrl };
}

const percent = (v: number) => Math.round(Math.abs(v) * 100);

/** The caption after a slider's label. */
export function sliderCaption(slider: 'volume' | 'height' | 'faceHeight' | 'fur' | 'percent', value: number): string {
  switch (slider) {
    case 'volume':
      return value === 0 ? t('Normal') : value < 0 ? `Slim ${percent(value)}%` : `Chubby ${percent(value)}%`;
    case 'height':
      return value === 0 ? t('Normal') : `Taller ${percent(value)}%`;
    case 'faceHeight':
      return Math.abs(value) <= 0.005 ? t('Normal') : value > 0 ? `Higher ${percent(value)}%` : `Lower ${percent(value)}%`;
    case 'fur':
      return value === 0 ? t('Off') : `${percent(value)}%`;
    default:
      return `${Math.round(value * 100)}%`;
  }
}

/** "Continue to rigging" works only while nothing is building and no status text is shown. */
export const canContinue = (status: string, building: boolean): boolean => !building && status === '';
