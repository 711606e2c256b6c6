// The "Mouth" grid: the fifteen mouth designs with their pictures, the current one marked.
import type { Controller } from '../../app/controller';
import { t } from '../../app/i18n';
import { useAppState } from '../../app/ui/useAppState';
import { assetUrl } from '../../library/builtin';
import { MOUTH_DESIGNS, normalizeMouthStyle, type MouthStyle } from '../mouthCatalogue';

/** A design's label in the interface language. */
const label = (id: MouthStyle): string =>
  ({
    classic: t('Classic'),
    lips: t('Big Lips'),
    lipspink: t('Pink Lips'),
    lipswide: t('Wide Lips'),
    sprite: t('Round Lips'),
    robot: t('Robot LED'),
    grille: t('Robot grille'),
    beak: t('Duck Beak'),
    monster: t('Monster'),
    dracula: t('Dracula'),
    bigtooth: t('Big Tooth'),
    kawaii: t('Kawaii Cat'),
    braces: t('Braces'),
    zipper: t('Zipper'),
    stitch: t('Rag Doll'),
  })[id];

/** Picking a design while the camera pieces show switches to the cartoon pieces. */
export function chooseMouthStyle(c: Controller, style: string): void {
  c.markSceneEdit();
  if (c.getState().facePieceMode !== 'cartoon') c.setFacePieceMode('cartoon');
  c.setMouthStyle(normalizeMouthStyle(style));
}

export function MouthGrid({ controller }: { controller: Controller }) {
  const s = useAppState(controller);
  const current = normalizeMouthStyle(s.mouthStyle);
  return (
    <section className="mouth-grid-section">
      <h4>{t('Mouth')}</h4>
      <div className="piece-grid mouth-grid" role="group" aria-label={t('Mouth')}>
        {MOUTH_DESIGNS.map((d) => (
          <button
            key={d.id}
            type="button"
            data-mouth={d.id}
            aria-pressed={current === d.id}
            className={current === d.id ? 'active' : ''}
            title={label(d.id)}
            onClick={() => chooseMouthStyle(controller, d.id)}
          >
            <img src={assetUrl(d.picture)} alt="" draggable={false} />
            <span>{label(d.id)}</span>
          </button>
        ))}
      </div>
    </section>
  );
}
