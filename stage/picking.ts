// Working on the stage with the mouse: what lies under the pointer (cover, accessory, face piece or
// character), hover labels and cursors, turning the character with a left-drag, shifting it with a
// right-drag and the wheel, and the transform gizmo that moves, sizes and turns the selection
// target. The selection target lives in the stage state; other modules change it too (selecting
// an accessory or a face piece, hiding the cover), so the gizmo follows the target at every tick.
import * as THREE from 'three';
import { TransformControls } from 'three/examples/jsm/controls/TransformControls.js';
import { accessoriesOf } from '../character/accessories';
import { characterEvents } from '../character/events';
import { faceModuleOf } from '../face';
import { PIECE_LABELS } from '../face/insets';
import { COVER_PLANE_NAME, isCoverHit } from './backgrounds';
import { NUDGE_STEP, POSITION_LIMIT, type PlacementOperations } from './characterPlacement';
import type { StageContext, StageExtension } from './context';
import { MeshPicker } from './meshPicker';
import type { Axis, StageOperations } from './operations';
import type { CoverTransform, FacePiece, HoverInfo, SelectionTarget, TransformMode } from './records';
import { clamp, round6 } from './setupRecords';

export const GIZMO_SIZE = 0.72;
/** A wheel event this long after the previous one starts a new undo step. */
export const WHEEL_BURST_MS = 220;
const ROTATE_X_PER_PIXEL = 0.006;
const ROTATE_Y_PER_PIXEL = 0.008;
const WHEEL_STEP = 0.003;
const WHEEL_DELTA_LIMIT = 160;
const Z_RANGE: [number, number] = [-12, 3.4];
const SCALE_RANGE: [number, number] = [0.25, 3];

export type PickKind = HoverInfo['kind'];

export interface PickResult {
  kind: PickKind;
  /** The accessory id or the face piece. */
  id?: string;
  label: string;
}

/** Where the hover label goes for a pointer at (x, y) on a surface of the given size (layout pixels). */
export function hoverLabelPoint(x: number, y: number, width: number, height: number): { x: number; y: number } {
  return { x: Math.max(8, Math.min(width - 188, x + 14)), y: Math.max(8, Math.min(height - 30, y + 14)) };
}

/** What a hit on the character subtree stands for, climbing from the mesh up to `top`. */
export function classifyHit(mesh: THREE.Object3D, top: THREE.Object3D, insetMeshes: ReadonlyMap<THREE.Object3D, FacePiece>): { kind: 'accessory' | 'inset' | 'character'; id?: string } {
  let inset: FacePiece | undefined;
  for (let node: THREE.Object3D | null = mesh; node && node !== top; node = node.parent) {
    inset ??= insetMeshes.get(node);
    const id = node.userData?.accessoryId;
    if (typeof id === 'string') return { kind: 'accessory', id };
  }
  return inset ? { kind: 'inset', id: inset } : { kind: 'character' };
}

/** The scale component that a scale drag on `axis` stands for: y for Y alone, z for Z alone, else x. */
export function draggedComponent(axis: string | null | undefined, scale: THREE.Vector3): number {
  return axis === 'Y' ? scale.y : axis === 'Z' ? scale.z : scale.x;
}

export interface StagePicking {
  /** What lies under a point given in normalised device coordinates. */
  pickNdc(x: number, y: number): PickResult | null;
  /** What lies under a point given in layout pixels of the surface. */
  pickAt(x: number, y: number): PickResult | null;
  gizmo: TransformControls;
  /** The hovered (or dragged) gizmo handle, or null. */
  gizmoAxis(): string | null;
  meshPicker: MeshPicker;
  /** Puts the character's transform handle at the character's centre. */
  placeHandle(): void;
}

const modules = new WeakMap<object, StagePicking>();

/** The picking module of a stage (tests, benchmarks, the debug handle). */
export function pickingOf(ctx: object): StagePicking | undefined {
  return modules.get(ctx);
}

type PickingOperations = PlacementOperations;

interface RotateDrag {
  pointer: number;
  x: number;
  y: number;
  rotationX: number;
  rotationY: number;
}

interface SideDrag {
  pointer: number;
  x: number;
  positionX: number;
  unitsPerPixel: number;
}

const DEG = Math.PI / 180;

export function installPicking(ctx: StageContext): PickingOperations {
  const { state, callbacks, camera, canvas, ops, character } = ctx;
  const { manualTransform, followGroup, characterTransformHandle: handle, coverLayer } = ctx.nodes;
  const meshPicker = new MeshPicker();
  const raycaster = new THREE.Raycaster();
  const ndc = new THREE.Vector2();

  // The stage's own setters, which these wrap.
  const base = {
    setCharacterPosition: ops.setCharacterPosition,
    setCharacterRotation: ops.setCharacterRotation,
    setCharacterScale: ops.setCharacterScale,
    resetCharacterTransform: ops.resetCharacterTransform,
  };

  // ---- the gizmo ------------------------------------------------------------------------------
  const gizmo = new TransformControls(camera);
  gizmo.setSize(GIZMO_SIZE);
  gizmo.setMode(state.transformMode);
  const helper = gizmo.getHelper();
  helper.name = 'TransformGizmo';
  ctx.scene.add(helper);
  gizmo.detach();

  const v = new THREE.Vector3();
  const q = new THREE.Quaternion();
  const placeHandle = () => {
    manualTransform.updateMatrixWorld(true);
    character.bounds.getCenter(v).applyMatrix4(manualTransform.matrixWorld);
    manualTransform.getWorldQuaternion(q);
    handle.position.copy(v);
    handle.quaternion.copy(q);
    handle.scale.set(1, 1, 1);
    handle.updateMatrixWorld(true);
  };

  const face = () => faceModuleOf(ctx);
  const accessories = () => accessoriesOf(ctx);
  const coverMesh = (): THREE.Object3D | null => {
    const mesh = coverLayer.getObjectByName(COVER_PLANE_NAME);
    return mesh && coverLayer.visible && mesh.visible ? mesh : null;
  };
  const activeWrapper = (): THREE.Object3D | null => {
    const id = ops.getActiveAccessoryId();
    const wrapper = id ? (accessories()?.wrapperOf(id) ?? null) : null;
    return wrapper && wrapper.visible ? wrapper : null;
  };
  const editedInset = (): THREE.Object3D | null => {
    const insets = face()?.insets;
    if (!insets) return null;
    const selection = insets.selection();
    const primary = insets.primary();
    if (selection.length > 1) return ctx.nodes.multiInsetSelection;
    return primary ? insets.pieces[primary].anchor : null;
  };
  const targetObject = (target: SelectionTarget): THREE.Object3D | null => {
    switch (target) {
      case 'character':
        return handle;
      case 'accessory':
        return activeWrapper();
      case 'cover':
        return coverMesh();
      case 'inset':
        return editedInset();
      default:
        return null;
    }
  };
  /** Attaches the gizmo to the current target (or detaches it), in its space and the current mode. */
  const syncGizmo = () => {
    if (state.gizmoDragging) return;
    const object = targetObject(state.selectionTarget);
    if (object !== (gizmo.object ?? null)) {
      if (object) gizmo.attach(object);
      else gizmo.detach();
    }
    const target = state.selectionTarget;
    gizmo.setSpace(target === 'character' || target === 'cover' ? 'world' : 'local');
    if (gizmo.getMode() !== state.transformMode) gizmo.setMode(state.transformMode);
  };

  // ---- reports --------------------------------------------------------------------------------
  const characterRecord = () => ({
    position: { x: round6(manualTransform.position.x), y: round6(manualTransform.position.y), z: round6(manualTransform.position.z) },
    rotation: { x: round6(manualTransform.rotation.x / DEG), y: round6(manualTransform.rotation.y / DEG), z: round6(manualTransform.rotation.z / DEG) },
    scale: round6(manualTransform.scale.x),
  });
  const reportCharacter = () => callbacks.onCharacterTransformChange?.(state.selectionTarget === 'character' ? characterRecord() : null);
  const reportCover = () => {
    if (state.selectionTarget !== 'cover' || !ops.hasCoverImage()) {
      callbacks.onCoverTransformChange?.(null);
      return;
    }
    const c = ops.getCoverTransform();
    callbacks.onCoverTransformChange?.({
      position: { x: c.x, y: c.y, z: c.z },
      rotation: { x: c.rotationX / DEG, y: c.rotationY / DEG, z: c.rotationZ / DEG },
      scale: c.scale,
    });
  };
  const reportAccessory = () => {
    const id = ops.getActiveAccessoryId();
    callbacks.onAccessoryTransformChange?.(state.selectionTarget === 'accessory' && id ? ops.getAccessoryTransform(id) : null);
  };
  const reportTarget = () => {
    switch (state.selectionTarget) {
      case 'character':
        return reportCharacter();
      case 'accessory':
        return reportAccessory();
      case 'cover':
        return reportCover();
      case 'inset':
        return face()?.insets.report();
    }
  };

  // ---- selection ------------------------------------------------------------------------------
  /** Tells every target other than `next` that it is no longer selected. */
  const releaseOthers = (next: SelectionTarget) => {
    if (next !== 'character') callbacks.onCharacterTransformChange?.(null);
    if (next !== 'accessory') callbacks.onAccessoryTransformChange?.(null);
    if (next !== 'cover') callbacks.onCoverTransformChange?.(null);
    if (next !== 'inset' && (face()?.insets.selection().length ?? 0) > 0) ops.selectInset(null);
  };
  const selectCharacter = () => {
    releaseOthers('character');
    state.selectionTarget = 'character';
    placeHandle();
    syncGizmo();
    reportCharacter();
  };
  const selectCover = () => {
    if (!coverMesh()) return;
    releaseOthers('cover');
    state.selectionTarget = 'cover';
    syncGizmo();
    reportCover();
  };
  const selectAccessory = (id: string) => {
    releaseOthers('accessory');
    if (!ops.selectAccessory(id)) state.selectionTarget = null;
    syncGizmo();
  };
  const selectInset = (piece: FacePiece, additive: boolean) => {
    releaseOthers('inset');
    ops.selectInset(piece, additive);
    syncGizmo();
  };
  const deselectAll = () => {
    const insetsSelected = (face()?.insets.selection().length ?? 0) > 0;
    releaseOthers(null);
    state.selectionTarget = null;
    gizmo.detach();
    if (!insetsSelected) callbacks.onSelectionChange?.(null);
  };

  // ---- picking --------------------------------------------------------------------------------
  const insetMeshes = (): Map<THREE.Object3D, FacePiece> => {
    const map = new Map<THREE.Object3D, FacePiece>();
    const insets = face()?.insets;
    if (insets) for (const piece of Object.keys(insets.pieces) as FacePiece[]) map.set(insets.pieces[piece].mesh, piece);
    return map;
  };

  const pickNdc = (x: number, y: number): PickResult | null => {
    ndc.set(x, y);
    camera.updateMatrixWorld();
    raycaster.setFromCamera(ndc, camera);
    // 1. The cover, wherever it stands, where its picture is not transparent.
    const cover = coverMesh();
    if (cover) {
      for (const hit of raycaster.intersectObject(cover, false)) if (isCoverHit(hit)) return { kind: 'cover', label: 'Cover image' };
    }
    // 2. The character subtree, nearest first.
    const pieces = insetMeshes();
    for (const hit of meshPicker.intersect(manualTransform, manualTransform, raycaster.ray)) {
      const what = classifyHit(hit.mesh, manualTransform, pieces);
      if (what.kind === 'accessory') {
        const wrapper = accessories()?.wrapperOf(what.id!);
        if (wrapper && !wrapper.visible) continue;
        return { kind: 'accessory', id: what.id, label: 'Accessory' };
      }
      if (what.kind === 'inset') {
        const piece = what.id as FacePiece;
        if (!state.eyesAndMouthShown || !ctx.nodes.faceInsets.visible) continue;
        const cutouts = face()?.cutouts;
        if (state.facePieceMode === 'camera' && cutouts && hit.uv && !cutouts.insideCutout(piece, hit.uv.x, hit.uv.y)) continue;
        return { kind: 'inset', id: piece, label: PIECE_LABELS[piece] };
      }
      return { kind: 'character', label: '3D character' };
    }
    return null;
  };

  const layoutBox = () => canvas.getBoundingClientRect();
  const toNdc = (clientX: number, clientY: number, rect: DOMRect) => ({
    x: ((clientX - rect.left) / Math.max(1, rect.width)) * 2 - 1,
    y: -((clientY - rect.top) / Math.max(1, rect.height)) * 2 + 1,
  });
  const pickAt = (x: number, y: number): PickResult | null => {
    const rect = layoutBox();
    const p = toNdc(rect.left + x, rect.top + y, rect);
    return pickNdc(p.x, p.y);
  };

  /** Whether the pointer is on a gizmo handle, as the gizmo itself sees it at that point. */
  const onHandle = (p: { x: number; y: number }): boolean => {
    if (!gizmo.object || !helper.visible) return false;
    if (gizmo.dragging) return true;
    helper.updateMatrixWorld(true);
    gizmo.pointerHover({ x: p.x, y: p.y, button: 0 } as unknown as PointerEvent);
    return gizmo.axis !== null;
  };

  // ---- gizmo drags ----------------------------------------------------------------------------
  const handleStart = new THREE.Matrix4();
  const manualStart = new THREE.Matrix4();
  const accessoryScaleStart = new THREE.Vector3();
  let manualScaleStart = 1;
  const m = new THREE.Matrix4();
  const p = new THREE.Vector3();
  const s = new THREE.Vector3();
  const e = new THREE.Euler();

  const clampPosition = (node: THREE.Object3D) => {
    for (const a of ['x', 'y', 'z'] as const) node.position[a] = clamp(node.position[a], -POSITION_LIMIT, POSITION_LIMIT);
  };

  /** One change of the gizmo: the dragged target follows it. */
  const gizmoChange = () => {
    const axis = gizmo.axis;
    const mode = gizmo.getMode() as TransformMode;
    switch (state.selectionTarget) {
      case 'character': {
        if (mode === 'scale') {
          // "Size" only sizes: the handle's scale (1 at the press) is the factor on the dragged
          // component, applied uniformly; the character keeps its place and its turn. Carrying the
          // handle's matrix over would scale about the handle's centre and shift the position,
          // and a one-axis drag would do so by a factor the uniform clamp never sees.
          const factor = draggedComponent(axis, handle.scale);
          manualTransform.scale.setScalar(clamp(manualScaleStart * (Number.isFinite(factor) ? factor : 1), ...SCALE_RANGE));
        } else {
          handle.updateMatrixWorld(true);
          m.copy(handleStart).invert().premultiply(handle.matrixWorld).multiply(manualStart);
          followGroup.updateMatrixWorld(true);
          m.premultiply(new THREE.Matrix4().copy(followGroup.matrixWorld).invert());
          m.decompose(p, q, s);
          manualTransform.position.copy(p);
          clampPosition(manualTransform);
          manualTransform.quaternion.copy(q);
          manualTransform.scale.setScalar(manualScaleStart);
        }
        manualTransform.updateMatrixWorld(true);
        placeHandle();
        reportCharacter();
        break;
      }
      case 'accessory': {
        const wrapper = gizmo.object;
        if (!wrapper) break;
        if (mode === 'scale' && (accessories()?.proportionsLocked() ?? true)) {
          const startComponent = draggedComponent(axis, accessoryScaleStart);
          const factor = clamp(draggedComponent(axis, wrapper.scale) / Math.max(1e-9, startComponent), 0.0001, 10000);
          wrapper.scale.copy(accessoryScaleStart).multiplyScalar(factor);
        }
        wrapper.updateMatrix();
        reportAccessory();
        break;
      }
      case 'cover': {
        const mesh = gizmo.object;
        if (!mesh) break;
        e.copy(mesh.rotation);
        const next: CoverTransform = {
          x: mesh.position.x,
          y: mesh.position.y,
          z: mesh.position.z,
          scale: mode === 'scale' ? draggedComponent(axis, mesh.scale) : mesh.scale.x,
          rotationX: e.x,
          rotationY: e.y,
          rotationZ: e.z,
        };
        const current = ops.getCoverTransform();
        for (const key of Object.keys(next) as (keyof CoverTransform)[]) {
          if (next[key] !== current[key]) ops.setCoverTransform(key, next[key], false);
        }
        break;
      }
      case 'inset':
        face()?.insets.report();
        break;
    }
    ctx.render();
  };

  gizmo.addEventListener('mouseDown', () => {
    ctx.checkpoint();
    state.gizmoDragging = true;
    if (state.selectionTarget === 'character') {
      placeHandle();
      handleStart.copy(handle.matrixWorld);
      manualTransform.updateMatrixWorld(true);
      manualStart.copy(manualTransform.matrixWorld);
      manualScaleStart = manualTransform.scale.x;
    } else if (state.selectionTarget === 'accessory' && gizmo.object) {
      accessoryScaleStart.copy(gizmo.object.scale);
    }
  });
  gizmo.addEventListener('objectChange', gizmoChange);
  gizmo.addEventListener('mouseUp', () => {
    state.gizmoDragging = false;
    if (state.selectionTarget === 'character') placeHandle();
    ctx.render();
  });

  // ---- pointer on the surface -----------------------------------------------------------------
  let rotateDrag: RotateDrag | null = null;
  let sideDrag: SideDrag | null = null;
  let gizmoPointer: number | null = null;
  let pendingHover: { x: number; y: number; width: number; height: number; ndcX: number; ndcY: number } | null = null;
  let lastHover: HoverInfo | null = null;
  let wheelBurst = true;
  let wheelTimer: ReturnType<typeof setTimeout> | null = null;

  const setCursor = (cursor: string) => {
    if (canvas.style && canvas.style.cursor !== cursor) canvas.style.cursor = cursor;
  };
  const setHover = (hover: HoverInfo | null) => {
    const same =
      hover === lastHover ||
      (!!hover && !!lastHover && hover.kind === lastHover.kind && hover.id === lastHover.id && hover.label === lastHover.label && hover.x === lastHover.x && hover.y === lastHover.y);
    if (same) return;
    lastHover = hover;
    callbacks.onHoverChange?.(hover);
  };
  const dragging = () => rotateDrag !== null || sideDrag !== null || gizmoPointer !== null;
  const capture = (id: number) => {
    try {
      canvas.setPointerCapture(id);
    } catch {
      /* a pointer that is already gone */
    }
  };
  const release = (id: number) => {
    try {
      if (canvas.hasPointerCapture?.(id)) canvas.releasePointerCapture(id);
    } catch {
      /* already released */
    }
  };

  const characterMoved = () => {
    manualTransform.updateMatrixWorld(true);
    if (state.selectionTarget === 'character') placeHandle();
    reportCharacter();
    ctx.render();
  };

  const onPointerDown = (ev: PointerEvent) => {
    if (state.closed || dragging()) return;
    const rect = layoutBox();
    const point = toNdc(ev.clientX, ev.clientY, rect);
    const handleHit = onHandle(point);
    if (ev.button === 2) {
      if (handleHit) return;
      ctx.checkpoint();
      selectCharacter();
      capture(ev.pointerId);
      const centre = character.bounds.getCenter(new THREE.Vector3()).applyMatrix4(manualTransform.matrixWorld);
      const distance = Math.max(0.1, camera.position.distanceTo(centre));
      const unitsPerPixel = (2 * Math.tan((camera.fov * DEG) / 2) * distance * camera.aspect) / Math.max(1, rect.width);
      sideDrag = { pointer: ev.pointerId, x: ev.clientX, positionX: manualTransform.position.x, unitsPerPixel };
      setCursor('ew-resize');
      pendingHover = null;
      setHover(null);
      return;
    }
    if (ev.button !== 0) return;
    if (handleHit) {
      gizmo.pointerDown({ x: point.x, y: point.y, button: 0 } as unknown as PointerEvent);
      if (gizmo.dragging) {
        gizmoPointer = ev.pointerId;
        capture(ev.pointerId);
        pendingHover = null;
        setHover(null);
      }
      return;
    }
    const picked = pickNdc(point.x, point.y);
    if (!picked) {
      deselectAll();
      return;
    }
    switch (picked.kind) {
      case 'accessory':
        selectAccessory(picked.id!);
        break;
      case 'cover':
        selectCover();
        break;
      case 'inset':
        selectInset(picked.id as FacePiece, ev.shiftKey);
        break;
      case 'character':
        selectCharacter();
        if (state.virtualBackground === 'none') {
          ctx.checkpoint();
          capture(ev.pointerId);
          rotateDrag = {
            pointer: ev.pointerId,
            x: ev.clientX,
            y: ev.clientY,
            rotationX: manualTransform.rotation.x,
            rotationY: manualTransform.rotation.y,
          };
          setCursor('grabbing');
          pendingHover = null;
          setHover(null);
        }
        break;
    }
  };

  const onPointerMove = (ev: PointerEvent) => {
    if (state.closed) return;
    if (gizmoPointer !== null) {
      if (ev.pointerId !== gizmoPointer) return;
      const point = toNdc(ev.clientX, ev.clientY, layoutBox());
      gizmo.pointerMove({ x: point.x, y: point.y, button: -1 } as unknown as PointerEvent);
      return;
    }
    if (rotateDrag) {
      if (ev.pointerId !== rotateDrag.pointer) return;
      manualTransform.rotation.x = clamp(rotateDrag.rotationX + ROTATE_X_PER_PIXEL * (ev.clientY - rotateDrag.y), -Math.PI / 2, Math.PI / 2);
      manualTransform.rotation.y = rotateDrag.rotationY + ROTATE_Y_PER_PIXEL * (ev.clientX - rotateDrag.x);
      characterMoved();
      setCursor('grabbing');
      setHover(null);
      return;
    }
    if (sideDrag) {
      if (ev.pointerId !== sideDrag.pointer) return;
      manualTransform.position.x = clamp(sideDrag.positionX + (ev.clientX - sideDrag.x) * sideDrag.unitsPerPixel, -POSITION_LIMIT, POSITION_LIMIT);
      characterMoved();
      setCursor('ew-resize');
      setHover(null);
      return;
    }
    const rect = layoutBox();
    const point = toNdc(ev.clientX, ev.clientY, rect);
    if (onHandle(point)) {
      pendingHover = null;
      setHover(null);
      setCursor('pointer');
      return;
    }
    // Hover picks once per display frame, for the latest pointer position.
    pendingHover = { x: ev.clientX - rect.left, y: ev.clientY - rect.top, width: rect.width, height: rect.height, ndcX: point.x, ndcY: point.y };
  };

  const hoverNow = () => {
    const h = pendingHover;
    pendingHover = null;
    if (!h || dragging()) return;
    const picked = pickNdc(h.ndcX, h.ndcY);
    if (!picked) {
      setCursor('default');
      setHover(null);
      return;
    }
    setCursor(picked.kind === 'character' && state.virtualBackground === 'none' ? 'grab' : 'pointer');
    setHover({ ...picked, ...hoverLabelPoint(h.x, h.y, h.width, h.height) });
  };

  const onPointerUp = (ev: PointerEvent) => {
    if (gizmoPointer !== null && ev.pointerId === gizmoPointer) {
      gizmoPointer = null;
      gizmo.pointerUp({ x: 0, y: 0, button: 0 } as unknown as PointerEvent);
      state.gizmoDragging = false;
      release(ev.pointerId);
      setCursor('default');
      return;
    }
    if (rotateDrag && ev.pointerId === rotateDrag.pointer) rotateDrag = null;
    else if (sideDrag && ev.pointerId === sideDrag.pointer) sideDrag = null;
    else return;
    release(ev.pointerId);
    setCursor('default');
  };

  const onPointerLeave = () => {
    if (!dragging()) setCursor('default');
    pendingHover = null;
    setHover(null);
  };

  const onWheel = (ev: WheelEvent) => {
    ev.preventDefault();
    if (state.closed) return;
    const point = toNdc(ev.clientX, ev.clientY, layoutBox());
    if (onHandle(point)) return;
    if (wheelBurst) ctx.checkpoint();
    wheelBurst = false;
    if (wheelTimer) clearTimeout(wheelTimer);
    wheelTimer = setTimeout(() => {
      wheelBurst = true;
      wheelTimer = null;
    }, WHEEL_BURST_MS);
    if (state.selectionTarget !== 'character') selectCharacter();
    const delta = clamp(Number.isFinite(ev.deltaY) ? ev.deltaY : 0, -WHEEL_DELTA_LIMIT, WHEEL_DELTA_LIMIT);
    manualTransform.position.z = clamp(manualTransform.position.z - delta * WHEEL_STEP, ...Z_RANGE);
    characterMoved();
  };

  const onContextMenu = (ev: Event) => ev.preventDefault();

  const listening = typeof canvas.addEventListener === 'function';
  if (listening) {
    canvas.addEventListener('pointerdown', onPointerDown);
    canvas.addEventListener('pointermove', onPointerMove);
    canvas.addEventListener('pointerup', onPointerUp);
    canvas.addEventListener('pointercancel', onPointerUp);
    canvas.addEventListener('pointerleave', onPointerLeave);
    canvas.addEventListener('wheel', onWheel, { passive: false });
    canvas.addEventListener('contextmenu', onContextMenu);
  }

  // ---- tick, thumbnails, loads, disposal ------------------------------------------------------
  ctx.hooks.placeHandle.push(() => {
    if (state.selectionTarget === 'character' && !state.gizmoDragging) placeHandle();
    syncGizmo();
    hoverNow();
  });
  ctx.setupApply.placeHandle.push(() => {
    if (state.selectionTarget === 'character') placeHandle();
  });
  ctx.thumbnailHooks.push(() => {
    const shown = helper.visible;
    helper.visible = false;
    return () => {
      helper.visible = shown;
    };
  });
  // An undo re-applies the setup, and re-binding the rig drops the selection: the target the user
  // was editing stays selected across the undo when it still exists.
  let beforeUndo: { target: SelectionTarget; accessory: string | null } | null = null;
  ctx.undoHooks.push((_snapshot, phase) => {
    if (phase === 'media') {
      beforeUndo = { target: state.selectionTarget, accessory: ops.getActiveAccessoryId() };
      return;
    }
    const was = beforeUndo;
    beforeUndo = null;
    if (!was || state.selectionTarget === was.target) return;
    if (was.target === 'character') {
      state.selectionTarget = 'character';
      placeHandle();
      syncGizmo();
    } else if (was.target === 'cover') selectCover();
    else if (was.target === 'accessory' && was.accessory) selectAccessory(was.accessory);
  });
  const events = characterEvents(ctx);
  events.unloading.add(() => {
    gizmoPointer = null;
    rotateDrag = null;
    sideDrag = null;
    state.gizmoDragging = false;
    gizmo.pointerUp({ x: 0, y: 0, button: 0 } as unknown as PointerEvent);
  });
  events.loaded.add(() => deselectAll());
  ctx.disposers.push(() => {
    if (listening) {
      canvas.removeEventListener('pointerdown', onPointerDown);
      canvas.removeEventListener('pointermove', onPointerMove);
      canvas.removeEventListener('pointerup', onPointerUp);
      canvas.removeEventListener('pointercancel', onPointerUp);
      canvas.removeEventListener('pointerleave', onPointerLeave);
      canvas.removeEventListener('wheel', onWheel);
      canvas.removeEventListener('contextmenu', onContextMenu);
    }
    if (wheelTimer) clearTimeout(wheelTimer);
    gizmo.detach();
    helper.removeFromParent();
    // The gizmo never listened on an element (the stage drives it), so only its drawing goes.
    (helper as THREE.Object3D & { dispose?(): void }).dispose?.();
  });

  modules.set(ctx, {
    pickNdc,
    pickAt,
    gizmo,
    gizmoAxis: () => gizmo.axis,
    meshPicker,
    placeHandle,
  });

  // The character's setters: the stage's own, then the handle follows and the gizmo stays on.
  const afterCharacterEdit = () => {
    if (state.selectionTarget === 'character') placeHandle();
    ctx.render();
  };
  return {
    selectCharacter,
    selectCover,
    setTransformMode(mode) {
      if (mode !== 'translate' && mode !== 'rotate' && mode !== 'scale') return;
      state.transformMode = mode;
      gizmo.setMode(mode);
      syncGizmo();
      reportTarget();
    },
    setCharacterPosition(axis: Axis, value: number) {
      base.setCharacterPosition(axis, value);
      afterCharacterEdit();
    },
    setCharacterRotation(axis: Axis, degrees: number) {
      base.setCharacterRotation(axis, degrees);
      afterCharacterEdit();
    },
    setCharacterScale(value: number) {
      base.setCharacterScale(value);
      afterCharacterEdit();
    },
    nudgeCharacterVertical(steps: number) {
      if (!Number.isFinite(steps)) return;
      ops.setCharacterPosition('y', manualTransform.position.y + steps * NUDGE_STEP);
    },
    resetCharacterTransform() {
      base.resetCharacterTransform();
      ctx.homeCamera();
      afterCharacterEdit();
    },
  };
}

/** Plugs picking and the transform gizmo into a stage. */
export const pickingExtension: StageExtension = Object.defineProperty((ctx: StageContext) => installPicking(ctx), 'name', { value: 'picking' });
