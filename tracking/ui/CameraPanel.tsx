// The camera's controls: the "Camera Control" panel (device, shutter, picture adjustments,
// steadiness) and the "Camera" column with the live preview.
import { useEffect, useRef, useSyncExternalStore } from 'react';
import type { Controller } from '../../app/controller';
import { t } from '../../app/i18n';
import { cameraOf } from '../cameraSetup';

const useAppState = (c: Controller) => useSyncExternalStore(c.subscribe, c.getState, c.getState);

export const percent = (v: number) => `${Math.round(v)}%`;
export const colourText = (v: number) => (Math.round(v) === 0 ? t('Natural') : `${v > 0 ? '+' : ''}${Math.round(v)}°`);
export const steadinessText = (v: number) => (Math.round(v) === 0 ? t('Off') : percent(v));

const SHUTTERS: Array<[number, string]> = [
  [0, t('Auto shutter')],
  [30, '1/30 s'],
  [60, '1/60 s'],
  [120, '1/120 s'],
];

interface SliderProps {
  label: string;
  min: number;
  max: number;
  value: number;
  shown: string;
  onChange(v: number): void;
}

function Slider({ label, min, max, value, shown, onChange }: SliderProps) {
  return (
    <label className="control-row camera-slider">
      <span className="control-label">{label}</span>
      <input
        type="range"
        min={min}
        max={max}
        step={1}
        value={value}
        aria-label={label}
        onChange={(e) => {
          const v = Number(e.currentTarget.value);
          if (Number.isFinite(v)) onChange(v);
        }}
      />
      <output>{t(shown)}</output>
    </label>
  );
}

export function CameraControlPanel({ controller }: { controller: Controller }) {
  const s = useAppState(controller);
  const camera = cameraOf(controller)?.camera;
  const atDefaults = s.cameraBrightness === 100 && s.cameraContrast === 100 && s.cameraVibrance === 0 && s.cameraHue === 0;
  return (
    <div className="camera-control-panel">
      <label className="control-row">
        <span className="control-label">{t('Camera source')}</span>
        <select
          aria-label={t('Camera source')}
          value={s.cameraDeviceId}
          disabled={s.cameraStarting}
          onChange={(e) => void camera?.chooseCameraDevice(e.currentTarget.value)}
        >
          <option value="default">{t('Default camera')}</option>
          {s.videoDevices.map((d, i) => {
            const n = i + 1;
            return d.label ? (
              <option key={d.deviceId || `camera-${i}`} value={d.deviceId} data-no-translate="">
                {d.label}
              </option>
            ) : (
              <option key={d.deviceId || `camera-${i}`} value={d.deviceId}>
                {t(`Camera ${n}`)}
              </option>
            );
          })}
        </select>
      </label>
      {s.shutterSupported && (
        <label className="control-row" title={t('Shutter: shorter is sharper on fast moves but darker (raise Brightness)')}>
          <span className="control-label">{t('Shutter')}</span>
          <select aria-label={t('Shutter')} value={s.cameraShutter} onChange={(e) => void camera?.chooseShutter(Number(e.currentTarget.value))}>
            {SHUTTERS.map(([n, label]) => (
              <option key={n} value={n}>
                {t(label)}
              </option>
            ))}
          </select>
        </label>
      )}
      <button
        type="button"
        className="camera-reset"
        title={t('Reset camera adjustments')}
        disabled={atDefaults}
        onClick={() => controller.setCameraAdjustment({ cameraBrightness: 100, cameraContrast: 100, cameraVibrance: 0, cameraHue: 0 })}
      >
        {t('Reset')}
      </button>
      <Slider label={t('Brightness')} min={0} max={200} value={s.cameraBrightness} shown={percent(s.cameraBrightness)} onChange={(v) => controller.setCameraAdjustment({ cameraBrightness: v })} />
      <Slider label={t('Contrast')} min={0} max={200} value={s.cameraContrast} shown={percent(s.cameraContrast)} onChange={(v) => controller.setCameraAdjustment({ cameraContrast: v })} />
      <Slider label={t('Vibrance')} min={0} max={100} value={s.cameraVibrance} shown={percent(s.cameraVibrance)} onChange={(v) => controller.setCameraAdjustment({ cameraVibrance: v })} />
      <Slider label={t('Colour')} min={-180} max={180} value={s.cameraHue} shown={colourText(s.cameraHue)} onChange={(v) => controller.setCameraAdjustment({ cameraHue: v })} />
      <Slider label={t('Steadiness')} min={0} max={100} value={s.motionSteadiness} shown={steadinessText(s.motionSteadiness)} onChange={(v) => controller.setMotionSteadiness(v)} />
    </div>
  );
}

/** The "Camera" column of "Background & Camera": live marker, preview and its switch. */
export function CameraColumn({ controller }: { controller: Controller }) {
  const s = useAppState(controller);
  const previewRef = useRef<HTMLVideoElement>(null);
  const stream = s.cameraLive ? (cameraOf(controller)?.camera.currentStream ?? null) : null;
  // re-attached whenever the camera goes live, the preview is shown or hidden, or the right side opens
  useEffect(() => {
    const el = previewRef.current;
    if (!el) return;
    if (el.srcObject !== stream) el.srcObject = stream;
    if (stream) void el.play().catch(() => undefined);
  }, [stream, s.previewShown, s.rightCollapsed]);
  const filter = `brightness(${s.cameraBrightness}%) contrast(${s.cameraContrast}%) saturate(${100 + s.cameraVibrance}%) hue-rotate(${s.cameraHue}deg)`;
  return (
    <div className="camera-column">
      <div className="control-row">
        <strong>{t('Camera')}</strong>
        <span className={`camera-live-marker${s.cameraLive ? ' live' : ''}`}>{t(s.cameraLive ? 'LIVE' : 'OFF')}</span>
      </div>
      <div className="camera-preview" style={{ position: 'relative', aspectRatio: '16 / 9', background: '#000', borderRadius: 8, overflow: 'hidden' }}>
        <video
          ref={previewRef}
          className="camera-preview-video"
          muted
          playsInline
          autoPlay
          style={{ width: '100%', height: '100%', objectFit: 'cover', filter, visibility: s.cameraLive && s.previewShown ? 'visible' : 'hidden' }}
        />
        {!s.cameraLive && <span className="camera-preview-placeholder">{t('Camera preview')}</span>}
        {s.cameraLive && !s.previewShown && <span className="camera-preview-placeholder">{t('Preview hidden')}</span>}
      </div>
      <button type="button" onClick={() => controller.update({ previewShown: !s.previewShown })}>
        {t(s.previewShown ? 'Hide preview' : 'Show preview')}
      </button>
    </div>
  );
}
