// The cartoon mouths on the mouth plane: the chosen design, the classic rig drawn by the plane's
// own program, the mouth pieces hung under the plane (hidden until chosen), the measures of each
// tracking result, the per-frame update and the mouth reset.
import * as THREE from 'three';
import { characterEvents } from '../character/events';
import { parseGltf } from '../character/gltfIo';
import { characterMotionOf } from '../character/motion';
import { assetUrl } from '../library/builtin';
import type { StageContext } from '../stage/context';
import type { StageOperations } from '../stage/operations';
import type { FaceFeatures, InsetMask } from '../stage/records';
import type { FaceInsets } from './insets';
import { build3DMouth, type Mouth3D } from './mouth3d';
import { buildBigLips, type BigLipsPiece } from './mouthBigLips';
import {
  BIG_LIPS_MODEL,
  BIG_LIPS_VARIANTS,
  MOUTH_REST_CLASSIC,
  MOUTH_REST_LIPS,
  MOUTH_SPRITE_PLACEHOLDER,
  MOUTH_STYLES_3D,
  is3DMouth,
  isBigLips,
  normalizeMouthStyle,
  type BigLipsStyle,
  type MouthStyle,
  type MouthStyle3D,
} from './mouthCatalogue';
import { MouthRig, mouthMeasures } from './mouthRig';
import type { MouthPiece } from './mouthWeights';
import { buildSpriteMouth, type SpritePiece } from './mouthSprite';
import { idleBuilder } from './idleBuild';

export interface CartoonMouths {
  style(): MouthStyle;
  rig: MouthRig;
  sprite: SpritePiece;
  bigLips: Record<BigLipsStyle, BigLipsPiece>;
  mouths3D: Record<MouthStyle3D, Mouth3D>;
  /** Settles when the big-lips model has been loaded (true) or could not be (false). */
  bigLipsLoaded: Promise<boolean>;
  /** Builds the big lips from model bytes (the stage loads the generated model by itself). */
  takeBigLips(bytes: ArrayBuffer): Promise<boolean>;
  /** Milliseconds spent building mouth pieces while the stage was created (before its first frame). */
  buildMs: number;
  /** Milliseconds spent building the mouth pieces after the first frame, so far. */
  laterBuildMs(): number;
  /** Settles once every mouth piece has been built (they are built after the stage's first frame). */
  piecesBuilt: Promise<void>;
  /** The hue the robot LEDs take (the eye hue). */
  setEyeHue(degrees: number): void;
  reset(): void;
  /** The per-frame update (run by the render tick). */
  frame(dt: number): void;
  ops: Partial<StageOperations>;
}

export interface MouthPictures {
  /** Pictures to bind once they have loaded; a null loader keeps the drawn resting mouth. */
  load?: ((path: string) => Promise<THREE.Texture>) | null;
  /** The big-lips model's bytes; null skips it. */
  loadModel?: ((path: string) => Promise<ArrayBuffer>) | null;
}

const finite = (x: unknown): number | null => (typeof x === 'number' && Number.isFinite(x) ? x : null);

function pageTexture(path: string): Promise<THREE.Texture> {
  return new THREE.TextureLoader().loadAsync(assetUrl(path)).then((t) => {
    t.colorSpace = THREE.SRGBColorSpace;
    t.minFilter = THREE.LinearFilter;
    t.generateMipmaps = false;
    return t;
  });
}
async function pageBytes(path: string): Promise<ArrayBuffer> {
  const response = await fetch(assetUrl(path));
  if (!response.ok) throw new Error(`${path}: ${response.status}`);
  return response.arrayBuffer();
}
const inPage = typeof document !== 'undefined' && typeof navigator !== 'undefined' && !/jsdom/i.test(navigator.userAgent);

export function createCartoonMouths(ctx: StageContext, insets: FaceInsets, pictures: MouthPictures = {}): CartoonMouths {
  const { state } = ctx;
  const plane = insets.pieces.mouth;
  const u = plane.uniforms;
  const drawnRest = u.cartoonClosedMap.value as THREE.Texture;

  const started = performance.now();
  const rig = new MouthRig();
  // Each piece is built once, hidden, under the plane. Only the big-lips shells (empty until the
  // model arrives) are made with the stage; the round lips and the 3D mouths are built one per idle
  // slice after the stage's first frame, or at once when their style is wanted earlier. Once built,
  // a style change only flips visibility.
  const built: MouthPiece[] = [];
  const hang = <T extends MouthPiece>(piece: T): T => {
    piece.root.visible = false;
    plane.mesh.add(piece.root);
    built.push(piece);
    return piece;
  };
  const bigLips = Object.fromEntries(
    (Object.keys(BIG_LIPS_VARIANTS) as BigLipsStyle[]).map((s) => [s, hang(buildBigLips(BIG_LIPS_VARIANTS[s]))]),
  ) as Record<BigLipsStyle, BigLipsPiece>;
  const bigLipsList = Object.values(bigLips);
  let spritePiece: SpritePiece | null = null;
  const built3D: Partial<Record<MouthStyle3D, Mouth3D>> = {};
  /** The 3D mouths built so far, in catalogue order. */
  const list3D: Mouth3D[] = [];
  let laterMs = 0;
  let creating = true;
  const timed = <T>(make: () => T): T => {
    const t0 = performance.now();
    const piece = make();
    if (!creating) laterMs += performance.now() - t0;
    return piece;
  };
  const spriteMesh = (): SpritePiece => (spritePiece ??= hang(timed(buildSpriteMouth)));
  const mouth3D = (id: MouthStyle3D): Mouth3D => {
    let piece = built3D[id];
    if (!piece) {
      piece = built3D[id] = hang(timed(() => build3DMouth(id)));
      list3D.splice(0, list3D.length, ...MOUTH_STYLES_3D.flatMap((s) => built3D[s] ?? []));
    }
    return piece;
  };
  const mouths3D = {} as Record<MouthStyle3D, Mouth3D>;
  for (const id of MOUTH_STYLES_3D) Object.defineProperty(mouths3D, id, { enumerable: true, get: () => mouth3D(id) });

  const buildMs = performance.now() - started;
  creating = false;

  // Settles once the tick that draws the stage's first frame has finished.
  let firstFrameDrawn!: () => void;
  const firstFrame = new Promise<void>((resolve) => (firstFrameDrawn = resolve));
  let firstFrameSeen = false;
  ctx.hooks.cartoonFace.push(() => {
    if (firstFrameSeen) return;
    firstFrameSeen = true;
    setTimeout(firstFrameDrawn, 0);
  });

  let style: MouthStyle = 'classic';
  let bigLipsReady = false;
  let lastFeatures: number | null = null;
  let appliedHue = 0;
  let eyeHue: number | null = null;

  // ---- pictures -----------------------------------------------------------------------------
  const textures: Partial<Record<string, THREE.Texture>> = {};
  const load = pictures.load === undefined ? (inPage ? pageTexture : null) : pictures.load;
  const bindRest = () => {
    u.cartoonClosedMap.value = (style === 'lips' ? textures[MOUTH_REST_LIPS] : textures[MOUTH_REST_CLASSIC]) ?? drawnRest;
  };
  const bindSprite = () => {
    const placeholder = textures[MOUTH_SPRITE_PLACEHOLDER];
    u.cartoonSpriteMouthMap.value = placeholder ?? u.cartoonSpriteMouthMap.value;
    u.cartoonSpriteMouthEnabled.value = style === 'sprite' && placeholder ? 1 : 0;
  };
  if (load) {
    for (const path of [MOUTH_REST_CLASSIC, MOUTH_REST_LIPS, MOUTH_SPRITE_PLACEHOLDER]) {
      load(path).then(
        (t) => {
          if (state.closed) return void t.dispose();
          textures[path] = t;
          bindRest();
          bindSprite();
        },
        () => console.warn(`Could not load the mouth picture ${path}.`),
      );
    }
  }

  const takeBigLips = async (bytes: ArrayBuffer): Promise<boolean> => {
    const gltf = await parseGltf(bytes);
    if (state.closed) return false;
    let ok = true;
    for (const piece of Object.values(bigLips)) if (!piece.mesh) ok = piece.take(gltf.scene) && ok;
    gltf.scene.traverse((n) => {
      const m = n as THREE.Mesh;
      if (m.isMesh) {
        m.geometry.dispose();
        for (const mat of Array.isArray(m.material) ? m.material : [m.material]) mat.dispose();
      }
    });
    if (!ok) throw new Error('The big-lips model has no BigLips mesh with its shape keys.');
    bigLipsReady = true;
    frame(0);
    return true;
  };
  // The page's own model is made into meshes only after the first frame.
  const loadModel = pictures.loadModel === undefined ? (inPage ? pageBytes : null) : pictures.loadModel;
  const afterFirstFrame = (bytes: ArrayBuffer): ArrayBuffer | Promise<ArrayBuffer> =>
    pictures.loadModel === undefined ? firstFrame.then(() => bytes) : bytes;
  const bigLipsLoaded: Promise<boolean> = loadModel
    ? loadModel(BIG_LIPS_MODEL)
        .then(afterFirstFrame)
        .then(takeBigLips)
        .catch((error) => {
          console.warn('Could not load the big-lips mouth.', error);
          return false;
        })
    : Promise.resolve(false);

  // ---- per frame ----------------------------------------------------------------------------
  const currentHue = () => eyeHue ?? finite((state as unknown as { cartoonEyeHue?: unknown }).cartoonEyeHue) ?? appliedHue;
  // Any change of the mouth plane's mask settings starts the mouths over, whichever way it came.
  // The last settings are kept field by field, so the per-frame check allocates nothing.
  const lastMask: InsetMask = { ...plane.mask };
  const maskChanged = () => {
    const m = plane.mask;
    if (
      m.trackedEdges === lastMask.trackedEdges && m.edgePadding === lastMask.edgePadding && m.centerCurve === lastMask.centerCurve
      && m.endCurve === lastMask.endCurve && m.feather === lastMask.feather
    ) return false;
    Object.assign(lastMask, m);
    return true;
  };
  const frame = (dt: number) => {
    if (maskChanged()) {
      reset();
      return;
    }
    const cartoon = state.facePieceMode === 'cartoon';
    const shownSprite = cartoon && style === 'sprite';
    const shownLips = cartoon && isBigLips(style) && bigLipsReady;
    const shown3D = cartoon && is3DMouth(style) ? style : null;
    for (const piece of bigLipsList) {
      piece.root.visible = shownLips && BIG_LIPS_VARIANTS[style as BigLipsStyle] === piece.variant;
      if (piece.root.visible) piece.advance(dt);
    }
    if (spritePiece) spritePiece.root.visible = shownSprite;
    for (const piece of list3D) {
      piece.root.visible = piece.style === shown3D;
      if (piece.root.visible) {
        if (piece.style === 'robot') piece.setHue(currentHue());
        piece.advance(dt);
      }
    }
    plane.mesh.material.visible = !shownSprite && !shownLips && !shown3D;
    if (shownSprite) spriteMesh().advance(dt);
    rig.advance(dt);
    const c = rig.current;
    (u.cartoonMouthRigParams.value as THREE.Vector4).set(c.openness, c.width, c.roundness, c.smile);
    u.cartoonClosedBlend.value = rig.closedBlend;
  };

  const reset = () => {
    for (const piece of built) piece.reset();
    rig.reset();
    lastFeatures = null;
    bindSprite();
    frame(0);
  };

  // ---- tracking results ---------------------------------------------------------------------
  const take = (features: FaceFeatures | null) => {
    const mouth = features?.mouth;
    if (!mouth || typeof mouth !== 'object') return;
    const { measures, fallback } = mouthMeasures(mouth);
    const m = fallback ? { ...measures, fallback } : measures;
    const now = performance.now();
    if (style === 'sprite') spriteMesh().update(m);
    else if (isBigLips(style)) bigLips[style].update(m);
    else if (is3DMouth(style)) mouth3D(style).update(m);
    else {
      const dt = lastFeatures === null ? 1 / 30 : Math.max(0, (now - lastFeatures) / 1000);
      const yaw = characterMotionOf(ctx)?.lastAcceptedSample()?.yaw ?? 0;
      rig.update(measures, yaw, dt, mouth.cartoonMouthSupported !== false, fallback);
    }
    lastFeatures = now;
  };

  insets.listeners.cartoonFeatures.push(take);
  insets.listeners.mouthReset.push(reset);
  characterEvents(ctx).trackingReset.add(reset);
  ctx.hooks.cartoonFace.push((dt) => frame(dt));
  ctx.setupExport.push((setup) => {
    setup.cartoonMouthStyle = style;
  });
  ctx.setupApply.cartoonFace.push((s) => {
    appliedHue = finite(s.cartoonEyeHue) ?? 0;
  });
  ctx.disposers.push(() => {
    for (const piece of built) {
      piece.root.removeFromParent();
      piece.dispose();
    }
    for (const t of Object.values(textures)) t?.dispose();
  });

  const setStyle = (value: string): MouthStyle => {
    style = normalizeMouthStyle(value);
    // Wanted before the idle building reached it: built now.
    if (style === 'sprite') spriteMesh();
    else if (is3DMouth(style)) mouth3D(style);
    bindRest();
    reset();
    return style;
  };
  reset();

  // ---- building after the first frame -------------------------------------------------------
  const later = idleBuilder([spriteMesh, ...MOUTH_STYLES_3D.map((id) => () => mouth3D(id))], () => state.closed);
  const piecesBuilt = later.done;
  void firstFrame.then(() => later.start());

  return {
    style: () => style,
    rig,
    get sprite() {
      return spriteMesh();
    },
    bigLips,
    mouths3D,
    bigLipsLoaded,
    takeBigLips,
    buildMs,
    laterBuildMs: () => laterMs,
    piecesBuilt,
    setEyeHue(degrees) {
      eyeHue = finite(degrees) ?? 0;
    },
    reset,
    frame,
    ops: {
      setCartoonMouthStyle: setStyle as StageOperations['setCartoonMouthStyle'],
    },
  };
}
