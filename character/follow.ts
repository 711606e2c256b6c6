// Where the character stands: the follow group moves and zooms after the face's place and size in
// the camera picture, by the movement mode (static, free, stretchy); in stretchy mode the body
// lags behind while the neck stretches; a lost face glides the character away.
import { Matrix3, Matrix4, type Object3D, Quaternion, Vector3 } from 'three';
import type { StageContext } from '../stage/context';
import type { FacePose, MovementMode } from '../stage/records';
import { clamp, isBone } from './names';

/** The share of the way covered in dt when r is covered per 1/30 s. */
export function frameBlend(r: number, dt: number): number {
  return 1 - Math.pow(1 - clamp(r, 0.001, 0.999), clamp(dt, 0, 0.05) * 30);
}

export interface FollowState {
  x: number;
  y: number;
  scale: number;
}

export interface CharacterFollow {
  followState(): FollowState;
  /** Takes over the face's place and size from a tracked sample. */
  take(sample: FacePose): void;
  /** One step of the glide after the face was lost. */
  glide(): void;
  /** Back to the centre at zoom 1, no stretch, no face size reference. */
  reset(): void;
  setMovementMode(mode: MovementMode): void;
  /** Re-places the follow group when the background mode changed since the last tick. */
  noticeBackgroundChange(): void;
  /** Re-places the follow group (stretchy mode: recomputes the stretch targets). */
  place(): void;
  /** The stretch step of the render tick (stretchy mode only). */
  stretchTick(dt: number): void;
  /** Puts the stretched bone back to its rest position and scale. */
  endStretch(): void;
}

/** `activeHead` is the node the neck stretch moves; `elasticity` the stretchy mode's 0..1. */
export function createCharacterFollow(ctx: StageContext, rig: { activeHead(): Object3D; elasticity(): number }): CharacterFollow {
  const { character, state, camera } = ctx;
  const { followGroup, manualTransform } = ctx.nodes;

  let movementMode: MovementMode = 'static';
  const follow: FollowState = { x: 0, y: 0, scale: 1 };
  const lastTarget = { x: 0, y: 0 };
  let faceSizeRef: number | null = null;
  const stretch = {
    target: new Vector3(),
    lagged: new Vector3(),
    started: false,
    bodyZoom: 1,
    headZoomFactor: 1,
    bone: null as Object3D | null,
    restPosition: new Vector3(),
    restScale: new Vector3(1, 1, 1),
  };

  const view = () => {
    camera.updateMatrixWorld(true);
    const d = Math.max(0.1, camera.position.length());
    const H = 2 * Math.tan(((camera.fov * Math.PI) / 180) / 2) * d;
    const W = H * camera.aspect;
    const right = new Vector3().setFromMatrixColumn(camera.matrixWorld, 0).normalize();
    const up = new Vector3().setFromMatrixColumn(camera.matrixWorld, 1).normalize();
    return { W, H, right, up };
  };
  const keepAboveFloor = () => {
    if (state.floorHeight === null || character.bounds.isEmpty()) return;
    followGroup.updateMatrixWorld(true);
    const world = character.bounds.clone().applyMatrix4(manualTransform.matrixWorld);
    if (world.min.y < state.floorHeight) {
      followGroup.position.y += state.floorHeight - world.min.y;
      followGroup.updateMatrixWorld(true);
    }
  };
  const media = () => state.virtualBackground === 'media';

  // ---- follow placement ---------------------------------------------------------------------
  const stretchTargets = () => {
    const { W, H, right, up } = view();
    stretch.target.copy(right).multiplyScalar((follow.x * W) / 2).addScaledVector(up, (follow.y * H) / 2);
    const a = rig.elasticity();
    const c = follow.scale - 1;
    stretch.bodyZoom = media() ? 1 : 1 + c * 0.82 * (1 - a);
    const zh = media() ? 1 + c * 0.6 * a : 1 + c * 0.82 + (1 + c - (1 + c * 0.82)) * a;
    stretch.headZoomFactor = clamp(zh, 0.82, 1.3) / stretch.bodyZoom;
  };
  const place = () => {
    if (movementMode === 'stretchy') {
      stretchTargets();
      return;
    }
    const g = movementMode === 'static' ? 0.04 : 1;
    const z = media() ? 0 : movementMode === 'static' ? 0.03 : 0.82;
    const { W, H, right, up } = view();
    followGroup.position.copy(right).multiplyScalar(((follow.x * W) / 2) * g).addScaledVector(up, ((follow.y * H) / 2) * g);
    followGroup.scale.setScalar(1 + (follow.scale - 1) * z);
    followGroup.updateMatrixWorld(true);
    keepAboveFloor();
  };

  // A background-mode change re-places the follow (the zoom gain depends on it).
  let backgroundSeen = state.virtualBackground;
  const noticeBackgroundChange = () => {
    if (state.virtualBackground !== backgroundSeen) {
      backgroundSeen = state.virtualBackground;
      place();
    }
  };

  const take = (sample: FacePose) => {
    if (faceSizeRef === null && sample.faceSize > 0.02) faceSizeRef = sample.faceSize;
    const zoom = faceSizeRef === null ? 1 : clamp(sample.faceSize / faceSizeRef, 0.62, 1.65);
    follow.x = sample.trackingX;
    follow.y = sample.trackingY;
    follow.scale = clamp(zoom, 0.75, 1.35);
    lastTarget.x = sample.trackingX;
    lastTarget.y = sample.trackingY;
    place();
  };

  // A face lost near the picture's edge carries the character out of view on that side.
  const glide = () => {
    let x = follow.x;
    let y = follow.y;
    if (Math.abs(lastTarget.x) > 0.58) x = Math.sign(lastTarget.x) * 1.45;
    if (Math.abs(lastTarget.y) > 0.58) y = Math.sign(lastTarget.y) * 1.45;
    const b = frameBlend(0.88, 1 / 30);
    follow.x += (x - follow.x) * b;
    follow.y += (y - follow.y) * b;
    lastTarget.x = x;
    lastTarget.y = y;
    place();
  };

  // ---- stretchy neck ------------------------------------------------------------------------
  const endStretch = () => {
    const bone = stretch.bone;
    if (bone) {
      bone.position.copy(stretch.restPosition);
      bone.scale.copy(stretch.restScale);
    }
    stretch.bone = null;
  };

  // The body follows the target with a delay; the head bone is moved by the lag so that it stays
  // where the face is, and zooms on its own.
  const stretchStep = (dt: number) => {
    const b = rig.activeHead();
    const c = follow.scale - 1;
    if (!isBone(b) || !isBone(b.parent)) {
      endStretch();
      stretch.started = false;
      followGroup.position.copy(stretch.target);
      followGroup.scale.setScalar(media() ? 1 : 1 + c * 0.82);
      followGroup.updateMatrixWorld(true);
      if (media()) keepAboveFloor();
      return;
    }
    const h = Math.max(0.05, character.bounds.isEmpty() ? 0 : character.bounds.max.y - character.bounds.min.y);
    const tau = 0.22 * rig.elasticity();
    if (!stretch.started || tau < 0.001) {
      stretch.lagged.copy(stretch.target);
      stretch.started = true;
    } else {
      stretch.lagged.lerp(stretch.target, 1 - Math.exp(-Math.max(0, dt) / tau));
    }
    const v = stretch.target.clone().sub(stretch.lagged);
    if (v.length() > 0.28 * h) {
      v.setLength(0.28 * h);
      stretch.lagged.copy(stretch.target).sub(v);
    }
    followGroup.position.copy(stretch.lagged);
    followGroup.scale.setScalar(stretch.bodyZoom);
    followGroup.updateMatrixWorld(true);
    if (media()) keepAboveFloor();
    if (stretch.bone !== b) {
      endStretch();
      stretch.bone = b;
      const m = character.restMatrices.get(b);
      if (m) m.decompose(stretch.restPosition, new Quaternion(), stretch.restScale);
      else {
        stretch.restPosition.copy(b.position);
        stretch.restScale.copy(b.scale);
      }
    }
    b.parent.updateWorldMatrix(true, false);
    const linear = new Matrix3().setFromMatrix4(new Matrix4().copy(b.parent.matrixWorld).invert());
    const local = v.applyMatrix3(linear);
    b.position.copy(stretch.restPosition).add(local);
    b.scale.copy(stretch.restScale).multiplyScalar(stretch.headZoomFactor);
  };

  // ---- modes and reset ----------------------------------------------------------------------
  const setMovementMode = (mode: MovementMode) => {
    if (mode !== 'static' && mode !== 'free' && mode !== 'stretchy') return;
    if (movementMode === 'stretchy' && mode !== 'stretchy') endStretch();
    if (mode === 'stretchy' && movementMode !== 'stretchy') stretch.started = false;
    movementMode = mode;
    state.movementMode = mode;
    if (mode !== 'stretchy') place();
    else stretchTargets();
  };

  const reset = () => {
    faceSizeRef = null;
    follow.x = 0;
    follow.y = 0;
    follow.scale = 1;
    lastTarget.x = 0;
    lastTarget.y = 0;
    endStretch();
    stretch.target.set(0, 0, 0);
    stretch.lagged.set(0, 0, 0);
    stretch.started = false;
    stretch.headZoomFactor = 1;
    followGroup.position.set(0, 0, 0);
    followGroup.scale.setScalar(1);
    followGroup.updateMatrixWorld(true);
  };

  return {
    followState: () => ({ ...follow }),
    take,
    glide,
    reset,
    setMovementMode,
    noticeBackgroundChange,
    place,
    stretchTick: (dt) => {
      if (movementMode === 'stretchy') stretchStep(dt);
    },
    endStretch,
  };
}
