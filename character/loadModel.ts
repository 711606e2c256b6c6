// The `loadModel` operation: a file becomes the character on the stage. The old character is taken
// off with everything hanging on it, the new one is placed, bound for tracking and its loops
// started; a load that fails before the swap leaves the old character as it was.
import { t } from '../app/i18n';
import { Vector3 } from 'three';
import type { StageContext } from '../stage/context';
import { type LoadMode, type LoadModelResult, ROOT_BINDING, type StageFileInput } from '../stage/records';
import { type CharacterRig, clearSelection } from './binding';
import { characterEvents, emit, setCharacterInfo } from './events';
import { CharacterError } from './gltfIo';
import { CHARACTER_HEIGHT, loadNormalisedModel } from './load';
import type { AnimationLoops } from './loops';
import { disposeModel } from './names';

const MANUAL_HOME = new Vector3(0.002, -0.481, -1.2);

export function createModelLoader(
  ctx: StageContext,
  parts: { rig: CharacterRig; loops: AnimationLoops; resetFaceFollow(): void },
): (file: StageFileInput, mode?: LoadMode) => Promise<LoadModelResult> {
  const { character, state } = ctx;
  const { manualTransform, faceReferenceRig, bodyAccessoryRig } = ctx.nodes;
  const { rig, loops, resetFaceFollow } = parts;
  const events = characterEvents(ctx);

  const takeOldCharacterOff = () => {
    loops.restoreTracked();
    resetFaceFollow();
    clearSelection(ctx);
    emit(events.unloading);
    faceReferenceRig.removeFromParent();
    manualTransform.add(bodyAccessoryRig);
    bodyAccessoryRig.position.set(0, 0, 0);
    bodyAccessoryRig.quaternion.identity();
    bodyAccessoryRig.scale.set(1, 1, 1);
    loops.stop();
    const old = character.root;
    old.removeFromParent();
    disposeModel(old);
  };

  return async (file, mode = 'standard') => {
    const loadMode = mode === 'externalRig' ? 'externalRig' : 'standard';
    if (state.closed) throw new CharacterError(t('Scene closed while character was loading'));
    const model = await loadNormalisedModel(file, loadMode, () => state.closed);
    if (state.closed) {
      disposeModel(model.root);
      throw new CharacterError(t('Scene closed while character was loading'));
    }
    takeOldCharacterOff();
    ctx.replaceCharacterRoot(model.root, null, ROOT_BINDING);
    ctx.prepareMaterials(model.root);
    state.colorAdjustment = ctx.applyColorAdjustment(model.root, { hue: 0, saturation: 0, luminosity: 0 });
    const info = {
      root: model.root,
      hasFaceMarkers: model.hasFaceMarkers,
      accessorySourceAlignment: model.accessorySourceAlignment,
      externalRig: model.externalRig,
    };
    setCharacterInfo(ctx, info);
    rig.resetMode();
    manualTransform.position.copy(MANUAL_HOME);
    manualTransform.rotation.set(0, 0, 0);
    manualTransform.scale.setScalar(1);
    manualTransform.updateMatrixWorld(true);
    resetFaceFollow();
    ctx.homeCamera();
    state.selectionTarget = null;
    ctx.callbacks.onCharacterTransformChange?.(null);
    ctx.measureCharacter();
    for (const hook of ctx.setupApply.rebuildBackground) hook({});
    rig.bindCharacter();
    loops.start(character.root, model.animations);
    emit(events.loaded, { ...info });
    if (model.externalRig && model.setupPosition) {
      manualTransform.position.copy(model.setupPosition).multiplyScalar(CHARACTER_HEIGHT);
      manualTransform.updateMatrixWorld(true);
    }
    ctx.ops.clearUndoHistory();
    ctx.render();
    const clips = loops.clips();
    return {
      bindingName: rig.bindingName(),
      bindingValue: character.bindingValue,
      animationCount: clips.length,
      animationNames: clips.map((c) => c.name || 'Untitled loop'),
    };
  };
}
