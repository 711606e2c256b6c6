import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type RefObject } from 'react';
import type { Controller } from '../controller';
import { t } from '../i18n';
import { useAppState } from './useAppState';
import { TopBar } from './TopBar';
import { FloatingPanels, Sidebar } from './Panels';
import { animatePanels, rememberPanelRects } from './layoutAnimation';
import { CharacterSetupHost } from '../../character/ui/CharacterPanels';
import { BuilderHost } from '../../builder/ui/BuilderHost';
import { useWindowBackdrop } from '../../stage/ui/BackgroundPanels';
import { RecorderLayer, RecordingStageOverlay } from '../../recording/ui/RecorderUi';
import { RECORDING_PRESETS } from '../../recording/presets';

function StageSection({
  controller,
  onRect,
  box,
}: {
  controller: Controller;
  onRect: (r: DOMRect) => void;
  box: { width: number; height: number } | null;
}) {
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
      ? t('Scene mode: rotation locked · right-drag moves side to side · mouse wheel moves in depth')
      : t('Character mode: left-drag rotates · right-drag moves side to side · mouse wheel moves in depth');

  return (
    <section className="stage" ref={sectionRef} style={box ? { flex: 'none', width: box.width, height: box.height } : undefined}>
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
      <RecordingStageOverlay />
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
  const saveReminderTarget = r.target;
  return (
    <div className={`modal-backdrop save-reminder${r.closing ? ' closing' : ''}`}>
      <div
        className="modal"
        role="dialog"
        aria-modal="true"
        aria-labelledby="save-reminder-title"
        onKeyDown={(e) => {
          if (e.key === 'Escape') controller.cancelReminder();
        }}
      >
        <h2 id="save-reminder-title">{t(scene ? 'Save the current scene changes!' : 'Save the current character changes!')}</h2>
        <p>{t(scene ? 'This will update the Scene Library only.' : 'This will update the Character Library only.')}</p>
        <div className="modal-actions">
          <button type="button" className="primary" autoFocus disabled={r.saving} onClick={() => void controller.saveAndContinue()}>
            {r.saving ? t('Saving…') : t(`Save ${saveReminderTarget} & continue`)}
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

/** The largest 16:9 box (or box of another aspect) that fits a w × h area. */
export function fitSixteenNine(w: number, h: number, aspect = 16 / 9): { width: number; height: number } {
  return w / h > aspect ? { width: h * aspect, height: h } : { width: w, height: w / aspect };
}

/**
 * While the side panels are hidden the stage is the largest centred 16:9 box in the workspace;
 * while recording, the largest box of the recording's aspect.
 */
function useStageFit(workspace: RefObject<HTMLElement | null>, active: boolean, aspect = 16 / 9) {
  const [box, setBox] = useState<{ width: number; height: number } | null>(null);
  useLayoutEffect(() => {
    const el = workspace.current;
    if (!active || !el || typeof ResizeObserver !== 'function') {
      setBox(null);
      return;
    }
    const measure = () => {
      const w = el.clientWidth;
      const h = el.clientHeight;
      if (w > 0 && h > 0) setBox(fitSixteenNine(w, h, aspect));
    };
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    measure();
    return () => observer.disconnect();
  }, [workspace, active, aspect]);
  return box;
}

export function App({ controller }: { controller: Controller }) {
  const s = useAppState(controller);
  const [stageRect, setStageRect] = useState<DOMRect | null>(null);
  const workspaceRef = useRef<HTMLElement>(null);
  const recording = s.recorderState !== 'idle';
  const preset = RECORDING_PRESETS[s.recorderPreset as keyof typeof RECORDING_PRESETS] ?? RECORDING_PRESETS['landscape-1080'];
  const recordingAspect = preset.width / preset.height;
  const stageBox = useStageFit(workspaceRef, !s.sidePanelsShown || recording, recording ? recordingAspect : 16 / 9);
  const backdrop = useWindowBackdrop(controller);
  useLayoutEffect(() => {
    controller.onBeforeLayoutChange = rememberPanelRects;
    return () => {
      controller.onBeforeLayoutChange = null;
    };
  }, [controller]);
  useLayoutEffect(animatePanels, [s.panelLayout]);
  useEffect(() => {
    const fit = () => controller.fitFloatingPanels(window.innerWidth, window.innerHeight);
    window.addEventListener('resize', fit);
    return () => window.removeEventListener('resize', fit);
  }, [controller]);
  const workspaceClasses = [
    'workspace',
    s.leftCollapsed ? 'left-collapsed' : '',
    s.rightCollapsed ? 'right-collapsed' : '',
    s.sidePanelsShown ? '' : 'side-panels-hidden',
  ]
    .filter(Boolean)
    .join(' ');
  return (
    <div
      className={`app-shell${recording ? ' recording-stage-only' : ''}`}
      aria-busy={s.busy}
      style={recording ? ({ '--recording-aspect': String(recordingAspect) } as CSSProperties) : undefined}
    >
      <TopBar controller={controller} />
      <main className={workspaceClasses} ref={workspaceRef} style={backdrop}>
        <Sidebar controller={controller} side="left" />
        <StageSection controller={controller} onRect={setStageRect} box={stageBox} />
        <Sidebar controller={controller} side="right" />
      </main>
      <FloatingPanels controller={controller} stageRect={stageRect} />
      <BusyOverlay controller={controller} />
      <SaveReminder controller={controller} />
      <BuilderHost />
      <CharacterSetupHost controller={controller} />
      <RecorderLayer />
    </div>
  );
}
