// Exporting and applying the `CharacterSetup` record. Each part of the stage and each module adds
// its members on export (context.setupExport) and restores them on apply (context.setupApply, in
// the fixed step order of context.ts). Applying fills every missing member with its default and
// records no undo checkpoint.
import { SETUP_APPLY_STEPS, type StageContext } from './context';
import type { StageOperations } from './operations';
import type { CharacterSetup } from './records';

/** Members of an exported setup, in the order they are written. */
const SETUP_FIELDS: readonly (keyof CharacterSetup)[] = [
  'bindingValue',
  'facePieceMode',
  'cartoonEyeStyle',
  'cartoonMouthStyle',
  'cartoonEyeHue',
  'cartoonBrowStyle',
  'backgroundColor',
  'colorAdjustment',
  'virtualBackground',
  'realTimeShadows',
  'lighting',
  'backgroundTransform',
  'coverImage',
  'rig',
  'markerRelativeInsets',
  'objectTransform',
  'insets',
];

export function createSetupExchange(ctx: StageContext): Pick<StageOperations, 'exportCharacterSetup' | 'applyCharacterSetup'> {
  return {
    exportCharacterSetup() {
      const setup: CharacterSetup = { bindingValue: ctx.character.bindingValue };
      for (const hook of ctx.setupExport) hook(setup);
      return inFieldOrder(setup);
    },
    applyCharacterSetup(setup: CharacterSetup) {
      const s: CharacterSetup = setup && typeof setup === 'object' ? setup : {};
      for (const step of SETUP_APPLY_STEPS) for (const hook of ctx.setupApply[step]) hook(s);
    },
  };
}

/** The same members in the written order (modules' own members after them). */
function inFieldOrder(setup: CharacterSetup): CharacterSetup {
  const out: Record<string, unknown> = {};
  for (const key of SETUP_FIELDS) if (key in setup) out[key] = setup[key];
  for (const [key, value] of Object.entries(setup)) if (!(key in out)) out[key] = value;
  return out as CharacterSetup;
}
