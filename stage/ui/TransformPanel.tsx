// The "Transform" panel: edits whatever the stage's selection target is — the character, the
// cover, the selected accessory or face piece — with the gizmo's mode buttons, Position and
// Rotation fields and the target's reset button; the accessory's size and the Colour block follow.
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import type { Controller } from '../../app/controller';
import { t } from '../../app/i18n';
import type { AppState } from '../../app/state';
import { TransformAccessoryPanel } from '../../library/ui/WearPanels';
import type { Axis, StageOperations } from '../operations';
import type { TransformMode, TransformRecord, Vec3 } from '../records';
import './transform.css';

function useAppState(controller: Controller): AppState {
  return useSyncExternalStore(controller.subscribe, controller.getState, controller.getState);
}

export type TransformTarget =
  | { kind: 'character'; record: TransformRecord }
  | { kind: 'cover'; record: TransformRecord }
  | { kind: 'accessory'; record: TransformRecord; id: string; name: string }
  | { kind: 'inset'; record: TransformRecord; name: string };

/** The target the panel edits, from the reports the stage sent last. */
export function transformTarget(s: AppState): TransformTarget | null {
  if (s.characterTransform) return { kind: 'character', record: s.characterTransform };
  if (s.accessoryTransform) {
    const id = s.accessoryTransform.id;
    const item = [...s.accessories, ...s.headHair].find((i) => i.id === id);
    return { kind: 'accessory', record: s.accessoryTransform, id, name: item?.name ?? id };
  }
  if (s.coverTransformSelection) return { kind: 'cover', record: s.coverTransformSelection };
  if (s.selectedInset) {
    const i = s.selectedInset;
    return { kind: 'inset', record: { position: i.position, rotation: i.rotation, scale: i.scale }, name: i.label };
  }
  return null;
}

/** The text after "Transform" in the panel's title, and whether it is an interface text. */
export function transformTitleDetail(s: AppState): { text: string; translated: boolean } | null {
  const target = transformTarget(s);
  if (!target) return null;
  switch (target.kind) {
    case 'character':
      return { text: t('3D object'), translated: true };
    case 'cover':
      return { text: t('Cover image'), translated: true };
    case 'accessory':
      return { text: target.name, translated: false };
    case 'inset':
      return { text: target.name, translated: true };
  }
}

const RESET_LABELS = { character: t('Center / reset object'), cover: t('Reset cover'), inset: t('Reset piece') } as const;
const MODES: [TransformMode, string][] = [
  ['translate', 'Move'],
  ['scale', 'Size'],
  ['rotate', 'Rotate'],
];
const AXES: Axis[] = ['x', 'y', 'z'];
const COVER_ROTATION_KEYS = { x: 'rotationX', y: 'rotationY', z: 'rotationZ' } as const;

function setPosition(stage: StageOperations, target: TransformTarget, axis: Axis, value: number) {
  switch (target.kind) {
    case 'character':
      return stage.setCharacterPosition(axis, value);
    case 'accessory':
      return stage.setAccessoryPosition(axis, value);
    case 'cover':
      return stage.setCoverTransform(axis, value);
    case 'inset':
      return stage.setSelectedPosition(axis, value);
  }
}

function setRotation(stage: StageOperations, target: TransformTarget, axis: Axis, degrees: number) {
  switch (target.kind) {
    case 'character':
      return stage.setCharacterRotation(axis, degrees);
    case 'accessory':
      return stage.setAccessoryRotation(axis, degrees);
    case 'cover':
      return stage.setCoverTransform(COVER_ROTATION_KEYS[axis], (degrees * Math.PI) / 180);
    case 'inset':
      return stage.setSelectedRotation(axis, degrees);
  }
}

/**
 * A number field that commits on `change` (Enter, leaving the field, the spinner), not on every
 * keystroke; while it is not being typed in it shows the live value.
 */
function NumberField(props: { label: string; value: number; step: number; min: number; max: number; digits: number; suffix?: string; onCommit(value: number): void }) {
  const { label, value, step, min, max, digits, suffix, onCommit } = props;
  const shown = value.toFixed(digits);
  const [draft, setDraft] = useState<string | null>(null);
  const ref = useRef<HTMLInputElement>(null);
  const commit = useRef(onCommit);
  commit.current = onCommit;
  useEffect(() => {
    const input = ref.current;
    if (!input) return;
    const onChange = () => {
      const v = Number(input.value);
      setDraft(null);
      if (input.value.trim() !== '' && Number.isFinite(v)) commit.current(Math.min(max, Math.max(min, v)));
    };
    input.addEventListener('change', onChange);
    return () => input.removeEventListener('change', onChange);
  }, [min, max]);
  return (
    <label className="number-field transform-field">
      <span>{label}</span>
      <input
        ref={ref}
        type="number"
        step={step}
        min={min}
        max={max}
        aria-label={label}
        value={draft ?? shown}
        onInput={(e) => setDraft(e.currentTarget.value)}
        onChange={() => {}}
        onBlur={() => setDraft(null)}
      />
      {suffix && <em aria-hidden="true">{suffix}</em>}
    </label>
  );
}

function Fields({ title, values, step, min, max, digits, suffix, onCommit }: { title: string; values: Vec3; step: number; min: number; max: number; digits: number; suffix?: string; onCommit(axis: Axis, value: number): void }) {
  return (
    <div className="transform-fields" role="group" aria-label={title}>
      <strong>{title}</strong>
      {AXES.map((axis) => (
        <NumberField
          key={axis}
          label={axis.toUpperCase()}
          value={values[axis]}
          step={step}
          min={min}
          max={max}
          digits={digits}
          suffix={suffix}
          onCommit={(v) => onCommit(axis, v)}
        />
      ))}
    </div>
  );
}

export function TransformPanel({ controller }: { controller: Controller }) {
  const s = useAppState(controller);
  const stage = controller.stage;
  const target = transformTarget(s);
  if (!stage || !target) {
    return (
      <div className="transform-panel">
        <p className="panel-empty">{t('Choose the 3D object, cover image, accessory, or an eye/mouth piece.')}</p>
      </div>
    );
  }
  const { record } = target;
  return (
    <div className="transform-panel" data-target={target.kind}>
      <div className="segmented transform-modes" role="group" aria-label={t('Transform')}>
        {MODES.map(([mode, label]) => (
          <button
            key={mode}
            type="button"
            className={s.transformMode === mode ? 'active' : ''}
            aria-pressed={s.transformMode === mode}
            onClick={() => {
              controller.update({ transformMode: mode });
              stage.setTransformMode(mode);
            }}
          >
            {t(label)}
          </button>
        ))}
      </div>
      <Fields title={t('Position')} values={record.position} step={0.01} min={-100} max={100} digits={3} onCommit={(axis, v) => setPosition(stage, target, axis, v)} />
      <Fields title={t('Rotation')} values={record.rotation} step={1} min={-360} max={360} digits={1} suffix="°" onCommit={(axis, v) => setRotation(stage, target, axis, v)} />
      {target.kind !== 'accessory' && (
        <button
          type="button"
          className="transform-reset"
          onClick={() => {
            if (target.kind === 'character') stage.resetCharacterTransform();
            else if (target.kind === 'cover') stage.resetCoverTransform();
            else stage.resetSelectedInset();
          }}
        >
          {t(RESET_LABELS[target.kind])}
        </button>
      )}
      <TransformAccessoryPanel controller={controller} />
    </div>
  );
}
