// Records exchanged between the tracker, the frame pump and the stage. They are the shared
// records of the stage's table; the tracker adds the untracked pose.
import type { FacePose, Vec2 } from '../stage/records';

export type {
  CartoonEyeMeasures,
  CartoonMouthMeasures,
  CropRect,
  EyeFeatures,
  FaceFeatures,
  FacePose,
  FeatureFrame,
  Landmark,
  MouthFeatures,
  TrackingFrame,
} from '../stage/records';

export type Point2 = Vec2;

export const UNTRACKED_POSE: Readonly<FacePose> = Object.freeze({
  yaw: 0,
  pitch: 0,
  roll: 0,
  trackingX: 0,
  trackingY: 0,
  faceSize: 0,
  detected: false,
});
