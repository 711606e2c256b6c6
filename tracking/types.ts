// Records exchanged between the tracker, the frame pump and the stage.

/** One landmark: x, y normalized to the picture (y downward), z in picture-width units (smaller = closer). */
export interface Landmark {
  x: number;
  y: number;
  z: number;
}

export interface Point2 {
  x: number;
  y: number;
}

/** Head pose in radians plus the face's position and size in the picture. */
export interface FacePose {
  yaw: number;
  pitch: number;
  roll: number;
  /** +1 at the picture's left edge, −1 at its right edge. */
  trackingX: number;
  /** +1 at the top edge, −1 at the bottom edge. */
  trackingY: number;
  /** Face width over picture width. */
  faceSize: number;
  detected: boolean;
}

/** A normalized rectangle by its top-left corner. */
export interface CropRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** An oriented box: centre, full width vector and full height vector (pointing up), normalized per axis. */
export interface FeatureFrame {
  center: Point2;
  axisX: Point2;
  axisY: Point2;
  widthPixels: number;
  heightPixels: number;
}

export interface CartoonEyeMeasures {
  innerBrowHeight: number;
  browSlope: number;
  smileLift: number;
}

export interface EyeFeatures {
  crop: CropRect;
  contour: Point2[];
  openness: number;
  cartoonOpenness?: number;
  cartoonGaze?: Point2;
  cartoonEye?: CartoonEyeMeasures;
  frame: FeatureFrame;
}

export interface CartoonMouthMeasures {
  openness: number;
  relativeWidth: number;
  relativeHeight: number;
  leftCornerElevation: number;
  rightCornerElevation: number;
  asymmetry: number;
  smile: number;
}

export interface MouthFeatures {
  crop: CropRect;
  contour: Point2[];
  openness: number;
  smile: number;
  cartoonMouth?: CartoonMouthMeasures;
  cartoonMouthSupported: boolean;
  frame: FeatureFrame;
  cameraMouthFaceSpan?: number;
  cameraMouthFaceHeight?: number;
  cameraMouthEyeLine?: { left: Point2; right: Point2 };
  /** Added later by the camera face cut-outs; the tracker never sets these. */
  cameraMouthViewport?: CropRect;
  cameraMouthMeasuredAspect?: number;
}

export interface FaceFeatures {
  leftEye: EyeFeatures;
  rightEye: EyeFeatures;
  mouth: MouthFeatures;
}

export interface TrackingFrame {
  pose: FacePose;
  landmarks: Landmark[] | null;
  crops: { leftEye: CropRect; rightEye: CropRect; mouth: CropRect } | null;
  features: FaceFeatures | null;
}

export const UNTRACKED_POSE: Readonly<FacePose> = Object.freeze({
  yaw: 0,
  pitch: 0,
  roll: 0,
  trackingX: 0,
  trackingY: 0,
  faceSize: 0,
  detected: false,
});
