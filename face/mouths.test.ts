// @vitest-environment jsdom
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import * as THREE from 'three';
import type { CartoonMouthMeasures, FaceFeatures } from '../stage/records';
import { build3DMouth, kawaiiOpening, ringState, slitState, type Mouth3D } from './mouth3d';
import { buildBigLips } from './mouthBigLips';
import { MOUTH_DESIGNS, MOUTH_STYLES_3D, normalizeMouthStyle } from './mouthCatalogue';
import { MouthRig, OpenGate } from './mouthRig';
import { single } from './mouthShapes';
import { buildSpriteMouth, spriteShapes, SPRITE_KEYS } from './mouthSprite';
import { bigLipsTargets, mouthTargets, NeutralWidth } from './mouthWeights';
import { createFaceStage } from './testing/faceStage';

const measures = (m: Partial<CartoonMouthMeasures> = {}): CartoonMouthMeasures => ({
  openness: 0.01, relativeWidth: 0.4, relativeHeight: 0.05, leftCornerElevation: 0, rightCornerElevation: 0, asymmetry: 0, smile: 0, ...m,
});
const features = (mouth: Partial<CartoonMouthMeasures> | null, extra: Record<string, unknown> = {}): FaceFeatures =>
  ({ mouth: { openness: 0.02, smile: 0, cartoonMouthSupported: true, ...(mouth ? { cartoonMouth: measures(mouth) } : {}), ...extra } }) as unknown as FaceFeatures;
const BIG_LIPS_FILE = join(__dirname, '..', 'build', 'content', 'face-pieces', 'mouth-3d', 'Wobblet-big-lips.glb');
const bytesOf = (path: string) => {
  const b = readFileSync(path);
  const copy = new ArrayBuffer(b.byteLength);
  new Uint8Array(copy).set(b);
  return copy;
};

describe('classic open gate', () => {
  it.each([
    ['0.05 then 0.07 (supported) stay shut', [[0.05, 0], [0.07, 0]], true, [false, false]],
    ['0.06 then 0.065 open on the second reading', [[0.06, 0], [0.065, 0]], false, [false, true]],
    ['0.09 supported opens at once', [[0.09, 0]], true, [true]],
    ['0.09 unsupported waits for a second reading', [[0.09, 0], [0.09, 0]], false, [false, true]],
    ['0.038 after yaw correction shuts at once', [[0.2, 0], [0.2, 0], [0.05, 1.0]], true, [true, true, false]],
    ['a gap between readings clears the pending step', [[0.06, 0], [0.03, 0], [0.065, 0]], false, [false, false, false]],
  ] as const)('%s', (_name, readings, supported, open) => {
    const gate = new OpenGate();
    expect(readings.map(([e, yaw]) => (gate.update(e, yaw, supported), gate.isOpen))).toEqual(open);
  });

  it('a non-finite yaw or measure resets the rig: shut, no neutral width', () => {
    for (const [m, yaw] of [[measures(), NaN], [measures({ smile: NaN }), 0], [measures({ relativeWidth: 0 }), 0]] as const) {
      const rig = new MouthRig();
      rig.update(measures(), 0, 1 / 30, true);
      rig.update(measures({ openness: 0.3 }), 0, 1 / 30, true);
      expect(rig.gate.isOpen).toBe(true);
      rig.update(m, yaw, 1 / 30, true);
      expect([rig.gate.isOpen, rig.referenceWidth, rig.targetClosedBlend, rig.target.openness]).toEqual([false, null, 1, 0]);
    }
  });
});

describe('classic neutral width', () => {
  it.each([
    ['within +8 % while shut and quiet: adapts', { relativeWidth: 0.42 }, true],
    ['within -8 % while shut and quiet: adapts', { relativeWidth: 0.38 }, true],
    ['beyond +8 %: kept', { relativeWidth: 0.44 }, false],
    ['while smiling: kept', { relativeWidth: 0.42, smile: 0.3 }, false],
    ['while open: kept', { relativeWidth: 0.42, openness: 0.3 }, false],
  ])('%s', (_name, reading, adapts) => {
    const rig = new MouthRig();
    rig.update(measures({ relativeWidth: 0.4 }), 0, 0.05, true);
    expect(rig.referenceWidth).toBe(0.4);
    rig.update(measures(reading), 0, 0.05, true);
    expect(rig.referenceWidth !== 0.4).toBe(adapts);
    if (adapts) expect(Math.abs(rig.referenceWidth! - 0.4)).toBeLessThan(Math.abs(reading.relativeWidth - 0.4) * 0.05);
  });

  it('the coarse fallback record counts as neutral width and is never captured', () => {
    const rig = new MouthRig();
    rig.update(measures({ relativeWidth: 1 }), 0, 0.05, true, true);
    expect([rig.referenceWidth, rig.target.width, rig.target.roundness]).toEqual([null, 1, 0]);
  });
});

describe('piece weights from measures', () => {
  const weights = (readings: Partial<CartoonMouthMeasures>[]) => {
    const n = new NeutralWidth();
    const out = [0, 0, 0, 0, 0];
    for (const r of readings) mouthTargets(measures(r), n, out);
    return { out, neutral: n.value };
  };
  it.each([
    ['at neutral', [{}, {}], [0, 0, 0, 0, 0]],
    ['just at 96 % no pucker', [{}, { relativeWidth: 0.384 }], [0, 0, 0, 0, 0]],
    ['below 96 % puckers', [{}, { relativeWidth: 0.36 }], [0, 0, 0.2, 0, 0]],
    ['at 66 % full pucker and no wide', [{}, { relativeWidth: 0.264 }], [0, 0, 1, 0, 0]],
    ['wide at 123 %', [{}, { relativeWidth: 0.492 }], [0, 0, 0, 1, 0]],
    ['open, smile and skew (turned over like the mirrored stage)', [{}, { openness: 0.275, smile: 0.5, asymmetry: -0.045 }], [0.5, 0.5, 0, 0, 0.5]],
    ['0.43 assumed before a quiet reading', [{ relativeWidth: 0.43 * 1.115, smile: 0.5 }], [0, 0.5, 0, 0.5, 0]],
  ])('%s', (_name, readings, expected) => {
    const { out } = weights(readings);
    out.forEach((v, i) => expect(v).toBeCloseTo(expected[i], 6));
  });

  it('capture the neutral width once, from the first quiet reading', () => {
    expect(weights([{ openness: 0.3, relativeWidth: 0.5 }, { smile: 0.5, relativeWidth: 0.45 }, { relativeWidth: 0.41 }, { relativeWidth: 0.39 }]).neutral).toBe(0.41);
  });

  it('invalid measures leave the targets as they were', () => {
    const n = new NeutralWidth();
    const out = [0.5, 0.2, 0.1, 0, 0.3];
    for (const bad of [{ openness: NaN }, { relativeWidth: 0 }, { relativeWidth: -1 }, { smile: Infinity }]) {
      expect(mouthTargets(measures(bad), n, out)).toBe(false);
      expect(bigLipsTargets(measures(bad), n, out)).toBe(false);
    }
    expect(out).toEqual([0.5, 0.2, 0.1, 0, 0.3]);
    mouthTargets(measures({ asymmetry: NaN }), n, out);
    expect(out[4]).toBe(0);
  });

  it.each([
    ['smiling and open', { smile: 0.8, openness: 0.3 }, true],
    ['smiling, shut', { smile: 0.8, openness: 0.02 }, false],
    ['open, not smiling', { smile: 0, openness: 0.3 }, false],
    ['open, frowning', { smile: -0.8, openness: 0.3 }, false],
    ['smiling and open but puckered', { smile: 0.8, openness: 0.3, relativeWidth: 0.25 }, false],
  ])('big lips show teeth only when smiling and open: %s', (_name, reading, teeth) => {
    const n = new NeutralWidth();
    const out = new Array(7).fill(0);
    bigLipsTargets(measures(), n, out);
    bigLipsTargets(measures(reading), n, out);
    expect(out[5] > 0).toBe(teeth);
  });
});

describe('round lips', () => {
  it('each shape key is the mesh built for that weight alone, so any blend equals the mesh built for it', () => {
    const piece = buildSpriteMouth();
    const w = [0.6, -0.4, 0.3, 0.5, 0.7];
    const shapes = { Lips: spriteShapes.Lips, Interior: spriteShapes.Interior, UpperTeeth: spriteShapes.teeth(1), LowerTeeth: spriteShapes.teeth(-1) };
    for (const [name, shape] of Object.entries(shapes)) {
      const g = (piece.root.getObjectByName(name) as THREE.Mesh).geometry;
      const base = g.getAttribute('position').array;
      const keys = g.morphAttributes.position!;
      expect(keys.map((k) => k.name)).toEqual([...SPRITE_KEYS]);
      keys.forEach((k, i) => expect(Array.from(k.array)).toEqual(Array.from(shape(single(5, i)))));
      const direct = shape(w);
      let worst = 0;
      for (let v = 0; v < base.length; v++) {
        const blended = base[v] + keys.reduce((s, k, i) => s + w[i] * (k.array[v] - base[v]), 0);
        worst = Math.max(worst, Math.abs(blended - direct[v]));
      }
      expect(worst).toBeLessThan(1e-6);
    }
    piece.dispose();
  });
});

describe('3D mouths', () => {
  const posed = (style: (typeof MOUTH_STYLES_3D)[number], w: number[], clock = 0): Mouth3D => {
    const m = build3DMouth(style);
    m.weights.current.splice(0, 5, ...w);
    m.weights.target.splice(0, 5, ...w);
    m.advance(clock);
    return m;
  };
  const named = (m: Mouth3D, name: string) => {
    const out: THREE.Mesh[] = [];
    m.root.traverse((n) => n.name === name && out.push(n as THREE.Mesh));
    return out;
  };
  /** Where each part of that name sits: one per mesh, or one per instance of an instanced mesh. */
  const partPositions = (m: Mouth3D, name: string) =>
    named(m, name).flatMap((n) => {
      const set = n as THREE.InstancedMesh;
      if (!set.isInstancedMesh) return [n.position.clone()];
      const matrix = new THREE.Matrix4();
      return Array.from({ length: set.count }, (_, i) => {
        set.getMatrixAt(i, matrix);
        return new THREE.Vector3().setFromMatrixPosition(matrix);
      });
    });

  it.each([0, 0.4, 1])('lip-ring teeth ride the lip edge (open %s)', (o) => {
    const w = [o, 0.2, 0, 0, 0.3];
    const m = posed('dracula', w);
    const s = ringState({ rx0: 0.14, ry0: 0.019, clear: 0.019, openAmount: 0.065, tube: 0, thickness: 0, lip: '', roughness: 0, smileBias: 0 }, [o, 0.35, 0, 0, 0.3]);
    const teeth = partPositions(m, 'Tooth');
    const us = [-0.55, -0.3, -0.1, 0.1, 0.3, 0.55, -0.42, -0.15, 0.15, 0.42];
    expect(teeth).toHaveLength(us.length);
    teeth.forEach((t, i) => {
      const upper = i < 6;
      expect(t.x).toBeCloseTo(us[i] * s.inner, 6);
      expect(t.y).toBeCloseTo(s.edge(us[i], upper ? 1 : -1) + (upper ? -0.009 : 0.009), 6);
    });
    expect(named(m, 'Tongue')[0].visible).toBe(s.gap > 0.002);
    m.dispose();
  });

  it.each([
    [0, true],
    [0.07, true],
    [0.09, false],
  ])('stitch shows its thread only while the slit gap is below 0.004 (open %s)', (o, thread) => {
    const m = posed('stitch', [o, 0, 0, 0, 0]);
    expect(slitState(0.13, 0.05, [o, 0, 0, 0, 0]).gap < 0.004).toBe(thread);
    expect(named(m, 'Thread').every((t) => t.visible === thread)).toBe(true);
    expect(named(m, 'Slit')[0].visible).toBe(o * 0.05 > 0.0015);
    m.dispose();
  });

  it.each([
    [0, false],
    [0.05, false],
    [0.07, true],
    [1, true],
  ])('kawaii shows its cavity only when its depth passes 0.003 (open %s)', (o, shown) => {
    const m = posed('kawaii', [o, 0, 0, 0, 0]);
    expect(kawaiiOpening([o, 0, 0, 0, 0]).d > 0.003).toBe(shown);
    for (const name of ['Cavity', 'Rim', 'Tongue']) expect(named(m, name)[0].visible).toBe(shown);
    m.dispose();
  });

  it('the zipper tab swings by 0.12 × (0.3 + open)', () => {
    for (const o of [0, 1]) {
      const m = posed('zipper', [o, 0, 0, 0, 0]);
      let widest = 0;
      for (let i = 0; i < 60; i++) {
        m.advance(0.05);
        widest = Math.max(widest, Math.abs(named(m, 'PullTab')[0].rotation.z));
        expect(named(m, 'PullTab')[0].rotation.z).toBeCloseTo(0.12 * Math.sin(4 * m.clock()) * (0.3 + o), 6);
      }
      expect(widest).toBeGreaterThan(0.12 * (0.3 + o) * 0.95);
      m.dispose();
    }
  });

  it('a non-finite time step does nothing', () => {
    const m = posed('robot', [0.5, 0, 0, 0, 0], 0.02);
    m.weights.target[0] = 1;
    m.advance(NaN);
    expect([m.clock(), m.weights.current[0]]).toEqual([0.02, 0.5]);
    m.dispose();
  });
});

describe('big lips from the generated model', () => {
  it.skipIf(!existsSync(BIG_LIPS_FILE))('three variants: four material groups, seven keys, the asymmetry computed from the scaled base', async () => {
    const stage = createFaceStage();
    const mouths = stage.face.mouths;
    await mouths.takeBigLips(bytesOf(BIG_LIPS_FILE));
    for (const [style, sx, sy] of [['lips', 1, 1], ['lipspink', 0.94, 1.06], ['lipswide', 1.18, 0.9]] as const) {
      const piece = mouths.bigLips[style];
      const mesh = piece.mesh!;
      expect(mesh.parent!.name).toBe(`Wobblet_BigLips_${piece.variant}`);
      expect(mesh.name).toBe('BigLips');
      const g = mesh.geometry;
      expect(g.morphAttributes.position!.map((a) => a.name)).toEqual(['Open', 'Smile', 'Frown', 'Pucker', 'Wide', 'TeethShow', 'Asymmetry']);
      expect(new Set(g.groups.map((gr) => gr.materialIndex))).toEqual(new Set([0, 1, 2, 3]));
      expect(g.morphAttributes.normal).toHaveLength(7);
      const p = g.getAttribute('position');
      const asym = g.morphAttributes.position![6];
      const box = new THREE.Box3().setFromBufferAttribute(p as THREE.BufferAttribute);
      const ref = new THREE.Box3().setFromBufferAttribute(mouths.bigLips.lips.mesh!.geometry.getAttribute('position') as THREE.BufferAttribute);
      expect(box.max.x / ref.max.x).toBeCloseTo(sx, 5);
      expect(box.max.y / ref.max.y).toBeCloseTo(sy, 5);
      for (let i = 0; i < p.count; i += 97) expect(asym.getY(i)).toBeCloseTo((-0.022 * p.getX(i)) / 0.15, 6);
      const colour = (mesh.material as THREE.MeshStandardMaterial[])[0].color;
      expect(colour.r).toBeGreaterThan(colour.g);
    }
    stage.ops.setFacePieceMode('cartoon');
    stage.ops.setCartoonMouthStyle('lipswide');
    stage.ops.updateFaceFeatures(features({}));
    stage.ops.updateFaceFeatures(features({ openness: 0.4, smile: 0.8 }));
    stage.tick(50);
    stage.tick(100);
    const inf = mouths.bigLips.lipswide.mesh!.morphTargetInfluences!;
    expect(inf[0]).toBeGreaterThan(0.5);
    expect(inf[5]).toBeGreaterThan(0.3);
    expect(mouths.bigLips.lipswide.root.visible).toBe(true);
    expect(mouths.bigLips.lips.root.visible).toBe(false);
    stage.ops.dispose();
  });

  it('a big-lips style shows the resting picture until the model is in', () => {
    const stage = createFaceStage();
    stage.ops.setFacePieceMode('cartoon');
    stage.ops.setCartoonMouthStyle('lips');
    stage.tick(16);
    expect(stage.face.insets.pieces.mouth.mesh.material.visible).toBe(true);
    expect(stage.face.mouths.bigLips.lips.root.visible).toBe(false);
    stage.ops.dispose();
  });
});

describe('mouths on the stage', () => {
  it('normalise the style, show only the chosen piece in cartoon mode and put the style into the setup', () => {
    const stage = createFaceStage();
    const { mouths, insets } = stage.face;
    const plane = insets.pieces.mouth.mesh;
    expect(MOUTH_DESIGNS.map((d) => normalizeMouthStyle(d.id))).toEqual(MOUTH_DESIGNS.map((d) => d.id));
    expect(stage.ops.setCartoonMouthStyle('funny')).toBe('sprite');
    expect(stage.ops.setCartoonMouthStyle('cat')).toBe('classic');
    stage.ops.setCartoonMouthStyle('kawaii');
    stage.tick(16);
    expect(mouths.mouths3D.kawaii.root.visible).toBe(false);
    expect(plane.material.visible).toBe(true);
    stage.ops.setFacePieceMode('cartoon');
    stage.tick(16);
    const visible = [mouths.sprite, ...Object.values(mouths.mouths3D)].filter((p) => p.root.visible).map((p) => p.root.name);
    expect(visible).toEqual(['Wobblet_Mouth3D_kawaii']);
    expect(plane.material.visible).toBe(false);
    expect(mouths.mouths3D.kawaii.root.parent).toBe(plane);
    const setup = stage.ops.exportCharacterSetup();
    expect(setup.cartoonMouthStyle).toBe('kawaii');
    stage.ops.setCartoonMouthStyle('classic');
    stage.ops.applyCharacterSetup({ ...setup, cartoonMouthStyle: 'funny' });
    expect(mouths.style()).toBe('sprite');
    stage.ops.dispose();
  });

  it('drive only the chosen design and start over on a style change, a lost face or a mask change', () => {
    const stage = createFaceStage();
    const { mouths } = stage.face;
    stage.ops.setFacePieceMode('cartoon');
    stage.ops.setCartoonMouthStyle('robot');
    stage.ops.updateFaceFeatures(features({}));
    stage.ops.updateFaceFeatures(features({ openness: 0.5, relativeWidth: 0.3 }));
    expect(mouths.mouths3D.robot.weights.target[0]).toBeGreaterThan(0.9);
    expect(mouths.mouths3D.beak.weights.target[0]).toBe(0);
    expect(mouths.rig.target.openness).toBe(0);
    const again = () => {
      stage.ops.updateFaceFeatures(features({ openness: 0.5, relativeWidth: 0.3 }));
      stage.tick(50);
      stage.tick(50);
      expect(mouths.mouths3D.robot.weights.current[0]).toBeGreaterThan(0);
    };
    for (const event of [
      () => stage.ops.setCartoonMouthStyle('robot'),
      () => stage.ops.setTrackingLost(),
      () => stage.ops.resetFaceFollow(),
      () => stage.ops.resetInsetLayout(),
      () => {
        stage.ops.selectInset('mouth');
        stage.ops.setSelectedMaskSetting('feather', 0.1);
        stage.tick(16);
      },
    ]) {
      again();
      event();
      expect(mouths.mouths3D.robot.weights.current).toEqual([0, 0, 0, 0, 0]);
    }
    stage.ops.dispose();
  });

  it('classic: feed the rig with the held head yaw and hand four numbers and the blend to the program', () => {
    const stage = createFaceStage();
    const { mouths, insets } = stage.face;
    const u = insets.pieces.mouth.uniforms;
    stage.ops.setFacePieceMode('cartoon');
    stage.ops.updateFaceFeatures(features({}));
    stage.ops.updateFaceFeatures(features({ openness: 0.3, smile: 0.6 }));
    for (let i = 1; i <= 10; i++) stage.tick(i * 50);
    expect(mouths.rig.gate.isOpen).toBe(true);
    expect(u.cartoonClosedBlend.value).toBeLessThan(0.05);
    const params = u.cartoonMouthRigParams.value as THREE.Vector4;
    expect(params.x).toBeCloseTo(mouths.rig.current.openness, 6);
    expect(params.w).toBeCloseTo(0.6, 2);
    // The coarse record alone still opens and smiles the mouth.
    stage.ops.setCartoonMouthStyle('classic');
    stage.ops.updateFaceFeatures(features(null, { openness: 0.3, smile: 0.5 }));
    expect([mouths.rig.gate.isOpen, mouths.rig.target.width, mouths.rig.target.smile]).toEqual([true, 1, 0.5]);
    stage.ops.dispose();
  });

  it('the robot LEDs follow the eye hue, the grille stays red', () => {
    const stage = createFaceStage();
    const { mouths } = stage.face;
    stage.ops.setFacePieceMode('cartoon');
    mouths.setEyeHue(120);
    const colourOf = (m: Mouth3D, name: string) => {
      let c: THREE.Color | null = null;
      m.root.traverse((n) => n.name === name && (c = ((n as THREE.Mesh).material as THREE.MeshBasicMaterial).color.clone()));
      return c! as THREE.Color;
    };
    const expected = (h: number, s: number, l: number) => new THREE.Color().setHSL(h / 360, s, l, THREE.LinearSRGBColorSpace);
    for (const style of ['robot', 'grille'] as const) {
      stage.ops.setCartoonMouthStyle(style);
      stage.tick(16);
    }
    expect(colourOf(mouths.mouths3D.robot, 'LedBright').equals(expected(310, 1, 0.6))).toBe(true);
    expect(colourOf(mouths.mouths3D.robot, 'LedDim').equals(expected(310, 0.65, 0.14))).toBe(true);
    expect(colourOf(mouths.mouths3D.grille, 'Glow').equals(expected(4, 1, 0.3))).toBe(true);
    stage.ops.dispose();
  });

  it('build the pieces after the first frame, at once when chosen earlier, and switch built styles by visibility alone', async () => {
    const stage = createFaceStage();
    const { mouths, insets } = stage.face;
    const plane = insets.pieces.mouth.mesh;
    const names = () => plane.children.map((c) => c.name).sort();
    // With the stage only the big-lips groups, empty until their model arrives.
    expect(names()).toEqual(['Wobblet_BigLips_classic', 'Wobblet_BigLips_pink', 'Wobblet_BigLips_wide']);
    expect(mouths.laterBuildMs()).toBe(0);
    stage.ops.setFacePieceMode('cartoon');
    stage.ops.setCartoonMouthStyle('zipper');
    expect(names()).toContain('Wobblet_Mouth3D_zipper');
    stage.tick(16);
    expect(mouths.mouths3D.zipper.root.visible).toBe(true);
    await mouths.piecesBuilt;
    expect(names()).toEqual(
      ['Wobblet_BigLips_classic', 'Wobblet_BigLips_pink', 'Wobblet_BigLips_wide', 'Wobblet_Mouth3D', ...MOUTH_STYLES_3D.map((s) => `Wobblet_Mouth3D_${s}`)].sort(),
    );
    expect(mouths.laterBuildMs()).toBeGreaterThan(0);
    const roots = [...plane.children];
    for (const id of ['kawaii', 'sprite', 'lipspink', 'classic', 'robot', 'zipper']) {
      stage.ops.setCartoonMouthStyle(id);
      stage.tick(16);
      const shown = plane.children.filter((c) => c.visible).map((c) => c.name);
      expect(shown).toEqual(id === 'classic' || id === 'lipspink' ? [] : [id === 'sprite' ? 'Wobblet_Mouth3D' : `Wobblet_Mouth3D_${id}`]);
    }
    expect(plane.children).toEqual(roots);
    stage.ops.dispose();
  });

  it('dispose releases every geometry, material, texture and instanced part set of every piece', () => {
    const stage = createFaceStage();
    const { mouths } = stage.face;
    const owned = new Set<{ addEventListener(type: 'dispose', fn: () => void): void }>();
    const pieces = [mouths.sprite, ...Object.values(mouths.bigLips), ...Object.values(mouths.mouths3D)];
    for (const p of pieces) {
      p.root.traverse((n) => {
        const m = n as THREE.Mesh;
        if (!m.isMesh) return;
        owned.add(m.geometry);
        for (const mat of [m.material].flat()) owned.add(mat);
        // An instanced mesh's own part matrices live on the GPU until the mesh is disposed.
        if ((m as THREE.InstancedMesh).isInstancedMesh) owned.add(m);
      });
    }
    const released = new Set<unknown>();
    for (const o of owned) o.addEventListener('dispose', () => released.add(o));
    expect(owned.size).toBeGreaterThan(80);
    stage.ops.dispose();
    expect(released.size).toBe(owned.size);
    expect(pieces.every((p) => p.root.parent === null)).toBe(true);
  });
});

describe('big lips without a model', () => {
  it('stay empty and follow their weights once filled', () => {
    const piece = buildBigLips('pink');
    piece.update(measures({ openness: 0.3 }));
    piece.advance(0.05);
    expect(piece.mesh).toBeNull();
    expect(piece.root.name).toBe('Wobblet_BigLips_pink');
    piece.dispose();
  });
});
