// Recording sizes, file types, file names and the times and figures the recorder shows.
import { t } from '../app/i18n';

export type RecordingFormat = 'mp4' | 'webm';

export interface RecordingPreset {
  label: string;
  width: number;
  height: number;
  mp4BitsPerSecond: number;
  webmBitsPerSecond: number;
}

const preset = (label: string, width: number, height: number, bits: number): RecordingPreset => ({
  label,
  width,
  height,
  mp4BitsPerSecond: bits,
  webmBitsPerSecond: bits,
});

export const RECORDING_PRESETS = {
  'landscape-1080': preset(t('Landscape · 1080p'), 1920, 1080, 8_000_000),
  'landscape-720': preset(t('Landscape · 720p'), 1280, 720, 5_000_000),
  'landscape-480': preset(t('Landscape · 480p'), 854, 480, 2_500_000),
  'landscape-320': preset(t('Landscape · 320p'), 568, 320, 1_200_000),
  'portrait-1080': preset(t('Portrait · 1080p'), 1080, 1920, 8_000_000),
  'portrait-720': preset(t('Portrait · 720p'), 720, 1280, 5_000_000),
  'portrait-480': preset(t('Portrait · 480p'), 480, 854, 2_500_000),
  'portrait-320': preset(t('Portrait · 320p'), 320, 568, 1_200_000),
} as const satisfies Record<string, RecordingPreset>;

export type RecordingPresetKey = keyof typeof RECORDING_PRESETS;
export const PRESET_KEYS = Object.keys(RECORDING_PRESETS) as RecordingPresetKey[];

export function isPresetKey(value: unknown): value is RecordingPresetKey {
  return typeof value === 'string' && Object.prototype.hasOwnProperty.call(RECORDING_PRESETS, value);
}

export const AUDIO_BITS_PER_SECOND = 96_000;
export const RECORDING_LIMIT_SECONDS = 300;
export const WATERMARK_URL = '/brand/wobblet-icon.png';

export const FORMAT_CANDIDATES: Record<RecordingFormat, readonly string[]> = {
  mp4: [
    'video/mp4;codecs=avc1.42001E,mp4a.40.2',
    'video/mp4;codecs=avc1.42E01E,mp4a.40.2',
    'video/mp4;codecs=avc1.4D401E,mp4a.40.2',
    'video/mp4;codecs=avc1.4D401F,mp4a.40.2',
    'video/mp4;codecs=avc1.640028,mp4a.40.2',
    'video/mp4;codecs=avc1,mp4a.40.2',
    'video/mp4',
  ],
  webm: ['video/webm;codecs=vp9,opus', 'video/webm;codecs=vp8,opus', 'video/webm'],
};

/** The first candidate the media recorder supports, or null (also without a media recorder). */
export function pickMimeType(format: RecordingFormat, isSupported?: (type: string) => boolean): string | null {
  const supported =
    isSupported ??
    (typeof MediaRecorder !== 'undefined' && typeof MediaRecorder.isTypeSupported === 'function'
      ? (type: string) => MediaRecorder.isTypeSupported(type)
      : null);
  if (!supported) return null;
  return FORMAT_CANDIDATES[format].find((type) => supported(type)) ?? null;
}

const two = (n: number) => String(n).padStart(2, '0');

/** "Wobblet-2026-12-13-0915.mp4" for 9:15 on 13 December 2026 (local time). */
export function recordingFileName(format: RecordingFormat, date: Date = new Date()): string {
  return `Wobblet-${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}-${two(date.getHours())}${two(date.getMinutes())}.${format}`;
}

/** Whole seconds clamped to 0–300 as "mm:ss". */
export function formatElapsed(seconds: number): string {
  const s = Math.min(RECORDING_LIMIT_SECONDS, Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0)));
  return `${two(Math.floor(s / 60))}:${two(s % 60)}`;
}

/** The figures of the line under "Resolution": megabits a second and megabytes a minute. */
export function presetFigures(key: RecordingPresetKey): { mbps: string; mbPerMinute: string } {
  const bits = RECORDING_PRESETS[key].mp4BitsPerSecond;
  return { mbps: (bits / 1_000_000).toFixed(1), mbPerMinute: ((bits * 60) / 8_000_000).toFixed(1) };
}

/** The recording window's extension of a name, added when missing (compared without case). */
export function withExtension(name: string, format: RecordingFormat): string {
  return name.toLowerCase().endsWith(`.${format}`) ? name : `${name}.${format}`;
}
