// The debug handle `window.__wobblet`: the controller, the stage's operation table, its context
// and its frame figures. It gives a console (and the end-to-end tests) the same access the panels
// have, and the texts the translator could not translate; it holds no secrets and changes nothing
// by being there.
import type { FaceModule } from '../face';
import type { StageContext } from '../stage/context';
import type { StageOperations } from '../stage/operations';
import type { StageStats } from '../stage/stage';
import type { Controller } from './controller';
import { untranslatedTexts } from './i18n';

export interface DebugHandle {
  controller: Controller;
  stage: StageOperations | null;
  context: StageContext | null;
  stats: StageStats | null;
  /** The background and cover actions, once installed. */
  backgrounds?: import('../stage/backgroundActions').BackgroundActions;
  /** The scene actions and the hotkeys, once installed. */
  scenes?: typeof import('../library/scenes');
  hotkeys?: import('../library/hotkeys').Hotkeys;
  /** The library store's operations, once the library is installed. */
  library?: Record<string, unknown>;
  /** The face insets and camera cut-outs of the stage. */
  face?: FaceModule | null;
  /** Picking and the transform gizmo of the stage. */
  picking?: import('../stage/picking').StagePicking | null;
  /** The character builder's assembly, baking and materials, and its open preview. */
  builder?: typeof import('../builder/debugTools').builderDebugTools;
  /** performance.now() when the page script started. */
  startedAt: number;
  /** Shown texts with words that no translation rule answered, with their languages. */
  untranslated(): string[];
}

declare global {
  interface Window {
    __wobblet?: DebugHandle;
  }
}

export function installDebugHandle(controller: Controller): DebugHandle {
  const handle: DebugHandle = {
    controller,
    stage: null,
    context: null,
    stats: null,
    startedAt: performance.now(),
    untranslated: () => [...untranslatedTexts].map(([text, languages]) => `${[...languages].join(',')}: ${text}`),
  };
  window.__wobblet = handle;
  return handle;
}
