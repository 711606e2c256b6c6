// The mouth plane's own picture, drawn per pixel by the inset program: the classic mouth (a dark
// cavity with the upper teeth and the tongue, its corners following the smile) cross-faded with
// the resting picture while shut, or the round-lips placeholder picture over the whole plane.
// Only four numbers and the blend change while tracking.

/** Inputs the mouth picture adds to the inset program (the rig switch and the blend are shared). */
export const MOUTH_UNIFORMS_GLSL = /* glsl */ `
uniform vec4 cartoonMouthRigParams;
uniform sampler2D cartoonClosedMap;
uniform float cartoonSpriteMouthEnabled;
uniform sampler2D cartoonSpriteMouthMap;
`;

/** `vec4 mouthPicture()`: straight-alpha colour in the working colour space. */
export const MOUTH_PICTURE_GLSL = /* glsl */ `
vec4 restingMouth(vec2 uv) {
  vec2 du = vec2(1.0 / 700.0, 0.0);
  vec2 dv = vec2(0.0, 1.0 / 400.0);
  vec4 s = 4.0 * texture2D(cartoonClosedMap, uv)
    + texture2D(cartoonClosedMap, uv + du) + texture2D(cartoonClosedMap, uv - du)
    + texture2D(cartoonClosedMap, uv + dv) + texture2D(cartoonClosedMap, uv - dv);
  s /= 8.0;
  s.a *= smoothstep(0.0, 0.30, s.a);
  return s;
}

vec4 mouthPicture() {
  if (cartoonSpriteMouthEnabled > 0.5) return texture2D(cartoonSpriteMouthMap, vUv);
  float o = clamp(cartoonMouthRigParams.x, 0.0, 1.0);
  float ws = clamp(cartoonMouthRigParams.y, 0.58, 1.28);
  float ro = clamp(cartoonMouthRigParams.z, 0.0, 1.0);
  float sm = clamp(cartoonMouthRigParams.w, -1.0, 1.0);
  float b = clamp(cartoonClosedBlend, 0.0, 1.0);
  vec2 p = (vUv - 0.5) * 2.0;

  float hw = clamp(0.78 * ws, 0.36, 0.94) * mix(1.0, 0.80, ro);
  float hh = 0.105 + 0.60 * pow(o, 0.72) + ro * (0.030 + 0.050 * o);
  float nx = abs(p.x) / hw;
  float k = mix(1.45, 2.15, ro);
  float profile = pow(max(1.0 - pow(clamp(nx, 0.0, 1.0), k), 0.0), mix(0.62, 0.50, ro));

  float rs = clamp(0.30 + 0.70 * sm, -0.45, 1.0);
  float sc = rs * 0.17 * (nx * nx - 0.34);
  float ly = p.y - sc;

  float top = hh * mix(0.50, 0.72, ro) * profile;
  float bottom = hh * mix(1.05, 1.00, ro) * profile;
  float dc = max(ly - top, -ly - bottom);
  float side = 1.0 - smoothstep(0.985, 1.015, nx);
  float ca = side * (1.0 - smoothstep(-0.025, 0.045, dc));

  float tw = 0.79 * hw;
  float tnx = abs(p.x) / max(tw, 0.001);
  float teethSide = 1.0 - smoothstep(0.965, 1.01, tnx);
  float teethProfile = pow(max(1.0 - pow(clamp(tnx, 0.0, 1.0), k), 0.0), 0.58);
  float teethTop = sc + hh * mix(0.40, 0.56, ro) * teethProfile;
  float teethBottom = sc - 0.02 * hh * teethProfile;
  float teeth = ca * teethSide * smoothstep(-0.018, 0.018, p.y - teethBottom) * smoothstep(-0.018, 0.018, teethTop - p.y);

  vec2 t = vec2(p.x / max(0.5 * hw, 0.001), (ly + 0.69 * hh) / max(0.22 * hh, 0.001));
  float tongue = ca * (1.0 - smoothstep(0.90, 1.05, dot(t, t)));

  vec3 open = vec3(0.02);
  open = mix(open, vec3(0.79, 0.23, 0.38), tongue);
  open = mix(open, vec3(1.0), teeth);

  float rw = clamp(ws * mix(1.0, 0.90, ro), 0.58, 1.18);
  float su = 0.5 + (vUv.x - 0.5) / rw;
  float sx = (su - 0.5) * 2.0;
  vec4 rest = restingMouth(vec2(su, vUv.y - sm * 0.055 * sx * sx));

  float alpha = mix(ca, rest.a, b);
  vec3 colour = (open * ca * (1.0 - b) + rest.rgb * rest.a * b) / max(alpha, 0.001);
  return vec4(colour, alpha);
}
`;
