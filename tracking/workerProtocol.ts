// Messages between the page and the tracking worker.
import type { TrackingFrame } from './types';

export interface InitMessage {
  kind: 'init';
  id: number;
  baseUrl: string;
  moduleUrl: string;
}

export interface FrameMessage {
  kind: 'frame';
  id: number;
  image: ImageBitmap;
  timestamp: number;
}

export type TrackerRequest = InitMessage | FrameMessage;

export interface TrackerReply {
  id: number;
  result?: TrackingFrame | null;
  error?: string;
  /** Frame replies: milliseconds the landmarker took, for the speed figures. */
  detectMs?: number;
}

export const TRACKING_CANVAS_WIDTH = 384;
export const WORKER_CANVAS_HEIGHT = 216;
export const BOOTSTRAP_PATH = 'mediapipe/camera-tracking-bootstrap.js';

export const errorText = (err: unknown): string => (err instanceof Error ? err.message : String(err));
