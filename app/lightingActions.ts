// The Lighting panel's actions. Every one marks the edit as belonging to the scene.
import { anchorInfo, freeAnchorFor } from '../stage/lighting';
import type { LightAnchor } from '../stage/records';
import type { Controller } from './controller';
import { t } from './i18n';

export const INTENSITY_KEYS = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End', 'PageUp', 'PageDown']);

export function setGlobalLight(c: Controller, on: boolean): void {
  const stage = c.stage;
  if (!stage) return;
  c.markSceneEdit();
  stage.setStudioLighting({ ...stage.getStudioLighting(), globalEnabled: on });
  c.setStatus(t(on ? 'Global light on' : 'Global light off'));
}

export function selectLightSlot(c: Controller, index: number): void {
  if (index >= 0 && index <= 2) c.update({ selectedLightSlot: index });
}

/** A press on one of the six light points around the character. */
export function chooseLightAnchor(c: Controller, anchorId: LightAnchor): void {
  const stage = c.stage;
  if (!stage) return;
  c.markSceneEdit();
  const lighting = stage.getStudioLighting();
  const anchor = anchorInfo(anchorId);
  const enabledHere = lighting.slots.findIndex((s) => s.enabled && s.anchor === anchorId);
  if (enabledHere >= 0) {
    selectLightSlot(c, enabledHere);
    return;
  }
  const remembering = lighting.slots.findIndex((s) => !s.enabled && s.anchor === anchorId);
  if (remembering >= 0) {
    stage.setStudioLightSlot(remembering, { enabled: true, anchor: anchorId });
    selectLightSlot(c, remembering);
    const n = remembering + 1;
    c.setStatus(t(`Light ${n} on · ${anchor.label}`));
    return;
  }
  const selected = c.getState().selectedLightSlot;
  let index = selected;
  if (lighting.slots[selected]?.enabled) {
    const firstOff = lighting.slots.findIndex((s) => !s.enabled);
    index = firstOff >= 0 ? firstOff : selected;
  }
  stage.setStudioLightSlot(index, { enabled: true, anchor: anchorId });
  selectLightSlot(c, index);
  const n = index + 1;
  c.setStatus(t(`Light ${n} · ${anchor.label}`));
}

/** The slot's On/Off switch: on keeps its anchor when free, else takes the first free one. */
export function toggleLightSlot(c: Controller, index: number): void {
  const stage = c.stage;
  if (!stage) return;
  c.markSceneEdit();
  const lighting = stage.getStudioLighting();
  const slot = lighting.slots[index];
  if (!slot) return;
  const n = index + 1;
  if (slot.enabled) {
    stage.setStudioLightSlot(index, { enabled: false });
    c.setStatus(t(`Light ${n} off`));
    return;
  }
  const anchor = freeAnchorFor(lighting, index);
  if (!anchor) {
    c.setStatus(t('Choose a free lighting point first.'));
    return;
  }
  stage.setStudioLightSlot(index, { enabled: true, anchor });
  c.setStatus(t(`Light ${n} on`));
}

/** A drag or keyboard change of an intensity slider starts: one checkpoint for all of it. */
export function beginIntensityChange(c: Controller): void {
  const stage = c.stage;
  if (!stage) return;
  c.markSceneEdit();
  stage.recordUndoCheckpoint();
}

export function setLightIntensity(c: Controller, index: number, value: number): void {
  const stage = c.stage;
  if (!stage || !Number.isFinite(value)) return;
  c.markSceneEdit();
  stage.setStudioLightSlot(index, { intensity: Math.min(8, Math.max(0, value)) }, false);
}

export function applyLightColor(c: Controller, index: number, color: string): void {
  const stage = c.stage;
  if (!stage) return;
  c.markSceneEdit();
  stage.setStudioLightSlot(index, { color });
}
