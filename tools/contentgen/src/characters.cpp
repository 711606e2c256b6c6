// The opening bear and the three library characters, in the prepared-character form.
#include "content.h"

namespace cg {

namespace {

// Passes the profile through the 3D spline with z 0. A smooth curve can swing below zero near the
// poles, so radii are clamped at the axis.
std::vector<V2> spline2(const std::vector<V2>& p, int n) {
  std::vector<V3> c;
  for (auto& q : p) c.push_back({q.x, q.y, 0});
  std::vector<V2> out;
  for (auto& q : spline(c, n)) out.push_back({std::max(0.f, q.x), q.y});
  return out;
}

// Solves the ellipsoid equation for the front surface at (x, y). For the bear's eye, x 0.095 and y
// 0.735 give q about 0.829 and z about 0.196. Outside the silhouette q is negative and the clamp
// returns the centre depth.
float headFrontZ(V3 c, V3 r, float x, float y) {
  float q = 1 - (x - c.x) * (x - c.x) / (r.x * r.x) - (y - c.y) * (y - c.y) / (r.y * r.y);
  return c.z + r.z * std::sqrt(std::max(0.f, q));
}

struct BearColours {
  const char *fur, *light, *nose, *inner, *pads;
};

// Builds the mesh and the head frame together. The frame repeats positions of the shapes by hand,
// so moving the head, muzzle, body or arms means updating the matching values below.
CharacterSpec bear(const std::string& name, const BearColours& c) {
  CharacterSpec s;
  s.name = name;
  Material fur = mat("Fur", c.fur, 0.75f), light = mat("Muzzle", c.light, 0.7f), nose = mat("Nose", c.nose, 0.25f),
           inner = mat("InnerEar", c.inner, 0.8f), pads = mat("Pads", c.pads, 0.6f);
  Model& m = s.model;
  // legs and feet
  for (float sx : {-1.f, 1.f}) {
    m.add(tube(spline({{sx * 0.1f, 0.07f, 0.0f}, {sx * 0.105f, 0.14f, -0.005f}, {sx * 0.11f, 0.22f, 0}}, 8), 0.078f, 0.085f), fur);
    m.add(ellipsoid({sx * 0.1f, 0.05f, 0.035f}, {0.088f, 0.052f, 0.112f}), fur);
    m.add(ellipsoid({sx * 0.1f, 0.045f, 0.135f}, {0.052f, 0.036f, 0.018f}), pads);
  }
  // pear-shaped body with a light belly
  std::vector<V2> profile{{0.0f, 0.12f}, {0.12f, 0.13f}, {0.185f, 0.18f}, {0.205f, 0.26f}, {0.195f, 0.34f},
                          {0.165f, 0.41f}, {0.125f, 0.47f}, {0.09f, 0.5f}, {0.0f, 0.52f}};
  m.add(lathe(spline2(profile, 24), 40), fur);
  // Stores the raw control points, while the visible body uses the smoothed curve through them.
  s.head.bodyProfile = profile;
  s.head.shoulderL = {-0.15f, 0.42f, 0.0f};
  s.head.elbowL = {-0.25f, 0.27f, 0.08f};
  Mesh belly = ellipsoid({0, 0.28f, 0.1f}, {0.14f, 0.13f, 0.11f}, 28, 16);
  shrinkWrap(belly, {0, 0.285f, 0}, {0.2f, 0.16f, 0.2f}, 0.004f);
  // keep only the front half of the wrapped patch visible by flattening it onto the body front
  m.add(ellipsoid({0, 0.27f, 0.115f}, {0.135f, 0.125f, 0.085f}, 28, 16), light);
  (void)belly;
  // arms
  for (float sx : {-1.f, 1.f}) {
    m.add(tube(spline({{sx * 0.15f, 0.42f, 0.0f}, {sx * 0.22f, 0.36f, 0.04f}, {sx * 0.25f, 0.27f, 0.08f}}, 10), 0.062f, 0.058f), fur);
    m.add(ellipsoid({sx * 0.252f, 0.255f, 0.1f}, {0.03f, 0.03f, 0.02f}), pads);
  }
  // tail
  m.add(ellipsoid({0, 0.2f, -0.19f}, {0.05f, 0.05f, 0.045f}), fur);
  // head
  V3 hc{0, 0.7f, 0.0f}, hr{0.25f, 0.215f, 0.215f};
  m.add(ellipsoid(hc, hr, 40, 26), fur);
  // ears
  for (float sx : {-1.f, 1.f}) {
    V3 ec{sx * 0.185f, 0.875f, -0.02f};
    // The sign makes each ear lean outwards, since a positive turn about z tips +y towards -x.
    Quat tilt = quatAxisAngle({0, 0, 1}, -sx * 0.35f);
    Mesh ear = ellipsoid({0, 0, 0}, {0.085f, 0.08f, 0.045f}, 28, 16);
    ear.transform(M4::trs(ec, tilt));
    m.add(ear, fur);
    Mesh in = ellipsoid({0, -0.005f, 0.028f}, {0.052f, 0.048f, 0.024f}, 24, 12);
    // Same placement as the outer ear, so the inner patch keeps its forward offset in the ear's
    // own frame. Its front reaches 0.052 against 0.045 and shows.
    in.transform(M4::trs(ec, tilt));
    m.add(in, inner);
  }
  // muzzle and nose
  V3 mc{0, 0.6f, 0.16f}, mr{0.115f, 0.075f, 0.08f};
  m.add(ellipsoid(mc, mr, 32, 18), light);
  m.add(ellipsoid({0, 0.635f, 0.232f}, {0.045f, 0.03f, 0.027f}), nose);
  HeadFrame& h = s.head;
  h.centre = hc;
  h.radii = hr;
  h.eyeY = 0.735f;
  h.mouthY = 0.585f;
  h.neckY = 0.46f;
  h.chestY = 0.42f;
  h.waistY = 0.16f;
  h.bodyCentre = {0, 0.3f, 0};
  h.bodyRadii = {0.205f, 0.2f, 0.2f};
  float ex = 0.095f;
  // The head is centred on x 0, so the depth found for ex holds for both eyes; 0.008 keeps them in
  // front of the fur.
  h.eyeL = {-ex, h.eyeY, headFrontZ(hc, hr, ex, h.eyeY) + 0.008f};
  h.eyeR = {ex, h.eyeY, headFrontZ(hc, hr, ex, h.eyeY) + 0.008f};
  // Measured on the muzzle ellipsoid because it covers the head at this height. The surface there
  // is at z about 0.238, and the mouth sits 0.004 in front.
  h.mouth = {0, h.mouthY, headFrontZ(mc, mr, 0, h.mouthY) + 0.004f};
  s.blendWidth = 0.08f;
  return s;
}

// A one-piece character: a swept, gently curved body with little limbs.
CharacterSpec fruit(const std::string& name, bool banana) {
  CharacterSpec s;
  s.name = name;
  Model& m = s.model;
  Material skin = banana ? mat("Peel", "#f7d046", 0.55f) : mat("Skin", "#6fae3a", 0.5f);
  Material tip = banana ? mat("Tip", "#6b4a2b", 0.7f) : mat("Bump", "#5d9a2f", 0.55f);
  Material limb = mat("Limbs", banana ? "#5b3a29" : "#3f6f22", 0.6f);
  Material shoe = mat("Shoes", banana ? "#e2433b" : "#f6c445", 0.45f);
  // body spine: a banana bends, a pickle stands nearly straight
  std::vector<V3> spine = banana ? spline({{0.03f, 0.1f, -0.02f}, {-0.02f, 0.35f, 0.02f}, {0.0f, 0.6f, 0.02f}, {0.07f, 0.86f, -0.03f}}, 24)
                                 : spline({{0, 0.1f, 0}, {0.005f, 0.35f, 0.01f}, {0, 0.6f, 0.01f}, {-0.01f, 0.84f, 0}}, 24);
  std::vector<float> rad;
  for (size_t i = 0; i < spine.size(); ++i) {
    float t = float(i) / (spine.size() - 1);
    // The sine argument stops short of 0 and pi, so the ends stay rounded and do not shrink to
    // points: about 0.079 for the banana and 0.103 for the pickle. The smaller exponent keeps the
    // pickle's sides straighter.
    float r = banana ? 0.17f * std::pow(std::sin(kPi * (0.08f + 0.84f * t)), 0.55f) : 0.185f * std::pow(std::sin(kPi * (0.06f + 0.88f * t)), 0.35f);
    rad.push_back(std::max(0.02f, r));
  }
  // rad holds one radius per spine point, filled in the loop above; the face placement further
  // down uses the same indices.
  Mesh body = tube(spine, rad, 36);
  if (banana) {
    // soft ridges of a peel
    for (auto& p : body.pos) {
      // The angle is taken about the world y axis and not about the bent spine. The cosine makes
      // five ridges that vary the distance from that axis by 4.5 percent either way.
      float a = std::atan2(p.x, p.z);
      float ridge = 1 + 0.045f * std::cos(a * 5);
      p = {p.x * ridge, p.y, p.z * ridge};
    }
    body.computeNormals();
  }
  m.add(body, skin);
  if (banana) {
    m.add(tube(spline({spine.back(), spine.back() + V3{0.02f, 0.05f, -0.01f}, spine.back() + V3{0.03f, 0.1f, -0.02f}}, 6), 0.022f, 0.017f), tip);
    m.add(ellipsoid(spine.front() + V3{0, -0.005f, 0}, {0.025f, 0.02f, 0.025f}), tip);
  } else {
    // pickle bumps
    Rng r(4242);
    for (int i = 0; i < 46; ++i) {
      float t = 0.12f + 0.76f * r.next(), a = r.next() * 2 * kPi;
      size_t k = static_cast<size_t>(t * (spine.size() - 1));
      // Skipping comes after both random draws, so it does not shift the bumps that follow, and
      // fewer than 46 may result.
      if (std::fabs(std::sin(a)) < 0.45f && std::cos(a) > 0 && t > 0.45f && t < 0.8f) continue;  // keep the face clear
      // Centres lie at 97 percent of the body radius, so roughly half of each bump stands out.
      V3 c = spine[k] + V3{std::sin(a), 0, std::cos(a)} * (rad[k] * 0.97f);
      m.add(ellipsoid(c, {0.022f, 0.026f, 0.022f}, 12, 8), tip);
    }
  }
  // limbs
  for (float sx : {-1.f, 1.f}) {
    m.add(tube(spline({{sx * 0.06f, 0.14f, 0}, {sx * 0.075f, 0.07f, 0.0f}, {sx * 0.08f, 0.03f, 0.01f}}, 6), 0.022f, 0.022f), limb);
    m.add(ellipsoid({sx * 0.08f, 0.025f, 0.04f}, {0.045f, 0.028f, 0.065f}), shoe);
    m.add(tube(spline({{sx * 0.15f, 0.42f, 0.02f}, {sx * 0.23f, 0.36f, 0.05f}, {sx * 0.26f, 0.3f, 0.09f}}, 8), 0.02f, 0.02f), limb);
    m.add(ellipsoid({sx * 0.265f, 0.29f, 0.1f}, {0.035f, 0.035f, 0.03f}), mat("Gloves", "#ffffff", 0.5f));
  }
  HeadFrame& h = s.head;
  // the face sits on the upper front of the body
  size_t ke = static_cast<size_t>(0.7f * (spine.size() - 1)), km = static_cast<size_t>(0.6f * (spine.size() - 1));
  h.centre = {spine[ke].x, spine[ke].y, spine[ke].z};
  h.radii = {rad[ke], 0.2f, rad[ke]};
  h.eyeY = spine[ke].y;
  h.mouthY = spine[km].y;
  h.neckY = spine[km].y - 0.16f;
  h.chestY = h.neckY - 0.05f;
  h.waistY = 0.2f;
  // Pairs each radius with its height; the sideways bend of the spine is not recorded here.
  for (size_t i = 0; i < spine.size(); ++i) h.bodyProfile.push_back({rad[i], spine[i].y});
  h.shoulderL = {-0.15f, 0.42f, 0.02f};
  h.elbowL = {-0.26f, 0.3f, 0.09f};
  h.bodyCentre = {0, 0.35f, 0};
  h.bodyRadii = {rad[km], 0.25f, rad[km]};
  float ex = rad[ke] * 0.42f;
  // Treats the body as a circle of radius rad[k] around the spine point and solves for the front,
  // with x measured from the spine. The clamp covers an x beyond the radius.
  auto front = [&](size_t k, float x) { return spine[k].z + std::sqrt(std::max(0.f, rad[k] * rad[k] - x * x)) + 0.008f; };
  h.eyeL = {spine[ke].x - ex, h.eyeY, front(ke, ex)};
  h.eyeR = {spine[ke].x + ex, h.eyeY, front(ke, ex)};
  h.mouth = {spine[km].x, h.mouthY, front(km, 0)};
  s.blendWidth = 0.1f;
  return s;
}

// An empty thumb path writes the model without a thumbnail.
void writeCharacter(Out& out, CharacterSpec spec, const std::string& file, const std::string& thumb) {
  Doc d = preparedCharacter(spec);
  out.write(file, d.glb());
  if (!thumb.empty()) out.write(thumb, encodePng(characterThumbnail(d, spec.head)));
}

// The Lighting panel's preview figure: the bear's shape as one plain brown mesh, no rig, no
// markers, so every light shows on a single uniform surface. The panel scales and centres it.
void writeLightingPreviewBear(Out& out) {
  // Reuses the bear builder so the figure follows any change to its shape. The five equal colours
  // have no effect on the result, since the parts are merged under one new material below.
  CharacterSpec s = bear("LightingPreviewBear", {"#8a5a3b", "#8a5a3b", "#8a5a3b", "#8a5a3b", "#8a5a3b"});
  Mesh whole;
  for (const auto& part : s.model.parts) whole.append(part.first);
  Doc d;
  d.meshNode("LightingPreviewBear", -1, {Prim{whole, d.material(mat("LightingPreviewBear", "#8a5a3b", 0.7f))}});
  out.write("/assets/bear-modelblank-light.glb", d.glb());
}

}  // namespace

// Writes the opening bear, the library characters and the lighting figure, then returns the
// opening bear's head frame to the caller. That bear is kept in a variable for this and is written
// directly, without a thumbnail.
HeadFrame makeCharacters(Out& out) {
  CharacterSpec b = bear("WobbletBear", {"#b9753f", "#f6dcb8", "#3b2226", "#f4b6b0", "#8a5536"});
  Doc d = preparedCharacter(b);
  out.write("/opening/opening-bear.glb", d.glb());
  writeCharacter(out, bear("BearPink", {"#f29bb8", "#fde3ea", "#7a2e4c", "#ffffff", "#d4508b"}), "/library/characters/Bear-pink.glb",
                 "/library/thumbnails/characters/Bear-pink.png");
  writeCharacter(out, fruit("Banana", true), "/library/characters/banana.glb", "/library/thumbnails/characters/banana.png");
  writeCharacter(out, fruit("Pickle", false), "/library/characters/pickle.glb", "/library/thumbnails/characters/pickle.png");
  writeLightingPreviewBear(out);
  return b.head;
}

}  // namespace cg
