// The character on the stage: loading, head binding, the two-bone rig, the follow offset and zoom,
// the stretchy neck, the glide on tracking loss and animation loops under the tracking.
import {
  AnimationMixer,
  type AnimationClip,
  type Bone,
  Box3,
  Euler,
  LoopRepeat,
  Matrix3,
  Matrix4,
  type Object3D,
  PropertyBinding,
  Quaternion,
  Vector3,
} from 'three';
import type { StageContext, StageExtension } from '../stage/context';
import type { StageOperations } from '../stage/operations';
import type {
  BindingOption,
  CharacterSetup,
  FacePose,
  LoadMode,
  LoadModelResult,
  MovementMode,
  RigMode,
  StageFileInput,
  TwoBoneRigState,
} from '../stage/records';
import { PoseFilter } from '../tracking/poseFilter';
import { characterEvents, emit, setCharacterInfo, type RigChange } from './events';
import { CharacterError } from './gltfIo';
import { CHARACTER_HEIGHT, loadNormalisedModel } from './load';
import { clamp, disposeModel, isAncestor, isHeadLikeName, walk } from './names';

export const ROOT_VALUE = '__ROOT__';
export const WHOLE_MODEL = 'Whole model';
const MANUAL_HOME = new Vector3(0.002, -0.481, -1.2);

/** The share of the way covered in dt when r is covered per 1/30 s. */
export function frameBlend(r: number, dt: number): number {
  return 1 - Math.pow(1 - clamp(r, 0.001, 0.999), clamp(dt, 0, 0.05) * 30);
}

const isBone = (n: Object3D | null | undefined): n is Bone => (n as Bone | null)?.isBone === true;
const HEAD_WORD = /(^|[\s_.:-])head($|[\s_.:-])/i;
const BODY_KEYWORDS = ['body', 'chest', 'spine', 'torso', 'hips', 'root'];

interface Loops {
  mixer: AnimationMixer;
  clips: AnimationClip[];
  targets: Set<Object3D>;
}

export interface CharacterMotion {
  readonly ops: Partial<StageOperations>;
  /** The node the head frame follows. */
  activeHead(): Object3D;
  /** Read by the camera cut-outs and the cartoon mouth. */
  lastAcceptedSample(): FacePose | null;
  followState(): { x: number; y: number; scale: number };
  isTracked(): boolean;
  poseFilter: PoseFilter;
}

export function createCharacterMotion(ctx: StageContext): CharacterMotion {
  const { nodes, character, state, camera } = ctx;
  const { followGroup, manualTransform, faceReferenceRig, bodyAccessoryRig } = nodes;
  const events = characterEvents(ctx);
  const filter = new PoseFilter();

  let headRest = new Quaternion();
  let bindingName = character.bindingValue === ROOT_VALUE ? WHOLE_MODEL : character.bindingValue;
  let rigMode: RigMode = 'standard';
  let body: Bone | null = null;
  let head: Bone | null = null;
  let detectedBody: Bone | null = null;
  let detectedHead: Bone | null = null;
  let bodyTurn = 0.2;
  let headTurn = 1;
  let elasticity = 1;
  const bodyRest = new Quaternion();
  const headBoneRest = new Quaternion();
  const headRestInBody = new Quaternion();
  // Last rotations on top of the rest pose: s (body), c (two-bone head), e (standard head).
  const sRot = new Quaternion();
  const cRot = new Quaternion();
  const eRot = new Quaternion();
  let movementMode: MovementMode = 'static';
  const follow = { x: 0, y: 0, scale: 1 };
  const lastTarget = { x: 0, y: 0 };
  let faceSizeRef: number | null = null;
  let tracked = false;
  let lastSample: FacePose | null = null;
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
  let loops: Loops | null = null;
  let overlay: { node: Object3D; q: Quaternion }[] = [];
  let hasNamedBones = false;

  const restQuaternion = (node: Object3D): Quaternion => {
    const m = character.restMatrices.get(node);
    if (!m) return node.quaternion.clone();
    const q = new Quaternion();
    m.decompose(new Vector3(), q, new Vector3());
    return q;
  };
  const inFrames = (n: Object3D) => n === faceReferenceRig || n === bodyAccessoryRig || isAncestor(faceReferenceRig, n) || isAncestor(bodyAccessoryRig, n);
  const candidateBones = (): Bone[] => {
    const out: Bone[] = [];
    walk(character.root, (n) => {
      if (isBone(n) && n.name && !inFrames(n)) out.push(n);
    });
    return out;
  };
  const headLike = (n: Object3D) => !!n.name && !inFrames(n) && isHeadLikeName(n.name);

  const rigValid = () => !!body && !!head && body !== head && isAncestor(body, head);
  const twoBoneActive = () => rigMode === 'twoBone' && rigValid();
  const activeHead = (): Object3D => (twoBoneActive() ? head! : (character.binding ?? character.root));
  const activeHeadRest = () => (twoBoneActive() ? headBoneRest : headRest);

  const captureTwoBoneRests = () => {
    if (body) bodyRest.copy(restQuaternion(body));
    else bodyRest.identity();
    if (head) headBoneRest.copy(restQuaternion(head));
    else headBoneRest.identity();
    headRestInBody.identity();
    if (body && head && isAncestor(body, head)) {
      const chain: Object3D[] = [];
      for (let n = head.parent; n && n !== body; n = n.parent) chain.unshift(n);
      for (const n of chain) headRestInBody.multiply(restQuaternion(n));
    }
    headRestInBody.multiply(headBoneRest);
  };

  const placeHeadFrame = (node: Object3D, current = false) => {
    const parent = node.parent ?? manualTransform;
    if (faceReferenceRig.parent !== parent) parent.add(faceReferenceRig);
    faceReferenceRig.position.copy(node.position);
    faceReferenceRig.scale.copy(node.scale);
    faceReferenceRig.quaternion.copy(current ? node.quaternion : activeHeadRest());
  };
  const placeBodyFrame = () => {
    const valid = twoBoneActive();
    const node = valid ? body! : character.root;
    const parent = node.parent ?? manualTransform;
    if (bodyAccessoryRig.parent !== parent) parent.add(bodyAccessoryRig);
    bodyAccessoryRig.position.copy(node.position);
    bodyAccessoryRig.scale.copy(node.scale);
    bodyAccessoryRig.quaternion.copy(valid ? bodyRest : node.quaternion);
  };
  const copyLocal = (from: Object3D, to: Object3D) => {
    to.position.copy(from.position);
    to.quaternion.copy(from.quaternion);
    to.scale.copy(from.scale);
  };

  const detectTwoBone = () => {
    const bones = candidateBones();
    hasNamedBones = bones.length > 0;
    const like = bones.filter(headLike);
    detectedHead =
      bones.find((b) => b.name.toLowerCase() === 'head') ??
      like.find((b) => HEAD_WORD.test(b.name)) ??
      like.find((b) => /head/i.test(b.name)) ??
      null;
    detectedBody = null;
    if (detectedHead) {
      const ancestors: Bone[] = [];
      for (let n = detectedHead.parent; n; n = n.parent) if (isBone(n)) ancestors.push(n);
      for (const key of BODY_KEYWORDS) {
        const hit = ancestors.find((a) => a.name.toLowerCase().includes(key));
        if (hit) {
          detectedBody = hit;
          break;
        }
      }
      detectedBody ??= ancestors[0] ?? null;
    }
    body = detectedBody;
    head = detectedHead;
  };

  const rigState = (): TwoBoneRigState => {
    let message = 'Standard tracking is active.';
    if (rigMode === 'twoBone') {
      if (!hasNamedBones) message = 'No skeleton bones were found in this model. Standard tracking will be used.';
      else if (!body || !head) message = 'Choose both a Body bone and a Head bone.';
      else if (body === head) message = 'Body and Head must be two different bones.';
      else if (isAncestor(body, head)) message = `Rig ready: ${body.name} → ${head.name}.`;
      else message = 'Body must be a parent/ancestor of Head. Standard tracking is being used for safety.';
    }
    return {
      mode: rigMode,
      bodyBoneValue: body?.name ?? '',
      headBoneValue: head?.name ?? '',
      bodyTurn,
      headTurn,
      elasticity,
      valid: twoBoneActive(),
      message,
    };
  };

  // ---- follow placement and stretch ----------------------------------------------------------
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
  const stretchTargets = () => {
    const { W, H, right, up } = view();
    stretch.target.copy(right).multiplyScalar((follow.x * W) / 2).addScaledVector(up, (follow.y * H) / 2);
    const a = elasticity;
    const c = follow.scale - 1;
    stretch.bodyZoom = media() ? 1 : 1 + c * 0.82 * (1 - a);
    const zh = media() ? 1 + c * 0.6 * a : 1 + c * 0.82 + (1 + c - (1 + c * 0.82)) * a;
    stretch.headZoomFactor = clamp(zh, 0.82, 1.3) / stretch.bodyZoom;
  };
  const followPlacement = () => {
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
  const endStretch = () => {
    const bone = stretch.bone;
    if (bone) {
      bone.position.copy(stretch.restPosition);
      bone.scale.copy(stretch.restScale);
    }
    stretch.bone = null;
  };
  const stretchStep = (dt: number) => {
    const b = activeHead();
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
    const tau = 0.22 * elasticity;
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

  // ---- motion update ---------------------------------------------------------------------------
  const motionUpdate = (dt: number) => {
    const sample = filter.advance(dt);
    if (!sample || !sample.detected) {
      tracked = false;
      state.faceTracked = false;
      return;
    }
    tracked = true;
    state.faceTracked = true;
    const { yaw, pitch, roll } = sample;
    if (twoBoneActive()) {
      // the tracked angles compose roll last (about the camera's axis): order ZYX
      sRot.setFromEuler(new Euler(pitch * bodyTurn * 0.35, yaw * bodyTurn, roll * bodyTurn * 0.45, 'ZYX'));
      const e = new Quaternion().setFromEuler(new Euler(pitch * headTurn, yaw * headTurn, roll * headTurn, 'ZYX'));
      const rest = headRestInBody.clone();
      cRot.copy(rest.clone().invert()).multiply(sRot.clone().invert()).multiply(rest).multiply(e);
      body!.quaternion.copy(bodyRest).multiply(sRot);
      head!.quaternion.copy(headBoneRest).multiply(cRot);
      copyLocal(body!, bodyAccessoryRig);
      copyLocal(head!, faceReferenceRig);
    } else {
      eRot.setFromEuler(new Euler(pitch, yaw, roll, 'ZYX'));
      const binding = character.binding ?? character.root;
      binding.quaternion.copy(headRest).multiply(eRot);
      copyLocal(binding, faceReferenceRig);
    }
    if (faceSizeRef === null && sample.faceSize > 0.02) faceSizeRef = sample.faceSize;
    const zoom = faceSizeRef === null ? 1 : clamp(sample.faceSize / faceSizeRef, 0.62, 1.65);
    follow.x = sample.trackingX;
    follow.y = sample.trackingY;
    follow.scale = clamp(zoom, 0.75, 1.35);
    lastTarget.x = sample.trackingX;
    lastTarget.y = sample.trackingY;
    followPlacement();
  };

  const restoreOverlay = () => {
    for (const { node, q } of overlay) node.quaternion.copy(q);
    overlay = [];
  };
  const applyOverlay = () => {
    if (!loops) return;
    const push = (node: Object3D, by: Quaternion) => {
      overlay.push({ node, q: node.quaternion.clone() });
      node.quaternion.multiply(by);
    };
    if (twoBoneActive()) {
      if (loops.targets.has(body!)) push(body!, sRot);
      if (loops.targets.has(head!)) push(head!, cRot);
      copyLocal(body!, bodyAccessoryRig);
      copyLocal(head!, faceReferenceRig);
    } else {
      const binding = character.binding ?? character.root;
      if (loops.targets.has(binding)) push(binding, eRot);
      copyLocal(binding, faceReferenceRig);
      copyLocal(character.root, bodyAccessoryRig);
    }
  };

  const resetTrackingRotations = () => {
    sRot.identity();
    cRot.identity();
    eRot.identity();
  };

  const resetFaceFollow = () => {
    filter.reset();
    emit(events.trackingReset);
    lastSample = null;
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
    resetTrackingRotations();
    followGroup.position.set(0, 0, 0);
    followGroup.scale.setScalar(1);
    followGroup.updateMatrixWorld(true);
  };

  const startLoops = (clips: AnimationClip[]) => {
    const taken: AnimationClip[] = [];
    const used = new Set<string>();
    for (const clip of clips) {
      if (!(Number.isFinite(clip.duration) && clip.duration > 0) || clip.tracks.length === 0) continue;
      if (clip.tracks.some((t) => used.has(t.name))) continue;
      clip.tracks.forEach((t) => used.add(t.name));
      taken.push(clip);
    }
    if (!taken.length) {
      loops = null;
      return;
    }
    const mixer = new AnimationMixer(character.root);
    const targets = new Set<Object3D>();
    for (const clip of taken) {
      const action = mixer.clipAction(clip);
      action.setLoop(LoopRepeat, Infinity);
      action.clampWhenFinished = false;
      action.play();
      for (const track of clip.tracks) {
        const parsed = PropertyBinding.parseTrackName(track.name);
        if (parsed.propertyName !== 'quaternion') continue;
        const node = PropertyBinding.findNode(character.root, parsed.nodeName) as Object3D | null;
        if (node) targets.add(node);
      }
    }
    loops = { mixer, clips: taken, targets };
  };
  const stopLoops = () => {
    if (!loops) return;
    loops.mixer.stopAllAction();
    loops.mixer.uncacheRoot(loops.mixer.getRoot());
    loops = null;
  };

  /** Head binding, two-bone detection, rests and frames for the current character. */
  const bindCharacter = () => {
    const likes: Object3D[] = [];
    walk(character.root, (n) => {
      if (headLike(n)) likes.push(n);
    });
    const binding =
      likes.find((n) => n.name.toLowerCase() === 'head') ?? likes.find((n) => /head/i.test(n.name)) ?? likes[0] ?? null;
    if (binding) {
      character.binding = binding;
      character.bindingValue = binding.name;
      bindingName = binding.name;
    } else {
      character.binding = character.root;
      character.bindingValue = ROOT_VALUE;
      bindingName = WHOLE_MODEL;
    }
    detectTwoBone();
    captureTwoBoneRests();
    headRest = (character.binding ?? character.root).quaternion.clone();
    rigMode = 'standard';
    bodyTurn = 0.2;
    headTurn = 1;
    resetTrackingRotations();
    placeHeadFrame(activeHead());
    placeBodyFrame();
  };

  const putBonesToRest = () => {
    if (body) body.quaternion.copy(bodyRest);
    if (head) head.quaternion.copy(headBoneRest);
  };

  const setRigMode = (mode: RigMode): TwoBoneRigState => {
    if (mode !== 'standard' && mode !== 'twoBone') return rigState();
    endStretch();
    emit(events.rigChanging, 'mode' as RigChange);
    if (twoBoneActive()) {
      putBonesToRest();
      placeHeadFrame(head!);
    } else {
      (character.binding ?? character.root).quaternion.copy(headRest);
    }
    rigMode = mode;
    resetTrackingRotations();
    clearSelection();
    placeHeadFrame(activeHead());
    placeBodyFrame();
    emit(events.rigChanged, 'mode' as RigChange);
    return rigState();
  };

  const setBone = (which: 'body' | 'head', name: string): TwoBoneRigState => {
    endStretch();
    emit(events.rigChanging, which);
    putBonesToRest();
    const bone = typeof name === 'string' && name ? (candidateBones().find((b) => b.name === name) ?? null) : null;
    if (which === 'body') body = bone;
    else head = bone;
    captureTwoBoneRests();
    if (rigMode === 'twoBone') {
      clearSelection();
      placeHeadFrame(activeHead());
    }
    placeBodyFrame();
    emit(events.rigChanged, which);
    return rigState();
  };

  const clearSelection = () => {
    if (state.selectionTarget !== null) {
      state.selectionTarget = null;
      ctx.callbacks.onCharacterTransformChange?.(null);
    }
  };

  const setBindingByName = (value: string): boolean => {
    endStretch();
    emit(events.rigChanging, 'binding' as RigChange);
    const current = character.binding ?? character.root;
    current.quaternion.copy(headRest);
    if (!twoBoneActive()) placeHeadFrame(current);
    let next: Object3D | null = null;
    if (value === ROOT_VALUE) next = character.root;
    else if (typeof value === 'string' && value) {
      walk(character.root, (n) => {
        if (!next && n.name === value && !inFrames(n)) next = n;
      });
    }
    if (!next) return false;
    const node: Object3D = next;
    character.binding = node;
    character.bindingValue = value === ROOT_VALUE ? ROOT_VALUE : node.name;
    bindingName = value === ROOT_VALUE ? WHOLE_MODEL : node.name;
    headRest = restQuaternion(node);
    eRot.identity();
    if (!twoBoneActive()) {
      clearSelection();
      placeHeadFrame(node);
    }
    emit(events.rigChanged, 'binding' as RigChange);
    return true;
  };

  const takeOldCharacterOff = () => {
    restoreOverlay();
    resetFaceFollow();
    clearSelection();
    emit(events.unloading);
    faceReferenceRig.removeFromParent();
    manualTransform.add(bodyAccessoryRig);
    bodyAccessoryRig.position.set(0, 0, 0);
    bodyAccessoryRig.quaternion.identity();
    bodyAccessoryRig.scale.set(1, 1, 1);
    stopLoops();
    const old = character.root;
    old.removeFromParent();
    disposeModel(old);
  };

  const loadModel = async (file: StageFileInput, mode: LoadMode = 'standard'): Promise<LoadModelResult> => {
    const loadMode = mode === 'externalRig' ? 'externalRig' : 'standard';
    if (state.closed) throw new CharacterError('Scene closed while character was loading');
    const model = await loadNormalisedModel(file, loadMode, () => state.closed);
    if (state.closed) {
      disposeModel(model.root);
      throw new CharacterError('Scene closed while character was loading');
    }
    takeOldCharacterOff();
    ctx.replaceCharacterRoot(model.root, null, ROOT_VALUE);
    ctx.prepareMaterials(model.root);
    state.colorAdjustment = ctx.applyColorAdjustment(model.root, { hue: 0, saturation: 0, luminosity: 0 });
    setCharacterInfo(ctx, {
      root: model.root,
      hasFaceMarkers: model.hasFaceMarkers,
      accessorySourceAlignment: model.accessorySourceAlignment,
      externalRig: model.externalRig,
    });
    rigMode = 'standard';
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
    bindCharacter();
    startLoops(model.animations);
    emit(events.loaded, { root: model.root, hasFaceMarkers: model.hasFaceMarkers, accessorySourceAlignment: model.accessorySourceAlignment, externalRig: model.externalRig });
    if (model.externalRig && model.setupPosition) {
      manualTransform.position.copy(model.setupPosition).multiplyScalar(CHARACTER_HEIGHT);
      manualTransform.updateMatrixWorld(true);
    }
    ctx.ops.clearUndoHistory();
    ctx.render();
    return {
      bindingName,
      bindingValue: character.bindingValue,
      animationCount: loops?.clips.length ?? 0,
      animationNames: loops?.clips.map((c) => c.name || 'Untitled loop') ?? [],
    };
  };

  // ---- render tick -----------------------------------------------------------------------------
  // A background-mode change re-places the follow (the zoom gain depends on it).
  let backgroundSeen = state.virtualBackground;
  ctx.hooks.characterMotion.push((dt) => {
    if (state.virtualBackground !== backgroundSeen) {
      backgroundSeen = state.virtualBackground;
      followPlacement();
    }
    motionUpdate(dt);
  });
  ctx.hooks.restoreTrackedBones.push(() => restoreOverlay());
  ctx.hooks.characterAnimation.push((dt) => loops?.mixer.update(dt));
  ctx.hooks.applyTracking.push(() => applyOverlay());
  ctx.hooks.stretch.push((dt) => {
    if (movementMode === 'stretchy') stretchStep(dt);
  });
  ctx.hooks.faceReferenceCopy.push(() => {
    const h = activeHead();
    if ((state.facePieceMode === 'camera' && faceReferenceRig.parent && faceReferenceRig.parent === h.parent) || tracked) {
      copyLocal(h, faceReferenceRig);
    }
  });

  // ---- setup record ----------------------------------------------------------------------------
  ctx.setupApply.endStretch.push(() => endStretch());
  ctx.setupApply.rig.push((setup: CharacterSetup) => {
    if (rigMode === 'twoBone') setRigMode('standard');
    if (typeof setup.bindingValue === 'string' && setup.bindingValue) setBindingByName(setup.bindingValue);
    const r = setup.rig;
    const e = r?.elasticity;
    elasticity = typeof e === 'number' && Number.isFinite(e) ? clamp(e, 0, 1) : 1;
    if (r && typeof r === 'object') {
      setBone('body', typeof r.bodyBoneValue === 'string' ? r.bodyBoneValue : '');
      setBone('head', typeof r.headBoneValue === 'string' ? r.headBoneValue : '');
      if (Number.isFinite(r.bodyTurn)) bodyTurn = clamp(r.bodyTurn, 0, 0.6);
      if (Number.isFinite(r.headTurn)) headTurn = clamp(r.headTurn, 0, 1.5);
      setRigMode(r.mode === 'twoBone' ? 'twoBone' : 'standard');
    }
  });
  ctx.setupApply.followPlacement.push(() => followPlacement());
  ctx.setupExport.push((setup) => {
    setup.bindingValue = character.bindingValue;
    const s = rigState();
    setup.rig = {
      mode: s.mode,
      bodyBoneValue: s.bodyBoneValue,
      headBoneValue: s.headBoneValue,
      bodyTurn: s.bodyTurn,
      headTurn: s.headTurn,
      elasticity: s.elasticity,
    };
  });
  ctx.disposers.push(() => {
    stopLoops();
    filter.reset();
  });

  // The placeholder: bind its Head like any model.
  bindCharacter();

  const finiteRig = (v: number, lo: number, hi: number, set: (x: number) => void) => {
    if (typeof v === 'number' && Number.isFinite(v)) set(clamp(v, lo, hi));
    return rigState();
  };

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
      filter.reset();
      emit(events.trackingReset);
      lastSample = null;
      tracked = false;
      state.faceTracked = false;
      let x = follow.x;
      let y = follow.y;
      if (Math.abs(lastTarget.x) > 0.58) x = Math.sign(lastTarget.x) * 1.45;
      if (Math.abs(lastTarget.y) > 0.58) y = Math.sign(lastTarget.y) * 1.45;
      const b = frameBlend(0.88, 1 / 30);
      follow.x += (x - follow.x) * b;
      follow.y += (y - follow.y) * b;
      lastTarget.x = x;
      lastTarget.y = y;
      followPlacement();
    },
    setTrackedCharacterVisible(visible: boolean) {
      followGroup.visible = visible !== false;
    },
    resetFaceFollow,
    setTrackingMovementMode(mode: MovementMode) {
      if (mode !== 'static' && mode !== 'free' && mode !== 'stretchy') return;
      if (movementMode === 'stretchy' && mode !== 'stretchy') endStretch();
      if (mode === 'stretchy' && movementMode !== 'stretchy') stretch.started = false;
      movementMode = mode;
      state.movementMode = mode;
      if (mode !== 'stretchy') followPlacement();
      else stretchTargets();
    },
    setMotionSteadiness(value: number) {
      if (typeof value !== 'number' || !Number.isFinite(value)) return;
      state.motionSteadiness = clamp(value, 0, 1);
      filter.setSteadiness(state.motionSteadiness);
    },
    setRigMode,
    setTwoBoneBodyByName: (name: string) => setBone('body', name),
    setTwoBoneHeadByName: (name: string) => setBone('head', name),
    setBodyTurn: (v: number) => finiteRig(v, 0, 0.6, (x) => (bodyTurn = x)),
    setHeadTurn: (v: number) => finiteRig(v, 0, 1.5, (x) => (headTurn = x)),
    setStretchyElasticity: (v: number) => finiteRig(v, 0, 1, (x) => (elasticity = x)),
    getBoneOptions(): BindingOption[] {
      const out: BindingOption[] = [];
      if (detectedBody) out.push({ value: detectedBody.name, label: 'Body' });
      if (detectedHead && detectedHead !== detectedBody) out.push({ value: detectedHead.name, label: 'Head' });
      return out;
    },
    getTwoBoneRigState: rigState,
    setBindingByName,
    getBindingOptions(): BindingOption[] {
      const out: BindingOption[] = [{ value: ROOT_VALUE, label: WHOLE_MODEL }];
      let headNode: Object3D | null = detectedHead;
      if (!headNode && character.binding && character.binding !== character.root && headLike(character.binding)) headNode = character.binding;
      if (headNode) out.push({ value: headNode.name, label: 'Head' });
      if (detectedBody && detectedBody !== headNode) out.push({ value: detectedBody.name, label: 'Body' });
      return out;
    },
    getBindingName: () => bindingName,
    getBindingValue: () => character.bindingValue,
    loadModel,
  };

  return {
    ops,
    activeHead,
    lastAcceptedSample: () => lastSample,
    followState: () => ({ ...follow }),
    isTracked: () => tracked,
    poseFilter: filter,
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

export { Box3 };
