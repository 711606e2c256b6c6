// A character shown on its own starts from a clean look; both the import and the library's use go
// through here so that the stage and the controller agree on what is showing.
import type { Controller } from './controller';
import { defaultCoverTransform } from '../stage/setupRecords';

/** The stage and the controller without any scene look: black, no media, default lights, no cover. */
export function resetSceneLook(controller: Controller): void {
  const stage = controller.stage;
  if (!stage) return;
  stage.clearMediaBackground();
  stage.setVirtualBackground('none', false);
  stage.setRealTimeShadows(false, false);
  stage.setStudioLighting(null, false);
  stage.setBackgroundColor('#000000', false);
  stage.resetBackgroundTransform(false);
  stage.disposeCoverImage();
  controller.update({
    backgroundColor: '#000000',
    virtualBackground: 'none',
    backgroundPresetId: null,
    backgroundMediaFile: null,
    backgroundMediaName: '',
    backgroundMediaType: '',
    coverVisible: false,
    coverPresetId: null,
    coverFile: null,
    coverName: '',
    coverType: '',
    coverTransform: defaultCoverTransform(),
    lighting: stage.getStudioLighting(),
  });
}
