import { useState } from 'react';
import type { Controller } from '../controller';
import { t } from '../i18n';
import {
  INTENSITY_KEYS,
  applyLightColor,
  beginIntensityChange,
  chooseLightAnchor,
  selectLightSlot,
  setGlobalLight,
  setLightIntensity,
  toggleLightSlot,
} from '../lightingActions';
import { LIGHT_ANCHORS, hexToHsv, hsvToHex } from '../../stage/lighting';
import { useAppState } from './useAppState';
import { LightingPreview } from './LightingPreview';
import { Switch } from './Switch';

const lightColourLabel = (n: number) => t(`Choose Light ${n} colour`);

interface ColorEditing {
  slot: number;
  h: number;
  s: number;
  v: number;
}

export function LightingPanel({ controller }: { controller: Controller }) {
  const state = useAppState(controller);
  const { lighting, selectedLightSlot } = state;
  const [editing, setEditing] = useState<ColorEditing | null>(null);
  const workingColor = editing ? hsvToHex(editing.h, editing.s, editing.v) : null;
  const shownColor = (i: number) => (editing && editing.slot === i && workingColor ? workingColor : lighting.slots[i].color);

  const openEditor = (i: number) => {
    const hsv = hexToHsv(lighting.slots[i].color);
    setEditing({ slot: i, ...hsv });
    controller.update({ editingLightColor: hsvToHex(hsv.h, hsv.s, hsv.v) });
  };
  const closeEditor = () => {
    setEditing(null);
    controller.update({ editingLightColor: null });
  };

  return (
    <div className="lighting-panel">
      <div className="control-row">
        <span className="control-label">{t('Global light')}</span>
        <Switch
          checked={lighting.globalEnabled}
          label={t(lighting.globalEnabled ? 'Turn global light off' : 'Turn global light on')}
          onToggle={() => setGlobalLight(controller, !lighting.globalEnabled)}
        />
      </div>

      <div className="light-pad" role="group" aria-label={t('Light direction around character')}>
        <LightingPreview lighting={lighting} />
        {LIGHT_ANCHORS.map((anchor) => {
          const onIndex = lighting.slots.findIndex((s) => s.enabled && s.anchor === anchor.id);
          const offIndex = lighting.slots.findIndex((s) => !s.enabled && s.anchor === anchor.id);
          const index = onIndex >= 0 ? onIndex : offIndex;
          const status = onIndex >= 0 ? 'active' : offIndex >= 0 ? 'assigned-off' : 'unassigned';
          const n = index + 1;
          const label =
            onIndex >= 0
              ? t(`${anchor.label}, Light ${n} on`)
              : offIndex >= 0
                ? t(`${anchor.label}, Light ${n} off`)
                : t(`${anchor.label}, unused`);
          return (
            <button
              key={anchor.id}
              type="button"
              className={`light-point ${anchor.id} ${status}${index >= 0 && index === selectedLightSlot ? ' selected' : ''}`}
              title={t(anchor.label)}
              aria-label={t(label)}
              style={index >= 0 ? { ['--light-color' as string]: shownColor(index) } : undefined}
              onClick={() => chooseLightAnchor(controller, anchor.id)}
            >
              {index >= 0 ? index + 1 : ''}
            </button>
          );
        })}
      </div>

      <div className="light-cards" role="group" aria-label={t('Three studio lights')}>
        <div className="control-label">{t('Three studio lights')}</div>
        {lighting.slots.map((slot, i) => {
          const n = i + 1;
          return (
            <div
              key={i}
              className={`light-card${i === selectedLightSlot ? ' selected' : ''}${slot.enabled ? ' on' : ''}`}
              onClick={() => selectLightSlot(controller, i)}
            >
              <span className="light-number">{n}</span>
              <button
                type="button"
                className="light-swatch"
                style={{ background: shownColor(i) }}
                title={lightColourLabel(n)}
                aria-label={lightColourLabel(n)}
                onClick={(e) => {
                  e.stopPropagation();
                  selectLightSlot(controller, i);
                  openEditor(i);
                }}
              />
              <input
                type="range"
                min={0}
                max={8}
                step={0.1}
                value={slot.intensity}
                aria-label={t(`Light ${n} intensity`)}
                onPointerDown={() => beginIntensityChange(controller)}
                onKeyDown={(e) => {
                  if (INTENSITY_KEYS.has(e.key) && !e.repeat) beginIntensityChange(controller);
                }}
                onChange={(e) => setLightIntensity(controller, i, Number(e.currentTarget.value))}
              />
              <output className="light-intensity">{slot.intensity.toFixed(1)}</output>
              <Switch
                small
                checked={slot.enabled}
                label={t(slot.enabled ? `Turn Light ${n} off` : `Turn Light ${n} on`)}
                onToggle={(e) => {
                  e.stopPropagation();
                  toggleLightSlot(controller, i);
                }}
              />
            </div>
          );
        })}
      </div>

      {editing && (
        <div className="color-editor" role="group" aria-label={lightColourLabel(editing.slot + 1)}>
          <div className="color-editor-swatch" style={{ background: workingColor ?? undefined }} />
          {(
            [
              ['h', t('Hue'), 360],
              ['s', t('Saturation'), 100],
              ['v', t('Brightness'), 100],
            ] as const
          ).map(([key, label, max]) => (
            <label key={key} className="color-editor-row">
              <span>{t(label)}</span>
              <input
                type="range"
                min={0}
                max={max}
                step={1}
                value={editing[key]}
                onChange={(e) => {
                  const next = { ...editing, [key]: Number(e.currentTarget.value) };
                  setEditing(next);
                  controller.update({ editingLightColor: hsvToHex(next.h, next.s, next.v) });
                }}
              />
              <output>{editing[key]}</output>
            </label>
          ))}
          <div className="color-editor-actions">
            <button
              type="button"
              className="primary"
              onClick={() => {
                applyLightColor(controller, editing.slot, hsvToHex(editing.h, editing.s, editing.v));
                closeEditor();
              }}
            >
              {t('Apply')}
            </button>
            <button type="button" onClick={closeEditor}>
              {t('Cancel')}
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
