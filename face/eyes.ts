// Cartoon eyes and eyebrows on the two eye planes: the chosen design (a picture drawn by the inset
// program, or one of twelve 3D pieces hung under the plane), the eye hue, the brow strips, and
// the expression trackers and gaze followers that drive them from the tracked eyes.
import * as THREE from 'three';
import { characterEvents } from '../character/events';
import type { StageContext } from '../stage/context';
import type { StageOperations } from '../stage/operations';
import type { EyeFeatures, FaceFeatures } from '../stage/records';
import { EyeExpressionTracker, GazeFollower, inwardSign, type EyeSignals } from './expression';
import { buildEyePiece, GeometryPool, type EyePiece } from './eyePieces';
import { BROW_SIZE, BROW_ORIGIN, createBrowMaterial } from './eyeShader';
import {
  BROW_STYLES,
  EYE_STYLES_3D,
  SPRITE_EYES,
  isEyeStyle3D,
  normalizeBrowStyle,
  normalizeEyeHue,
  normalizeEyeStyle,
  type BrowStyle,
  type EyeStyle,
  type EyeStyle3D,
  type SpriteEyeStyle,
} from './eyesCatalogue';
import { insetVertexShader } from './insetProgram';
import type { FaceInsets, InsetPiece } from './insets';
import { idleBuilder } from './idleBuild';

export type EyeSide = 'leftEye' | 'rightEye';
const EYES: readonly EyeSide[] = ['leftEye', 'rightEye'];

/** Artwork side by the crossing rule: the character's left eye shows the "right" pictures. */
const ARTWORK_SIDE: Record<EyeSide, 'left' | 'right'> = { leftEye: 'right', rightEye: 'left' };

export interface EyeRig {
  side: EyeSide;
  inset: InsetPiece;
  tracker: EyeExpressionTracker;
  gaze: GazeFollower;
  /** The eye's 3D pieces; reading one that is not built yet builds it. */
  pieces: Record<EyeStyle3D, EyePiece>;
  /** The pieces built so far. */
  built: EyePiece[];
  brow: THREE.Mesh<THREE.PlaneGeometry, THREE.ShaderMaterial>;
  signals: EyeSignals;
}

export interface CartoonEyes {
  eyes: Record<EyeSide, EyeRig>;
  style(): EyeStyle;
  hue(): number;
  brow(): BrowStyle;
  /** Called with each new eye hue (the robot mouth takes it). */
  hueListeners: ((degrees: number) => void)[];
  /** Resolves when every artwork picture requested at creation has loaded or failed. */
  artworkReady: Promise<void>;
  /** Milliseconds spent building pieces and brows at creation (before the stage's first frame). */
  buildMs: number;
  /** Milliseconds spent building the 3D pieces after the first frame, so far. */
  laterBuildMs(): number;
  /** Settles once all 24 pieces have been built (they are built after the stage's first frame). */
  piecesBuilt: Promise<void>;
  ops: Partial<StageOperations>;
}

/** Rasterises one artwork picture into a 700 × 400 canvas texture; null when it cannot load. */
function loadArtwork(url: string, createCanvas: StageContext['createCanvas']): Promise<THREE.CanvasTexture | null> {
  if (typeof Image === 'undefined') return Promise.resolve(null);
  return new Promise((resolve) => {
    const img = new Image();
    img.decoding = 'async';
    img.onload = () => {
      const canvas = createCanvas(700, 400);
      const g = canvas?.getContext('2d');
      if (!canvas || !g) {
        console.warn(`Could not draw the eye picture ${url}.`);
        resolve(null);
        return;
      }
      g.clearRect(0, 0, 700, 400);
      g.drawImage(img, 0, 0, 700, 400);
      const t = new THREE.CanvasTexture(canvas);
      t.colorSpace = THREE.SRGBColorSpace;
      t.minFilter = THREE.LinearFilter;
      t.magFilter = THREE.LinearFilter;
      t.generateMipmaps = false;
      t.needsUpdate = true;
      resolve(t);
    };
    img.onerror = () => {
      console.warn(`Could not load the eye picture ${url}.`);
      resolve(null);
    };
    img.src = url;
  });
}

export function createCartoonEyes(ctx: StageContext, insets: FaceInsets): CartoonEyes {
  const { state } = ctx;
  const blank = new THREE.DataTexture(new Uint8Array([0, 0, 0, 0]), 1, 1);
  blank.needsUpdate = true;

  let style: EyeStyle = 'classic';
  let hue = 0;
  let brow: BrowStyle = 'soft';
  const hueListeners: ((degrees: number) => void)[] = [];

  // The 3D pieces are built one design per idle slice after the stage's first frame (a design
  // chosen earlier is built at once), hidden under the eye planes; after that a design change only
  // flips visibility. Both eyes' pieces share their geometries, and each painting is painted just
  // before it is first drawn.
  const pool = new GeometryPool();
  let creating = true;
  let laterMs = 0;
  const rig = (side: EyeSide): EyeRig => {
    const inset = insets.pieces[side];
    const made: Partial<Record<EyeStyle3D, EyePiece>> = {};
    const built: EyePiece[] = [];
    const piece = (id: EyeStyle3D): EyePiece => {
      let p = made[id];
      if (p) return p;
      const t0 = performance.now();
      p = made[id] = buildEyePiece(id, ctx.createCanvas, { pool, lazyPaint: true });
      p.root.visible = false;
      p.setHue(hue);
      inset.mesh.add(p.root);
      built.push(p);
      if (!creating) laterMs += performance.now() - t0;
      return p;
    };
    const pieces = {} as Record<EyeStyle3D, EyePiece>;
    for (const id of EYE_STYLES_3D) Object.defineProperty(pieces, id, { enumerable: true, get: () => piece(id) });
    const material = createBrowMaterial(insetVertexShader, inset.uniforms);
    material.uniforms.cartoonEyeParams = inset.uniforms.cartoonEyeParams;
    const strip = new THREE.Mesh(new THREE.PlaneGeometry(BROW_SIZE.width, BROW_SIZE.height, 8, 2), material);
    strip.name = `CartoonBrow_${side}`;
    strip.position.set(BROW_ORIGIN.x, BROW_ORIGIN.y, 0.003);
    strip.renderOrder = 11;
    strip.frustumCulled = false;
    strip.visible = false;
    inset.surface.add(strip);
    return {
      side, inset, tracker: new EyeExpressionTracker(), gaze: new GazeFollower(), pieces, built, brow: strip,
      signals: { closed: 0, angry: 0, happy: 0, inward: side === 'leftEye' ? -1 : 1, look: { x: 0, y: 0 } },
    };
  };
  const buildStart = performance.now();
  const eyes: Record<EyeSide, EyeRig> = { leftEye: rig('leftEye'), rightEye: rig('rightEye') };
  const buildMs = performance.now() - buildStart;
  creating = false;

  // ---- artwork ------------------------------------------------------------------------------
  const artwork = new Map<string, THREE.CanvasTexture | null>();
  const placeholder = insets.pieces.leftEye.uniforms.cartoonMap.value as THREE.Texture;
  const bindSprite = () => {
    if (isEyeStyle3D(style)) return;
    const params = SPRITE_EYES[style as SpriteEyeStyle];
    for (const side of EYES) {
      const u = eyes[side].inset.uniforms;
      const artSide = ARTWORK_SIDE[side];
      const eyeUrl = params.eye(artSide);
      const picture = artwork.has(eyeUrl) ? artwork.get(eyeUrl) : undefined;
      // Until the classic picture arrives its drawn stand-in shows; a failed picture leaves the design blank.
      u.cartoonMap.value = picture ?? (picture === undefined && style === 'classic' ? placeholder : blank);
      const pupil = params.pupil ? artwork.get(params.pupil(artSide)) ?? null : null;
      u.cartoonPupilMap.value = pupil ?? blank;
      u.cartoonPupilEnabled.value = params.pupil && pupil ? 1 : 0;
      u.cartoonEyeExtent.value.set(...params.extent);
      u.cartoonGazeRange.value.set(...params.gazeRange);
    }
  };
  const urls = new Set<string>();
  for (const params of Object.values(SPRITE_EYES)) {
    for (const s of ['left', 'right'] as const) {
      urls.add(params.eye(s));
      if (params.pupil) urls.add(params.pupil(s));
    }
  }
  let disposed = false;
  const artworkReady = Promise.all(
    [...urls].map((url) =>
      loadArtwork(url, ctx.createCanvas).then((t) => {
        if (disposed) {
          t?.dispose();
          return;
        }
        if (t || typeof Image !== 'undefined') artwork.set(url, t);
        bindSprite();
      }),
    ),
  ).then(() => undefined);

  // ---- visibility and resets ----------------------------------------------------------------
  const applyVisibility = () => {
    const cartoon = state.facePieceMode === 'cartoon';
    const shown3D = cartoon && isEyeStyle3D(style);
    for (const side of EYES) {
      const e = eyes[side];
      e.inset.mesh.material.visible = !shown3D;
      for (const p of e.built) p.root.visible = shown3D && p.style === style;
      e.brow.visible = cartoon;
    }
  };

  const eyeFrame = new THREE.Vector3();
  const anchorX = (side: EyeSide) => {
    const anchor = insets.pieces[side].anchor;
    anchor.getWorldPosition(eyeFrame);
    ctx.nodes.faceInsets.worldToLocal(eyeFrame);
    return eyeFrame.x;
  };

  /** Steps 1–5 of the per-frame update: signals out to the pieces, pictures and brows. */
  const frame = (dt: number) => {
    ctx.nodes.faceInsets.updateMatrixWorld(true);
    const s = inwardSign(anchorX('leftEye'), anchorX('rightEye'));
    const shown3D = isEyeStyle3D(style);
    for (const side of EYES) {
      const e = eyes[side];
      const inward = side === 'leftEye' ? s : -s;
      const g = e.gaze.advance(dt);
      const c = e.tracker.advance(dt);
      // Filled in place: nothing is made per frame.
      const sig = e.signals;
      sig.closed = c.closed;
      sig.angry = c.angry;
      sig.happy = c.happy;
      sig.inward = inward;
      sig.look.x = -g.x;
      sig.look.y = g.y;
      const u = e.inset.uniforms;
      u.cartoonGaze.value.set(sig.look.x, sig.look.y);
      if (shown3D) {
        const piece = e.pieces[style as EyeStyle3D];
        piece.update(e.signals);
        piece.advance(dt);
      }
      u.cartoonEyeParams.value.set(c.closed, c.angry, c.happy, inward);
    }
  };

  let lastFeedMs: number | null = null;
  const resetTracking = () => {
    for (const side of EYES) {
      eyes[side].tracker.reset();
      eyes[side].gaze.reset();
    }
    lastFeedMs = null;
    frame(0);
  };

  insets.listeners.modeChanged.push(() => {
    resetTracking();
    applyVisibility();
  });
  characterEvents(ctx).trackingReset.add(resetTracking);

  // ---- feeding the trackers -----------------------------------------------------------------
  const openness = (f: EyeFeatures | undefined) => {
    if (!f || typeof f !== 'object') return undefined;
    return typeof f.cartoonOpenness === 'number' ? f.cartoonOpenness : f.openness;
  };
  insets.listeners.cartoonFeatures.push((features: FaceFeatures | null) => {
    if (state.facePieceMode !== 'cartoon' || !features || typeof features !== 'object') return;
    const now = performance.now();
    const dt = lastFeedMs === null ? 1 / 30 : (now - lastFeedMs) / 1000;
    lastFeedMs = now;
    // Mirror: the user's right eye drives the character's left eye.
    const source: Record<EyeSide, EyeFeatures | undefined> = { leftEye: features.rightEye, rightEye: features.leftEye };
    for (const side of EYES) {
      const f = source[side];
      eyes[side].gaze.update(f?.cartoonGaze);
      eyes[side].tracker.update(openness(f), f?.cartoonEye, dt);
    }
  });

  ctx.hooks.cartoonFace.push((dt) => {
    if (state.facePieceMode === 'cartoon') frame(dt);
  });

  // ---- setup record and disposal ------------------------------------------------------------
  ctx.setupExport.push((setup) => {
    setup.cartoonEyeStyle = style;
    setup.cartoonEyeHue = hue;
    setup.cartoonBrowStyle = brow;
  });
  ctx.disposers.push(() => {
    disposed = true;
    for (const side of EYES) {
      const e = eyes[side];
      for (const p of e.built) p.dispose();
      e.brow.removeFromParent();
      e.brow.geometry.dispose();
      e.brow.material.dispose();
    }
    for (const t of artwork.values()) t?.dispose();
    artwork.clear();
    blank.dispose();
  });

  const ops: Partial<StageOperations> = {
    setCartoonEyeStyle(value: string) {
      style = normalizeEyeStyle(value);
      if (isEyeStyle3D(style)) for (const side of EYES) eyes[side].pieces[style as EyeStyle3D].reset();
      else bindSprite();
      applyVisibility();
      return style;
    },
    setCartoonEyeHue(degrees: number) {
      hue = normalizeEyeHue(degrees);
      for (const side of EYES) {
        eyes[side].inset.uniforms.cartoonEyeHue.value = hue;
        for (const p of eyes[side].built) p.setHue(hue);
      }
      for (const fn of hueListeners) fn(hue);
      return hue;
    },
    setCartoonBrowStyle(value: string) {
      brow = normalizeBrowStyle(value);
      for (const side of EYES) eyes[side].brow.material.uniforms.browStyle.value = BROW_STYLES.indexOf(brow);
      return brow;
    },
  };

  bindSprite();
  applyVisibility();
  frame(0);

  // ---- building after the first frame -------------------------------------------------------
  const later = idleBuilder(
    EYE_STYLES_3D.map((id) => () => {
      for (const side of EYES) void eyes[side].pieces[id];
    }),
    () => disposed,
  );
  const piecesBuilt = later.done;
  let firstFrameSeen = false;
  ctx.hooks.cartoonFace.push(() => {
    if (firstFrameSeen) return;
    firstFrameSeen = true;
    // Once the tick that draws the first frame has finished.
    setTimeout(() => later.start(), 0);
  });

  return {
    eyes, style: () => style, hue: () => hue, brow: () => brow, hueListeners, artworkReady, buildMs,
    laterBuildMs: () => laterMs, piecesBuilt, ops,
  };
}
