// The one program every inset plane draws with. The vertex stage bends the flat plane onto the
// face from ten numbers (fit.ts). The fragment stage has a camera branch, which shows the accepted
// camera picture through a lens or a tracked mask with the picture adjustments, and cartoon
// branches, which show the eye or resting-mouth picture. Camera values reach the drawing buffer
// as they are: the accepted texture carries no colour space and the camera branch skips tone
// mapping and the output colour conversion; the cartoon branches convert like any sRGB artwork.
import * as THREE from 'three';
import { cartoonEyeGlsl } from './eyeShader';
import { MOUTH_PICTURE_GLSL, MOUTH_UNIFORMS_GLSL } from './mouthShader';

export const insetVertexShader = /* glsl */ `
uniform float insetFitOn;
uniform vec4 insetFitA;
uniform vec2 insetFitB;
uniform vec2 insetFitRange;
uniform vec2 insetHalfSize;
uniform vec2 insetMeshScale;
uniform vec2 insetOrigin;
uniform float insetCameraSize;
varying vec2 vUv;
void main() {
  vUv = uv;
  vec3 local = vec3(position.xy * insetCameraSize, position.z);
  vec4 world = modelMatrix * vec4(local, 1.0);
  if (insetFitOn > 0.5) {
    vec2 rest = clamp((local.xy * insetMeshScale + insetOrigin) / insetHalfSize, -insetFitRange, insetFitRange);
    float restHalfWorld = insetHalfSize.x * length(modelMatrix[0].xyz) / max(insetMeshScale.x, 1e-4);
    float depth = insetFitA.x + insetFitA.y * rest.x + insetFitA.z * rest.y + insetFitA.w * rest.x * rest.y
      + insetFitB.x * rest.x * rest.x + insetFitB.y * rest.y * rest.y;
    if (insetFitOn > 1.5) depth = max(depth, 0.0);
    world.xyz -= normalize(modelMatrix[2].xyz) * restHalfWorld * depth;
  }
  gl_Position = projectionMatrix * viewMatrix * world;
}
`;

const fragmentShader = /* glsl */ `
uniform float cartoonMode;
uniform sampler2D videoMap;
uniform vec4 videoRegion;
uniform vec2 videoPixelSize;
uniform vec2 sampleCenter;
uniform vec2 sampleAxisX;
uniform vec2 sampleAxisY;
uniform float cameraBrightness;
uniform float cameraContrast;
uniform float cameraVibrance;
uniform float cameraHue;
uniform sampler2D trackedMaskMap;
uniform float trackedMaskEnabled;
uniform float centerCurve;
uniform float endCurve;
uniform float feather;
uniform float manualScale;
uniform sampler2D cartoonMap;
uniform float cartoonMouthRigEnabled;
uniform float cartoonClosedBlend;
${MOUTH_UNIFORMS_GLSL}
varying vec2 vUv;
${MOUTH_PICTURE_GLSL}

vec3 turnAboutGrey(vec3 v, float degrees) {
  float a = radians(degrees);
  vec3 axis = vec3(0.57735026919);
  return v * cos(a) + cross(axis, v) * sin(a) + axis * dot(axis, v) * (1.0 - cos(a));
}

float hueDegrees(vec3 c, float top, float chroma) {
  if (chroma < 1e-4) return 0.0;
  float h;
  if (top == c.r) h = mod((c.g - c.b) / chroma, 6.0);
  else if (top == c.g) h = (c.b - c.r) / chroma + 2.0;
  else h = (c.r - c.g) / chroma + 4.0;
  return h * 60.0;
}

float lensBoundary(float x, float exponent) {
  float b = pow(max(cos(min(abs(x), 1.0) * 1.5707963268), 0.0), exponent);
  return mix(1.0, b, endCurve);
}

vec4 cameraPicture() {
  vec2 local = vec2(0.5 - vUv.x, vUv.y - 0.5);
  vec2 samplePoint = sampleCenter + local.x * sampleAxisX + local.y * sampleAxisY;
  vec2 c = (samplePoint - videoRegion.xy) / videoRegion.zw;
  vec2 dx = dFdx(c);
  vec2 dy = dFdy(c);
  float footprint = max(length(dx / videoPixelSize), length(dy / videoPixelSize));
  vec3 rgb;
  if (footprint > 1.0) {
    float w = smoothstep(1.0, 2.0, footprint);
    vec3 sum = vec3(0.0);
    for (int i = 0; i < 4; i++) {
      for (int j = 0; j < 4; j++) {
        vec2 o = vec2(-0.375 + 0.25 * float(i), -0.375 + 0.25 * float(j));
        sum += texture2D(videoMap, c + w * (o.x * dx + o.y * dy)).rgb;
      }
    }
    rgb = sum / 16.0;
  } else {
    rgb = texture2D(videoMap, c).rgb;
  }
  rgb = clamp(((rgb - 0.5) * cameraContrast + 0.5) * cameraBrightness, 0.0, 1.0);
  float top = max(rgb.r, max(rgb.g, rgb.b));
  float chroma = top - min(rgb.r, min(rgb.g, rgb.b));
  float luma = dot(rgb, vec3(0.299, 0.587, 0.114));
  float hue = hueDegrees(rgb, top, chroma);
  float distance = abs(mod(hue - 25.0 + 180.0, 360.0) - 180.0);
  float skin = 1.0 - smoothstep(10.0, 22.0, distance);
  rgb = mix(vec3(luma), rgb, 1.0 + cameraVibrance * 1.5 * (1.0 - chroma) * (1.0 - 0.75 * skin));
  if (cameraHue != 0.0) rgb = turnAboutGrey(rgb, cameraHue);
  rgb = clamp(rgb, 0.0, 1.0);

  vec2 p = (vUv - 0.5) * 2.0;
  vec2 q = p / max(manualScale, 0.05);
  float edge = min(lensBoundary(q.x, mix(0.35, 2.20, centerCurve)) - abs(q.y), 1.0 - abs(q.x)) * manualScale;
  edge = min(edge, min(1.0 - abs(p.x), 1.0 - abs(p.y)));
  float lens = smoothstep(0.0, max(feather, 0.001), edge);
  float tracked = texture2D(trackedMaskMap, vec2(1.0 - vUv.x, vUv.y)).r;
  return vec4(rgb, mix(lens, tracked, trackedMaskEnabled));
}

${cartoonEyeGlsl}

vec4 cartoonPicture() {
  if (cartoonMouthRigEnabled < 0.5) return linearToOutputTexel(cartoonEyePicture());
  return linearToOutputTexel(mouthPicture());
}

void main() {
  vec4 colour = cartoonMode > 0.5 ? cartoonPicture() : cameraPicture();
  if (colour.a < 0.01) discard;
  gl_FragColor = colour;
}
`;

export type InsetUniforms = Record<string, THREE.IUniform>;

/** A dark 1 × 1 picture for the slots nothing has filled yet. */
function blankTexture(): THREE.DataTexture {
  const t = new THREE.DataTexture(new Uint8Array([0, 0, 0, 255]), 1, 1);
  t.needsUpdate = true;
  return t;
}

export function createInsetMaterial(): THREE.ShaderMaterial {
  const blank = blankTexture();
  const uniforms: InsetUniforms = {
    insetFitOn: { value: 0 },
    insetFitA: { value: new THREE.Vector4() },
    insetFitB: { value: new THREE.Vector2() },
    insetFitRange: { value: new THREE.Vector2(1, 1) },
    insetHalfSize: { value: new THREE.Vector2(0.14, 0.08) },
    insetMeshScale: { value: new THREE.Vector2(1, 1) },
    insetOrigin: { value: new THREE.Vector2(0, 0) },
    insetCameraSize: { value: 1 },
    cartoonMode: { value: 1 },
    videoMap: { value: blank },
    videoRegion: { value: new THREE.Vector4(0, 0, 1, 1) },
    videoPixelSize: { value: new THREE.Vector2(1, 1) },
    sampleCenter: { value: new THREE.Vector2(0.5, 0.5) },
    sampleAxisX: { value: new THREE.Vector2(0.2, 0) },
    sampleAxisY: { value: new THREE.Vector2(0, 0.2) },
    cameraBrightness: { value: 1 },
    cameraContrast: { value: 1 },
    cameraVibrance: { value: 0 },
    cameraHue: { value: 0 },
    trackedMaskMap: { value: blank },
    trackedMaskEnabled: { value: 0 },
    centerCurve: { value: 0.34 },
    endCurve: { value: 0.96 },
    feather: { value: 0.055 },
    manualScale: { value: 1.02 },
    cartoonMap: { value: blank },
    cartoonPupilMap: { value: blank },
    cartoonPupilEnabled: { value: 0 },
    cartoonEyeParams: { value: new THREE.Vector4() },
    cartoonEyeHue: { value: 0 },
    cartoonGaze: { value: new THREE.Vector2() },
    cartoonEyeExtent: { value: new THREE.Vector2(1, 1) },
    cartoonGazeRange: { value: new THREE.Vector2() },
    cartoonMouthRigEnabled: { value: 0 },
    cartoonMouthRigParams: { value: new THREE.Vector4() },
    cartoonClosedBlend: { value: 0 },
    cartoonClosedMap: { value: blank },
    cartoonMouthStyle: { value: 0 },
    cartoonSpriteMouthEnabled: { value: 0 },
    cartoonSpriteMouthMap: { value: blank },
  };
  const material = new THREE.ShaderMaterial({
    name: 'FaceInsetProgram',
    uniforms,
    vertexShader: insetVertexShader,
    fragmentShader,
    transparent: true,
    side: THREE.DoubleSide,
    depthTest: true,
    depthWrite: false,
    toneMapped: false,
  });
  material.userData.blankTexture = blank;
  return material;
}
