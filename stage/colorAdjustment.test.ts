import { describe, expect, it } from 'vitest';
import * as THREE from 'three';
import { ShaderLib } from 'three';
import { COLOR_PROGRAM_KEY, applyColorAdjustment, clampColorAdjustment, injectColorAdjustment } from './colorAdjustment';
import { createHeadlessStage } from './testing/headlessStage';

describe('colour adjustment values', () => {
  it.each([
    ['in range', { hue: 45, saturation: -30, luminosity: 12 }, { hue: 45, saturation: -30, luminosity: 12 }],
    ['clamped', { hue: 500, saturation: -250, luminosity: 101 }, { hue: 180, saturation: -100, luminosity: 100 }],
    ['missing and non-finite count as 0', { hue: NaN, saturation: Infinity }, { hue: 0, saturation: 0, luminosity: 0 }],
    ['nothing at all', undefined, { hue: 0, saturation: 0, luminosity: 0 }],
  ])('%s', (_name, input, expected) => {
    expect(clampColorAdjustment(input)).toEqual(expected);
  });
});

function model() {
  const root = new THREE.Group();
  const body = new THREE.Mesh(new THREE.BoxGeometry(), new THREE.MeshStandardMaterial());
  const face = new THREE.Group();
  face.userData.independentFaceColor = true;
  const faceMesh = new THREE.Mesh(new THREE.BoxGeometry(), new THREE.MeshBasicMaterial());
  face.add(faceMesh);
  const hat = new THREE.Group();
  hat.userData.accessoryId = 'hat';
  const hatMesh = new THREE.Mesh(new THREE.BoxGeometry(), new THREE.MeshStandardMaterial());
  hat.add(hatMesh);
  root.add(body, face, hat);
  return { root, body, faceMesh, hatMesh };
}

describe('colour adjustment on materials', () => {
  it('adjusts the model but not its face pieces or worn accessories, with its own program key', () => {
    const { root, body, faceMesh, hatMesh } = model();
    const untouchedKey = (body.material as THREE.Material).customProgramCacheKey();
    expect(applyColorAdjustment(root, { hue: 90, saturation: 50, luminosity: -250 })).toEqual({ hue: 90, saturation: 50, luminosity: -100 });
    const m = body.material as THREE.Material;
    const u = m.userData.wobbletColorAdjustment;
    expect([u.wobbletHue.value, u.wobbletSaturation.value, u.wobbletLuminosity.value]).toEqual([0.25, 0.5, -1]);
    expect(m.customProgramCacheKey()).toBe(untouchedKey + COLOR_PROGRAM_KEY);
    expect(m.customProgramCacheKey().endsWith('|wobblet-hsl-v3')).toBe(true);
    expect((faceMesh.material as THREE.Material).userData.wobbletColorAdjustment).toBeUndefined();
    expect((hatMesh.material as THREE.Material).userData.wobbletColorAdjustment).toBeUndefined();
  });

  it('keeps materials with compile hooks of their own on programs of their own', () => {
    const plain = new THREE.MeshStandardMaterial();
    const furry = new THREE.MeshStandardMaterial();
    furry.onBeforeCompile = (shader) => {
      shader.fragmentShader = shader.fragmentShader.replace('void main() {', 'void main() { /* fur */');
    };
    const root = new THREE.Group();
    root.add(new THREE.Mesh(new THREE.BoxGeometry(), plain), new THREE.Mesh(new THREE.BoxGeometry(), furry));
    applyColorAdjustment(root, { saturation: 30 });
    expect(plain.customProgramCacheKey()).not.toBe(furry.customProgramCacheKey());
  });

  it('leaves never-adjusted materials alone at zero but resets adjusted ones to zero', () => {
    const { root, body } = model();
    applyColorAdjustment(root, { hue: 0, saturation: 0, luminosity: 0 });
    expect((body.material as THREE.Material).userData.wobbletColorAdjustment).toBeUndefined();
    applyColorAdjustment(root, { luminosity: 40 });
    applyColorAdjustment(root, {});
    const u = (body.material as THREE.Material).userData.wobbletColorAdjustment;
    expect(u.wobbletLuminosity.value).toBe(0);
  });

  it('injects the adjustment into the compiled fragment stage once, right after the colour map', () => {
    const { root, body } = model();
    applyColorAdjustment(root, { hue: 10 });
    const m = body.material as THREE.Material;
    const shader = {
      uniforms: {} as Record<string, THREE.IUniform>,
      vertexShader: ShaderLib.standard.vertexShader,
      fragmentShader: ShaderLib.standard.fragmentShader,
    } as THREE.WebGLProgramParametersWithUniforms;
    m.onBeforeCompile(shader, {} as THREE.WebGLRenderer);
    expect(shader.uniforms.wobbletHue).toBe(m.userData.wobbletColorAdjustment.wobbletHue);
    const fs = shader.fragmentShader;
    const mapAt = fs.indexOf('#include <map_fragment>');
    const adjustAt = fs.indexOf('diffuseColor.rgb = wobbletAdjustColor');
    expect(mapAt).toBeGreaterThan(0);
    expect(adjustAt).toBeGreaterThan(mapAt);
    expect(injectColorAdjustment(fs)).toBe(fs);
  });

  it('is the stage operation for the character, which starts neutral', () => {
    const { ops } = createHeadlessStage();
    expect(ops.getCharacterColorAdjustment()).toEqual({ hue: 0, saturation: 0, luminosity: 0 });
    expect(ops.setCharacterColorAdjustment(-400, 20)).toEqual({ hue: -180, saturation: 20, luminosity: 0 });
    expect(ops.exportCharacterSetup().colorAdjustment).toEqual({ hue: -180, saturation: 20, luminosity: 0 });
  });
});
