// The cartoon eye designs, brow styles and hue, with the normalisers every entry point shares
// (stage operations, stored setups, the panel).
import { t } from '../app/i18n';

export const EYE_STYLES_3D = [
  'googly', 'anime3d', 'robot', 'teddy', 'puppy', 'love', 'star', 'dragon', 'dizzy', 'ball', 'ballpupil', 'screen',
] as const;
export type EyeStyle3D = (typeof EYE_STYLES_3D)[number];

export const SPRITE_EYE_STYLES = ['classic', 'anime', 'gradient', 'round', 'cat', 'sparkle'] as const;
export type SpriteEyeStyle = (typeof SPRITE_EYE_STYLES)[number];
export type EyeStyle = SpriteEyeStyle | EyeStyle3D;

export interface EyeDesign {
  id: EyeStyle;
  label: string;
  /** The grid button's picture. */
  preview: string;
}

const png = (id: string) => `/face-pieces/eye-${id}-left.png`;
const svg = (id: string) => `/face-pieces/eye-${id}-left.svg`;
const piece = (id: string) => `/face-pieces/eye-${id}.svg`;

/** The eighteen designs in grid order. */
export const EYE_DESIGNS: readonly EyeDesign[] = [
  { id: 'classic', label: t('Black'), preview: png('classic') },
  { id: 'anime', label: t('Anime'), preview: png('anime') },
  { id: 'gradient', label: t('Colour'), preview: png('gradient') },
  { id: 'round', label: t('Round'), preview: svg('round') },
  { id: 'cat', label: t('Cat'), preview: svg('cat') },
  { id: 'sparkle', label: t('Sparkle'), preview: svg('sparkle') },
  { id: 'googly', label: t('Googly 3D'), preview: piece('googly') },
  { id: 'anime3d', label: t('Anime 3D'), preview: piece('anime3d') },
  { id: 'robot', label: t('Robot 3D'), preview: piece('robot') },
  { id: 'teddy', label: t('Teddy 3D'), preview: piece('teddy') },
  { id: 'puppy', label: t('Puppy 3D'), preview: piece('puppy') },
  { id: 'love', label: t('Love 3D'), preview: piece('love') },
  { id: 'star', label: t('Star 3D'), preview: piece('star') },
  { id: 'dragon', label: t('Dragon 3D'), preview: piece('dragon') },
  { id: 'dizzy', label: t('Dizzy 3D'), preview: piece('dizzy') },
  { id: 'ball', label: t('Ball 3D'), preview: piece('ball') },
  { id: 'ballpupil', label: t('Ball pupil 3D'), preview: piece('ballpupil') },
  { id: 'screen', label: t('Screen 3D'), preview: piece('screen') },
];

export const BROW_STYLES = ['soft', 'arched', 'bold'] as const;
export type BrowStyle = (typeof BROW_STYLES)[number];
export const BROW_LABELS: Record<BrowStyle, string> = { soft: t('Soft'), arched: t('Arched'), bold: t('Bold') };

export const isEyeStyle3D = (style: string): style is EyeStyle3D => (EYE_STYLES_3D as readonly string[]).includes(style);

export function normalizeEyeStyle(style: unknown): EyeStyle {
  return typeof style === 'string' && EYE_DESIGNS.some((d) => d.id === style) ? (style as EyeStyle) : 'classic';
}

export function normalizeBrowStyle(style: unknown): BrowStyle {
  return typeof style === 'string' && (BROW_STYLES as readonly string[]).includes(style) ? (style as BrowStyle) : 'soft';
}

/** Degrees in [0, 360); a non-finite value counts as 0. */
export function normalizeEyeHue(degrees: unknown): number {
  const d = typeof degrees === 'number' && Number.isFinite(degrees) ? degrees : 0;
  const h = ((d % 360) + 360) % 360;
  return h >= 360 ? 0 : h + 0;
}

export interface SpriteEyeParams {
  /** The eye picture and the optional pupil picture, for the artwork side "left" or "right". */
  eye: (side: 'left' | 'right') => string;
  pupil: ((side: 'left' | 'right') => string) | null;
  extent: [number, number];
  gazeRange: [number, number];
}

const pngArt = (id: string) => (side: 'left' | 'right') => `/face-pieces/eye-${id}-${side}.png`;
const baseArt = (id: string) => (side: 'left' | 'right') => `/face-pieces/eye-${id}-${side}-base.svg`;
const pupilArt = (id: string) => (side: 'left' | 'right') => `/face-pieces/eye-${id}-${side}-pupil.svg`;

export const SPRITE_EYES: Record<SpriteEyeStyle, SpriteEyeParams> = {
  classic: { eye: pngArt('classic'), pupil: null, extent: [0.245, 0.423], gazeRange: [0.07, 0.085] },
  anime: { eye: pngArt('anime'), pupil: null, extent: [0.245, 0.423], gazeRange: [0.07, 0.085] },
  gradient: { eye: pngArt('gradient'), pupil: null, extent: [0.245, 0.423], gazeRange: [0.07, 0.085] },
  round: { eye: baseArt('round'), pupil: pupilArt('round'), extent: [0.245, 0.423], gazeRange: [0.07, 0.085] },
  cat: { eye: baseArt('cat'), pupil: pupilArt('cat'), extent: [0.33, 0.34], gazeRange: [0.048, 0.016] },
  sparkle: { eye: baseArt('sparkle'), pupil: pupilArt('sparkle'), extent: [0.2, 0.34], gazeRange: [0.04, 0.04] },
};
