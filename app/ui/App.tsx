import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { Controller } from '../controller';
import { t } from '../i18n';
import { useAppState } from './useAppState';
import { TopBar } from './TopBar';
import { FloatingPanels, Sidebar } from './Panels';
import { CharacterSetupHost } from '../../character/ui/CharacterPanels';

function StageSection({ controller, onRect }: { controller: Controller; onRect: (r: DOMRect) => void }) {
  const s = useAppState(controller);
  const sectionRef = useRef<HTMLElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const videoRef = useRef<HTMLVideoElement>(null);

  // The stage is created once, after the window has been built.
  useEffect(() => {
    if (canvasRef.current) controller.start(canvasRef.current, videoRef.current);
  }, [controller]);

  useLayoutEffect(() => {
    const el = sectionRef.current;
    if (!el || typeof ResizeObserver !== 'function') return;
    const observer = new ResizeObserver(() => onRect(el.getBoundingClientRect()));
    observer.observe(el);
    onRect(el.getBoundingClientRect());
    return () => observer.disconnect();
  }, [onRect]);

  const help =
    s.virtualBackground === 'media'
      ? 'Scene mode: rotation locked · right-drag moves side to side · mouse wheel moves in depth'
      : 'Character mode: left-drag rotates · right-drag moves side to side · mouse wheel moves in depth';

  return (
    <section className="stage" ref={sectionRef}>
      <canvas className="viewport" ref={canvasRef} aria-label={t('3D view')} />
      {s.sceneTransition !== 'idle' && <div className={`scene-transition-cover ${s.sceneTransition}`} aria-hidden="true" />}
      {s.hover && (
        <div className="scene-hover-label" style={{ left: s.hover.x, top: s.hover.y }}>
          {t(s.hover.label)}
        </div>
      )}
      <div className="stage-help">
        <strong>{t('3D view')}</strong>
        <span>{t(help)}</span>
      </div>
      <video ref={videoRef} className="camera-source" muted playsInline hidden />
      <canvas className="tracking-canvas" hidden />
    </section>
  );
}

function BusyOverlay({ controller }: { controller: Controller }) {
  const s = useAppState(controller);
  if (!s.busy) return null;
  return (
    <div className="studio-busy-overlay" role="status" aria-label={t('Working')}>
      <div className="busy-spinner" aria-hidden="true" />
    </div>
  );
}

function SaveReminder({ controller }: { controller: Controller }) {
  const s = useAppState(controller);
  const r = s.saveReminder;
  if (!r.open) return null;
  const scene = r.target === 'scene';
  return (
    <div className={`modal-backdrop save-reminder${r.closing ? ' closing' : ''}`}>
      <div className="modal" role="dialog" aria-modal="true" aria-labelledby="save-reminder-title">
        <h2 id="save-reminder-title">{t(scene ? 'Save the current scene changes!' : 'Save the current character changes!')}</h2>
        <p>{t(scene ? 'This will update the Scene Library only.' : 'This will update the Character Library only.')}</p>
        <div className="modal-actions">
          <button type="button" className="primary" disabled={r.saving} onClick={() => void controller.saveAndContinue()}>
            {r.saving ? t('Saving…') : t(`Save ${r.target} & continue`)}
          </button>
          <button type="button" disabled={r.saving} onClick={controller.continueWithoutSaving}>
            {t('No, I’m OK')}
          </button>
          <button type="button" disabled={r.saving} onClick={controller.cancelReminder}>
            {t('Cancel')}
          </button>
        </div>
      </div>
    </div>
  );
}

export function App({ controller }: { controller: Controller }) {
  const s = useAppState(controller);
  const [stageRect, setStageRect] = useState<DOMRect | null>(null);
  const workspaceClasses = [
    'workspace',
    s.leftCollapsed ? 'left-collapsed' : '',
    s.rightCollapsed ? 'right-collapsed' : '',
    s.sidePanelsShown ? '' : 'side-panels-hidden',
  ]
    .filter(Boolean)
    .join(' ');
  return (
    <div className="app-shell" aria-busy={s.busy}>
      <TopBar controller={controller} />
      <main className={workspaceClasses}>
        <Sidebar controller={controller} side="left" />
        <StageSection controller={controller} onRect={setStageRect} />
        <Sidebar controller={controller} side="right" />
      </main>
      <FloatingPanels controller={controller} stageRect={stageRect} />
      <BusyOverlay controller={controller} />
      <SaveReminder controller={controller} />
      <CharacterSetupHost controller={controller} />
    </div>
  );
}
