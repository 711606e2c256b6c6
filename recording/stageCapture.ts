// The recorder's hold on the stage: a stage module that remembers the stage it was installed in,
// and the two ways of taking frames from it. For the host, the stage draws each frame at exactly
// the video's size (the page shows it scaled), and a frame that is due is packed on the GPU into
// I420 (BT.709, limited range) with the watermark and read back. For the media recorder, the
// drawn frame is handed over right after the stage has drawn it.
import * as THREE from 'three';
import type { StageContext, StageExtension } from '../stage/context';

let installed: StageContext | null = null;

/** The stage module: remembers its stage for the recorder; provides no operations. */
export const recordingExtension: StageExtension = function recording(ctx) {
  installed = ctx;
  ctx.disposers.push(() => {
    if (installed === ctx) installed = null;
  });
  return {};
};

export function currentStage(): StageContext | null {
  return installed && !installed.state.closed ? installed : null;
}

/** Runs `afterDraw` after every frame the stage draws, until the returned function is called. */
export function afterEachDraw(ctx: StageContext, afterDraw: (nowMs: number) => void): () => void {
  const draw = () => {
    ctx.renderer.render(ctx.scene, ctx.camera);
    afterDraw(performance.now());
    return true;
  };
  ctx.drawOverride = draw;
  return () => {
    if (ctx.drawOverride === draw) ctx.drawOverride = null;
  };
}

/** The sides the packed frame needs: width a multiple of 8, height a multiple of 4. */
export const paddedWidth = (width: number) => Math.ceil(width / 8) * 8;
export const paddedHeight = (height: number) => Math.ceil(height / 4) * 4;

/** Side and margin of the watermark square in a frame of this height. */
export function watermarkBox(height: number): { side: number; margin: number } {
  return { side: Math.max(28, Math.round(height * 0.085)), margin: Math.max(14, Math.round(height * 0.025)) };
}

const VERTEX = /* glsl */ `
precision highp float;
in vec3 position;
void main() { gl_Position = vec4(position.xy, 0.0, 1.0); }
`;

// One output texel holds four bytes of the I420 planes laid one after the other: rows 0 … H−1 the
// luma rows (W bytes each), then H/4 rows of U and H/4 of V, each holding two chroma rows of W/2.
// Row 0 of the target is the first row read back.
const PACK_FRAGMENT = /* glsl */ `
precision highp float;
uniform sampler2D frame;
uniform sampler2D watermark;
uniform vec2 size;      // the picture
uniform vec2 padded;    // the packed frame
uniform vec4 mark;      // watermark x, y (from the top), side
out vec4 fragColor;

vec3 pixel(vec2 p) {
  p = min(p, size - 1.0);
  vec3 c = texture(frame, vec2((p.x + 0.5) / size.x, 1.0 - (p.y + 0.5) / size.y)).rgb;
  vec2 m = (p + 0.5 - mark.xy) / mark.z;
  if (m.x >= 0.0 && m.y >= 0.0 && m.x < 1.0 && m.y < 1.0) {
    vec4 w = texture(watermark, vec2(m.x, 1.0 - m.y));
    c = mix(c, w.rgb, w.a);
  }
  return c;
}

float luma(vec3 c) { return (16.0 + 219.0 * dot(c, vec3(0.2126, 0.7152, 0.0722))) / 255.0; }
vec2 chroma(vec3 c) {
  float y = dot(c, vec3(0.2126, 0.7152, 0.0722));
  return (128.0 + 224.0 * vec2((c.b - y) / 1.8556, (c.r - y) / 1.5748)) / 255.0;
}
vec2 chromaAt(vec2 q) {
  vec2 p = q * 2.0;
  vec3 c = (pixel(p) + pixel(p + vec2(1.0, 0.0)) + pixel(p + vec2(0.0, 1.0)) + pixel(p + vec2(1.0, 1.0))) * 0.25;
  return chroma(c);
}

void main() {
  float x = floor(gl_FragCoord.x);
  float row = floor(gl_FragCoord.y);
  if (row < padded.y) {
    float px = x * 4.0;
    fragColor = vec4(luma(pixel(vec2(px, row))), luma(pixel(vec2(px + 1.0, row))), luma(pixel(vec2(px + 2.0, row))),
                     luma(pixel(vec2(px + 3.0, row))));
  } else {
    float r = row - padded.y;
    bool v = r >= padded.y / 4.0;
    if (v) r -= padded.y / 4.0;
    float perRow = padded.x / 8.0;  // texels per chroma row
    float cr = r * 2.0 + (x >= perRow ? 1.0 : 0.0);
    float cx = mod(x, perRow) * 4.0;
    vec2 a = chromaAt(vec2(cx, cr)), b = chromaAt(vec2(cx + 1.0, cr));
    vec2 c = chromaAt(vec2(cx + 2.0, cr)), d = chromaAt(vec2(cx + 3.0, cr));
    fragColor = v ? vec4(a.y, b.y, c.y, d.y) : vec4(a.x, b.x, c.x, d.x);
  }
}
`;

export interface PackedFrames {
  readonly width: number;
  readonly height: number;
  readonly paddedWidth: number;
  readonly paddedHeight: number;
  /** Packs what the stage has just drawn; the bytes stay valid until the next call. */
  pack(): Uint8Array;
  dispose(): void;
}

/** The GPU packer for frames of `width` × `height` drawn by the stage's renderer. */
export function createFramePacker(renderer: THREE.WebGLRenderer, width: number, height: number, watermark: TexImageSource | null): PackedFrames {
  const pw = paddedWidth(width);
  const ph = paddedHeight(height);
  const frame = new THREE.FramebufferTexture(width, height);
  frame.minFilter = frame.magFilter = THREE.NearestFilter;
  const mark = new THREE.Texture(watermark as THREE.Texture['image']);
  mark.colorSpace = THREE.NoColorSpace;
  mark.minFilter = THREE.LinearFilter;
  mark.generateMipmaps = false;
  if (watermark) mark.needsUpdate = true;
  const box = watermarkBox(height);
  const material = new THREE.RawShaderMaterial({
    glslVersion: THREE.GLSL3,
    vertexShader: VERTEX,
    fragmentShader: PACK_FRAGMENT,
    uniforms: {
      frame: { value: frame },
      watermark: { value: mark },
      size: { value: new THREE.Vector2(width, height) },
      padded: { value: new THREE.Vector2(pw, ph) },
      mark: { value: new THREE.Vector4(box.margin, height - box.margin - box.side, watermark ? box.side : 0.0001, 0) },
    },
    depthTest: false,
    depthWrite: false,
  });
  const quad = new THREE.Mesh(new THREE.PlaneGeometry(2, 2), material);
  quad.frustumCulled = false;
  const scene = new THREE.Scene();
  scene.add(quad);
  const camera = new THREE.OrthographicCamera(-1, 1, 1, -1, 0, 1);
  const target = new THREE.WebGLRenderTarget(pw / 4, (ph * 3) / 2, { depthBuffer: false, generateMipmaps: false });
  target.texture.minFilter = target.texture.magFilter = THREE.NearestFilter;
  const bytes = new Uint8Array(pw * ph * 1.5);
  const origin = new THREE.Vector2(0, 0);

  return {
    width,
    height,
    paddedWidth: pw,
    paddedHeight: ph,
    pack() {
      renderer.copyFramebufferToTexture(frame, origin);
      const previous = renderer.getRenderTarget();
      const autoClear = renderer.autoClear;
      renderer.autoClear = false;
      renderer.setRenderTarget(target);
      renderer.render(scene, camera);
      renderer.readRenderTargetPixels(target, 0, 0, pw / 4, (ph * 3) / 2, bytes);
      renderer.setRenderTarget(previous);
      renderer.autoClear = autoClear;
      return bytes;
    },
    dispose() {
      target.dispose();
      frame.dispose();
      mark.dispose();
      material.dispose();
      quad.geometry.dispose();
    },
  };
}
