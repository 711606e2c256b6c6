// The three face inset planes: their node chains under the head frame, the default layout and the
// snaps onto the face and onto named markers, the skin follow, the fit to face on its schedule,
// the face-piece mode with its placeholder state, selection and editing, and their part of the
// setup record. The camera cut-outs (cutouts.ts) fill the planes' camera inputs.
import * as THREE from 'three';
import { t } from '../app/i18n';
import { characterEvents, characterInfo } from '../character/events';
import { characterMotionOf } from '../character/motion';
import type { StageContext } from '../stage/context';
import type { Axis, StageOperations } from '../stage/operations';
import { FACE_PIECES, type FaceFeatures, type FacePiece, type FacePieceMode, type InsetMask, type InsetRecord, type InsetSelection } from '../stage/records';
import { FIT_OFF, fitPiece, snapshotSurface, type FitValues } from './fit';
import { createInsetMaterial } from './insetProgram';
import {
  PLANE_SIZE,
  SCALE_FACTOR,
  cameraSizeFactor,
  defaultLayout,
  findMarkers,
  hint,
  isAutoRigged,
  surfaceSnap,
} from './layout';
import { classicEyePicture, classicMouthPicture } from './placeholderArt';
import { attachToSkin, followMatrix, posedMeshes, type PosedMesh, type SkinAttachment } from './skinFollow';

export const PIECE_LABELS: Record<FacePiece, string> = { leftEye: 'Left eye', rightEye: 'Right eye', mouth: 'Mouth' };

/** A piece's label in the interface language. */
export const pieceLabel = (piece: FacePiece): string =>
  piece === 'leftEye' ? t('Left eye') : piece === 'rightEye' ? t('Right eye') : t('Mouth');

export function defaultMask(piece: FacePiece): InsetMask {
  return piece === 'mouth'
    ? { trackedEdges: true, edgePadding: 0.08, centerCurve: 0.22, endCurve: 0.82, feather: 0.055 }
    : { trackedEdges: true, edgePadding: 0.1, centerCurve: 0.34, endCurve: 0.96, feather: 0.055 };
}

/** Default camera sample rectangles (image fractions, y down). */
const SAMPLE_RECT: Record<FacePiece, [number, number, number, number]> = {
  leftEye: [0.24, 0.32, 0.23, 0.18],
  rightEye: [0.53, 0.32, 0.23, 0.18],
  mouth: [0.34, 0.57, 0.32, 0.22],
};

export interface InsetPiece {
  piece: FacePiece;
  anchor: THREE.Group;
  surface: THREE.Group;
  mesh: THREE.Mesh<THREE.PlaneGeometry, THREE.ShaderMaterial>;
  uniforms: Record<string, THREE.IUniform>;
  baseSize: number;
  home: { position: THREE.Vector3; quaternion: THREE.Quaternion; scale: THREE.Vector3 } | null;
  markerRelative: boolean;
  cameraSize: number;
  mask: InsetMask;
  fit: FitValues;
  attachment: SkinAttachment | null;
  attachKey: { root: THREE.Object3D | null; head: THREE.Object3D | null; parent: THREE.Object3D | null; matrix: number[] } | null;
}

/** What the camera cut-outs and the cartoon face hook into. */
export interface InsetListeners {
  /** The mode changed (full reset of the camera side; `fromCartoon` when going cartoon → camera). */
  modeChanged: ((mode: FacePieceMode, fromCartoon: boolean) => void)[];
  /** A piece's mask settings changed: redraw and re-apply. */
  maskChanged: ((piece: InsetPiece) => void)[];
  /** The mouth's aspect state and the cartoon mouths start over. */
  mouthReset: (() => void)[];
  /** Tracked features in cartoon mode (the cartoon eyes and mouths take them). */
  cartoonFeatures: ((features: FaceFeatures | null) => void)[];
}

export interface FaceInsets {
  pieces: Record<FacePiece, InsetPiece>;
  listeners: InsetListeners;
  /** Whether a camera picture has been accepted since the camera started. */
  accepted(): boolean;
  setAccepted(on: boolean): void;
  /** Re-applies `cartoonMode` and `insetCameraSize` on every plane. */
  applyModeFlags(): void;
  selection(): FacePiece[];
  /** The primary selected piece (the one the mask settings edit). */
  primary(): FacePiece | null;
  report(): void;
  /** Sets a piece's mask-shape inputs of the program from its mask. */
  applyMaskUniforms(p: InsetPiece): void;
  /** Runs a fit pass now (snapshot + three pieces). */
  fitPass(): void;
  /** Recomputes every skin-follow attachment now and applies it. */
  followSkin(force?: boolean): void;
  ops: Partial<StageOperations>;
}

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));
const DEG = 180 / Math.PI;

export function createFaceInsets(ctx: StageContext): FaceInsets {
  const { state, character, callbacks, nodes } = ctx;
  const { faceInsets, multiInsetSelection, manualTransform, faceReferenceRig } = nodes;
  const createCanvas = ctx.createCanvas;
  const listeners: InsetListeners = { modeChanged: [], maskChanged: [], mouthReset: [], cartoonFeatures: [] };

  const eyeArt = classicEyePicture(createCanvas);
  const mouthArt = classicMouthPicture(createCanvas);

  // ---- building -----------------------------------------------------------------------------
  const build = (piece: FacePiece): InsetPiece => {
    const anchor = new THREE.Group();
    anchor.name = `FaceInsetAnchor_${piece}`;
    const surface = new THREE.Group();
    surface.name = `FaceInsetSurface_${piece}`;
    const { width, height } = PLANE_SIZE[piece];
    const material = createInsetMaterial();
    const mesh = new THREE.Mesh(new THREE.PlaneGeometry(width, height, 24, 12), material);
    mesh.name = `FaceInset_${piece}`;
    mesh.renderOrder = 10;
    mesh.frustumCulled = false;
    const u = material.uniforms;
    u.insetHalfSize.value.set(width / 2, height / 2);
    const art = piece === 'mouth' ? mouthArt : eyeArt;
    if (art) u.cartoonMap.value = art;
    if (piece === 'mouth' && mouthArt) u.cartoonClosedMap.value = mouthArt;
    u.cartoonMouthRigEnabled.value = piece === 'mouth' ? 1 : 0;
    u.cartoonClosedBlend.value = piece === 'mouth' ? 1 : 0;
    const [x, y, w, h] = SAMPLE_RECT[piece];
    u.sampleCenter.value.set(x + w / 2, 1 - (y + h / 2));
    u.sampleAxisX.value.set(w, 0);
    u.sampleAxisY.value.set(0, h);
    mesh.onBeforeRender = () => {
      u.insetMeshScale.value.set(mesh.scale.x, mesh.scale.y);
    };
    surface.add(mesh);
    anchor.add(surface);
    faceInsets.add(anchor);
    const mask = defaultMask(piece);
    const p: InsetPiece = {
      piece, anchor, surface, mesh, uniforms: u, baseSize: 0.1, home: null, markerRelative: false, cameraSize: 1, mask,
      fit: FIT_OFF, attachment: null, attachKey: null,
    };
    applyMaskUniforms(p);
    return p;
  };

  const applyMaskUniforms = (p: InsetPiece) => {
    p.uniforms.centerCurve.value = p.mask.centerCurve;
    p.uniforms.endCurve.value = p.mask.endCurve;
    p.uniforms.feather.value = p.mask.feather;
    p.uniforms.manualScale.value = clamp(1 + p.mask.edgePadding - 0.08, 0.3, 2);
  };

  const pieces = Object.fromEntries(FACE_PIECES.map((piece) => [piece, build(piece)])) as Record<FacePiece, InsetPiece>;
  const all = () => FACE_PIECES.map((piece) => pieces[piece]);

  let accepted = false;
  let snappingAllowed = false;
  let selection: FacePiece[] = [];
  let primary: FacePiece | null = null;
  let grouped = false;
  let linked = false;
  let linkedAspect = 1;

  /**
   * The mouth's placeholder (camera mode before a camera picture) is a flat resting picture: the
   * fit to face bends only the cartoon mouth and the camera cut-out. The eyes keep their fit.
   */
  const applyFitSwitch = (p: InsetPiece) => {
    p.uniforms.insetFitOn.value = insetFitSwitch(p.piece, p.fit.on, state.facePieceMode, accepted);
  };
  const setFit = (p: InsetPiece, fit: FitValues) => {
    p.fit = fit;
    const u = p.uniforms;
    u.insetFitA.value.set(...fit.a);
    u.insetFitB.value.set(...fit.b);
    u.insetFitRange.value.set(...fit.range);
    applyFitSwitch(p);
  };

  const applyModeFlags = () => {
    const cartoon = state.facePieceMode === 'cartoon' || !accepted;
    for (const p of all()) {
      p.uniforms.cartoonMode.value = cartoon ? 1 : 0;
      p.uniforms.insetCameraSize.value = state.facePieceMode === 'camera' ? p.cameraSize : 1;
      applyFitSwitch(p);
    }
  };
  const mouthReset = () => {
    for (const fn of listeners.mouthReset) fn();
  };

  // ---- selection ----------------------------------------------------------------------------
  const dissolveGroup = () => {
    if (!grouped) return;
    for (const p of all()) if (p.anchor.parent === multiInsetSelection) faceInsets.attach(p.anchor);
    multiInsetSelection.position.set(0, 0, 0);
    multiInsetSelection.quaternion.identity();
    multiInsetSelection.scale.set(1, 1, 1);
    multiInsetSelection.updateMatrixWorld(true);
    grouped = false;
  };
  const formGroup = () => {
    if (selection.length < 2) return;
    const mean = new THREE.Vector3();
    for (const piece of selection) mean.add(pieces[piece].anchor.position);
    mean.divideScalar(selection.length);
    multiInsetSelection.position.copy(mean);
    multiInsetSelection.quaternion.identity();
    multiInsetSelection.scale.set(1, 1, 1);
    faceInsets.updateMatrixWorld(true);
    for (const piece of selection) multiInsetSelection.attach(pieces[piece].anchor);
    grouped = true;
  };
  /** The node the editing operations drive. */
  const edited = (): THREE.Object3D | null => (selection.length > 1 ? multiInsetSelection : primary ? pieces[primary].anchor : null);

  const report = () => {
    const node = edited();
    callbacks.onInsetSelectionChange?.([...selection]);
    if (!node || !primary) {
      callbacks.onSelectionChange?.(null);
      return;
    }
    const p = pieces[primary];
    const single = selection.length === 1;
    const e = new THREE.Euler().setFromQuaternion(node.quaternion, 'XYZ');
    const record: InsetSelection = {
      name: primary,
      label: single ? pieceLabel(primary) : pieceCount(selection.length),
      position: { x: node.position.x, y: node.position.y, z: node.position.z },
      rotation: { x: e.x * DEG, y: e.y * DEG, z: e.z * DEG },
      scale: single
        ? { x: node.scale.x / p.baseSize, y: node.scale.y / p.baseSize, z: node.scale.z / p.baseSize }
        : { x: node.scale.x, y: node.scale.y, z: node.scale.z },
      mask: { ...p.mask },
    };
    callbacks.onSelectionChange?.(record);
  };

  const setSelection = (next: FacePiece[], nextPrimary: FacePiece | null) => {
    dissolveGroup();
    selection = next;
    primary = next.length ? (nextPrimary && next.includes(nextPrimary) ? nextPrimary : next[next.length - 1]) : null;
    formGroup();
    state.selectionTarget = selection.length ? 'inset' : state.selectionTarget === 'inset' ? null : state.selectionTarget;
    report();
  };
  const clearSelection = () => {
    if (selection.length || grouped) setSelection([], null);
  };

  // ---- layout and markers -------------------------------------------------------------------
  const characterBox = (): THREE.Box3 => {
    character.root.updateMatrixWorld(true);
    const box = new THREE.Box3();
    const visible = character.root.visible;
    character.root.visible = true;
    const meshBox = new THREE.Box3();
    character.root.traverse((n) => {
      if (!(n as THREE.Mesh).isMesh) return;
      for (let a: THREE.Object3D | null = n; a; a = a.parent) if (a === faceReferenceRig) return;
      meshBox.makeEmpty().expandByObject(n, true);
      box.union(meshBox);
    });
    character.root.visible = visible;
    return box;
  };

  const toInsetFrame = (anchor: THREE.Object3D, world: THREE.Vector3, quaternion?: THREE.Quaternion) => {
    faceInsets.updateMatrixWorld(true);
    anchor.position.copy(faceInsets.worldToLocal(world.clone()));
    if (quaternion) {
      const parentQ = new THREE.Quaternion();
      faceInsets.getWorldQuaternion(parentQ);
      anchor.quaternion.copy(parentQ.invert().multiply(quaternion));
    }
    anchor.updateMatrixWorld(true);
  };

  const recordHome = (p: InsetPiece) => {
    p.home = { position: p.anchor.position.clone(), quaternion: p.anchor.quaternion.clone(), scale: p.anchor.scale.clone() };
  };

  const sourceScaled = () => {
    const info = characterInfo(ctx);
    return !!info?.externalRig || isAutoRigged(character.root);
  };

  const layout = () => {
    clearSelection();
    const visible = character.root.visible;
    character.root.visible = true;
    const box = characterBox();
    const plan = defaultLayout(character.root, box, sourceScaled());
    for (const { piece, world } of plan.points) {
      const p = pieces[piece];
      p.baseSize = plan.baseSize;
      p.anchor.quaternion.identity();
      p.anchor.scale.set(1, 1, 1).multiplyScalar(plan.baseSize / (plan.sourceScale.x || 1) * SCALE_FACTOR[piece]).multiply(plan.sourceScale);
      p.mesh.scale.set(1, 1, 1);
      toInsetFrame(p.anchor, world);
      p.anchor.quaternion.identity();
      if (snappingAllowed) {
        const snap = surfaceSnap(character.root, world, faceInsets);
        if (snap) toInsetFrame(p.anchor, snap.position, snap.quaternion);
      }
      p.markerRelative = false;
      p.cameraSize = 1;
      recordHome(p);
    }
    character.root.visible = visible;
    applyModeFlags();
    mouthReset();
    report();
  };

  const snapToMarkers = (): number => {
    clearSelection();
    for (const p of all()) p.markerRelative = false;
    const root = character.root;
    root.updateMatrixWorld(true);
    const found = findMarkers(root);
    const height = characterBox().getSize(new THREE.Vector3()).y;
    const widths: Partial<Record<FacePiece, { at: THREE.Vector3; width: number }>> = {};
    let count = 0;
    for (const piece of FACE_PIECES) {
      const f = found[piece];
      if (!f) continue;
      const p = pieces[piece];
      const world = f.node.getWorldPosition(new THREE.Vector3());
      let placed = false;
      if (f.faceMarker) {
        const snap = surfaceSnap(root, world, faceInsets);
        if (snap) {
          toInsetFrame(p.anchor, snap.position, snap.quaternion);
          placed = true;
        }
      }
      if (!placed) toInsetFrame(p.anchor, world, f.node.getWorldQuaternion(new THREE.Quaternion()));
      p.mesh.scale.set(1, 1, 1);
      const data = f.node.userData ?? {};
      const scaleHint = hint(data.wobbletInsetScale, 0, 5, true);
      if (scaleHint !== null) {
        p.anchor.scale.x *= scaleHint;
        p.anchor.scale.y *= scaleHint;
      }
      const widthHint = hint(data.wobbletInsetWidth, 0, 1, false);
      if (widthHint !== null && height > 0) {
        const insetScale = faceInsets.getWorldScale(new THREE.Vector3()).x || 1;
        p.anchor.scale.setScalar((widthHint * height) / (PLANE_SIZE[piece].width * insetScale));
        p.anchor.updateMatrixWorld(true);
        widths[piece] = { at: p.anchor.getWorldPosition(new THREE.Vector3()), width: widthHint * height };
      }
      recordHome(p);
      if (!f.faceMarker) p.markerRelative = true;
      count++;
    }
    const l = widths.leftEye, r = widths.rightEye;
    if (l && r) {
      const d = l.at.distanceTo(r.at);
      for (const piece of FACE_PIECES) {
        const w = widths[piece];
        if (w) pieces[piece].cameraSize = cameraSizeFactor(piece, d, w.width);
      }
    }
    applyModeFlags();
    if (count) {
      mouthReset();
      report();
    }
    return count;
  };

  // ---- skin follow --------------------------------------------------------------------------
  const activeHead = (): THREE.Object3D | null => characterMotionOf(ctx)?.activeHead() ?? character.binding;
  const followMatrixScratch = new THREE.Matrix4();
  const followSkin = (force = false) => {
    const root = character.root;
    const head = activeHead();
    let posed: PosedMesh[] | null = null;
    for (const p of all()) {
      p.anchor.updateMatrix();
      const key = p.attachKey;
      const m = p.anchor.matrix.elements;
      const changed =
        force || !key || key.root !== root || key.head !== head || key.parent !== p.anchor.parent || m.some((x, i) => Math.abs(x - key.matrix[i]) > 1e-6);
      p.anchor.updateMatrixWorld(true);
      if (changed) {
        p.attachKey = { root, head, parent: p.anchor.parent, matrix: [...m] };
        if (head && !character.placeholder) {
          posed ??= posedMeshes(root);
          p.attachment = attachToSkin(root, head, p.anchor.matrixWorld, posed);
        } else p.attachment = null;
      }
      if (!p.attachment) {
        p.surface.position.set(0, 0, 0);
        p.surface.quaternion.identity();
        p.surface.scale.set(1, 1, 1);
        continue;
      }
      followMatrix(p.attachment, p.anchor.matrixWorld, followMatrixScratch);
      followMatrixScratch.decompose(p.surface.position, p.surface.quaternion, p.surface.scale);
    }
  };
  const resetAttachments = () => {
    for (const p of all()) {
      p.attachment = null;
      p.attachKey = null;
    }
  };

  // ---- fit to face --------------------------------------------------------------------------
  const fitPass = () => {
    for (const p of all()) setFit(p, FIT_OFF);
    if (!state.insetFaceFit || character.placeholder) return;
    manualTransform.updateMatrixWorld(true);
    faceInsets.updateMatrixWorld(true);
    const surface = snapshotSurface(character.root);
    for (const p of all()) {
      p.mesh.updateMatrixWorld(true);
      const fit = fitPiece(surface, {
        matrixWorld: p.mesh.matrixWorld,
        halfWidth: PLANE_SIZE[p.piece].width / 2,
        halfHeight: PLANE_SIZE[p.piece].height / 2,
        scaleX: p.mesh.scale.x || 1,
        scaleY: p.mesh.scale.y || 1,
        mouth: p.piece === 'mouth',
      });
      if (fit) setFit(p, fit);
    }
  };
  let due: number[] = [];
  let requestedAt: number | null = null;
  let lastKey = '';
  let clock = 0;
  const fitKey = () => {
    const f = (n: number) => n.toFixed(4);
    const parts = [state.insetFaceFit ? '1' : '0', character.root.uuid, ...manualTransform.scale.toArray().map(f)];
    for (const p of all()) {
      const a = p.anchor;
      parts.push(...a.position.toArray().map(f), ...a.quaternion.toArray().map(f), ...a.scale.toArray().map(f));
    }
    if (grouped) parts.push(...multiInsetSelection.position.toArray().map(f), ...multiInsetSelection.quaternion.toArray().map(f), ...multiInsetSelection.scale.toArray().map(f));
    return parts.join(',');
  };
  const scheduleAfterLoad = () => {
    resetAttachments();
    due = [clock + 600, clock + 1500, clock + 3000];
  };
  ctx.hooks.insetRefit.push((_dt, nowMs) => {
    clock = nowMs;
    if (due.some((d) => d <= nowMs)) {
      due = due.filter((d) => d > nowMs);
      requestedAt = nowMs;
    }
    const key = fitKey();
    if (key !== lastKey) {
      lastKey = key;
      if (requestedAt === null) requestedAt = nowMs + 120;
    }
    if (requestedAt !== null && nowMs >= requestedAt) {
      requestedAt = null;
      fitPass();
    }
    if (faceInsets.visible) followSkin();
  });
  const worldScaleA = new THREE.Vector3();
  const worldScaleB = new THREE.Vector3();
  ctx.hooks.cartoonPieceScale.push(() => {
    const A = worldScaleA;
    const B = worldScaleB;
    for (const p of all()) {
      if (!p.mesh.children.length) continue;
      p.mesh.getWorldScale(A);
      p.surface.getWorldScale(B);
      if (Math.min(A.x, A.y, A.z, B.x, B.y) <= 1e-9) continue;
      const k = Math.sqrt(B.x * B.y);
      for (const child of p.mesh.children) if (child.visible) child.scale.set(k / A.x, k / A.y, k / A.z);
    }
  });

  // ---- character events ---------------------------------------------------------------------
  const events = characterEvents(ctx);
  events.loaded.add(() => {
    snappingAllowed = true;
    layout();
    snapToMarkers();
    scheduleAfterLoad();
  });
  events.rigChanged.add((what) => {
    if (what === 'binding') {
      layout();
      snapToMarkers();
    }
    resetAttachments();
  });

  // ---- setup record -------------------------------------------------------------------------
  let groupBeforeApply: FacePiece[] | null = null;
  ctx.setupExport.push((setup) => {
    const wasGrouped = grouped;
    dissolveGroup();
    const insets: Partial<Record<FacePiece, InsetRecord>> = {};
    for (const p of all()) {
      const a = p.anchor;
      const e = new THREE.Euler().setFromQuaternion(a.quaternion, 'XYZ');
      const pos = p.markerRelative && p.home ? a.position.clone().sub(p.home.position) : a.position.clone();
      insets[p.piece] = {
        position: { x: pos.x, y: pos.y, z: pos.z },
        rotation: { x: e.x * DEG, y: e.y * DEG, z: e.z * DEG },
        scale: { x: a.scale.x / p.baseSize, y: a.scale.y / p.baseSize, z: a.scale.z / p.baseSize },
        mask: { ...p.mask },
      };
    }
    setup.insets = insets;
    setup.markerRelativeInsets = all().filter((p) => p.markerRelative).map((p) => p.piece);
    if (wasGrouped) formGroup();
  });
  ctx.setupApply.dissolveInsetGroup.push(() => {
    groupBeforeApply = grouped ? [...selection] : null;
    dissolveGroup();
  });
  ctx.setupApply.insets.push((s) => {
    const stored = s.insets && typeof s.insets === 'object' ? s.insets : {};
    const relative = Array.isArray(s.markerRelativeInsets) ? s.markerRelativeInsets : [];
    for (const p of all()) {
      const r = stored[p.piece] as Partial<InsetRecord> | undefined;
      if (!r || typeof r !== 'object') continue;
      const v3 = (v: unknown, fallback: THREE.Vector3) => {
        const o = (v ?? {}) as Partial<Record<Axis, unknown>>;
        const n = (x: unknown, f: number) => (typeof x === 'number' && Number.isFinite(x) ? x : f);
        return new THREE.Vector3(n(o.x, fallback.x), n(o.y, fallback.y), n(o.z, fallback.z));
      };
      const pos = v3(r.position, p.anchor.position);
      if (p.markerRelative && p.home) {
        p.anchor.position.copy(relative.includes(p.piece) ? p.home.position.clone().add(pos) : p.home.position);
      } else p.anchor.position.copy(pos);
      const rot = v3(r.rotation, new THREE.Vector3());
      p.anchor.quaternion.setFromEuler(new THREE.Euler(rot.x / DEG, rot.y / DEG, rot.z / DEG, 'XYZ'));
      const sc = v3(r.scale, p.anchor.scale.clone().divideScalar(p.baseSize)).multiplyScalar(p.baseSize);
      p.anchor.scale.set(sc.x, sc.y, Math.max(0.001, sc.z));
      p.mask = sanitizeMask(r.mask, p.piece);
      applyMaskUniforms(p);
      for (const fn of listeners.maskChanged) fn(p);
      if (p.piece !== 'mouth') p.mesh.scale.set(1, 1, 1);
    }
    mouthReset();
  });
  ctx.setupApply.restoreInsetGroup.push(() => {
    if (groupBeforeApply) setSelection(groupBeforeApply, primary);
    groupBeforeApply = null;
  });

  // ---- operations ---------------------------------------------------------------------------
  const editing = (fn: (node: THREE.Object3D) => void) => {
    const node = edited();
    if (!node) return;
    ctx.checkpoint();
    fn(node);
    node.updateMatrixWorld(true);
    report();
  };

  const ops: Partial<StageOperations> = {
    setFacePieceMode(mode: FacePieceMode) {
      const next: FacePieceMode = mode === 'cartoon' ? 'cartoon' : 'camera';
      const fromCartoon = state.facePieceMode === 'cartoon' && next === 'camera';
      state.facePieceMode = next;
      characterMotionOf(ctx)?.poseFilter.reset();
      for (const p of all()) {
        p.uniforms.cartoonClosedBlend.value = p.piece === 'mouth' ? 1 : 0;
        p.mesh.scale.set(1, 1, 1);
      }
      applyModeFlags();
      for (const fn of listeners.modeChanged) fn(next, fromCartoon);
      mouthReset();
      return next;
    },
    getFacePieceMode: () => state.facePieceMode,
    setInsetsVisible(on: boolean) {
      const visible = on === true;
      state.eyesAndMouthShown = visible;
      faceInsets.visible = visible;
      if (!visible) clearSelection();
    },
    setInsetFaceFit(on: boolean) {
      state.insetFaceFit = on === true;
      if (!state.insetFaceFit) for (const p of all()) setFit(p, FIT_OFF);
      else requestedAt ??= clock;
    },
    showInsetPlaceholders() {
      accepted = false;
      applyModeFlags();
    },
    selectInset(name: FacePiece | null, additive = false) {
      if (name !== null && !FACE_PIECES.includes(name)) return [...selection];
      if (!name) setSelection([], null);
      else if (additive) {
        setSelection(selection.includes(name) ? selection.filter((n) => n !== name) : [...selection, name], selection.includes(name) ? primary : name);
      } else setSelection([name], name);
      return [...selection];
    },
    setSelectedPosition(axis: Axis, value: number) {
      if (!isAxis(axis) || !Number.isFinite(value)) return;
      editing((node) => {
        node.position[axis] = clamp(value, -100, 100);
      });
    },
    setSelectedRotation(axis: Axis, degrees: number) {
      if (!isAxis(axis) || !Number.isFinite(degrees)) return;
      editing((node) => {
        const e = new THREE.Euler().setFromQuaternion(node.quaternion, 'XYZ');
        e[axis] = degrees / DEG;
        node.quaternion.setFromEuler(e);
      });
    },
    setSelectedScale(axis: Axis, value: number) {
      if (!isAxis(axis) || !Number.isFinite(value)) return;
      editing((node) => {
        const v = clamp(value, 0.1, 50);
        node.scale[axis] = selection.length === 1 && primary ? v * pieces[primary].baseSize : v;
      });
    },
    setInsetScaleLinked(on: boolean) {
      linked = on === true;
      const node = edited();
      if (linked && node && node.scale.x !== 0) linkedAspect = node.scale.y / node.scale.x;
    },
    resetSelectedInset() {
      if (!primary) return;
      const p = pieces[primary];
      if (!p.home) return;
      ctx.checkpoint();
      dissolveGroup();
      p.anchor.position.copy(p.home.position);
      p.anchor.quaternion.copy(p.home.quaternion);
      p.anchor.scale.copy(p.home.scale);
      p.mesh.scale.set(1, 1, 1);
      p.mask = defaultMask(p.piece);
      applyMaskUniforms(p);
      for (const fn of listeners.maskChanged) fn(p);
      if (p.piece === 'mouth') mouthReset();
      formGroup();
      report();
    },
    resetInsetLayout() {
      layout();
      snapToMarkers();
      resetAttachments();
    },
    snapInsetsToNamedEmpties: () => snapToMarkers(),
  };

  // At creation: the layout once on the placeholder character.
  layout();

  return {
    pieces,
    listeners,
    accepted: () => accepted,
    setAccepted(on: boolean) {
      if (accepted === on) return;
      accepted = on;
      applyModeFlags();
    },
    applyModeFlags,
    selection: () => [...selection],
    primary: () => primary,
    report,
    applyMaskUniforms,
    fitPass,
    followSkin,
    ops: Object.assign(ops, {
      /** Whether width and height are linked, and the linked aspect (for the gizmo drag). */
    }),
  } satisfies FaceInsets & { ops: Partial<StageOperations> } as FaceInsets;

  function isAxis(axis: unknown): axis is Axis {
    return axis === 'x' || axis === 'y' || axis === 'z';
  }
  function linkedState() {
    return { linked, linkedAspect };
  }
  void linkedState;
}

/**
 * The program's fit switch for a piece: its fit mode, except on the mouth while it shows its
 * placeholder (camera mode, no camera picture accepted yet), which is drawn unbent.
 */
export function insetFitSwitch(piece: FacePiece, fitOn: number, mode: FacePieceMode, accepted: boolean): number {
  return piece === 'mouth' && mode !== 'cartoon' && !accepted ? 0 : fitOn;
}

export function sanitizeMask(value: unknown, piece: FacePiece): InsetMask {
  const base = defaultMask(piece);
  const m = (value && typeof value === 'object' ? value : {}) as Partial<Record<keyof InsetMask, unknown>>;
  const num = (x: unknown, f: number, lo: number, hi: number) => (typeof x === 'number' && Number.isFinite(x) ? clamp(x, lo, hi) : f);
  return {
    trackedEdges: typeof m.trackedEdges === 'boolean' ? m.trackedEdges : base.trackedEdges,
    edgePadding: num(m.edgePadding, base.edgePadding, -0.25, 0.8),
    centerCurve: num(m.centerCurve, base.centerCurve, 0, 1),
    endCurve: num(m.endCurve, base.endCurve, 0, 1),
    feather: num(m.feather, base.feather, 0.005, 0.3),
  };
}

const pieceCount = (n: number) => t(`${n} face pieces`);
