// What the character builder offers: bodies, heads, ears, noses, clothes, fabric patterns, skin
// textures, fur styles, shape sliders and colour swatches, with the colours a choice brings along.
// Part files live at "/builder/<folder>/<id>.glb", thumbnails at "/builder/thumbs/<kind>/<id>.png".
import { t } from '../app/i18n';
import type { PatternId } from './patterns';
import { SKIN_TEXTURES } from './materials';

export type BodyKind = 'biped' | 'oneshape' | 'ball';
export type PartKind = 'bodies' | 'heads' | 'ears' | 'noses' | 'tops' | 'bottoms';

export interface CatalogueEntry {
  id: string;
  label: string;
}

export const BODIES: readonly (CatalogueEntry & { id: BodyKind })[] = [
  { id: 'biped', label: t('Arms & legs') },
  { id: 'oneshape', label: t('One shape') },
  { id: 'ball', label: t('Ball') },
];

export const HEADS: readonly CatalogueEntry[] = [
  { id: 'round', label: t('Round') },
  { id: 'wide', label: t('Wide') },
  { id: 'egg', label: t('Egg') },
  { id: 'square', label: t('Square') },
  { id: 'pear', label: t('Pear') },
];

export interface EarEntry extends CatalogueEntry {
  /** The inner-ear colour choosing them sets. */
  inner: string;
}

export const EARS: readonly EarEntry[] = [
  { id: 'bear', label: t('Bear'), inner: '#fbe1c8' },
  { id: 'cat', label: t('Cat'), inner: '#fbe1c8' },
  { id: 'bunny', label: t('Bunny'), inner: '#fbe1c8' },
  { id: 'mouse', label: t('Mouse'), inner: '#f6c3c8' },
  { id: 'fox', label: t('Fox'), inner: '#ffffff' },
  { id: 'dog', label: t('Floppy dog'), inner: '#fbe1c8' },
  { id: 'cow', label: t('Cow'), inner: '#f6c3c8' },
  { id: 'monkey', label: t('Monkey'), inner: '#f6d3a6' },
  { id: 'elephant', label: t('Elephant'), inner: '#f08c9e' },
  { id: 'elf', label: t('Elf'), inner: '#e8875a' },
  { id: 'goblin', label: t('Goblin'), inner: '#e8875a' },
  { id: 'bat', label: t('Bat'), inner: '#6d3a8f' },
  { id: 'fin', label: t('Dragon fin'), inner: '#e8875a' },
  { id: 'antenna', label: t('Antennae'), inner: '#f6c445' },
  { id: 'wobbly', label: t('Swing antennae'), inner: '#f6c445' },
  { id: 'robot', label: t('Robot discs'), inner: '#e2433b' },
  { id: 'robotantenna', label: t('Robot antenna'), inner: '#e2433b' },
  { id: 'human', label: t('Human'), inner: '#e8875a' },
];

export interface NoseEntry extends CatalogueEntry {
  /** The nose's main colour, or `skin` when it follows the body/head colour. */
  main: string | 'skin';
  detail: string;
}

export const NOSES: readonly NoseEntry[] = [
  { id: 'muzzle', label: t('Muzzle'), main: '#3d1f24', detail: '#fbe1c8' },
  { id: 'cat', label: t('Cat'), main: '#f08c9e', detail: '#fbe1c8' },
  { id: 'pig', label: t('Pig'), main: '#f2a0ae', detail: '#4a2228' },
  { id: 'button', label: t('Button'), main: 'skin', detail: '#fbe1c8' },
  { id: 'dog', label: t('Dog'), main: '#2a1a1e', detail: '#120a0c' },
  { id: 'clown', label: t('Clown'), main: '#e2433b', detail: '#fbe1c8' },
  { id: 'bunny', label: t('Bunny'), main: '#f08c9e', detail: '#fbe1c8' },
  { id: 'monkey', label: t('Monkey'), main: '#5b3a29', detail: '#f6d3a6' },
  { id: 'dot', label: t('Anime dot'), main: '#5b3a29', detail: '#fbe1c8' },
  { id: 'point', label: t('Anime point'), main: 'skin', detail: '#fbe1c8' },
  { id: 'drop', label: t('Drop'), main: 'skin', detail: '#fbe1c8' },
  { id: 'heart', label: t('Heart'), main: '#f08c9e', detail: '#fbe1c8' },
  { id: 'ridge', label: t('Line'), main: 'skin', detail: '#fbe1c8' },
  { id: 'bean', label: t('Bean'), main: '#3d1f24', detail: '#fbe1c8' },
  { id: 'snub', label: t('Snub'), main: 'skin', detail: '#fbe1c8' },
];

export interface ClothingEntry extends CatalogueEntry {
  main: string;
  detail: string;
  pattern: PatternId;
}

export const TOPS: readonly ClothingEntry[] = [
  { id: 'tshirt', label: t('T-shirt'), main: '#e2433b', detail: '#ffffff', pattern: 'plain' },
  { id: 'vneck', label: t('V-neck T-shirt'), main: '#f6efe0', detail: '#3a3a3a', pattern: 'plain' },
  { id: 'longtee', label: t('Long-sleeve T-shirt'), main: '#f6c445', detail: '#5b3a29', pattern: 'stripes' },
  { id: 'tank', label: t('Tank top'), main: '#ffffff', detail: '#e2433b', pattern: 'plain' },
  { id: 'polo', label: t('Polo shirt'), main: '#d4508b', detail: '#ffffff', pattern: 'plain' },
  { id: 'shirt', label: t('Shirt'), main: '#f6f2ea', detail: '#5b3a29', pattern: 'plain' },
  { id: 'longshirt', label: t('Long-sleeve shirt'), main: '#c9403f', detail: '#3a3a3a', pattern: 'plaid' },
  { id: 'hawaii', label: t('Holiday shirt'), main: '#e2433b', detail: '#f6c445', pattern: 'floral' },
  { id: 'sweater', label: t('Sweater'), main: '#a84d6b', detail: '#a84d6b', pattern: 'knit' },
  { id: 'hoodie', label: t('Hoodie'), main: '#5b3a29', detail: '#f6efe0', pattern: 'plain' },
  { id: 'ziphoodie', label: t('Zip hoodie'), main: '#3a3a3a', detail: '#f6efe0', pattern: 'plain' },
  { id: 'vest', label: t('Sleeveless hoodie'), main: '#9b9b9b', detail: '#f6efe0', pattern: 'plain' },
  { id: 'jacket', label: t('Jacket'), main: '#8a5536', detail: '#3a3a3a', pattern: 'plain' },
  { id: 'robot', label: t('Robot armour'), main: '#9ea3ab', detail: '#e2433b', pattern: 'plain' },
];

export const BOTTOMS: readonly ClothingEntry[] = [
  { id: 'shorts', label: t('Shorts'), main: '#e8875a', detail: '#5b3a29', pattern: 'plain' },
  { id: 'pants', label: t('Trousers'), main: '#3a3a3a', detail: '#5b3a29', pattern: 'plain' },
  { id: 'cargo', label: t('Cargo trousers'), main: '#8a7a54', detail: '#5b3a29', pattern: 'camo' },
  { id: 'cargoshorts', label: t('Cargo shorts'), main: '#c2a880', detail: '#5b3a29', pattern: 'plain' },
  { id: 'joggers', label: t('Joggers'), main: '#6b6b6b', detail: '#f6efe0', pattern: 'plain' },
  { id: 'jeans', label: t('Jeans'), main: '#c29e70', detail: '#8a5536', pattern: 'denim' },
  { id: 'leggings', label: t('Leggings'), main: '#2a2a2a', detail: '#2a2a2a', pattern: 'plain' },
  { id: 'overalls', label: t('Dungarees'), main: '#8a5536', detail: '#f6c445', pattern: 'plain' },
  { id: 'skirt', label: t('Skirt'), main: '#d4508b', detail: '#d4508b', pattern: 'plain' },
  { id: 'robot', label: t('Robot legs'), main: '#9ea3ab', detail: '#e2433b', pattern: 'plain' },
];

/** The two clothing items that stay hard shells: no fabric material. */
export const isRobotClothing = (id: string): boolean => id === 'robot';

export const PATTERN_LABELS: Readonly<Record<PatternId, string>> = {
  plain: t('Plain'),
  stripes: t('Stripes'),
  checks: t('Checks'),
  plaid: t('Plaid'),
  dots: t('Dots'),
  camo: t('Camo'),
  floral: t('Flowers'),
  knit: t('Knit'),
  denim: t('Denim'),
};

export const SKIN_TEXTURE_LABELS: Readonly<Record<(typeof SKIN_TEXTURES)[number] | 'none' | 'custom', string>> = {
  none: t('Plain colour'),
  apple: t('Apple'),
  watermelon: t('Watermelon'),
  peanut: t('Peanut shell'),
  mango: t('Mango'),
  leaf: t('Leaf'),
  bark: t('Tree bark'),
  stone: t('Stone'),
  beer: t('Beer'),
  orange: t('Orange peel'),
  coconut: t('Coconut'),
  potato: t('Potato'),
  peanuthusk: t('Peanut husk'),
  banana: t('Banana'),
  meat: t('Meat'),
  stitchedmeat: t('Stitched meat'),
  sausage: t('Sausage'),
  watermelonslice: t('Watermelon slice'),
  aubergine: t('Aubergine'),
  cucumber: t('Cucumber'),
  strawberry: t('Strawberry'),
  custom: t('Your texture'),
};

export const FUR_STYLES = ['1', '2', '3', '4', '5', '6', '7', '8', '9', '10', '11'] as const;

export const ONE_SHAPE_SLIDERS = [
  { id: 'squash', label: t('Squash'), key: 'Squash' },
  { id: 'taper', label: t('Taper'), key: 'Taper' },
  { id: 'belly', label: t('Belly'), key: 'Belly' },
  { id: 'pear', label: t('Pear'), key: 'Pear' },
  { id: 'peanut', label: t('Peanut'), key: 'Peanut' },
] as const;

export const BALL_SLIDERS = [
  { id: 'squash', label: t('Squash'), key: 'Squash' },
  { id: 'stretch', label: t('Stretch'), key: 'Stretch' },
  { id: 'apple', label: t('Apple'), key: 'Apple' },
  { id: 'melon', label: t('Melon'), key: 'Melon' },
] as const;

export const COLOUR_SWATCHES = [
  '#f0a46c', '#e8875a', '#c9653f', '#8a5536', '#5b3a29', '#f6d3a6', '#fbe1c8', '#ffffff',
  '#f6c445', '#f08c9e', '#d4508b', '#a22b9e', '#6d3a8f', '#e2433b', '#9b9b9b', '#3a3a3a',
] as const;

const FOLDERS: Readonly<Record<PartKind, string>> = {
  bodies: 'bodies',
  heads: 'heads',
  ears: 'ears',
  noses: 'noses',
  tops: 'clothes/tops',
  bottoms: 'clothes/bottoms',
};

/** Where a part's model file lives. */
export const partPath = (kind: PartKind, id: string): string => `/builder/${FOLDERS[kind]}/${id}.glb`;
/** Where a part's (unencrypted) thumbnail lives. */
export const thumbnailPath = (kind: string, id: string): string => `/builder/thumbs/${kind}/${id}.png`;

export const findEntry = <T extends CatalogueEntry>(list: readonly T[], id: string): T | undefined => list.find((e) => e.id === id);
