// The cartoon-eye branch of the inset program (sprite eye picture with pupil travel, hue turn,
// lids and ink) and the eyebrow strip's program, which reuses the inset's vertex stage.
import * as THREE from 'three';

/**
 * GLSL put into the inset fragment program: declares the eye inputs and `cartoonEyePicture()`,
 * which returns a linear colour. It expects `turnAboutGrey` and `vUv` from the host program.
 */
export const cartoonEyeGlsl = /* glsl */ `
uniform sampler2D cartoonPupilMap;
uniform float cartoonPupilEnabled;
uniform vec4 cartoonEyeParams; // closed, angry, happy, inward
uniform float cartoonEyeHue;
uniform vec2 cartoonGaze;
uniform vec2 cartoonEyeExtent;
uniform vec2 cartoonGazeRange;

vec4 cartoonEyePicture() {
  float c = clamp(cartoonEyeParams.x, 0.0, 1.0);
  float w = 1.0 - smoothstep(0.55, 0.98, c);
  float angry = clamp(cartoonEyeParams.y, 0.0, 1.0) * w;
  float happy = clamp(cartoonEyeParams.z, 0.0, 1.0) * w;
  vec2 uv = vUv;
  // The artwork's own (sRGB) values: the interior test and the hue turn work on what the picture shows.
  vec4 colour = (4.0 * texture2D(cartoonMap, uv)
    + texture2D(cartoonMap, uv + vec2(1.0 / 700.0, 0.0)) + texture2D(cartoonMap, uv - vec2(1.0 / 700.0, 0.0))
    + texture2D(cartoonMap, uv + vec2(0.0, 1.0 / 400.0)) + texture2D(cartoonMap, uv - vec2(0.0, 1.0 / 400.0))) / 8.0;
  colour = sRGBTransferOETF(colour);
  if (cartoonPupilEnabled > 0.5) {
    vec4 pupil = sRGBTransferOETF(texture2D(cartoonPupilMap, uv - cartoonGaze * cartoonGazeRange));
    float interior = smoothstep(0.65, 0.95, min(colour.r, min(colour.g, colour.b))) * colour.a;
    colour.rgb = mix(colour.rgb, pupil.rgb, pupil.a * interior);
  }
  colour.rgb = clamp(turnAboutGrey(colour.rgb, cartoonEyeHue), 0.0, 1.0);
  vec2 p = (uv - 0.5) / cartoonEyeExtent;
  float eyeX = clamp(p.x, -1.0, 1.0);
  float inner = p.x * cartoonEyeParams.w;
  float b = 0.20 * (1.0 - eyeX * eyeX);
  float upper = min(mix(1.20, b + 0.040, c), 1.20 - angry * (0.88 + 0.50 * inner));
  float lower = max(mix(-1.20, b - 0.040, c), -1.20 + happy * (1.47 - 0.55 * p.x * p.x));
  float e = max(0.8 * fwidth(p.y), 0.006);
  float alpha = colour.a * (1.0 - smoothstep(upper - e, upper + e, p.y)) * smoothstep(lower - e, lower + e, p.y);
  alpha *= smoothstep(0.0, 0.32, alpha);
  colour.rgb = mix(colour.rgb, vec3(0.0), smoothstep(0.82, 0.98, c));
  return sRGBTransferEOTF(vec4(colour.rgb, alpha));
}
`;

const browFragment = /* glsl */ `
uniform float browStyle;
uniform vec4 cartoonEyeParams; // closed, angry, happy, inward
varying vec2 vUv;
void main() {
  vec2 p = (vUv - 0.5) * 2.0;
  float arched = browStyle > 0.5 && browStyle < 1.5 ? 1.0 : 0.0;
  float bold = browStyle > 1.5 ? 1.0 : 0.0;
  float arch = 0.28 + 0.28 * arched + 0.15 * bold;
  float thickness = 0.23 + 0.08 * arched + 0.17 * bold;
  float blink = clamp(1.8 * cartoonEyeParams.x, 0.0, 1.0);
  float angry = clamp(2.8 * cartoonEyeParams.y, 0.0, 1.0);
  float happy = clamp(2.5 * cartoonEyeParams.z, 0.0, 1.0);
  float inner = p.x * cartoonEyeParams.w;
  float bow = 1.0 - p.x * p.x;
  float curve = 0.01 + (0.17 * happy + 0.12 * blink - 0.06 * angry) + arch * bow - 0.78 * angry * inner + 0.14 * happy * bow;
  float stroke = 1.0 - smoothstep(thickness, thickness + 0.10, abs(p.y - curve));
  float ends = 1.0 - smoothstep(0.86, 1.0, abs(p.x));
  float alpha = stroke * ends;
  alpha *= smoothstep(0.0, 0.28, alpha);
  if (alpha < 0.01) discard;
  gl_FragColor = vec4(vec3(0.025), alpha);
}
`;

export const BROW_SIZE = { width: 0.082, height: 0.0264 };
export const BROW_ORIGIN = { x: 0, y: 0.125 };

/**
 * The eyebrow strip's material: the inset vertex stage with the eye plane's fit-to-face inputs
 * (shared objects, so a refit reaches the brow), its own origin, mesh scale 1 and picture size 1.
 */
export function createBrowMaterial(vertexShader: string, eye: Record<string, THREE.IUniform>): THREE.ShaderMaterial {
  return new THREE.ShaderMaterial({
    name: 'CartoonBrowProgram',
    uniforms: {
      insetFitOn: eye.insetFitOn,
      insetFitA: eye.insetFitA,
      insetFitB: eye.insetFitB,
      insetFitRange: eye.insetFitRange,
      insetHalfSize: eye.insetHalfSize,
      insetMeshScale: { value: new THREE.Vector2(1, 1) },
      insetOrigin: { value: new THREE.Vector2(BROW_ORIGIN.x, BROW_ORIGIN.y) },
      insetCameraSize: { value: 1 },
      browStyle: { value: 0 },
      cartoonEyeParams: { value: new THREE.Vector4(0, 0, 0, 1) },
    },
    vertexShader,
    fragmentShader: browFragment,
    transparent: true,
    side: THREE.DoubleSide,
    depthTest: true,
    depthWrite: false,
    toneMapped: false,
  });
}
