// The Lighting panel's actions. Every one marks the edit as belonging to the scene.
import { anchorInfo, freeAnchorFor } from '../stage/lighting';
import type { LightAnchor } from '../stage/records';
import type { Controller } from './controller';

export const INTENSITY_KEYS = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End', 'PageUp', 'PageDown']);

export function setGlobalLight(c: Controller, on: boolean): void {
  const stage = c.stage;
  if (!stage) return;
  c.markSceneEdit();
  stage.setStudioLighting({ ...stage.getStudioLighting(), globalEnabled: on });
  c.setStatus(on ? 'Global light on' : 'Global light off');
}

export function selectLightSlot(c: Controller, index: number): void {
  if (index >= 0 && index <= 2) c.update({ selectedLightSlot: index });
}

/** A press on one of the six light points around the character. */
export function chooseLightAnchor(c: Controller, anchor: LightAnchor): void {
  const stage = c.stage;
  if (!stage) return;
  c.markSceneEdit();
  const lighting = stage.getStudioLighting();
  const label = anchorInfo(anchor).label;
  const enabledHere = lighting.slots.findIndex((s) => s.enabled && s.anchor === anchor);
  if (enabledHere >= 0) {
    selectLightSlot(c, enabledHere);
    return;
  }
  const remembering = lighting.slots.findIndex((s) => !s.enabled && s.anchor === anchor);
  if (remembering >= 0) {
    stage.setStudioLightSlot(remembering, { enabled: true, anchor });
    selectLightSlot(c, remembering);
    c.setStatus(`Light ${remembering + 1} on · ${label}`);
    return;
  }
  const selected = c.getState().selectedLightSlot;
  let index = selected;
  if (lighting.slots[selected]?.enabled) {
    const firstOff = lighting.slots.findIndex((s) => !s.enabled);
    index = firstOff >= 0 ? firstOff : selected;
  }
  stage.setStudioLightSlot(index, { enabled: true, anchor });
  selectLightSlot(c, index);
  c.setStatus(`Light ${index + 1} · ${label}`);
}

/** The slot's On/Off switch: on keeps its anchor when free, else takes the first free one. */
export function toggleLightSlot(c: Controller, index: number): void {
  const stage = c.stage;
  if (!stage) return;
  c.markSceneEdit();
  const lighting = stage.getStudioLighting();
  const slot = lighting.slots[index];
  if (!slot) return;
  if (slot.enabled) {
    stage.setStudioLightSlot(index, { enabled: false });
    c.setStatus(`Light ${index + 1} off`);
    return;
  }
  const anchor = freeAnchorFor(lighting, index);
  if (!anchor) {
    c.setStatus('Choose a free lighting point first.');
    return;
  }
  stage.setStudioLightSlot(index, { enabled: true, anchor });
  c.setStatus(`Light ${index + 1} on`);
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
