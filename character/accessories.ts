// Accessories and head hair worn by the character. Each accessory is a separate glTF model, loaded
// once per id and kept (hidden) once used. It is fitted to the character in the character's rest
// pose through the source alignment, so that an accessory authored around the source character file
// sits where its author put it, and hangs on the head frame (`FaceReferenceRig`) or the body frame
// (`BodyAccessoryRig`) to follow the tracked head or body. Free bones of accessories, worn hair and
// the character's own free bones swing with the spring simulation (hairSim.ts).
import {
  type Bone,
  Color,
  DirectionalLight,
  Euler,
  Group,
  HemisphereLight,
  Matrix4,
  type Object3D,
  PerspectiveCamera,
  Quaternion,
  Scene,
  type SkinnedMesh,
  Vector3,
  ACESFilmicToneMapping,
  SRGBColorSpace,
  WebGLRenderer,
  Box3,
  MathUtils,
} from 'three';
import { clone as cloneSkinned } from 'three/examples/jsm/utils/SkeletonUtils.js';
import { t } from '../app/i18n';
import type { StageContext, StageExtension } from '../stage/context';
import type { Axis, StageOperations } from '../stage/operations';
import type {
  AccessoryAttachment,
  AccessoryTransformRecord,
  ColorAdjustment,
  HairState,
  HeadHairMode,
  StageFileInput,
  TransformRecord,
  Vec3,
} from '../stage/records';
import { characterEvents, characterInfo } from './events';
import { HairSimulation, structuralExclusions } from './hairSim';
import { loadGltf, readModelBytes } from './load';
import { createAnimationLoops, type AnimationLoops } from './loops';
import { characterMotionOf } from './motion';
import { clamp, disposeModel, isAncestor, removeCamerasAndLights, walk } from './names';

export const HEAD_SPACE = 'head-source-delta';
const DYNAMIC_HAIR_MESSAGE = 'Dynamic hair needs movable skinned bones.';

/** A failure with a message meant for the status line. */
export class AccessoryError extends Error {
  override name = 'AccessoryError';
}

interface Entry {
  id: string;
  wrapper: Group;
  alignment: Group | null;
  model: Object3D;
  attachment: AccessoryAttachment;
  defaults: TransformRecord;
  color: ColorAdjustment;
  loops: AnimationLoops | null;
  sim: HairSimulation | null;
  hairMode: HeadHairMode | null;
  preview: boolean;
  /** Its shader programs were asked for while it was still hidden. */
  precompiled?: boolean;
}

const DEG = 180 / Math.PI;
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const num = (v: unknown, fallback: number) => (finite(v) ? v : fallback);
const vec = (v: unknown, fallback: number): Vec3 => {
  const o = (v && typeof v === 'object' ? v : {}) as Record<string, unknown>;
  return { x: num(o.x, fallback), y: num(o.y, fallback), z: num(o.z, fallback) };
};
const scaleVec = (v: unknown): Vec3 => (finite(v) ? { x: v, y: v, z: v } : vec(v, 1));

export interface AccessoryModule {
  ops: Partial<StageOperations>;
  /** The hair simulation of a loaded accessory, if any (tests, diagnostics). */
  simulationOf(id: string): HairSimulation | null;
  /** The character's own simulation, if any. */
  characterSimulation(): HairSimulation | null;
  /** The wrapper of a loaded accessory. */
  wrapperOf(id: string): Object3D | null;
  /** Whether scaling keeps the proportions (the gizmo's scale drag follows it). */
  proportionsLocked(): boolean;
}

export function createAccessories(ctx: StageContext): AccessoryModule {
  const { state, character, callbacks, scene } = ctx;
  const { faceReferenceRig, bodyAccessoryRig, manualTransform } = ctx.nodes;
  const events = characterEvents(ctx);
  const entries = new Map<string, Entry>();
  const loading = new Map<string, Promise<void>>();
  let active: string | null = null;
  let proportionsLocked = true;
  let characterSim: HairSimulation | null = null;

  const motion = () => characterMotionOf(ctx);
  const rig = () => motion()?.rig ?? null;
  const activeHead = (): Object3D => motion()?.activeHead() ?? character.binding ?? character.root;

  // ---- rest data ----------------------------------------------------------------------------
  const restOf = (node: Object3D, rotation?: Quaternion): Matrix4 => {
    const local = character.restMatrices.get(node);
    if (!local) throw new AccessoryError(t('Character rest pose is unavailable for accessory fitting'));
    const m = local.clone();
    if (rotation) {
      const p = new Vector3();
      const q = new Quaternion();
      const s = new Vector3();
      m.decompose(p, q, s);
      m.compose(p, rotation, s);
    }
    let n = node.parent;
    while (n && n !== manualTransform) {
      const r = character.restMatrices.get(n);
      if (!r) throw new AccessoryError(t('Character rest hierarchy is unavailable for accessory fitting'));
      m.premultiply(r);
      n = n.parent;
    }
    if (n !== manualTransform) throw new AccessoryError(t('Character attachment is outside the model'));
    return m;
  };
  const rootRest = (): Matrix4 => {
    const r = character.restMatrices.get(character.root);
    if (!r) throw new AccessoryError(t('Character rest pose is unavailable for accessory fitting'));
    return r.clone();
  };
  /** The source alignment with its rotation taken out. */
  const alignmentWithoutRotation = (): Matrix4 => {
    const a = characterInfo(ctx)?.accessorySourceAlignment ?? new Matrix4();
    const p = new Vector3();
    const s = new Vector3();
    a.decompose(p, new Quaternion(), s);
    return new Matrix4().compose(p, new Quaternion(), s);
  };

  // ---- wrapper transforms -------------------------------------------------------------------
  const wrapperRecord = (e: Entry): TransformRecord => {
    const w = e.wrapper;
    const r: TransformRecord = {
      position: { x: w.position.x, y: w.position.y, z: w.position.z },
      rotation: { x: w.rotation.x * DEG, y: w.rotation.y * DEG, z: w.rotation.z * DEG },
      scale: { x: w.scale.x, y: w.scale.y, z: w.scale.z },
    };
    if (e.attachment === 'head' && e.alignment) r.space = HEAD_SPACE;
    if (e.sim) r.hairPhysics = e.sim.getSettings();
    return r;
  };
  const setWrapper = (e: Entry, record: TransformRecord) => {
    const p = vec(record.position, 0);
    const r = vec(record.rotation, 0);
    const s = scaleVec(record.scale);
    e.wrapper.position.set(p.x, p.y, p.z);
    e.wrapper.rotation.set(r.x / DEG, r.y / DEG, r.z / DEG, 'XYZ');
    e.wrapper.scale.set(Math.max(0.0001, s.x), Math.max(0.0001, s.y), Math.max(0.0001, s.z));
    e.wrapper.updateMatrix();
  };
  const record = (e: Entry): AccessoryTransformRecord => ({ id: e.id, ...wrapperRecord(e) });
  const report = () => {
    if (state.selectionTarget !== 'accessory') return;
    const e = active ? entries.get(active) : undefined;
    callbacks.onAccessoryTransformChange?.(e ? record(e) : null);
  };

  // ---- fitting ------------------------------------------------------------------------------
  const alignmentGroup = (e: Entry, name: string, parent: Object3D): Group => {
    if (!e.alignment || e.alignment.name !== name) {
      e.alignment?.removeFromParent();
      e.alignment = new Group();
      e.alignment.name = name;
      e.alignment.matrixAutoUpdate = false;
    }
    parent.add(e.alignment);
    return e.alignment;
  };

  const compensateBody = (e: Entry) => {
    const group = alignmentGroup(e, `BodyAccessoryRigCompensation_${e.id}`, bodyAccessoryRig);
    const bones = rig()?.twoBoneBones() ?? null;
    const m = bones ? restOf(bones.body, rig()!.bodyRest()).invert().multiply(rootRest()) : new Matrix4();
    group.matrix.copy(m);
    group.matrixWorldNeedsUpdate = true;
    if (e.wrapper.parent !== group) group.add(e.wrapper);
  };

  const fit = (e: Entry, attachment: AccessoryAttachment) => {
    e.sim?.restorePose();
    const A = alignmentWithoutRotation();
    if (attachment === 'head') {
      rig()?.placeHeadFrame(true);
      const head = activeHead();
      const headRest = rig()?.activeHeadRest();
      const S = restOf(head, headRest).invert().multiply(A);
      if (e.alignment && e.alignment.name !== `HeadAccessoryAlignment_${e.id}`) {
        e.alignment.removeFromParent();
        e.alignment = null;
      }
      const group = alignmentGroup(e, `HeadAccessoryAlignment_${e.id}`, faceReferenceRig);
      group.matrix.copy(S);
      group.matrixWorldNeedsUpdate = true;
      group.add(e.wrapper);
      e.wrapper.position.set(0, 0, 0);
      e.wrapper.quaternion.identity();
      e.wrapper.scale.set(1, 1, 1);
    } else {
      if (e.alignment && e.alignment.name !== `BodyAccessoryRigCompensation_${e.id}`) {
        e.alignment.removeFromParent();
        e.alignment = null;
      }
      compensateBody(e);
      const S = rootRest().invert().multiply(A);
      S.decompose(e.wrapper.position, e.wrapper.quaternion, e.wrapper.scale);
    }
    e.wrapper.updateMatrix();
    e.attachment = attachment;
    e.wrapper.name = `${attachment === 'head' ? 'Head' : 'Body'}Accessory_${e.id}`;
    e.defaults = wrapperRecord(e);
    delete e.defaults.hairPhysics;
    if (attachment === 'head') e.defaults.space = HEAD_SPACE;
  };

  const reattach = (e: Entry, attachment: AccessoryAttachment) => {
    if (attachment !== e.attachment) {
      fit(e, attachment);
      e.sim?.reset();
      return;
    }
    const frame = attachment === 'head' ? faceReferenceRig : bodyAccessoryRig;
    const hung = e.alignment ?? e.wrapper;
    if (hung.parent !== frame) frame.attach(hung);
    if (attachment === 'body') compensateBody(e);
    e.wrapper.name = `${attachment === 'head' ? 'Head' : 'Body'}Accessory_${e.id}`;
  };

  // ---- hair simulations ---------------------------------------------------------------------
  const accessorySimulation = (e: Entry): HairSimulation =>
    new HairSimulation({
      model: e.model,
      previewParent: scene,
      excluded: structuralExclusions(e.model),
      motionSource: () => (e.attachment === 'head' ? faceReferenceRig : bodyAccessoryRig),
    });
  const releaseSim = (e: Entry) => {
    e.sim?.release();
    e.sim = null;
  };
  const buildAccessorySim = (e: Entry, settings?: unknown) => {
    releaseSim(e);
    const sim = accessorySimulation(e);
    sim.configureAsDynamicAccessory(true, settings);
    if (sim.jointCount === 0) sim.release();
    else {
      e.sim = sim;
      sim.setPreview(e.preview);
    }
  };
  const buildHeadHairSim = (e: Entry): HairSimulation => {
    releaseSim(e);
    const sim = new HairSimulation({ model: e.model, previewParent: scene });
    sim.configureAsHeadHair();
    e.sim = sim;
    sim.setPreview(e.preview);
    return sim;
  };

  const rebuildCharacterSim = () => {
    characterSim?.release();
    characterSim = null;
    const root = character.root;
    if (character.placeholder || !root) return;
    const ignored = [faceReferenceRig, bodyAccessoryRig];
    const excluded = structuralExclusions(root, ignored);
    const pin = (n: Object3D | null | undefined) => {
      for (let p = n ?? null; p; p = p.parent) {
        excluded.add(p);
        if (p === root) break;
      }
    };
    if (character.binding) pin(character.binding);
    const bones = rig()?.twoBoneBones();
    if (bones) {
      pin(bones.body);
      pin(bones.head);
    }
    let spring: unknown;
    walk(root, (n) => {
      if (spring === undefined && n.userData && typeof n.userData.wobbletSpring === 'object') spring = n.userData.wobbletSpring;
    });
    const sim = new HairSimulation({
      model: root,
      previewParent: scene,
      excluded,
      ignored,
      motionSource: (bone: Bone) => {
        const head = activeHead();
        return bone === head || isAncestor(head, bone) ? faceReferenceRig : bodyAccessoryRig;
      },
    });
    sim.configureAsDynamicAccessory(false, spring);
    if (sim.jointCount === 0) sim.release();
    else characterSim = sim;
  };

  // ---- loading ------------------------------------------------------------------------------
  const loadNew = async (id: string, file: StageFileInput, attachment: AccessoryAttachment) => {
    const closed = () => new AccessoryError(t('Scene closed while accessory was loading'));
    if (state.closed) throw closed();
    const bytes = await readModelBytes(file);
    const gltf = await loadGltf(bytes);
    const model = gltf.scene;
    if (state.closed) {
      disposeModel(model);
      throw closed();
    }
    const wrapper = new Group();
    wrapper.userData.accessoryId = id;
    wrapper.visible = false;
    const e: Entry = {
      id,
      wrapper,
      alignment: null,
      model,
      attachment,
      defaults: { position: { x: 0, y: 0, z: 0 }, rotation: { x: 0, y: 0, z: 0 }, scale: { x: 1, y: 1, z: 1 } },
      color: { hue: 0, saturation: 0, luminosity: 0 },
      loops: null,
      sim: null,
      hairMode: null,
      preview: false,
    };
    try {
      removeCamerasAndLights(model);
      ctx.prepareMaterials(model, { forceLit: true, overlay: true });
      wrapper.add(model);
      e.color = ctx.applyColorAdjustment(model, e.color);
      const loops = createAnimationLoops();
      loops.start(model, gltf.animations);
      e.loops = loops.playing() ? loops : null;
      fit(e, attachment);
      buildAccessorySim(e);
    } catch (error) {
      e.loops?.stop();
      releaseSim(e);
      (e.alignment ?? wrapper).removeFromParent();
      disposeModel(model);
      throw error;
    }
    entries.set(id, e);
  };

  const loadAccessory = async (id: string, file: StageFileInput, activate = true, attachment: AccessoryAttachment = 'head'): Promise<boolean> => {
    const kind: AccessoryAttachment = attachment === 'body' ? 'body' : 'head';
    if (!entries.has(id)) {
      let running = loading.get(id);
      if (!running) {
        running = loadNew(id, file, kind).finally(() => loading.delete(id));
        loading.set(id, running);
      }
      await running;
    }
    const e = entries.get(id);
    if (!e) throw new AccessoryError(t('Scene closed while accessory was loading'));
    reattach(e, kind);
    if (activate) setActiveAccessory(id);
    else if (!e.wrapper.visible) precompile(e);
    return true;
  };

  // A hidden accessory (one kept ready for its hotkey) would have its shader programs compiled by
  // the first frame that shows it, which takes a second or more where WebGL draws on the CPU. They
  // are compiled now instead, in the background where the engine can do that.
  const precompile = (e: Entry) => {
    if (e.precompiled || typeof ctx.renderer.compileAsync !== 'function') return;
    e.precompiled = true;
    try {
      ctx.renderer.compileAsync(e.alignment ?? e.wrapper, ctx.camera, ctx.scene).catch((error: unknown) => console.warn('Could not prepare the accessory for drawing.', error));
    } catch (error) {
      console.warn('Could not prepare the accessory for drawing.', error);
    }
  };

  // ---- visibility, activity, selection --------------------------------------------------------
  const setActiveAccessory = (id: string | null): string | null => {
    if (id === null || id === undefined) {
      active = null;
      return null;
    }
    const e = entries.get(id);
    if (!e) return active;
    e.wrapper.visible = true;
    active = id;
    report();
    return active;
  };

  const hide = (e: Entry) => {
    e.wrapper.visible = false;
    if (active === e.id) {
      active = null;
      if (state.selectionTarget === 'accessory') {
        state.selectionTarget = null;
        callbacks.onAccessoryTransformChange?.(null);
      }
    }
  };

  const setAccessoryVisible = (id: string, visible: boolean, undo = true): boolean => {
    const e = entries.get(id);
    if (!e) return false;
    if (undo) ctx.checkpoint();
    if (visible) e.wrapper.visible = true;
    else hide(e);
    return true;
  };

  const selectAccessory = (id?: string): boolean => {
    const target = id ?? active;
    const e = target ? entries.get(target) : undefined;
    if (!e || !e.wrapper.visible) {
      if (state.selectionTarget === 'accessory') {
        state.selectionTarget = null;
        callbacks.onAccessoryTransformChange?.(null);
      }
      return false;
    }
    active = e.id;
    if (state.selectionTarget === 'character') callbacks.onCharacterTransformChange?.(null);
    state.selectionTarget = 'accessory';
    report();
    return true;
  };

  // ---- fits ---------------------------------------------------------------------------------
  const applyHairFromRecord = (e: Entry, settings: unknown) => {
    if (e.hairMode === 'dynamic') {
      (e.sim ?? buildHeadHairSim(e)).configureAsHeadHair();
    } else if (e.hairMode === null && settings && typeof settings === 'object') {
      if (!e.sim) {
        e.sim = accessorySimulation(e);
        e.sim.setPreview(e.preview);
      }
      e.sim.configureAsDynamicAccessory(true, settings);
    }
  };

  const applyAccessoryTransform = (id: string, rec: TransformRecord): boolean => {
    const e = entries.get(id);
    if (!e || !rec || typeof rec !== 'object') return false;
    if (e.attachment === 'head' && e.alignment && rec.space !== HEAD_SPACE) {
      const p = vec(rec.position, 0);
      const r = vec(rec.rotation, 0);
      const s = scaleVec(rec.scale);
      const M = new Matrix4().compose(
        new Vector3(p.x, p.y, p.z),
        new Quaternion().setFromEuler(new Euler(r.x / DEG, r.y / DEG, r.z / DEG, 'XYZ')),
        new Vector3(Math.max(0.0001, s.x), Math.max(0.0001, s.y), Math.max(0.0001, s.z)),
      );
      M.premultiply(e.alignment.matrix.clone().invert());
      M.decompose(e.wrapper.position, e.wrapper.quaternion, e.wrapper.scale);
      e.wrapper.updateMatrix();
    } else {
      setWrapper(e, rec);
    }
    applyHairFromRecord(e, rec.hairPhysics);
    if (active === id) report();
    return true;
  };

  const resetAccessoryTransform = (id?: string, undo = true): boolean => {
    const target = id ?? active;
    const e = target ? entries.get(target) : undefined;
    if (!e) return false;
    if (undo) ctx.checkpoint();
    setWrapper(e, e.defaults);
    e.sim?.reset();
    if (active === e.id) report();
    return true;
  };

  const editActive = (change: (e: Entry) => void) => {
    const e = active ? entries.get(active) : undefined;
    if (!e) return;
    ctx.checkpoint();
    change(e);
    e.wrapper.updateMatrix();
    report();
  };
  const axisOk = (axis: Axis) => axis === 'x' || axis === 'y' || axis === 'z';

  // ---- removal ------------------------------------------------------------------------------
  const releaseEntry = (e: Entry) => {
    e.loops?.stop();
    e.loops = null;
    releaseSim(e);
    (e.alignment ?? e.wrapper).removeFromParent();
    e.wrapper.removeFromParent();
    disposeModel(e.model);
  };
  const removeAccessoryModel = (id: string): boolean => {
    const e = entries.get(id);
    if (!e) return false;
    if (active === id) active = null;
    releaseEntry(e);
    entries.delete(id);
    if (state.selectionTarget === 'accessory') {
      state.selectionTarget = null;
    }
    return true;
  };

  // ---- thumbnails ---------------------------------------------------------------------------
  const captureAccessoryThumbnail = async (id: string, background = '#e7eaee'): Promise<Blob | null> => {
    const e = entries.get(id);
    if (!e) return null;
    let renderer: WebGLRenderer | null = null;
    const skeletons: { dispose(): void }[] = [];
    try {
      const canvas = document.createElement('canvas');
      canvas.width = 256;
      canvas.height = 256;
      renderer = new WebGLRenderer({ canvas, antialias: true, alpha: false, powerPreference: 'low-power', preserveDrawingBuffer: true });
      renderer.setPixelRatio(1);
      renderer.setSize(256, 256, false);
      renderer.outputColorSpace = SRGBColorSpace;
      renderer.toneMapping = ACESFilmicToneMapping;
      renderer.toneMappingExposure = 1.08;
      const view = new Scene();
      view.background = new Color(background);
      view.add(new HemisphereLight(0xffffff, 0x59616c, 2.5));
      const sun = new DirectionalLight(0xffffff, 3.2);
      sun.position.set(2.5, 4, 4);
      view.add(sun);
      e.sim?.restorePose();
      const copy = cloneSkinned(e.model);
      const helpers: Object3D[] = [];
      copy.traverse((n) => {
        if (n.userData?.hairPhysicsHelper === true) helpers.push(n);
        const sk = n as SkinnedMesh;
        if (sk.isSkinnedMesh && sk.skeleton) skeletons.push(sk.skeleton);
      });
      helpers.forEach((h) => h.removeFromParent());
      copy.position.set(0, 0, 0);
      copy.quaternion.identity();
      copy.scale.set(1, 1, 1);
      copy.visible = true;
      const holder = new Group();
      holder.add(copy);
      holder.updateMatrixWorld(true);
      const box = new Box3().setFromObject(copy, true);
      if (box.isEmpty()) return null;
      copy.position.sub(box.getCenter(new Vector3()));
      view.add(holder);
      const size = box.getSize(new Vector3());
      const s = Math.max(size.x, size.y, size.z, 0.001);
      const p = (0.5 * s) / Math.tan(MathUtils.degToRad(17));
      const camera = new PerspectiveCamera(34, 1, Math.max(0.0001, 0.01 * p), Math.max(100, 10 * p));
      camera.position.set(0.42 * p, 0.2 * p, 1.35 * p);
      camera.lookAt(0, 0, 0);
      renderer.render(view, camera);
      const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/jpeg', 0.86));
      if (!blob) throw new Error('no picture');
      return blob;
    } catch (error) {
      console.warn('Accessory loaded without a thumbnail', error);
      return null;
    } finally {
      for (const sk of skeletons) sk.dispose();
      if (renderer) {
        renderer.dispose();
        renderer.forceContextLoss();
      }
    }
  };

  // ---- head hair ----------------------------------------------------------------------------
  const loadHeadHair = async (id: string, file: StageFileInput, mode: HeadHairMode, activate = true): Promise<boolean> => {
    const wasLoaded = entries.has(id) || loading.has(id);
    try {
      await loadAccessory(id, file, false, 'head');
      const e = entries.get(id)!;
      if (mode === 'dynamic') {
        if (!(e.hairMode === 'dynamic' && e.sim)) {
          const sim = buildHeadHairSim(e);
          if (sim.boneCount === 0 || sim.jointCount === 0) {
            releaseSim(e);
            throw new AccessoryError(t(DYNAMIC_HAIR_MESSAGE));
          }
        }
        e.hairMode = 'dynamic';
      } else {
        releaseSim(e);
        e.loops?.stop();
        e.loops = null;
        e.hairMode = 'static';
      }
      if (activate) setActiveAccessory(id);
      return true;
    } catch (error) {
      if (!wasLoaded) removeAccessoryModel(id);
      throw error;
    }
  };

  // ---- render tick --------------------------------------------------------------------------
  ctx.hooks.characterHairRest.push(() => characterSim?.restorePose());
  ctx.hooks.accessoryAnimation.push((dt) => {
    for (const e of entries.values()) {
      e.sim?.restorePose();
      if (e.wrapper.visible) e.loops?.update(dt);
    }
  });
  ctx.hooks.characterHair.push((dt) => {
    characterSim?.setPreviewSuppressed(state.fullScreenOutput || state.recordingBackgroundCover);
    characterSim?.update(dt);
  });
  ctx.hooks.accessoryHair.push((dt) => {
    for (const e of entries.values()) {
      if (!e.sim) continue;
      const shown = e.wrapper.visible;
      e.sim.setPreviewSuppressed(state.fullScreenOutput || state.recordingBackgroundCover || !shown);
      if (shown) e.sim.update(dt);
      else e.sim.reset();
    }
  });

  // ---- undo, thumbnails, character changes, disposal ------------------------------------------
  ctx.snapshotHooks.push((snapshot) => {
    snapshot.accessories = [...entries.values()].map((e) => ({ id: e.id, visible: e.wrapper.visible, transform: wrapperRecord(e) }));
  });
  ctx.undoHooks.push((snapshot, phase) => {
    if (phase !== 'accessories') return;
    for (const e of entries.values()) {
      const s = snapshot.accessories.find((a) => a.id === e.id);
      e.wrapper.visible = s?.visible === true;
      if (s) {
        if (e.attachment === 'head' && e.alignment) s.transform.space = HEAD_SPACE;
        applyAccessoryTransform(e.id, s.transform);
      }
    }
    if (active && !entries.get(active)?.wrapper.visible) active = null;
  });
  ctx.thumbnailHooks.push((keepScene) => {
    const shown = [...entries.values()].map((e) => [e, e.wrapper.visible] as const);
    const sims = [...entries.values()].map((e) => e.sim).concat(characterSim).filter((s): s is HairSimulation => !!s);
    sims.forEach((s) => s.setPreviewSuppressed(true));
    if (!keepScene) for (const e of entries.values()) e.wrapper.visible = false;
    return () => {
      for (const [e, v] of shown) e.wrapper.visible = v;
      sims.forEach((s) => s.setPreviewSuppressed(false));
    };
  });

  events.unloading.add(() => {
    characterSim?.release();
    characterSim = null;
    for (const e of entries.values()) e.sim?.restorePose();
  });
  events.loaded.add(() => {
    active = null;
    for (const e of entries.values()) {
      e.wrapper.visible = false;
      try {
        fit(e, e.attachment);
      } catch (error) {
        console.warn(`Could not refit accessory ${e.id}.`, error);
      }
      e.sim?.reset();
    }
    rebuildCharacterSim();
  });
  events.rigChanging.add(() => {
    characterSim?.restorePose();
    for (const e of entries.values()) e.sim?.restorePose();
  });
  events.rigChanged.add((what) => {
    if (what === 'mode' || what === 'body') {
      for (const e of entries.values()) {
        if (e.attachment !== 'body') continue;
        try {
          compensateBody(e);
        } catch (error) {
          console.warn(`Could not re-align accessory ${e.id}.`, error);
        }
      }
    }
    for (const e of entries.values()) e.sim?.reset();
    rebuildCharacterSim();
  });
  ctx.disposers.push(() => {
    characterSim?.release();
    characterSim = null;
    for (const e of entries.values()) releaseEntry(e);
    entries.clear();
    active = null;
  });

  const ops: Partial<StageOperations> = {
    loadAccessory,
    hasAccessory: (id) => entries.has(id),
    selectAccessory,
    setActiveAccessory,
    setAccessoryVisible,
    setVisibleAccessories(ids, undo = true) {
      if (undo) ctx.checkpoint();
      const wanted = new Set(Array.isArray(ids) ? ids : []);
      for (const e of entries.values()) {
        if (wanted.has(e.id)) e.wrapper.visible = true;
        else hide(e);
      }
    },
    getActiveAccessoryId: () => active,
    getAccessoryAnimationCount: (id) => entries.get(id)?.loops?.clips().length ?? 0,
    getAccessoryTransform: (id) => {
      const e = entries.get(id);
      return e ? record(e) : null;
    },
    applyAccessoryTransform,
    resetAccessoryTransform,
    removeAccessoryModel,
    setAccessoryPosition(axis, value) {
      if (!axisOk(axis) || !finite(value)) return;
      editActive((e) => {
        e.wrapper.position[axis] = clamp(value, -100, 100);
      });
    },
    setAccessoryRotation(axis, degrees) {
      if (!axisOk(axis) || !finite(degrees)) return;
      editActive((e) => {
        e.wrapper.rotation[axis] = degrees / DEG;
      });
    },
    setAccessoryScale(axis, value) {
      if (!axisOk(axis) || !finite(value)) return;
      editActive((e) => {
        const r = clamp(value, 0.0001, 1000);
        const s = e.wrapper.scale;
        if (proportionsLocked) {
          const factor = r / Math.max(s[axis], 0.0001);
          s.set(clamp(s.x * factor, 0.0001, 1000), clamp(s.y * factor, 0.0001, 1000), clamp(s.z * factor, 0.0001, 1000));
        } else s[axis] = r;
      });
    },
    setAccessoryScaleLinked(locked) {
      proportionsLocked = locked !== false;
    },
    setAccessoryColorAdjustment(id, hue, saturation, luminosity = 0) {
      const e = entries.get(id);
      if (!e) return null;
      e.color = ctx.applyColorAdjustment(e.model, { hue, saturation, luminosity });
      return { ...e.color };
    },
    getAccessoryColorAdjustment: (id) => {
      const e = entries.get(id);
      return e ? { ...e.color } : null;
    },
    captureAccessoryThumbnail,
    loadHeadHair,
    isHeadHair: (id) => entries.get(id)?.hairMode != null,
    getAccessoryHairState(id): HairState | null {
      const e = entries.get(id);
      if (!e || e.hairMode === 'static' || !e.sim) return null;
      return e.sim.state();
    },
    setAccessoryHairPhysics(id, settings, undo = true): HairState | null {
      const e = entries.get(id);
      if (!e || e.hairMode === 'static') return null;
      if (e.hairMode === 'dynamic') {
        if (undo) ctx.checkpoint();
        return (e.sim ?? buildHeadHairSim(e)).configureAsHeadHair();
      }
      if (!settings && !e.sim) return null;
      if (undo) ctx.checkpoint();
      if (!e.sim) {
        e.sim = accessorySimulation(e);
        e.sim.setPreview(e.preview);
      }
      const s = e.sim.configureAsDynamicAccessory(true, settings ?? e.sim.getSettings());
      if (active === id) report();
      return s;
    },
    setAccessoryHairColliderPreview(id, on) {
      const e = entries.get(id);
      if (!e) return;
      e.preview = on === true;
      e.sim?.setPreview(e.preview);
    },
  };

  return {
    ops,
    simulationOf: (id) => entries.get(id)?.sim ?? null,
    characterSimulation: () => characterSim,
    wrapperOf: (id) => entries.get(id)?.wrapper ?? null,
    proportionsLocked: () => proportionsLocked,
  };
}

const modules = new WeakMap<object, AccessoryModule>();

/** The accessory module of a stage (tests, benchmarks). */
export function accessoriesOf(ctx: object): AccessoryModule | undefined {
  return modules.get(ctx);
}

/** Plugs accessories, head hair and the character's spring bones into a stage. */
export const accessoryExtension: StageExtension = (ctx) => {
  const m = createAccessories(ctx);
  modules.set(ctx, m);
  return m.ops;
};

