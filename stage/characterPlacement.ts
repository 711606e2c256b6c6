// The user's placement of the character (`CharacterManualTransform`) and the selection target:
// the basic setters and their part of the setup record. Pointer picking, dragging and the gizmo
// build on these.
import type { StageContext } from './context';
import type { Axis, StageOperations } from './operations';
import type { TransformRecord } from './records';
import { clamp, HOME_OBJECT_POSITION, round6, sanitizeObjectTransform } from './setupRecords';

const DEG = Math.PI / 180;
/** Each axis of the character's position stays within ±this when set by a setter or a drag. */
export const POSITION_LIMIT = 100;
/** One vertical nudge step, in stage units. */
export const NUDGE_STEP = 0.05;

/** The character placement operations; the picking module wraps these same ones. */
export type PlacementOperations = Pick<
  StageOperations,
  | 'selectCharacter'
  | 'selectCover'
  | 'setTransformMode'
  | 'setCharacterPosition'
  | 'setCharacterRotation'
  | 'setCharacterScale'
  | 'nudgeCharacterVertical'
  | 'resetCharacterTransform'
>;

export interface CharacterPlacement {
  /** `CharacterManualTransform` as a record: position, rotation in degrees, uniform scale. */
  record(): TransformRecord;
  /** Tells the shell the character's transform, or nothing when it is not the selection target. */
  report(): void;
  operations: PlacementOperations;
}

export function createCharacterPlacement(ctx: StageContext): CharacterPlacement {
  const { state, ops, callbacks } = ctx;
  const { manualTransform, followGroup, coverLayer } = ctx.nodes;

  const record = (): TransformRecord => ({
    position: { x: round6(manualTransform.position.x), y: round6(manualTransform.position.y), z: round6(manualTransform.position.z) },
    rotation: {
      x: round6(manualTransform.rotation.x / DEG),
      y: round6(manualTransform.rotation.y / DEG),
      z: round6(manualTransform.rotation.z / DEG),
    },
    scale: round6(manualTransform.scale.x),
  });
  const report = () => callbacks.onCharacterTransformChange?.(state.selectionTarget === 'character' ? record() : null);

  const moved = () => {
    manualTransform.updateMatrixWorld(true);
    report();
  };
  const axisOf = (axis: Axis) => (axis === 'x' || axis === 'y' || axis === 'z' ? axis : null);

  // Its part of the setup record.
  ctx.setupExport.push((setup) => {
    const r = record();
    setup.objectTransform = { position: r.position, rotation: r.rotation, scale: r.scale as number };
  });
  ctx.setupApply.camera.push(() => ctx.homeCamera());
  ctx.setupApply.objectTransform.push((s) => {
    const t = sanitizeObjectTransform(s.objectTransform);
    manualTransform.position.set(t.position.x, t.position.y, t.position.z);
    manualTransform.rotation.set(t.rotation.x * DEG, t.rotation.y * DEG, t.rotation.z * DEG, 'XYZ');
    manualTransform.scale.setScalar(t.scale);
    manualTransform.updateMatrixWorld(true);
  });
  ctx.setupApply.followScale.push(() => {
    if (state.virtualBackground === 'media') followGroup.scale.setScalar(1);
  });
  ctx.setupApply.report.push(() => {
    report();
    ctx.render();
  });

  return {
    record,
    report,
    operations: {
      selectCharacter() {
        state.selectionTarget = 'character';
        report();
      },
      selectCover() {
        state.selectionTarget = coverLayer.visible ? 'cover' : state.selectionTarget;
      },
      setTransformMode(mode) {
        if (mode === 'translate' || mode === 'rotate' || mode === 'scale') state.transformMode = mode;
        if (state.selectionTarget === 'character') report();
      },
      setCharacterPosition(axis, value) {
        const a = axisOf(axis);
        if (!a || !Number.isFinite(value)) return;
        ctx.checkpoint();
        manualTransform.position[a] = clamp(value, -POSITION_LIMIT, POSITION_LIMIT);
        moved();
      },
      setCharacterRotation(axis, degrees) {
        const a = axisOf(axis);
        if (!a || !Number.isFinite(degrees)) return;
        ctx.checkpoint();
        manualTransform.rotation[a] = degrees * DEG;
        moved();
      },
      setCharacterScale(value) {
        if (!Number.isFinite(value)) return;
        ctx.checkpoint();
        manualTransform.scale.setScalar(clamp(value, 0.25, 3));
        moved();
      },
      nudgeCharacterVertical(steps) {
        if (!Number.isFinite(steps)) return;
        ops.setCharacterPosition('y', manualTransform.position.y + steps * NUDGE_STEP);
      },
      resetCharacterTransform() {
        ctx.checkpoint();
        manualTransform.position.set(HOME_OBJECT_POSITION.x, HOME_OBJECT_POSITION.y, HOME_OBJECT_POSITION.z);
        manualTransform.rotation.set(0, 0, 0);
        manualTransform.scale.setScalar(1);
        moved();
      },
    },
  };
}
