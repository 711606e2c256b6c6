import '../assets/style.css';
import { createRoot } from 'react-dom/client';
import { describePending } from '../stage/extensions';
import { STAGE_BACKGROUND } from '../stage/records';
import { createStageHandle } from '../stage/stage';
import { faceModuleOf } from '../face';
import { pickingOf } from '../stage/picking';
import { fetchBuiltIn } from '../library/builtin';
import { Controller, OPENING_CHARACTER_PATH } from './controller';
import { installDebugHandle } from './debug';
import { hostFileWorkUnderway, hostHasGlobalShortcuts } from './host';
import { browserSettingsStore } from './settings';
import { stageModules } from './stageModules';
import { App } from './ui/App';
import { installCamera } from '../tracking/cameraSetup';
import { installWearables } from '../library/wearActions';
import { installBackgroundActions } from '../stage/backgroundActions';
import { installCharacterLibrary } from '../library/characterActions';
import { builderDebugTools } from '../builder/debugTools';
import * as scenes from '../library/scenes';
import { installHotkeys } from '../library/hotkeys';
import * as library from '../library/store';
import { installRecorder } from '../recording/actions';
import { setWindowRecorder } from '../recording/ui/RecorderUi';

const controller = new Controller({
  store: browserSettingsStore(),
  systemLanguage: navigator.language,
  windowWidth: window.innerWidth,
  windowHeight: window.innerHeight,
  // Hotkeys are matched inside the window wherever the host cannot deliver them system-wide.
  hasGlobalShortcuts: hostHasGlobalShortcuts(),
  fetchOpeningCharacter: () => fetchBuiltIn(OPENING_CHARACTER_PATH, 'model/gltf-binary'),
  createStage: (canvas, video, callbacks) => {
    const handle = createStageHandle(canvas, video, callbacks, {
      extensions: stageModules,
      settingsStore: browserSettingsStore(),
      drawSparingly: () => hostFileWorkUnderway(),
    });
    if (import.meta.env.DEV) console.info(describePending(handle.placeholders));
    Object.assign(debug, { stage: handle.ops, context: handle.context, stats: handle.stats, face: faceModuleOf(handle.context) ?? null, picking: pickingOf(handle.context) ?? null });
    return handle.ops;
  },
});
const debug = installDebugHandle(controller);
installCamera(controller);
Object.assign(debug, { backgrounds: installBackgroundActions(controller) });
installCharacterLibrary(controller);
Object.assign(debug, { wearables: installWearables(controller) });
scenes.installSceneLibrary(controller);
Object.assign(debug, { scenes, hotkeys: installHotkeys(controller) });
debug.library = library;
debug.builder = builderDebugTools;
const recorder = installRecorder(controller);
setWindowRecorder(recorder);
Object.assign(debug, { recorder });

// The page's stage area shows the stage's own background colour around and behind the 3D view.
document.documentElement.style.setProperty('--wb-stage', STAGE_BACKGROUND);

const rootElement = document.getElementById('root');
if (rootElement) createRoot(rootElement).render(<App controller={controller} />);
