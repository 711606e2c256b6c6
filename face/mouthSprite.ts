// "Round Lips": a tube of lips round an ellipse, a dished interior, two rows of teeth and a tongue,
// with five shape keys (jaw open, smile, pucker, wide, asymmetry).
import * as THREE from 'three';
import { disposeTree, gridIndex, gridPositions, setWeights, shapeKeyMesh, standard, unlit, type Weights } from './mouthShapes';
import { mouthTargets, NeutralWidth, WeightSet, type MouthPiece, type PieceMeasures } from './mouthWeights';

export const SPRITE_KEYS = ['jawOpen', 'smile', 'pucker', 'wide', 'asymmetry'] as const;

export interface SpriteGeometry {
  rx: number;
  ry: number;
  z: number;
  lift: (x: number) => number;
}

export function spriteGeometry(w: Weights): SpriteGeometry {
  const [jaw, smile, pucker, wide, asym] = w;
  return {
    rx: 0.15 * (1 + 0.2 * wide - 0.38 * pucker),
    ry: 0.02 + 0.065 * jaw + 0.012 * pucker,
    z: 0.04 + 0.025 * pucker,
    lift: (x) => 0.03 * smile * (x * x - 0.35) - 0.018 * jaw - 0.022 * asym * x,
  };
}

const TAU = Math.PI * 2;
export const spriteShapes = {
  Lips: (w: Weights) => {
    const { rx, ry, z, lift } = spriteGeometry(w);
    return gridPositions((i, j, v) => {
      const a = (TAU * i) / 64, b = (TAU * j) / 12;
      v[0] = Math.cos(a) * (rx + 0.02 * Math.cos(b));
      v[1] = Math.sin(a) * (ry + 0.02 * Math.cos(b)) + lift(Math.cos(a));
      v[2] = z + 0.018 * Math.sin(b);
    });
  },
  Interior: (w: Weights) => {
    const { rx, ry, z, lift } = spriteGeometry(w);
    return gridPositions((i, j, v) => {
      const a = (TAU * i) / 64, e = j / 12;
      v[0] = Math.cos(a) * (rx - 0.02) * e;
      v[1] = Math.sin(a) * (ry - 0.02) * e + lift(e * Math.cos(a));
      v[2] = z - 0.016 * (1 - e * e);
    });
  },
  teeth: (d: 1 | -1) => (w: Weights) => {
    const { rx, ry, z, lift } = spriteGeometry(w);
    const [jaw, , pucker] = w;
    return gridPositions((i, j, v) => {
      const b = (TAU * j) / 12;
      const x = ((2 * i) / 64 - 1) * 0.88;
      const c = Math.sqrt(1 - x * x);
      const f = Math.sin((Math.PI * i) / 64);
      const t = (0.006 + 0.007 * jaw + 0.002 * pucker) * f;
      const edge = (ry - 0.02) * c;
      const band = 0.22 * (ry - 0.02) * f;
      v[0] = x * (rx - 0.02);
      v[1] = d * (edge - band * (1 - Math.cos(b))) + lift(x);
      v[2] = z - 0.009 + 0.45 * t * Math.sin(b);
    });
  },
};

export interface SpritePiece extends MouthPiece {
  weights: WeightSet;
  tongue: THREE.Mesh;
  meshes: THREE.Mesh[];
}

export function buildSpriteMouth(): SpritePiece {
  const root = new THREE.Group();
  root.name = 'Wobblet_Mouth3D';
  const index = gridIndex();
  const both = { side: THREE.DoubleSide };
  const lipMat = standard('#f04c58', 0.48, both);
  const toothMat = standard('#fff9ec', 0.3, both);
  const meshes = [
    shapeKeyMesh('Lips', spriteShapes.Lips, index, SPRITE_KEYS, lipMat),
    shapeKeyMesh('Interior', spriteShapes.Interior, index, SPRITE_KEYS, unlit('#200810', both)),
    shapeKeyMesh('UpperTeeth', spriteShapes.teeth(1), index, SPRITE_KEYS, toothMat),
    shapeKeyMesh('LowerTeeth', spriteShapes.teeth(-1), index, SPRITE_KEYS, toothMat),
  ];
  const tongue = new THREE.Mesh(new THREE.SphereGeometry(1, 20, 12), standard('#ef768b', 0.5));
  tongue.name = 'Tongue';
  tongue.frustumCulled = false;
  root.add(...meshes, tongue);
  const weights = new WeightSet(5);
  const neutral = new NeutralWidth();

  const pose = () => {
    const w = weights.current;
    for (const m of meshes) setWeights(m, w);
    const { rx, ry, z, lift } = spriteGeometry(w);
    const g = ry - 0.02;
    tongue.scale.set((rx - 0.02) * 0.36, 0.16 * g, 0.008);
    tongue.position.set(0, -0.66 * g + lift(0), z - 0.017);
    tongue.visible = g > 0.001;
  };
  pose();

  return {
    root,
    weights,
    tongue,
    meshes,
    update(m: PieceMeasures) {
      mouthTargets(m, neutral, weights.target);
    },
    advance(dt: number) {
      if (weights.advance(dt)) pose();
    },
    reset() {
      neutral.reset();
      weights.reset();
      pose();
    },
    dispose: () => disposeTree(root),
  };
}
