// The cartoon design sections of the "Face pieces" panel: the eye designs, the eyebrow style and
// the eye colour. Picking a design or a brow while the camera face shows switches to the cartoon
// face, so the user sees what was picked.
import type { Controller } from '../../app/controller';
import { t } from '../../app/i18n';
import { useAppState } from '../../app/ui/useAppState';
import { BROW_LABELS, BROW_STYLES, EYE_DESIGNS } from '../eyesCatalogue';

const toCartoon = (c: Controller) => {
  if (c.getState().facePieceMode !== 'cartoon') c.setFacePieceMode('cartoon');
};

export function chooseEyeStyle(c: Controller, style: string): void {
  c.markSceneEdit();
  c.setEyeStyle(style);
  toCartoon(c);
}

export function chooseBrowStyle(c: Controller, style: string): void {
  c.markSceneEdit();
  c.setBrowStyle(style);
  toCartoon(c);
}

export function chooseEyeHue(c: Controller, degrees: number): void {
  if (!Number.isFinite(degrees)) return;
  c.markSceneEdit();
  c.setEyeHue(degrees);
}

export function FaceDesignSections({ controller }: { controller: Controller }) {
  const s = useAppState(controller);
  return (
    <div className="face-design-sections">
      <section className="face-design-section" aria-label={t('Eyes')}>
        <h4>{t('Eyes')}</h4>
        <div className="face-design-grid eye-design-grid">
          {EYE_DESIGNS.map((d) => (
            <button
              key={d.id}
              type="button"
              data-eye-style={d.id}
              title={t(d.label)}
              aria-pressed={s.eyeStyle === d.id}
              className={s.eyeStyle === d.id ? 'active' : ''}
              onClick={() => chooseEyeStyle(controller, d.id)}
            >
              <img src={d.preview} alt="" draggable={false} />
              <span>{t(d.label)}</span>
            </button>
          ))}
        </div>
      </section>
      <section className="face-design-section" aria-label={t('Eyebrows')}>
        <h4>{t('Eyebrows')}</h4>
        <div className="control-row segmented" role="group" aria-label={t('Eyebrows')}>
          {BROW_STYLES.map((b) => (
            <button
              key={b}
              type="button"
              data-brow-style={b}
              aria-pressed={s.browStyle === b}
              className={s.browStyle === b ? 'active' : ''}
              onClick={() => chooseBrowStyle(controller, b)}
            >
              {t(BROW_LABELS[b])}
            </button>
          ))}
        </div>
      </section>
      <section className="face-design-section">
        <label className="control-row">
          <span className="control-label">{t('Eye colour')}</span>
          <input
            type="range"
            min={0}
            max={359}
            step={1}
            value={Math.round(s.eyeHue)}
            aria-label={t('Eye colour')}
            data-eye-hue=""
            onChange={(e) => chooseEyeHue(controller, Number(e.currentTarget.value))}
          />
          <output data-no-translate="">{`${Math.round(s.eyeHue) % 360}°`}</output>
        </label>
      </section>
    </div>
  );
}
