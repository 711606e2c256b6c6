// The modules that plug into every stage, in the order they are installed. Each module receives
// the stage context once at creation (see context.ts), adds its render-tick hooks and setup
// steps, and returns the operations it implements. Add a module with one import and one entry.
import type { StageExtension } from './context';
import { characterExtension } from '../character/motion';

export const stageExtensions: StageExtension[] = [characterExtension];
