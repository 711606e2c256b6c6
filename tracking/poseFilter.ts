// Pose smoothing: optional One Euro steadying of each camera pose, a held face size while the
// head is turned, and a linear glide that resamples the camera's samples to the render clock.
import type { FacePose } from './types';

export interface OneEuroOptions {
  minCutoff: number;
  beta: number;
  dCutoff?: number;
  angular?: boolean;
}

const wrap = (a: number) => Math.atan2(Math.sin(a), Math.cos(a));
const clamp = (v: number, lo: number, hi: number) => (v < lo ? lo : v > hi ? hi : v);

/** The 1€ adaptive low-pass filter on one scalar channel. */
export class OneEuroFilter {
  readonly minCutoff: number;
  readonly beta: number;
  readonly dCutoff: number;
  readonly angular: boolean;
  private value: number | null = null;
  private speed = 0;

  constructor(options: OneEuroOptions) {
    this.minCutoff = options.minCutoff;
    this.beta = options.beta;
    this.dCutoff = options.dCutoff ?? 8;
    this.angular = options.angular ?? false;
  }

  get current(): number | null {
    return this.value;
  }

  reset(): void {
    this.value = null;
    this.speed = 0;
  }

  update(x: number, dtSeconds: number, speedScale = 1): number {
    if (this.value === null || !Number.isFinite(this.value)) {
      this.value = x;
      this.speed = 0;
      return x;
    }
    const dt = clamp(Number.isFinite(dtSeconds) ? dtSeconds : 1 / 30, 1 / 240, 0.2);
    const alpha = (f: number) => 1 / (1 + 1 / (2 * Math.PI * Math.max(0.001, f) * dt));
    let d = x - this.value;
    if (this.angular) d = wrap(d);
    this.speed += (d / dt - this.speed) * alpha(this.dCutoff);
    const f = this.minCutoff + this.beta * Math.abs(this.speed) * speedScale;
    let next = this.value + d * alpha(f);
    if (this.angular) next = wrap(next);
    this.value = next;
    return next;
  }
}

const CHANNELS = ['yaw', 'pitch', 'roll', 'trackingX', 'trackingY', 'faceSize'] as const;
type Channel = (typeof CHANNELS)[number];

function steadinessFilters(s: number): Record<Channel, OneEuroFilter> {
  const make = (angular: boolean) => new OneEuroFilter({ minCutoff: 3 - 2.5 * s, beta: 20 - 16 * s, dCutoff: 2, angular });
  return {
    yaw: make(true),
    pitch: make(true),
    roll: make(true),
    trackingX: make(false),
    trackingY: make(false),
    faceSize: make(false),
  };
}

/** Glides from the pose on screen to the newest sample over one sample interval. */
export class PoseInterpolator {
  from: FacePose | null = null;
  target: FacePose | null = null;
  value: FacePose | null = null;
  elapsed = 0;
  duration = 0;

  accept(sample: FacePose, dtSeconds: number): void {
    if (!this.from || !this.target || !this.value) {
      this.from = this.target = this.value = { ...sample };
      this.elapsed = this.duration = 0;
      return;
    }
    this.from = this.value;
    this.target = { ...sample };
    this.elapsed = 0;
    this.duration = clamp(dtSeconds, 1 / 120, 0.05);
  }

  advance(dtSeconds: number): FacePose | null {
    const { from, target } = this;
    if (!from || !target || !this.value) return null;
    this.elapsed += Number.isFinite(dtSeconds) ? Math.max(0, dtSeconds) : 0;
    const f = this.duration > 0 ? Math.min(1, this.elapsed / this.duration) : 1;
    const out: FacePose = { ...target };
    for (const k of CHANNELS) out[k] = from[k] + (target[k] - from[k]) * f;
    this.value = out;
    return { ...out };
  }

  reset(): void {
    this.from = this.target = this.value = null;
    this.elapsed = this.duration = 0;
  }
}

/** The stage's pose filter between camera samples and render ticks. */
export class PoseFilter {
  steadiness = 0;
  private steady = steadinessFilters(0);
  readonly presentation = new PoseInterpolator();
  private lastSampleAt: number | null = null;
  private delta = 1 / 30;
  private depthSize = 0;
  private last: FacePose | null = null;

  /** Interval between the last two accepted samples, seconds. */
  get sampleDeltaSeconds(): number {
    return this.delta;
  }

  /** The last accepted (steadied) sample. */
  get value(): FacePose | null {
    return this.last;
  }

  setSteadiness(v: number): void {
    const s = Number.isFinite(v) ? clamp(v, 0, 1) : 0;
    if (Math.abs(s - this.steadiness) < 0.0001) return;
    this.steadiness = s;
    this.steady = steadinessFilters(s);
  }

  accept(pose: FacePose, timeMs: number): FacePose | null {
    if (!pose || pose.detected !== true || !Number.isFinite(timeMs)) return null;
    if (!CHANNELS.every((k) => Number.isFinite(pose[k]))) return null;
    if (this.lastSampleAt !== null && !(timeMs > this.lastSampleAt)) return null;
    const dt = this.lastSampleAt === null ? 1 / 30 : clamp((timeMs - this.lastSampleAt) / 1000, 1 / 120, 0.1);
    const frontal = Math.abs(pose.yaw) < 0.7 && Math.abs(pose.pitch) < 0.5 && Math.abs(pose.roll) < 0.65;
    if (pose.faceSize > 0.02 && (this.depthSize <= 0.02 || frontal)) this.depthSize = pose.faceSize;
    let sample: FacePose = { ...pose, faceSize: this.depthSize };
    if (this.steadiness > 0.001) {
      const f = this.steady;
      sample = {
        ...sample,
        yaw: f.yaw.update(sample.yaw, dt),
        pitch: f.pitch.update(sample.pitch, dt),
        roll: f.roll.update(sample.roll, dt),
        trackingX: f.trackingX.update(sample.trackingX, dt, 2),
        trackingY: f.trackingY.update(sample.trackingY, dt, 2),
        faceSize: f.faceSize.update(sample.faceSize, dt, 1 / Math.max(0.05, sample.faceSize)),
      };
    }
    this.lastSampleAt = timeMs;
    this.delta = dt;
    this.last = sample;
    this.presentation.accept(sample, dt);
    return { ...sample };
  }

  advance(dtSeconds: number): FacePose | null {
    return this.presentation.advance(dtSeconds);
  }

  reset(): void {
    this.presentation.reset();
    for (const k of CHANNELS) this.steady[k].reset();
    this.last = null;
    this.lastSampleAt = null;
    this.depthSize = 0;
  }
}
