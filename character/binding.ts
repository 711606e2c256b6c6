// Which part of the character turns with the tracked head: the head binding (standard mode) or the
// two-bone Body/Head rig, the shares of the tracked rotation each bone gets, and the two frames
// that ride on them (`FaceReferenceRig` on the head, `BodyAccessoryRig` on the body).
import { type Bone, Euler, type Object3D, Quaternion, Vector3 } from 'three';
import { t } from '../app/i18n';
import type { StageContext } from '../stage/context';
import {
  type BindingOption,
  type CharacterSetup,
  RIG_DEFAULTS,
  type RigMode,
  ROOT_BINDING,
  ROOT_BINDING_LABEL,
  STANDARD_TRACKING_MESSAGE,
  type TwoBoneRigState,
} from '../stage/records';
import { characterEvents, emit } from './events';
import { clamp, isAncestor, isBone, isHeadLikeName, walk } from './names';

const HEAD_WORD = /(^|[\s_.:-])head($|[\s_.:-])/i;
const BODY_KEYWORDS = ['body', 'chest', 'spine', 'torso', 'hips', 'root'];

export function copyLocal(from: Object3D, to: Object3D): void {
  to.position.copy(from.position);
  to.quaternion.copy(from.quaternion);
  to.scale.copy(from.scale);
}

/** Clears the stage's selection and reports it, if anything was selected. */
export function clearSelection(ctx: StageContext): void {
  if (ctx.state.selectionTarget !== null) {
    ctx.state.selectionTarget = null;
    ctx.callbacks.onCharacterTransformChange?.(null);
  }
}

export interface CharacterRig {
  /** The node the head frame follows: the head bone of a valid two-bone rig, else the binding. */
  activeHead(): Object3D;
  twoBoneActive(): boolean;
  state(): TwoBoneRigState;
  bindingName(): string;
  elasticity(): number;
  /** Head binding, two-bone detection, rests and frames for a character just put in place. */
  bindCharacter(): void;
  /** A new character starts in standard mode; set before anything else touches it. */
  resetMode(): void;
  /** Turns the active bones by the tracked angles and moves the frames with them. */
  turn(yaw: number, pitch: number, roll: number): void;
  resetTrackingRotations(): void;
  /** The bones the last turn rotated, each with the rotation it got on top of its rest. */
  trackedRotations(): [Object3D, Quaternion][];
  /** The frames copy the bones they ride on, after the animation overlay. */
  copyFrames(): void;
  /** The head frame copies the active head's local transform. */
  copyHeadFrame(): void;
  setRigMode(mode: RigMode): TwoBoneRigState;
  setBone(which: 'body' | 'head', name: string): TwoBoneRigState;
  setBodyTurn(value: number): TwoBoneRigState;
  setHeadTurn(value: number): TwoBoneRigState;
  setElasticity(value: number): TwoBoneRigState;
  setBindingByName(value: string): boolean;
  boneOptions(): BindingOption[];
  bindingOptions(): BindingOption[];
  applySetup(setup: CharacterSetup): void;
  exportSetup(setup: CharacterSetup): void;
  /** The active head's rest rotation (the two-bone head's, else the binding's). */
  activeHeadRest(): Quaternion;
  /** The bones of a valid two-bone rig, else null. */
  twoBoneBones(): { body: Bone; head: Bone } | null;
  /** The body bone's rest rotation. */
  bodyRest(): Quaternion;
  /** Puts the head frame on the active head, with its rest rotation or (current) its rotation now. */
  placeHeadFrame(current: boolean): void;
}

/** `endStretch` puts a stretched neck back before any bone moves for a rig change. */
export function createCharacterRig(ctx: StageContext, endStretch: () => void): CharacterRig {
  const { character } = ctx;
  const { manualTransform, faceReferenceRig, bodyAccessoryRig } = ctx.nodes;
  const events = characterEvents(ctx);

  let headRest = new Quaternion();
  let bindingName = character.bindingValue === ROOT_BINDING ? ROOT_BINDING_LABEL : character.bindingValue;
  let rigMode: RigMode = RIG_DEFAULTS.mode;
  let body: Bone | null = null;
  let head: Bone | null = null;
  let detectedBody: Bone | null = null;
  let detectedHead: Bone | null = null;
  let hasNamedBones = false;
  let bodyTurn = RIG_DEFAULTS.bodyTurn;
  let headTurn = RIG_DEFAULTS.headTurn;
  let elasticity = RIG_DEFAULTS.elasticity;
  const bodyRest = new Quaternion();
  const headBoneRest = new Quaternion();
  const headRestInBody = new Quaternion();
  // Last rotations on top of the rest pose: s (body), c (two-bone head), e (standard head).
  const sRot = new Quaternion();
  const cRot = new Quaternion();
  const eRot = new Quaternion();

  // ---- which nodes count --------------------------------------------------------------------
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
  const binding = (): Object3D => character.binding ?? character.root;
  const activeHead = (): Object3D => (twoBoneActive() ? head! : binding());
  const activeHeadRest = () => (twoBoneActive() ? headBoneRest : headRest);

  // ---- rests and frames ---------------------------------------------------------------------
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
  const putBonesToRest = () => {
    if (body) body.quaternion.copy(bodyRest);
    if (head) head.quaternion.copy(headBoneRest);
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

  // ---- detection at load --------------------------------------------------------------------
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

  const resetTrackingRotations = () => {
    sRot.identity();
    cRot.identity();
    eRot.identity();
  };

  const bindCharacter = () => {
    const likes: Object3D[] = [];
    walk(character.root, (n) => {
      if (headLike(n)) likes.push(n);
    });
    const found =
      likes.find((n) => n.name.toLowerCase() === 'head') ?? likes.find((n) => /head/i.test(n.name)) ?? likes[0] ?? null;
    if (found) {
      character.binding = found;
      character.bindingValue = found.name;
      bindingName = found.name;
    } else {
      character.binding = character.root;
      character.bindingValue = ROOT_BINDING;
      bindingName = ROOT_BINDING_LABEL;
    }
    detectTwoBone();
    captureTwoBoneRests();
    headRest = binding().quaternion.clone();
    rigMode = RIG_DEFAULTS.mode;
    bodyTurn = RIG_DEFAULTS.bodyTurn;
    headTurn = RIG_DEFAULTS.headTurn;
    resetTrackingRotations();
    placeHeadFrame(activeHead());
    placeBodyFrame();
  };

  const state = (): TwoBoneRigState => {
    let message = STANDARD_TRACKING_MESSAGE;
    if (rigMode === 'twoBone') {
      if (!hasNamedBones) message = t('No skeleton bones were found in this model. Standard tracking will be used.');
      else if (!body || !head) message = t('Choose both a Body bone and a Head bone.');
      else if (body === head) message = t('Body and Head must be two different bones.');
      else if (isAncestor(body, head)) message = t(`Rig ready: ${body.name} → ${head.name}.`);
      else message = t('Body must be a parent/ancestor of Head. Standard tracking is being used for safety.');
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

  // ---- turning with the tracked head --------------------------------------------------------
  // Two-bone: the body takes a share s of the rotation, and the head c such that it ends at its
  // rest orientation followed by e whatever the body does. Standard: the binding takes e, no gain.
  // The tracked angles compose roll last, about the camera's axis: Euler order ZYX.
  const turn = (yaw: number, pitch: number, roll: number) => {
    if (twoBoneActive()) {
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
      const node = binding();
      node.quaternion.copy(headRest).multiply(eRot);
      copyLocal(node, faceReferenceRig);
    }
  };

  const trackedRotations = (): [Object3D, Quaternion][] =>
    twoBoneActive()
      ? [
          [body!, sRot],
          [head!, cRot],
        ]
      : [[binding(), eRot]];

  const copyFrames = () => {
    if (twoBoneActive()) {
      copyLocal(body!, bodyAccessoryRig);
      copyLocal(head!, faceReferenceRig);
    } else {
      copyLocal(binding(), faceReferenceRig);
      copyLocal(character.root, bodyAccessoryRig);
    }
  };

  // ---- choices ------------------------------------------------------------------------------
  const setRigMode = (mode: RigMode): TwoBoneRigState => {
    if (mode !== 'standard' && mode !== 'twoBone') return state();
    endStretch();
    emit(events.rigChanging, 'mode');
    if (twoBoneActive()) {
      putBonesToRest();
      placeHeadFrame(head!);
    } else {
      binding().quaternion.copy(headRest);
    }
    rigMode = mode;
    resetTrackingRotations();
    clearSelection(ctx);
    placeHeadFrame(activeHead());
    placeBodyFrame();
    emit(events.rigChanged, 'mode');
    return state();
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
      clearSelection(ctx);
      placeHeadFrame(activeHead());
    }
    placeBodyFrame();
    emit(events.rigChanged, which);
    return state();
  };

  const finiteRig = (v: number, lo: number, hi: number, set: (x: number) => void) => {
    if (typeof v === 'number' && Number.isFinite(v)) set(clamp(v, lo, hi));
    return state();
  };

  const setBindingByName = (value: string): boolean => {
    endStretch();
    emit(events.rigChanging, 'binding');
    const current = binding();
    current.quaternion.copy(headRest);
    if (!twoBoneActive()) placeHeadFrame(current);
    let next: Object3D | null = null;
    if (value === ROOT_BINDING) next = character.root;
    else if (typeof value === 'string' && value) {
      walk(character.root, (n) => {
        if (!next && n.name === value && !inFrames(n)) next = n;
      });
    }
    if (!next) return false;
    const node: Object3D = next;
    character.binding = node;
    character.bindingValue = value === ROOT_BINDING ? ROOT_BINDING : node.name;
    bindingName = value === ROOT_BINDING ? ROOT_BINDING_LABEL : node.name;
    headRest = restQuaternion(node);
    eRot.identity();
    if (!twoBoneActive()) {
      clearSelection(ctx);
      placeHeadFrame(node);
    }
    emit(events.rigChanged, 'binding');
    return true;
  };

  const boneOptions = (): BindingOption[] => {
    const out: BindingOption[] = [];
    if (detectedBody) out.push({ value: detectedBody.name, label: t('Body') });
    if (detectedHead && detectedHead !== detectedBody) out.push({ value: detectedHead.name, label: t('Head') });
    return out;
  };

  const bindingOptions = (): BindingOption[] => {
    const out: BindingOption[] = [{ value: ROOT_BINDING, label: ROOT_BINDING_LABEL }];
    let headNode: Object3D | null = detectedHead;
    if (!headNode && character.binding && character.binding !== character.root && headLike(character.binding)) headNode = character.binding;
    if (headNode) out.push({ value: headNode.name, label: t('Head') });
    if (detectedBody && detectedBody !== headNode) out.push({ value: detectedBody.name, label: t('Body') });
    return out;
  };

  // ---- the setup record ---------------------------------------------------------------------
  // From two-bone back to standard first, then the binding, elasticity, bones, turns and mode.
  const applySetup = (setup: CharacterSetup) => {
    if (rigMode === 'twoBone') setRigMode('standard');
    if (typeof setup.bindingValue === 'string' && setup.bindingValue) setBindingByName(setup.bindingValue);
    const r = setup.rig;
    const e = r?.elasticity;
    elasticity = typeof e === 'number' && Number.isFinite(e) ? clamp(e, 0, 1) : RIG_DEFAULTS.elasticity;
    if (r && typeof r === 'object') {
      setBone('body', typeof r.bodyBoneValue === 'string' ? r.bodyBoneValue : '');
      setBone('head', typeof r.headBoneValue === 'string' ? r.headBoneValue : '');
      if (Number.isFinite(r.bodyTurn)) bodyTurn = clamp(r.bodyTurn, 0, 0.6);
      if (Number.isFinite(r.headTurn)) headTurn = clamp(r.headTurn, 0, 1.5);
      setRigMode(r.mode === 'twoBone' ? 'twoBone' : 'standard');
    }
  };

  const exportSetup = (setup: CharacterSetup) => {
    setup.bindingValue = character.bindingValue;
    const s = state();
    setup.rig = {
      mode: s.mode,
      bodyBoneValue: s.bodyBoneValue,
      headBoneValue: s.headBoneValue,
      bodyTurn: s.bodyTurn,
      headTurn: s.headTurn,
      elasticity: s.elasticity,
    };
  };

  return {
    activeHead,
    twoBoneActive,
    state,
    bindingName: () => bindingName,
    elasticity: () => elasticity,
    bindCharacter,
    resetMode: () => {
      rigMode = RIG_DEFAULTS.mode;
    },
    turn,
    resetTrackingRotations,
    trackedRotations,
    copyFrames,
    copyHeadFrame: () => copyLocal(activeHead(), faceReferenceRig),
    setRigMode,
    setBone,
    setBodyTurn: (v) => finiteRig(v, 0, 0.6, (x) => (bodyTurn = x)),
    setHeadTurn: (v) => finiteRig(v, 0, 1.5, (x) => (headTurn = x)),
    setElasticity: (v) => finiteRig(v, 0, 1, (x) => (elasticity = x)),
    setBindingByName,
    boneOptions,
    bindingOptions,
    applySetup,
    exportSetup,
    activeHeadRest: () => activeHeadRest().clone(),
    twoBoneBones: () => (twoBoneActive() ? { body: body!, head: head! } : null),
    bodyRest: () => bodyRest.clone(),
    placeHeadFrame: (current: boolean) => placeHeadFrame(activeHead(), current),
  };
}
