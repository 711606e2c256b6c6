// The persisted settings: string values under `wobblet.` / `wobblet-` keys. A read that fails
// or finds nothing yields the default; a write that fails is ignored.

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem?(key: string): void;
}

export const SETTINGS_KEYS = {
  cameraDeviceId: 'wobblet.camera-device-id',
  cameraBrightness: 'wobblet.camera-brightness',
  cameraContrast: 'wobblet.camera-contrast',
  cameraVibrance: 'wobblet.camera-vibrance',
  cameraHue: 'wobblet.camera-hue',
  motionSteadiness: 'wobblet.motion-steadiness',
  cameraShutter: 'wobblet.camera-shutter',
  insetFaceFit: 'wobblet.inset-face-fit',
  cameraMouthRest: 'wobblet.camera-mouth-rest.v2',
  panelLayout: 'wobblet-panel-layout-v2',
  panelLayoutV1: 'wobblet-panel-layout-v1',
  interfaceLanguage: 'wobblet.interface-language',
  assetFolders: 'wobblet.asset-folders.v1',
  bundledFolders: 'wobblet.bundled-folders.v1',
} as const;

/** The short-lived store's key family, followed by a library scope name. */
export const ASSET_FOLDER_SELECTION_PREFIX = 'wobblet.asset-folder-selection.';

/** Ranges of the numeric camera settings, with their defaults. */
export const NUMERIC_SETTINGS = {
  cameraBrightness: { key: SETTINGS_KEYS.cameraBrightness, fallback: 100, min: 0, max: 200 },
  cameraContrast: { key: SETTINGS_KEYS.cameraContrast, fallback: 100, min: 0, max: 200 },
  cameraVibrance: { key: SETTINGS_KEYS.cameraVibrance, fallback: 0, min: 0, max: 100 },
  cameraHue: { key: SETTINGS_KEYS.cameraHue, fallback: 0, min: -180, max: 180 },
  motionSteadiness: { key: SETTINGS_KEYS.motionSteadiness, fallback: 0, min: 0, max: 100 },
} as const;
export type NumericSetting = keyof typeof NUMERIC_SETTINGS;

export const SHUTTER_VALUES = [0, 30, 60, 120] as const;
export type ShutterValue = (typeof SHUTTER_VALUES)[number];

export interface MouthRest {
  width: number;
  height: number;
  x: number;
  y: number;
  midlineY: number;
  faceAspect: number;
}

export class Settings {
  constructor(private readonly store: KeyValueStore | null) {}

  /** The text under a key, or null when absent or unreadable. */
  read(key: string): string | null {
    try {
      return this.store?.getItem(key) ?? null;
    } catch {
      return null;
    }
  }

  write(key: string, value: string): void {
    try {
      this.store?.setItem(key, value);
    } catch {
      // A failed write is ignored.
    }
  }

  /** A plain decimal number, clamped; absent, unreadable or not a number gives the default. */
  readNumber(name: NumericSetting): number {
    const { key, fallback, min, max } = NUMERIC_SETTINGS[name];
    return clampSetting(parseDecimal(this.read(key)), fallback, min, max);
  }

  writeNumber(name: NumericSetting, value: number): number {
    const { key, fallback, min, max } = NUMERIC_SETTINGS[name];
    const clamped = clampSetting(value, fallback, min, max);
    this.write(key, String(clamped));
    return clamped;
  }

  readShutter(): ShutterValue {
    const n = parseDecimal(this.read(SETTINGS_KEYS.cameraShutter));
    return (SHUTTER_VALUES as readonly number[]).includes(n ?? NaN) ? (n as ShutterValue) : 0;
  }

  readCameraDeviceId(): string {
    const text = this.read(SETTINGS_KEYS.cameraDeviceId);
    return text ? text : 'default';
  }

  /** Any stored value other than "off" reads as on. */
  readInsetFaceFit(): boolean {
    return this.read(SETTINGS_KEYS.insetFaceFit) !== 'off';
  }

  readMouthRest(): MouthRest | null {
    const value = this.readJson(SETTINGS_KEYS.cameraMouthRest);
    if (!value || typeof value !== 'object') return null;
    const v = value as Record<string, unknown>;
    const fields = ['width', 'height', 'x', 'y', 'midlineY', 'faceAspect'] as const;
    if (!fields.every((f) => typeof v[f] === 'number' && Number.isFinite(v[f]))) return null;
    return Object.fromEntries(fields.map((f) => [f, v[f]])) as unknown as MouthRest;
  }

  /** Stores the mouth's rest calibration (only a record of six finite numbers). */
  writeMouthRest(rest: MouthRest): void {
    const fields = ['width', 'height', 'x', 'y', 'midlineY', 'faceAspect'] as const;
    if (!rest || !fields.every((f) => typeof rest[f] === 'number' && Number.isFinite(rest[f]))) return;
    this.writeJson(SETTINGS_KEYS.cameraMouthRest, Object.fromEntries(fields.map((f) => [f, rest[f]])));
  }

  /** Parsed structured text, or undefined when absent or not valid JSON. */
  readJson(key: string): unknown {
    const text = this.read(key);
    if (text === null) return undefined;
    try {
      return JSON.parse(text);
    } catch {
      return undefined;
    }
  }

  writeJson(key: string, value: unknown): void {
    let text: string;
    try {
      text = JSON.stringify(value);
    } catch {
      return;
    }
    this.write(key, text);
  }
}

/** Plain decimal conversion: "250" → 250, "0" → 0, "", "abc", "12px" → null. */
export function parseDecimal(text: string | null): number | null {
  if (text === null) return null;
  const trimmed = text.trim();
  if (!/^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$/.test(trimmed)) return null;
  const n = Number(trimmed);
  return Number.isFinite(n) ? n : null;
}

function clampSetting(value: number | null, fallback: number, min: number, max: number): number {
  if (value === null || !Number.isFinite(value)) return fallback;
  return Math.round(Math.min(max, Math.max(min, value)));
}

/** The browser's persistent store, when it can be reached. */
export function browserSettingsStore(): KeyValueStore | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

/** The short-lived store, emptied when the program ends. */
export function browserSessionStore(): KeyValueStore | null {
  try {
    return typeof sessionStorage === 'undefined' ? null : sessionStorage;
  } catch {
    return null;
  }
}
