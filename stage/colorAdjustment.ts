// Hue / saturation / luminosity adjustment of a model's materials, injected into the fragment
// stage right after the base colour and the colour map are combined.
import * as THREE from 'three';
import type { ColorAdjustment } from './records';

export const COLOR_PROGRAM_KEY = '|wobblet-hsl-v3';

function clampNumber(value: unknown, min: number, max: number): number {
  const n = typeof value === 'number' && Number.isFinite(value) ? value : 0;
  return Math.min(max, Math.max(min, n));
}

/** Missing or non-finite members count as 0; hue −180..180, the others −100..100. */
export function clampColorAdjustment(input: Partial<ColorAdjustment> | null | undefined): ColorAdjustment {
  const a = input ?? {};
  return {
    hue: clampNumber(a.hue, -180, 180),
    saturation: clampNumber(a.saturation, -100, 100),
    luminosity: clampNumber(a.luminosity, -100, 100),
  };
}

export interface ColorAdjustmentUniforms {
  wobbletHue: { value: number };
  wobbletSaturation: { value: number };
  wobbletLuminosity: { value: number };
}

const SHADER_FUNCTIONS = /* glsl */ `
uniform float wobbletHue;
uniform float wobbletSaturation;
uniform float wobbletLuminosity;
vec3 wobbletRgbToHsv(vec3 c) {
  vec4 K = vec4(0.0, -1.0 / 3.0, 2.0 / 3.0, -1.0);
  vec4 p = mix(vec4(c.bg, K.wz), vec4(c.gb, K.xy), step(c.b, c.g));
  vec4 q = mix(vec4(p.xyw, c.r), vec4(c.r, p.yzx), step(p.x, c.r));
  float d = q.x - min(q.w, q.y);
  float e = 1.0e-10;
  return vec3(abs(q.z + (q.w - q.y) / (6.0 * d + e)), d / (q.x + e), q.x);
}
vec3 wobbletHsvToRgb(vec3 c) {
  vec4 K = vec4(1.0, 2.0 / 3.0, 1.0 / 3.0, 3.0);
  vec3 p = abs(fract(c.xxx + K.xyz) * 6.0 - K.www);
  return c.z * mix(K.xxx, clamp(p - K.xxx, 0.0, 1.0), c.y);
}
vec3 wobbletAdjustColor(vec3 color) {
  if (wobbletHue != 0.0 || wobbletSaturation != 0.0) {
    vec3 hsv = wobbletRgbToHsv(color);
    hsv.x = fract(hsv.x + wobbletHue);
    hsv.y = clamp(hsv.y + wobbletSaturation, 0.0, 1.0);
    color = wobbletHsvToRgb(hsv);
  }
  if (wobbletLuminosity < 0.0) color *= 1.0 + wobbletLuminosity;
  else if (wobbletLuminosity > 0.0) color = mix(color, vec3(1.0), wobbletLuminosity);
  return color;
}
`;

const INJECT_AFTER = '#include <map_fragment>';

/** Rewrites a fragment shader so that it adjusts the combined base colour. */
export function injectColorAdjustment(fragmentShader: string): string {
  if (fragmentShader.includes('wobbletAdjustColor')) return fragmentShader;
  let out = fragmentShader.replace('void main() {', `${SHADER_FUNCTIONS}\nvoid main() {`);
  if (out.includes(INJECT_AFTER)) {
    out = out.replace(INJECT_AFTER, `${INJECT_AFTER}\n\tdiffuseColor.rgb = wobbletAdjustColor( diffuseColor.rgb );`);
  }
  return out;
}

interface AdjustableMaterial extends THREE.Material {
  userData: { wobbletColorAdjustment?: ColorAdjustmentUniforms } & Record<string, unknown>;
}

/** Installs the adjustment once on a material; later calls only update its uniforms. */
export function installColorAdjustment(material: THREE.Material): ColorAdjustmentUniforms {
  const m = material as AdjustableMaterial;
  const existing = m.userData.wobbletColorAdjustment;
  if (existing) return existing;
  const uniforms: ColorAdjustmentUniforms = {
    wobbletHue: { value: 0 },
    wobbletSaturation: { value: 0 },
    wobbletLuminosity: { value: 0 },
  };
  m.userData.wobbletColorAdjustment = uniforms;
  const previousCompile = m.onBeforeCompile;
  m.onBeforeCompile = function (shader, renderer) {
    previousCompile.call(this, shader, renderer);
    Object.assign(shader.uniforms, uniforms);
    shader.fragmentShader = injectColorAdjustment(shader.fragmentShader);
  };
  // The default key is the compile hook's source text; keep the key of the hook we wrapped so
  // that materials with different hooks of their own never share a program.
  const previousKey = m.customProgramCacheKey;
  const inheritedKey = previousKey === THREE.Material.prototype.customProgramCacheKey;
  m.customProgramCacheKey = function () {
    return (inheritedKey ? previousCompile.toString() : previousKey.call(this)) + COLOR_PROGRAM_KEY;
  };
  m.needsUpdate = true;
  return uniforms;
}

/** Materials of a model, skipping face-coloured subtrees and accessories hanging inside it. */
export function collectAdjustableMaterials(root: THREE.Object3D): THREE.Material[] {
  const found = new Set<THREE.Material>();
  const visit = (node: THREE.Object3D) => {
    if (node.userData?.independentFaceColor === true) return;
    if (node !== root && typeof node.userData?.accessoryId === 'string') return;
    const mesh = node as THREE.Mesh;
    if (mesh.isMesh && mesh.material) {
      for (const m of Array.isArray(mesh.material) ? mesh.material : [mesh.material]) found.add(m);
    }
    for (const child of node.children) visit(child);
  };
  visit(root);
  return [...found];
}

/** Applies a colour adjustment to a model; returns the clamped record. */
export function applyColorAdjustment(root: THREE.Object3D, input: Partial<ColorAdjustment> | null | undefined): ColorAdjustment {
  const adjustment = clampColorAdjustment(input);
  const neutral = adjustment.hue === 0 && adjustment.saturation === 0 && adjustment.luminosity === 0;
  for (const material of collectAdjustableMaterials(root)) {
    const m = material as AdjustableMaterial;
    if (neutral && !m.userData.wobbletColorAdjustment) continue;
    const u = installColorAdjustment(material);
    u.wobbletHue.value = adjustment.hue / 360;
    u.wobbletSaturation.value = adjustment.saturation / 100;
    u.wobbletLuminosity.value = adjustment.luminosity / 100;
  }
  return adjustment;
}
