// The "Face pieces" and "Inset edge" panels' actions. Editing a piece marks the scene as edited.
import type { Controller } from '../../app/controller';
import type { FacePiece, FacePieceMode } from '../../stage/records';

/** A click selects the piece; shift-click adds or removes it. Hidden insets are shown first. */
export function selectFacePiece(c: Controller, piece: FacePiece, additive: boolean): FacePiece[] {
  const stage = c.stage;
  if (!stage) return [];
  if (!c.getState().eyesAndMouthShown) c.setEyesAndMouthShown(true);
  return stage.selectInset(piece, additive);
}

export function chooseFacePieceMode(c: Controller, mode: FacePieceMode): void {
  c.markSceneEdit();
  c.setFacePieceMode(mode);
}

export function setTrackedEdges(c: Controller, on: boolean): void {
  if (!c.stage) return;
  c.markSceneEdit();
  c.stage.setSelectedTrackedEdges(on);
}

export function setMaskSetting(c: Controller, key: 'edgePadding' | 'feather', value: number): void {
  if (!c.stage || !Number.isFinite(value)) return;
  c.markSceneEdit();
  c.stage.setSelectedMaskSetting(key, value);
}
