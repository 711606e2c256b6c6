// The "Face pieces" panel (mode, show, fit, piece buttons) and the "Inset edge" panel (the mask
// of the selected piece).
import type { MouseEvent } from 'react';
import type { Controller } from '../../app/controller';
import { t } from '../../app/i18n';
import { useAppState } from '../../app/ui/useAppState';
import { FACE_PIECES } from '../../stage/records';
import { pieceLabel } from '../insets';
import { FaceDesignSections } from './FacePiecesPanel';
import { MouthGrid } from './MouthGrid';
import { chooseFacePieceMode, selectFacePiece, setMaskSetting, setTrackedEdges } from './faceActions';

export function FacePiecesPanel({ controller }: { controller: Controller }) {
  const s = useAppState(controller);
  return (
    <div className="face-pieces-panel">
      <div className="control-row segmented" role="group" aria-label={t('Face pieces')}>
        {(['camera', 'cartoon'] as const).map((mode) => (
          <button
            key={mode}
            type="button"
            aria-pressed={s.facePieceMode === mode}
            className={s.facePieceMode === mode ? 'active' : ''}
            onClick={() => chooseFacePieceMode(controller, mode)}
          >
            {mode === 'camera' ? t('Camera') : t('Cartoon')}
          </button>
        ))}
      </div>
      <FaceDesignSections controller={controller} />
      <MouthGrid controller={controller} />
      <label className="control-row">
        <input type="checkbox" checked={s.eyesAndMouthShown} onChange={(e) => controller.setEyesAndMouthShown(e.currentTarget.checked)} />
        <span>{t('Show eyes and mouth')}</span>
      </label>
      <label className="control-row" title={t("Lay the eyes and mouth onto the character's face")}>
        <input type="checkbox" checked={s.insetFaceFit} onChange={(e) => controller.setInsetFaceFit(e.currentTarget.checked)} />
        <span>{t('Fit to face')}</span>
      </label>
      <div className="control-row face-piece-buttons">
        {FACE_PIECES.map((piece) => (
          <button
            key={piece}
            type="button"
            data-piece={piece}
            aria-pressed={s.selectedInsetIds.includes(piece)}
            className={s.selectedInsetIds.includes(piece) ? 'active' : ''}
            onClick={(e: MouseEvent<HTMLButtonElement>) => selectFacePiece(controller, piece, e.shiftKey)}
          >
            {pieceLabel(piece)}
          </button>
        ))}
      </div>
    </div>
  );
}

export function InsetEdgePanel({ controller }: { controller: Controller }) {
  const s = useAppState(controller);
  const selected = s.selectedInset;
  if (!selected) return <p className="panel-note">{t('Select a face piece first.')}</p>;
  const { mask } = selected;
  return (
    <div className="inset-edge-panel">
      <label className="control-row">
        <input type="checkbox" checked={mask.trackedEdges} onChange={(e) => setTrackedEdges(controller, e.currentTarget.checked)} />
        <span>{t('Track camera feature edge')}</span>
      </label>
      <label className="control-row">
        <span className="control-label">{t('Padding')}</span>
        <input
          type="range"
          min={-0.2}
          max={0.8}
          step={0.01}
          value={mask.edgePadding}
          aria-label={t('Padding')}
          onChange={(e) => setMaskSetting(controller, 'edgePadding', Number(e.currentTarget.value))}
        />
        <output data-no-translate="">{mask.edgePadding.toFixed(2)}</output>
      </label>
      <label className="control-row">
        <span className="control-label">{t('Soft edge')}</span>
        <input
          type="range"
          min={0.005}
          max={0.3}
          step={0.005}
          value={mask.feather}
          aria-label={t('Soft edge')}
          onChange={(e) => setMaskSetting(controller, 'feather', Number(e.currentTarget.value))}
        />
        <output data-no-translate="">{mask.feather.toFixed(3)}</output>
      </label>
    </div>
  );
}
