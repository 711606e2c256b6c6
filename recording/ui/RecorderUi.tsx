// The recorder's window parts: the dialog, the countdown, and the live control with the watermark
// over the stage while recording or saving.
import { useSyncExternalStore } from 'react';
import { t } from '../../app/i18n';
import { COUNTDOWN_COLORS, type RecorderActions, type RecorderView } from '../actions';
import { PRESET_KEYS, RECORDING_LIMIT_SECONDS, RECORDING_PRESETS, WATERMARK_URL, formatElapsed, presetFigures, type RecordingFormat, type RecordingPresetKey } from '../presets';

let installed: RecorderActions | null = null;
/** The recorder the window shows (set once at start-up). */
export function setWindowRecorder(recorder: RecorderActions | null): void {
  installed = recorder;
}

const noView = (): null => null;
const noSubscribe = () => () => {};

export function useRecorder(): { recorder: RecorderActions | null; view: RecorderView | null } {
  const recorder = installed;
  const view = useSyncExternalStore(recorder ? recorder.subscribe : noSubscribe, recorder ? recorder.getView : noView, recorder ? recorder.getView : noView);
  return { recorder, view };
}

function PresetOption({ presetKey }: { presetKey: RecordingPresetKey }) {
  const preset = RECORDING_PRESETS[presetKey];
  return <option value={presetKey}>{t(`${preset.label} · ${preset.width} × ${preset.height}`)}</option>;
}

function MicrophoneOption({ id, label, n }: { id: string; label: string; n: number }) {
  return <option value={id}>{label || t(`Microphone ${n}`)}</option>;
}

function RecorderDialog({ recorder, view }: { recorder: RecorderActions; view: RecorderView }) {
  const { mbps, mbPerMinute } = presetFigures(view.preset);
  const webm = view.formats?.webm;
  const mp4 = view.formats?.mp4;
  const micLabel = view.checking ? t('Checking…') : view.testActive ? t('Stop test') : t('Test');
  const group = (prefix: string) => PRESET_KEYS.filter((k) => k.startsWith(prefix));
  return (
    <div className="modal-backdrop recorder-backdrop" onPointerDown={(e) => e.target === e.currentTarget && recorder.closeDialog()}>
      <div className="modal recorder-dialog" role="dialog" aria-modal="true" aria-labelledby="recorder-title">
        <header className="recorder-header">
          <div>
            <small className="recorder-kicker">{t('Scene recorder')}</small>
            <h2 id="recorder-title">{t('Record your Wobblet video')}</h2>
          </div>
          <button type="button" className="recorder-close" aria-label={t('Close recording setup')} title={t('Close recording setup')} onClick={recorder.closeDialog}>
            ×
          </button>
        </header>

        <fieldset className="recorder-field">
          <legend>{t('File type')}</legend>
          {(['mp4', 'webm'] as RecordingFormat[]).map((format) => {
            const support = format === 'mp4' ? mp4 : webm;
            const disabled = support ? !support.supported : false;
            return (
              <label key={format} className="recorder-choice" title={disabled ? (support?.reason ?? '') : undefined}>
                <input
                  type="radio"
                  name="recorder-format"
                  value={format}
                  checked={view.format === format}
                  disabled={disabled}
                  onChange={() => recorder.setFormat(format)}
                />
                {format === 'mp4' ? t('MP4 / H.264 · Best compatibility') : t('WebM / VP9 · Open efficient format')}
                {disabled && support?.reason ? <small className="recorder-reason">{support.reason}</small> : null}
              </label>
            );
          })}
        </fieldset>

        <label className="recorder-field">
          <span>{t('Resolution')}</span>
          <select value={view.preset} onChange={(e) => recorder.setPreset(e.target.value as RecordingPresetKey)} aria-label={t('Resolution')}>
            <optgroup label={t('Landscape')}>
              {group('landscape').map((k) => (
                <PresetOption key={k} presetKey={k} />
              ))}
            </optgroup>
            <optgroup label={t('Portrait')}>
              {group('portrait').map((k) => (
                <PresetOption key={k} presetKey={k} />
              ))}
            </optgroup>
          </select>
          <small className="recorder-info">{t(`30 fps · ${mbps} Mbps · approximately ${mbPerMinute} MB/min video`)}</small>
        </label>

        <div className="recorder-field">
          <label>
            <span>{t('Microphone')}</span>
            <select value={view.microphone} disabled={view.checking} onChange={(e) => recorder.setMicrophone(e.target.value)} aria-label={t('Microphone')}>
              <option value="default">{t('System default microphone')}</option>
              {view.microphones.map((m, i) => (
                <MicrophoneOption key={m.id} id={m.id} label={m.label} n={i + 1} />
              ))}
              <option value="none">{t('No microphone')}</option>
            </select>
          </label>
          <div className="recorder-mic-row">
            <button type="button" disabled={view.checking || view.microphone === 'none'} onClick={() => void recorder.toggleTest()}>
              {micLabel}
            </button>
            <div className="recorder-meter" role="meter" aria-label={t('Microphone level')} aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(view.testLevel * 100)}>
              <div className="recorder-meter-fill" style={{ width: `${Math.round(view.testLevel * 100)}%` }} />
            </div>
          </div>
          <p className="recorder-message" aria-live="polite">
            {view.message ? t(view.message) : ''}
          </p>
        </div>

        <div className="recorder-field">
          <span>{t('Save your video here')}</span>
          <div className="recorder-save-row">
            <button type="button" onClick={() => void recorder.chooseLocation()}>
              {t('Choose location')}
            </button>
            <span className="recorder-file-name">
              {view.fileName}
              {view.locationChosen ? '' : t(' · Downloads')}
            </span>
          </div>
        </div>

        <div className="modal-actions">
          <button type="button" onClick={recorder.closeDialog}>
            {t('Cancel')}
          </button>
          <button type="button" className="primary" disabled={view.checking} onClick={() => void recorder.start()}>
            {t('Let’s Go')}
          </button>
        </div>
      </div>
    </div>
  );
}

/** The dialog, wherever the window is. */
export function RecorderLayer() {
  const { recorder, view } = useRecorder();
  if (!recorder || !view || !view.dialogOpen) return null;
  return <RecorderDialog recorder={recorder} view={view} />;
}

/** Countdown, watermark and live control over the stage. */
export function RecordingStageOverlay() {
  const { recorder, view } = useRecorder();
  if (!recorder || !view || view.state === 'idle') return null;
  if (view.state === 'countdown') {
    return (
      <div className="recording-countdown" role="status" aria-live="assertive">
        {view.countdown > 0 ? (
          <span key={view.countdown} className="recording-countdown-number" style={{ color: COUNTDOWN_COLORS[view.countdown] }}>
            {view.countdown}
          </span>
        ) : null}
        <button type="button" onClick={recorder.cancel}>
          {t('Cancel')}
        </button>
      </div>
    );
  }
  return (
    <>
      <img className="recording-watermark" src={WATERMARK_URL} alt="" aria-hidden="true" />
      <div className="recording-live-control">
        {view.state === 'recording' ? (
          <>
            <span className="recording-dot" aria-hidden="true" />
            <strong>{t('REC')}</strong>
            <span className="recording-elapsed">{`${formatElapsed(view.elapsed)} / ${formatElapsed(RECORDING_LIMIT_SECONDS)}`}</span>
            <button type="button" onClick={recorder.stop}>
              {t('Stop')}
            </button>
          </>
        ) : (
          <>
            <span className="busy-spinner recording-spinner" aria-hidden="true" />
            <span>{t('Saving video…')}</span>
          </>
        )}
      </div>
    </>
  );
}
