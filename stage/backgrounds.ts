// The background and cover layers. Behind the character the stage shows its background colour or
// a media background: a picture or a looping video on a plane far behind everything, placed by
// backgroundPlacement.ts. In front of the character an optional cover picture (a counter, a desk)
// stands as a prop that can be moved, turned and scaled. While a media background is shown the
// character stands on a floor line.
//
// Loads are asynchronous and carry a generation number: a load that finds that a newer load or a
// clear happened meanwhile gives up with its "cancelled" error and changes nothing, so the last
// request wins. A load that fails releases what it made and leaves the previous layer as it was.
import * as THREE from 'three';
import type { StageContext, StageExtension } from './context';
import type { StageOperations } from './operations';
import type { BackgroundTransform, CoverTransform, StageFileInput } from './records';
import { backgroundPlaneLayout, BACKGROUND_DISTANCE } from './backgroundPlacement';
import {
  alphaAt,
  alphaSample,
  BACKGROUND_VIDEO_TIMEOUT_MS,
  isVideoSource,
  openPicture,
  openVideo,
  type AlphaSample,
  type OpenedPicture,
  type OpenedVideo,
} from './mediaLoading';
import {
  BACKGROUND_TRANSFORM_RANGES,
  COVER_TRANSFORM_RANGES,
  clamp,
  defaultBackgroundTransform,
  defaultCoverTransform,
  HOME_OBJECT_POSITION,
  sanitizeBackgroundTransform,
  sanitizeCoverTransform,
} from './setupRecords';

export const BACKGROUND_PLANE_NAME = 'VirtualBackgroundMedia';
export const COVER_PLANE_NAME = 'CoverImage';
/** The floor line without a character. */
export const EMPTY_FLOOR = -1.16;
/** A cover texel counts for the pointer when its alpha is above this (of 255). */
export const COVER_ALPHA_THRESHOLD = 18;

export interface BackgroundsOptions {
  /** How long a video may take to show its first frame (tests shorten it). */
  videoTimeoutMs?: number;
}

interface LoadedMedia {
  source: StageFileInput;
  type: string;
  aspect: number;
  texture: THREE.Texture;
  picture: OpenedPicture | null;
  video: OpenedVideo | null;
  /** Copies the video's current picture into the texture (engines without frame callbacks). */
  copyFrame: (() => void) | null;
}

interface LoadedCover {
  source: StageFileInput;
  mesh: THREE.Mesh;
  texture: THREE.Texture;
  picture: OpenedPicture;
  aspect: number;
}

// The alpha sample of each cover mesh, for the pointer's hit test.
const coverSamples = new WeakMap<THREE.Object3D, AlphaSample | null>();

/**
 * Whether a pointer ray's hit on the cover counts: only where the cover picture is not
 * transparent (alpha above 18 of 255 in its reduced copy); any hit counts when no copy could be
 * made. Hits on other objects or on a hidden cover never count.
 */
export function isCoverHit(hit: THREE.Intersection): boolean {
  const mesh = hit.object;
  if (mesh.name !== COVER_PLANE_NAME || !coverSamples.has(mesh)) return false;
  for (let node: THREE.Object3D | null = mesh; node; node = node.parent) if (!node.visible) return false;
  const sample = coverSamples.get(mesh);
  if (!sample) return true;
  if (!hit.uv) return false;
  return alphaAt(sample, hit.uv.x, hit.uv.y) > COVER_ALPHA_THRESHOLD;
}

/** Whether the engine calls the video's per-frame callback within `ms` (some never do). */
function frameCallbackWithin(video: HTMLVideoElement, ms: number): Promise<boolean> {
  if (typeof video.requestVideoFrameCallback !== 'function') return Promise.resolve(false);
  return new Promise((ok) => {
    const timer = setTimeout(() => ok(false), ms);
    video.requestVideoFrameCallback(() => {
      clearTimeout(timer);
      ok(true);
    });
  });
}

/**
 * A texture that copies the video's current picture through a 2D surface, for engines whose
 * video frames cannot be followed by frame callbacks; `copy` takes the current picture.
 */
function copiedVideoTexture(video: HTMLVideoElement): { texture: THREE.Texture; copy(): void } | null {
  const k = Math.min(1, 1920 / Math.max(1, video.videoWidth));
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(video.videoWidth * k));
  canvas.height = Math.max(1, Math.round(video.videoHeight * k));
  const g = canvas.getContext('2d');
  if (!g) return null;
  const texture = mediaTexture(new THREE.CanvasTexture(canvas));
  const copy = () => {
    g.drawImage(video, 0, 0, canvas.width, canvas.height);
    texture.needsUpdate = true;
  };
  copy();
  return { texture, copy };
}

const cancelled = (what: 'background' | 'cover') =>
  new Error(what === 'background' ? 'Background load cancelled' : 'Cover image load cancelled');

function mediaTexture(texture: THREE.Texture): THREE.Texture {
  texture.colorSpace = THREE.SRGBColorSpace;
  texture.minFilter = THREE.LinearFilter;
  texture.magFilter = THREE.LinearFilter;
  texture.generateMipmaps = false;
  texture.wrapS = THREE.ClampToEdgeWrapping;
  texture.wrapT = THREE.ClampToEdgeWrapping;
  texture.needsUpdate = true;
  return texture;
}

export function createBackgrounds(options: BackgroundsOptions = {}): StageExtension {
  const videoTimeoutMs = options.videoTimeoutMs ?? BACKGROUND_VIDEO_TIMEOUT_MS;
  const extension: StageExtension = (ctx) => installBackgrounds(ctx, videoTimeoutMs);
  return Object.defineProperty(extension, 'name', { value: 'backgrounds' });
}

/** The page's background and cover module. */
export const backgroundsExtension = createBackgrounds();

function installBackgrounds(ctx: StageContext, videoTimeoutMs: number): Partial<StageOperations> {
  const { state, ops, scene, camera, character, callbacks } = ctx;
  const { virtualBackground: backgroundGroup, coverLayer, followGroup, manualTransform } = ctx.nodes;

  // ---- background --------------------------------------------------------------------------
  let media: LoadedMedia | null = null;
  let transform: BackgroundTransform = defaultBackgroundTransform();
  let generation = 0;
  let plane: THREE.Mesh<THREE.PlaneGeometry, THREE.MeshBasicMaterial> | null = null;
  // Set while a setup is applied or an undo restores one: the layer is then rebuilt once, at the
  // setup's rebuild step, and the character is only lifted onto the floor line, never pulled down.
  let applyingSetup = false;
  let undoing = false;
  const restoring = () => applyingSetup || undoing;

  const place = () => {
    if (!plane || !media) return;
    const layout = backgroundPlaneLayout({
      fov: camera.fov,
      cameraAspect: camera.aspect,
      mediaAspect: media.aspect,
      transform,
      fullScreenOutput: state.fullScreenOutput,
      recordingCover: state.recordingBackgroundCover,
    });
    camera.updateMatrixWorld(true);
    const forward = new THREE.Vector3();
    camera.getWorldDirection(forward);
    const right = new THREE.Vector3().setFromMatrixColumn(camera.matrixWorld, 0).normalize();
    const up = new THREE.Vector3().setFromMatrixColumn(camera.matrixWorld, 1).normalize();
    plane.position
      .copy(camera.position)
      .addScaledVector(forward, BACKGROUND_DISTANCE)
      .addScaledVector(right, layout.right)
      .addScaledVector(up, layout.up);
    plane.quaternion.copy(camera.quaternion);
    plane.scale.set(layout.width, layout.height, 1);
    plane.updateMatrixWorld(true);
    const texture = media.texture;
    const wrapS = layout.tiled ? THREE.RepeatWrapping : THREE.ClampToEdgeWrapping;
    if (texture.wrapS !== wrapS) {
      texture.wrapS = wrapS;
      texture.needsUpdate = true;
    }
    texture.repeat.set(layout.repeat, 1);
    texture.offset.set(layout.offset, 0);
  };

  const removePlane = () => {
    if (!plane) return;
    backgroundGroup.remove(plane);
    plane.geometry.dispose();
    plane.material.dispose();
    plane = null;
  };

  const characterBottom = (): number | null => {
    if (character.bounds.isEmpty()) return null;
    followGroup.updateMatrixWorld(true);
    return character.bounds.clone().applyMatrix4(manualTransform.matrixWorld).min.y;
  };

  /** Moves the follow group so that the character's lowest point lies on the floor line (or only lifts it). */
  const settleOnFloor = (snap: boolean) => {
    if (state.floorHeight === null) return;
    const bottom = characterBottom();
    if (bottom === null) return;
    if (snap || bottom < state.floorHeight) {
      followGroup.position.y += state.floorHeight - bottom;
      followGroup.updateMatrixWorld(true);
    }
  };

  /** The floor: the character's own lowest point at its home placement, a little lower. */
  const floorLine = () =>
    character.placeholder || character.bounds.isEmpty() ? EMPTY_FLOOR : character.bounds.min.y + HOME_OBJECT_POSITION.y - 0.025;

  /**
   * Rebuilds the plane for the current mode and media. `draw` shows the result at once; applying a
   * setup, loading a model and resizing leave that to their caller or the next tick (a drawing in
   * the middle of an apply shows half of it, and costs a whole frame where WebGL runs on the CPU).
   */
  const rebuild = (snap: boolean, draw = true) => {
    removePlane();
    state.floorHeight = null;
    scene.background = new THREE.Color(state.backgroundColor);
    if (state.virtualBackground === 'media') {
      if (media) {
        const material = new THREE.MeshBasicMaterial({ map: media.texture, depthTest: false, depthWrite: false, toneMapped: false });
        plane = new THREE.Mesh(new THREE.PlaneGeometry(1, 1), material);
        plane.name = BACKGROUND_PLANE_NAME;
        plane.frustumCulled = false;
        plane.renderOrder = -1000;
        backgroundGroup.add(plane);
        place();
      }
      state.floorHeight = floorLine();
      settleOnFloor(snap);
    }
    if (draw) ctx.render();
  };

  const releaseMedia = (m: LoadedMedia) => {
    m.texture.dispose();
    m.video?.release();
    m.picture?.release();
  };

  const clearMedia = () => {
    generation += 1;
    removePlane();
    if (media) releaseMedia(media);
    media = null;
    state.mediaSource = null;
    state.mediaType = null;
    if (state.virtualBackground === 'media') scene.background = new THREE.Color(state.backgroundColor);
    ctx.render();
  };

  const setMediaBackground = async (source: StageFileInput, type = '', undoFlag = true): Promise<true> => {
    generation += 1;
    const mine = generation;
    const stale = () => state.closed || generation !== mine;
    const mediaType = type || (typeof source === 'string' ? '' : source.type) || '';
    let loaded: LoadedMedia;
    if (isVideoSource(source, mediaType)) {
      const video = await openVideo(source, videoTimeoutMs);
      if (stale()) {
        video.release();
        throw cancelled('background');
      }
      const followed = await frameCallbackWithin(video.video, 500);
      if (stale()) {
        video.release();
        throw cancelled('background');
      }
      const copied = followed ? null : copiedVideoTexture(video.video);
      const texture = copied ? copied.texture : mediaTexture(new THREE.VideoTexture(video.video));
      const aspect = Math.max(0.1, video.width / video.height);
      loaded = { source, type: mediaType, aspect, texture, video, picture: null, copyFrame: copied?.copy ?? null };
    } else {
      const picture = await openPicture(source, mediaType || 'image/png');
      if (stale()) {
        picture.release();
        throw cancelled('background');
      }
      const aspect = picture.width > 0 && picture.height > 0 ? picture.width / picture.height : 16 / 9;
      const texture = new THREE.Texture(picture.image);
      texture.flipY = !picture.flipped;
      mediaTexture(texture);
      loaded = { source, type: mediaType, aspect: Math.max(0.1, aspect), texture, video: null, picture, copyFrame: null };
    }
    if (undoFlag) ctx.checkpoint();
    removePlane();
    if (media) releaseMedia(media);
    media = loaded;
    state.mediaSource = source;
    state.mediaType = mediaType;
    state.virtualBackground = 'media';
    followGroup.scale.setScalar(1);
    rebuild(!restoring());
    return true;
  };

  // The stage's own mode and view switches, extended by what the layer must do on each.
  const base = {
    setVirtualBackground: ops.setVirtualBackground,
    setFullScreenOutput: ops.setFullScreenOutput,
    setRecordingBackgroundCover: ops.setRecordingBackgroundCover,
  };

  // ---- cover ---------------------------------------------------------------------------------
  let cover: LoadedCover | null = null;
  let coverTransform: CoverTransform = defaultCoverTransform();
  let coverGeneration = 0;
  coverLayer.visible = false;

  const placeCover = () => {
    if (!cover) return;
    const t = coverTransform;
    cover.mesh.position.set(t.x, t.y, t.z);
    cover.mesh.rotation.set(t.rotationX, t.rotationY, t.rotationZ);
    cover.mesh.scale.setScalar(t.scale);
    cover.mesh.updateMatrixWorld(true);
  };

  const coverRecord = () => ({
    position: { x: coverTransform.x, y: coverTransform.y, z: coverTransform.z },
    rotation: {
      x: THREE.MathUtils.radToDeg(coverTransform.rotationX),
      y: THREE.MathUtils.radToDeg(coverTransform.rotationY),
      z: THREE.MathUtils.radToDeg(coverTransform.rotationZ),
    },
    scale: coverTransform.scale,
  });
  const reportCover = () => callbacks.onCoverTransformChange?.(state.selectionTarget === 'cover' && cover ? coverRecord() : null);

  const setCoverShown = (visible: boolean) => {
    coverLayer.visible = visible;
    if (cover) cover.mesh.visible = visible;
  };

  const disposeCover = () => {
    coverGeneration += 1;
    state.coverSource = null;
    if (state.selectionTarget === 'cover') {
      state.selectionTarget = null;
      reportCover();
    }
    if (cover) {
      coverLayer.remove(cover.mesh);
      coverSamples.delete(cover.mesh);
      cover.mesh.geometry.dispose();
      (cover.mesh.material as THREE.Material).dispose();
      cover.texture.dispose();
      cover.picture.release();
    }
    cover = null;
    setCoverShown(false);
    ctx.render();
  };

  const setCoverImage = async (source: StageFileInput, undoFlag = true): Promise<true> => {
    coverGeneration += 1;
    const mine = coverGeneration;
    const picture = await openPicture(source, typeof source === 'string' ? 'image/png' : source.type || 'image/png');
    if (state.closed || coverGeneration !== mine) {
      picture.release();
      throw cancelled('cover');
    }
    if (undoFlag) ctx.checkpoint();
    const wasSelected = state.selectionTarget === 'cover';
    disposeCover();
    coverGeneration = mine;
    const aspect = Math.max(0.1, picture.width > 0 && picture.height > 0 ? picture.width / picture.height : 2);
    const sample = alphaSample(picture.image, picture.width, picture.height, picture.flipped);
    const texture = new THREE.Texture(picture.image);
    texture.flipY = !picture.flipped;
    mediaTexture(texture);
    const material = new THREE.MeshBasicMaterial({
      map: texture,
      transparent: true,
      alphaTest: 0.01,
      depthWrite: false,
      side: THREE.DoubleSide,
      toneMapped: false,
    });
    const mesh = new THREE.Mesh(new THREE.PlaneGeometry(aspect, 1), material);
    mesh.name = COVER_PLANE_NAME;
    mesh.renderOrder = 50;
    coverSamples.set(mesh, sample);
    coverLayer.add(mesh);
    cover = { source, mesh, texture, picture, aspect };
    state.coverSource = source;
    placeCover();
    setCoverShown(true);
    if (wasSelected) {
      state.selectionTarget = 'cover';
      reportCover();
    }
    ctx.render();
    return true;
  };

  // ---- setup record, render tick, undo, disposal ---------------------------------------------
  ctx.setupExport.push((setup) => {
    setup.backgroundTransform = { ...transform };
    setup.coverImage = { visible: coverLayer.visible && cover !== null, transform: { ...coverTransform } };
  });
  ctx.setupApply.endStretch.push(() => {
    applyingSetup = true;
  });
  ctx.setupApply.backgroundTransform.push((s) => {
    transform = sanitizeBackgroundTransform(s.backgroundTransform);
  });
  ctx.setupApply.cover.push((s) => {
    coverTransform = sanitizeCoverTransform(s.coverImage?.transform);
    placeCover();
    if (cover) setCoverShown(s.coverImage?.visible === true);
    else setCoverShown(false);
  });
  ctx.setupApply.rebuildBackground.push(() => rebuild(false, false));
  ctx.setupApply.floorLine.push(() => {
    if (state.virtualBackground === 'media') settleOnFloor(false);
  });
  ctx.setupApply.report.push(() => {
    applyingSetup = false;
    reportCover();
  });
  // A video texture follows playback: through the engine's frame callbacks, or else by copying
  // each new playback position here.
  let lastVideoTime = -1;
  ctx.hooks.floorLine.push(() => {
    const video = media?.video?.video;
    if (!video || !media?.copyFrame || video.readyState < 2 || video.currentTime === lastVideoTime) return;
    lastVideoTime = video.currentTime;
    media.copyFrame();
  });
  ctx.hooks.floorLine.push(() => {
    if (state.virtualBackground !== 'media') return;
    followGroup.scale.setScalar(1);
    settleOnFloor(false);
  });
  ctx.undoHooks.push(async (snapshot, phase) => {
    if (phase === 'media') {
      undoing = true;
      try {
        if (snapshot.mediaSource !== state.mediaSource) {
          if (snapshot.mediaSource) await setMediaBackground(snapshot.mediaSource, snapshot.mediaType ?? '', false);
          else clearMedia();
        }
        if (snapshot.coverSource !== state.coverSource) {
          if (snapshot.coverSource) await setCoverImage(snapshot.coverSource, false);
          else disposeCover();
        }
      } catch (error) {
        undoing = false;
        throw error;
      }
    } else undoing = false;
  });
  ctx.disposers.push(() => {
    clearMedia();
    disposeCover();
  });

  return {
    // Background
    setMediaBackground,
    clearMediaBackground: clearMedia,
    getMediaBackgroundAspect: () => (media ? media.aspect : 16 / 9),
    setBackgroundTransform(key, value, undoFlag = true) {
      if (!(key in BACKGROUND_TRANSFORM_RANGES) || !Number.isFinite(value)) return;
      if (undoFlag) ctx.checkpoint();
      const [min, max] = BACKGROUND_TRANSFORM_RANGES[key];
      transform = { ...transform, [key]: clamp(value, min, max) };
      place();
      ctx.render();
    },
    resetBackgroundTransform(undoFlag = true) {
      if (undoFlag) ctx.checkpoint();
      transform = defaultBackgroundTransform();
      place();
      ctx.render();
    },
    getBackgroundTransform: () => ({ ...transform }),
    setVirtualBackground(mode, undoFlag = true) {
      const next = mode === 'media' ? 'media' : 'none';
      if (undoFlag) ctx.checkpoint();
      if (next === 'media') followGroup.scale.setScalar(1);
      base.setVirtualBackground(next, false);
      // Inside an applied setup or an undo the layer is rebuilt at the setup's own step.
      if (!restoring()) rebuild(true);
    },
    setFullScreenOutput(on) {
      base.setFullScreenOutput(on);
      place();
      ctx.render();
    },
    setRecordingBackgroundCover(on) {
      base.setRecordingBackgroundCover(on);
      place();
      ctx.render();
    },

    // Cover
    setCoverImage,
    setCoverVisible(visible, undoFlag = true) {
      if (!cover) return false;
      if (undoFlag) ctx.checkpoint();
      setCoverShown(visible === true);
      if (!visible && state.selectionTarget === 'cover') {
        state.selectionTarget = null;
        reportCover();
      }
      ctx.render();
      return true;
    },
    setCoverTransform(key, value, undoFlag = true) {
      if (!(key in COVER_TRANSFORM_RANGES) || !Number.isFinite(value) || !cover) return;
      if (undoFlag) ctx.checkpoint();
      const [min, max] = COVER_TRANSFORM_RANGES[key];
      coverTransform = { ...coverTransform, [key]: clamp(value, min, max) };
      placeCover();
      reportCover();
      ctx.render();
    },
    resetCoverTransform(undoFlag = true) {
      if (undoFlag) ctx.checkpoint();
      coverTransform = defaultCoverTransform();
      placeCover();
      reportCover();
      ctx.render();
    },
    disposeCoverImage: disposeCover,
    getCoverTransform: () => ({ ...coverTransform }),
    hasCoverImage: () => cover !== null,
  };
}
