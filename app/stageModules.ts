// The modules that plug into every stage of the page, in the order they are installed. Each
// receives the stage context once at creation, adds its render-tick hooks and setup steps, and
// returns the operations it implements, which replace the stage's placeholders. Two modules that
// provide the same operation make stage creation fail. Add a module with one import and one entry.
import type { StageExtension } from '../stage/context';
import { accessoryExtension } from '../character/accessories';
import { characterExtension } from '../character/motion';
import { faceExtension } from '../face';
import { backgroundsExtension } from '../stage/backgrounds';
import { recordingExtension } from '../recording/stageCapture';
import { pickingExtension } from '../stage/picking';

export const stageModules: readonly StageExtension[] = [
  characterExtension,
  accessoryExtension,
  faceExtension,
  backgroundsExtension,
  recordingExtension,
  pickingExtension,
];
