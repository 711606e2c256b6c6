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
import type { FaceFeatures } from '../stage/records';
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
import { buildSpriteMouth, type SpritePiece } from './mouthSprite';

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
  /** Milliseconds it took to build every mouth piece. */
  buildMs: number;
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
  const sprite = buildSpriteMouth();
  const bigLips = Object.fromEntries(
    (Object.keys(BIG_LIPS_VARIANTS) as BigLipsStyle[]).map((s) => [s, buildBigLips(BIG_LIPS_VARIANTS[s])]),
  ) as Record<BigLipsStyle, BigLipsPiece>;
  const mouths3D = Object.fromEntries(MOUTH_STYLES_3D.map((s) => [s, build3DMouth(s)])) as Record<MouthStyle3D, Mouth3D>;
  const allPieces = [sprite, ...Object.values(bigLips), ...Object.values(mouths3D)];
  for (const piece of allPieces) {
    piece.root.visible = false;
    plane.mesh.add(piece.root);
  }

  const buildMs = performance.now() - started;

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
  const loadModel = pictures.loadModel === undefined ? (inPage ? pageBytes : null) : pictures.loadModel;
  const bigLipsLoaded: Promise<boolean> = loadModel
    ? loadModel(BIG_LIPS_MODEL)
        .then(takeBigLips)
        .catch((error) => {
          console.warn('Could not load the big-lips mouth.', error);
          return false;
        })
    : Promise.resolve(false);

  // ---- per frame ----------------------------------------------------------------------------
  const currentHue = () => eyeHue ?? finite((state as unknown as { cartoonEyeHue?: unknown }).cartoonEyeHue) ?? appliedHue;
  // Any change of the mouth plane's mask settings starts the mouths over, whichever way it came.
  const maskKey = () => JSON.stringify(plane.mask);
  let lastMask = maskKey();
  const frame = (dt: number) => {
    const mask = maskKey();
    if (mask !== lastMask) {
      lastMask = mask;
      reset();
      return;
    }
    const cartoon = state.facePieceMode === 'cartoon';
    const shownSprite = cartoon && style === 'sprite';
    const shownLips = cartoon && isBigLips(style) && bigLipsReady;
    const shown3D = cartoon && is3DMouth(style) ? style : null;
    for (const [id, piece] of Object.entries(bigLips)) {
      piece.root.visible = shownLips && id === style;
      if (piece.root.visible) piece.advance(dt);
    }
    sprite.root.visible = shownSprite;
    for (const [id, piece] of Object.entries(mouths3D)) {
      piece.root.visible = id === shown3D;
      if (piece.root.visible) {
        if (id === 'robot') piece.setHue(currentHue());
        piece.advance(dt);
      }
    }
    plane.mesh.material.visible = !shownSprite && !shownLips && !shown3D;
    if (shownSprite) sprite.advance(dt);
    rig.advance(dt);
    const c = rig.current;
    (u.cartoonMouthRigParams.value as THREE.Vector4).set(c.openness, c.width, c.roundness, c.smile);
    u.cartoonClosedBlend.value = rig.closedBlend;
  };

  const reset = () => {
    for (const piece of allPieces) piece.reset();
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
    if (style === 'sprite') sprite.update(m);
    else if (isBigLips(style)) bigLips[style].update(m);
    else if (is3DMouth(style)) mouths3D[style].update(m);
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
    for (const piece of allPieces) {
      piece.root.removeFromParent();
      piece.dispose();
    }
    for (const t of Object.values(textures)) t?.dispose();
  });

  const setStyle = (value: string): MouthStyle => {
    style = normalizeMouthStyle(value);
    bindRest();
    reset();
    return style;
  };
  reset();

  return {
    style: () => style,
    rig,
    sprite,
    bigLips,
    mouths3D,
    bigLipsLoaded,
    takeBigLips,
    buildMs,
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
