// The cartoon mouth designs in grid order, their families, and how a stored or asked-for id reads.
export const MOUTH_STYLES_3D = ['robot', 'beak', 'monster', 'dracula', 'bigtooth', 'kawaii', 'braces', 'zipper', 'stitch', 'grille'] as const;
export type MouthStyle3D = (typeof MOUTH_STYLES_3D)[number];

export const BIG_LIPS_VARIANTS = { lips: 'classic', lipspink: 'pink', lipswide: 'wide' } as const;
export type BigLipsStyle = keyof typeof BIG_LIPS_VARIANTS;
export type BigLipsVariant = (typeof BIG_LIPS_VARIANTS)[BigLipsStyle];

export type MouthStyle = 'classic' | 'sprite' | BigLipsStyle | MouthStyle3D;

export interface MouthDesign {
  id: MouthStyle;
  label: string;
  picture: string;
}

const P = '/face-pieces/';
export const MOUTH_DESIGNS: readonly MouthDesign[] = [
  { id: 'classic', label: 'Classic', picture: `${P}mouth-rest-classic.png` },
  { id: 'lips', label: 'Big Lips', picture: `${P}big-lips-preview.png` },
  { id: 'lipspink', label: 'Pink Lips', picture: `${P}mouth-lipspink.svg` },
  { id: 'lipswide', label: 'Wide Lips', picture: `${P}mouth-lipswide.svg` },
  { id: 'sprite', label: 'Round Lips', picture: `${P}round-lips-preview.png` },
  { id: 'robot', label: 'Robot LED', picture: `${P}mouth-robot.svg` },
  { id: 'grille', label: 'Robot grille', picture: `${P}mouth-grille.svg` },
  { id: 'beak', label: 'Duck Beak', picture: `${P}mouth-beak.svg` },
  { id: 'monster', label: 'Monster', picture: `${P}mouth-monster.svg` },
  { id: 'dracula', label: 'Dracula', picture: `${P}mouth-dracula.svg` },
  { id: 'bigtooth', label: 'Big Tooth', picture: `${P}mouth-bigtooth.svg` },
  { id: 'kawaii', label: 'Kawaii Cat', picture: `${P}mouth-kawaii.svg` },
  { id: 'braces', label: 'Braces', picture: `${P}mouth-braces.svg` },
  { id: 'zipper', label: 'Zipper', picture: `${P}mouth-zipper.svg` },
  { id: 'stitch', label: 'Rag Doll', picture: `${P}mouth-stitch.svg` },
];

export const MOUTH_REST_CLASSIC = `${P}mouth-rest-classic.png`;
export const MOUTH_REST_LIPS = `${P}mouth-rest-lips.png`;
export const MOUTH_SPRITE_PLACEHOLDER = `${P}mouth-visemes/mouth_bmp.png`;
export const BIG_LIPS_MODEL = `${P}mouth-3d/Wobblet-big-lips.glb`;

export const isBigLips = (style: string): style is BigLipsStyle => Object.hasOwn(BIG_LIPS_VARIANTS, style);
export const is3DMouth = (style: string): style is MouthStyle3D => (MOUTH_STYLES_3D as readonly string[]).includes(style);

/** The design an id stands for: the older `funny` is `sprite`, anything unknown `classic`. */
export function normalizeMouthStyle(style: unknown): MouthStyle {
  if (style === 'sprite' || style === 'funny') return 'sprite';
  if (typeof style === 'string' && (isBigLips(style) || is3DMouth(style))) return style;
  return 'classic';
}
