// The character on the stage, driven by the tracked head pose. Each accepted pose goes through the
// pose filter; each render tick samples it and turns the head (or head and body, binding.ts),
// moves and zooms the character after the face (follow.ts) and lays the tracking on top of the
// character's own animation loops (loops.ts). loadModel.ts puts a new character in place.
// This file ties the parts into the stage: its render-tick steps, setup steps and operations.
import type { Object3D } from 'three';
import type { StageContext, StageExtension } from '../stage/context';
import type { StageOperations } from '../stage/operations';
import type { FacePose, MovementMode } from '../stage/records';
import { PoseFilter } from '../tracking/poseFilter';
import { type CharacterRig, createCharacterRig } from './binding';
import { characterEvents, emit } from './events';
import { createCharacterFollow, type FollowState } from './follow';
import { createModelLoader } from './loadModel';
import { createAnimationLoops } from './loops';
import { clamp } from './names';

export interface CharacterMotion {
  readonly ops: Partial<StageOperations>;
  /** The node the head frame follows. */
  activeHead(): Object3D;
  /** Read by the camera cut-outs and the cartoon mouth. */
  lastAcceptedSample(): FacePose | null;
  followState(): FollowState;
  isTracked(): boolean;
  poseFilter: PoseFilter;
  /** The head binding and two-bone rig (accessory fitting and hair read it). */
  rig: CharacterRig;
}

export function createCharacterMotion(ctx: StageContext): CharacterMotion {
  const { state } = ctx;
  const { followGroup, faceReferenceRig } = ctx.nodes;
  const events = characterEvents(ctx);
  const filter = new PoseFilter();
  // The two refer to each other: the neck stretch moves the rig's active head by its elasticity,
  // and a rig change first ends the stretch.
  const follow = createCharacterFollow(ctx, { activeHead: () => rig.activeHead(), elasticity: () => rig.elasticity() });
  const rig = createCharacterRig(ctx, follow.endStretch);
  const loops = createAnimationLoops();
  let tracked = false;
  let lastSample: FacePose | null = null;

  // ---- motion update: each render tick, and at once after each accepted pose ------------------
  const motionUpdate = (dt: number) => {
    const sample = filter.advance(dt);
    if (!sample || !sample.detected) {
      tracked = false;
      state.faceTracked = false;
      return;
    }
    tracked = true;
    state.faceTracked = true;
    rig.turn(sample.yaw, sample.pitch, sample.roll);
    follow.take(sample);
  };

  const forgetTracking = () => {
    filter.reset();
    emit(events.trackingReset);
    lastSample = null;
  };

  const resetFaceFollow = () => {
    forgetTracking();
    follow.reset();
    rig.resetTrackingRotations();
  };

  const loadModel = createModelLoader(ctx, { rig, loops, resetFaceFollow });

  // ---- render tick --------------------------------------------------------------------------
  ctx.hooks.characterMotion.push((dt) => {
    follow.noticeBackgroundChange();
    motionUpdate(dt);
  });
  ctx.hooks.restoreTrackedBones.push(() => loops.restoreTracked());
  ctx.hooks.characterAnimation.push((dt) => loops.update(dt));
  ctx.hooks.applyTracking.push(() => {
    if (!loops.playing()) return;
    loops.overlayTracking(rig.trackedRotations());
    rig.copyFrames();
  });
  ctx.hooks.stretch.push((dt) => follow.stretchTick(dt));
  ctx.hooks.faceReferenceCopy.push(() => {
    const h = rig.activeHead();
    if ((state.facePieceMode === 'camera' && faceReferenceRig.parent && faceReferenceRig.parent === h.parent) || tracked) {
      rig.copyHeadFrame();
    }
  });

  // ---- setup record -------------------------------------------------------------------------
  ctx.setupApply.endStretch.push(() => follow.endStretch());
  ctx.setupApply.rig.push((setup) => rig.applySetup(setup));
  ctx.setupApply.followPlacement.push(() => follow.place());
  ctx.setupExport.push((setup) => rig.exportSetup(setup));
  ctx.disposers.push(() => {
    loops.stop();
    filter.reset();
  });

  // The placeholder: bind its Head like any model.
  rig.bindCharacter();

  const ops: Partial<StageOperations> = {
    setPose(pose: FacePose, timeMs = performance.now()) {
      if (!pose || pose.detected !== true) return;
      if (![pose.yaw, pose.pitch, pose.roll, pose.trackingX, pose.trackingY, pose.faceSize].every(Number.isFinite)) return;
      const sample = filter.accept(pose, timeMs);
      if (!sample) return;
      lastSample = sample;
      motionUpdate(0);
    },
    setTrackingLost() {
      forgetTracking();
      tracked = false;
      state.faceTracked = false;
      follow.glide();
    },
    setTrackedCharacterVisible(visible: boolean) {
      followGroup.visible = visible !== false;
    },
    resetFaceFollow,
    setTrackingMovementMode: (mode: MovementMode) => follow.setMovementMode(mode),
    setMotionSteadiness(value: number) {
      if (typeof value !== 'number' || !Number.isFinite(value)) return;
      state.motionSteadiness = clamp(value, 0, 1);
      filter.setSteadiness(state.motionSteadiness);
    },
    setRigMode: rig.setRigMode,
    setTwoBoneBodyByName: (name: string) => rig.setBone('body', name),
    setTwoBoneHeadByName: (name: string) => rig.setBone('head', name),
    setBodyTurn: rig.setBodyTurn,
    setHeadTurn: rig.setHeadTurn,
    setStretchyElasticity: rig.setElasticity,
    getBoneOptions: rig.boneOptions,
    getTwoBoneRigState: rig.state,
    setBindingByName: rig.setBindingByName,
    getBindingOptions: rig.bindingOptions,
    getBindingName: rig.bindingName,
    getBindingValue: () => ctx.character.bindingValue,
    loadModel,
  };

  return {
    ops,
    activeHead: rig.activeHead,
    lastAcceptedSample: () => lastSample,
    followState: follow.followState,
    isTracked: () => tracked,
    poseFilter: filter,
    rig,
  };
}

const motions = new WeakMap<object, CharacterMotion>();

/** The character's motion of a stage, for the modules that read it (cut-outs, cartoon mouth). */
export function characterMotionOf(ctx: object): CharacterMotion | undefined {
  return motions.get(ctx);
}

/** Plugs the character into a stage. */
export const characterExtension: StageExtension = (ctx) => {
  const motion = createCharacterMotion(ctx);
  motions.set(ctx, motion);
  return motion.ops;
};
