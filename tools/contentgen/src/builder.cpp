// Character builder catalogue parts: bodies, heads, ears, noses, tops and bottoms, each with its
// template node user data (sockets, ear and nose hints), wb-prefixed materials and shape keys,
// plus a thumbnail per part.
#include <algorithm>

#include "content.h"

namespace cg {

namespace {

using Deform = std::function<V3(V3)>;
// A named deformation that maps a rest position to its shaped position. partDoc turns f into mesh
// morphs and socket() samples the same f at socket points, so attachments move together with the
// surface under them.
struct Key {
  std::string name;
  Deform f;
};

// The initialisers such as {"tops", id, {}, bipedKeys()} fill these fields by position, so kind,
// id, model and keys must stay in this order. Sockets and extras start as empty objects.
struct Part {
  std::string kind, id;
  Model model;
  std::vector<Key> keys;
  Json sockets = Json::object();
  Json extras = Json::object();
};

Json arr(V3 v) { return Json::array({v.x, v.y, v.z}); }
Json quat(Quat q) { return Json::array({q.x, q.y, q.z, q.w}); }

// Records an attachment point along with how far each shape key moves it. p.keys must be filled
// before this call, because keys added later would leave no delta here. The rotation is stored
// once and does not vary with the keys.
void socket(Part& p, const std::string& name, V3 pos, Quat rot = {}) {
  Json deltas = Json::object();
  for (auto& k : p.keys) {
    // For the biped head socket at y 0.5, Tall gives 0.5 + 0.46 * 0.35 = 0.661, so its delta is
    // 0.161 in y. Both Volume keys scale x and z, which are 0 there, so they add no entry.
    V3 d = k.f(pos) - pos;
    if (len(d) > 1e-6f) deltas[k.name] = arr(d);
  }
  Json s{{"position", arr(pos)}, {"rotation", quat(rot)}};
  // A socket that no key moves is written without a deltas entry at all, not with an empty object.
  if (!deltas.empty()) s["deltas"] = deltas;
  p.sockets[name] = s;
}

// Builds the document from a finished part: one root node carries the user data, and one child
// mesh per material name carries the geometry.
Doc partDoc(const Part& p) {
  Doc d;
  int root = d.node(p.kind + "_" + p.id);
  // Works on a copy because the part is const; the id and sockets are then added beside the hints
  // its builder set.
  Json ex = p.extras;
  ex["wbPart"] = p.kind + "/" + p.id;
  if (!p.sockets.empty()) ex["wbSockets"] = p.sockets;
  d.nodes[root].extras = ex;
  // one mesh per material, so that each surface's first (only) material names its role
  std::vector<std::string> order;
  // The map sorts by name, so the order vector separately keeps the sequence in which materials
  // first appeared; that is the sequence in which the meshes are written.
  std::map<std::string, std::pair<Mesh, Material>> groups;
  for (auto& [m, mt] : p.model.parts) {
    auto it = groups.find(mt.name);
    if (it == groups.end()) {
      order.push_back(mt.name);
      // The first piece with a given name supplies the material for the whole group. Later pieces
      // add geometry and their own colour or roughness is dropped, so pieces sharing a name within
      // a part need the same settings.
      groups[mt.name] = {m, mt};
    } else {
      it->second.first.append(m);
    }
  }
  for (auto& name : order) {
    auto& [m, mt] = groups[name];
    Mesh mesh = m;
    // Morphs go on after the merge, so each one covers the full vertex set of its group. Every
    // mesh of the part receives the same keys in the same order.
    for (auto& k : p.keys) mesh.addMorph(k.name, k.f);
    d.meshNode(name, root, {{mesh, d.material(mt)}});
  }
  return d;
}

Material M(const char* role, const char* hexColour, float rough = 0.45f, float metal = 0) { return mat(role, hexColour, rough, metal); }

// Scales about c by 1 + k: with k 0.06, a point 0.2 away from c moves 0.012 further out. c and k
// are captured by value because the returned function outlives this call.
Deform puffy(V3 c, float k = 0.08f) {
  return [c, k](V3 p) { return p + (p - c) * k; };
}

// ---- bodies ----

std::vector<Key> bipedKeys() {
  // The biped body, tops and bottoms all use this one set, so clothes follow the body when a key
  // is applied. The Volume keys weight their x and z scaling by height and leave y alone. Tall
  // leaves points at or below y 0.04 where they are, which keeps the soles on the ground, and
  // stretches what lies above by 1.35.
  return {{"Volume+", [](V3 p) { float w = smooth(0.1f, 0.24f, p.y); return V3{p.x * (1 + 0.28f * w), p.y, p.z * (1 + 0.28f * w)}; }},
          {"Volume-", [](V3 p) { float w = smooth(0.1f, 0.24f, p.y); return V3{p.x * (1 - 0.2f * w), p.y, p.z * (1 - 0.2f * w)}; }},
          {"Puffy", puffy({0, 0.28f, 0}, 0.06f)},
          {"Tall", [](V3 p) { return V3{p.x, p.y + std::max(0.f, p.y - 0.04f) * 0.35f, p.z}; }}};
}

Part bipedBody() {
  // The keys are passed in at construction so that they are present when socket() runs at the end.
  Part p{"bodies", "biped", {}, bipedKeys()};
  Material main = M("wbMain", "#f0a46c"), pads = M("wbDetail", "#fbe1c8");
  // torso, arms, legs, feet
  p.model.add(lathe({{0, 0.15f}, {0.1f, 0.155f}, {0.14f, 0.2f}, {0.15f, 0.28f}, {0.135f, 0.38f}, {0.1f, 0.46f}, {0.06f, 0.5f}, {0, 0.515f}}, 40), main);
  // Limbs are built once per side, with sx mirroring x. The sleeves in top() repeat this arm path
  // and the trousers in bottom() follow the leg positions closely, so moving a limb here means
  // moving its clothes as well.
  for (float sx : {-1.f, 1.f}) {
    p.model.add(tube(spline({{sx * 0.075f, 0.17f, 0}, {sx * 0.08f, 0.1f, 0.005f}, {sx * 0.08f, 0.05f, 0}}, 6), 0.055f, 0.05f), main);
    p.model.add(ellipsoid({sx * 0.08f, 0.035f, 0.03f}, {0.06f, 0.035f, 0.08f}), main);
    p.model.add(tube(spline({{sx * 0.11f, 0.42f, 0}, {sx * 0.17f, 0.36f, 0.02f}, {sx * 0.2f, 0.27f, 0.04f}}, 8), 0.04f, 0.037f), main);
    p.model.add(ellipsoid({sx * 0.2f, 0.255f, 0.05f}, {0.042f, 0.042f, 0.04f}), pads);
  }
  // The socket lies 0.015 below the top of the torso profile at 0.515, so a head whose origin is
  // at the neck overlaps the torso a little.
  socket(p, "head", {0, 0.5f, 0});
  return p;
}

// The front of a part's surface along -z at (x, y): the nearest hit of a ray from in front.
struct Hit {
  bool ok = false;
  // The coordinate along whichever axis was cast, so it holds an x or a y for side and top rays.
  // It means nothing while ok is false.
  float z = 0;
  // The default faces +z, so after a missed ray the nose socket keeps the noses' authored
  // direction.
  V3 normal{0, 0, 1};
};
// Ray along one axis (0 x, 1 y, 2 z) at the other two coordinates (in x, y, z order); the hit
// furthest along +axis (sign 1) or -axis (sign -1).
Hit hitAlong(const Model& m, int axis, float p, float q, float sign) {
  // Every triangle is projected onto the plane across the axis and tested there, with the best hit
  // kept as the loop goes. No acceleration structure is used, so the cost grows with the triangle
  // count on each call.
  Hit best;
  // Index 0 and 1 give the two coordinates across the axis, in x, y, z order, and 2 gives the one
  // along it. For axis 1 that is x, z and then y, so callers must pass p and q in that order.
  auto pick = [axis](V3 v, int k) {
    float c[3] = {v.x, v.y, v.z};
    int o[2] = {axis == 0 ? 1 : 0, axis == 2 ? 1 : 2};
    return k < 2 ? c[o[k]] : c[axis];
  };
  for (auto& [mesh, mt] : m.parts)
    for (size_t i = 0; i + 2 < mesh.idx.size(); i += 3) {
      V3 A = mesh.pos[mesh.idx[i]], B = mesh.pos[mesh.idx[i + 1]], C = mesh.pos[mesh.idx[i + 2]];
      float ax = pick(A, 0), ay = pick(A, 1), bx = pick(B, 0), by = pick(B, 1), cx = pick(C, 0), cy = pick(C, 1);
      // Twice the signed area of the projected triangle. Its sign depends on the winding, which
      // cancels in the divisions below, so triangles facing either way can be hit.
      float d = (bx - ax) * (cy - ay) - (cx - ax) * (by - ay);
      // A triangle seen edge-on has almost no projected area and would divide by nearly zero.
      if (std::fabs(d) < 1e-12f) continue;
      // u and v are the barycentric weights of B and C, and A gets the remainder. With A (0,0), B
      // (1,0), C (0,1) and the ray at (0.25, 0.25), d is 1, u and v are both 0.25 and A weighs
      // 0.5.
      float u = ((p - ax) * (cy - ay) - (cx - ax) * (q - ay)) / d;
      float v = ((bx - ax) * (q - ay) - (p - ax) * (by - ay)) / d;
      // Points exactly on an edge count as inside, so a ray along a seam between triangles is not
      // rejected by this test.
      if (u < 0 || v < 0 || u + v > 1) continue;
      // Blends the three corner depths with the same weights to get the depth where the ray meets
      // the triangle.
      float z = pick(A, 2) + u * (pick(B, 2) - pick(A, 2)) + v * (pick(C, 2) - pick(A, 2));
      // Multiplying by sign lets one comparison serve both directions: sign 1 keeps the largest
      // coordinate, sign -1 the smallest. On a tie the earlier triangle stays.
      if (!best.ok || z * sign > best.z * sign) {
        best.ok = true;
        best.z = z;
        // This is the flat normal of the triangle, with its direction set by the winding; the
        // mesh's smooth normals are not consulted.
        best.normal = norm(cross(B - A, C - A));
      }
    }
  // For z rays the normal is turned to face +z whatever the winding. Rays along x and y keep the
  // winding's direction, and their callers here read just the coordinate.
  if (best.ok && best.normal.z < 0 && axis == 2) best.normal = -best.normal;
  return best;
}
Hit frontHit(const Model& m, float x, float y) { return hitAlong(m, 2, x, y, 1); }

// Face sockets on the front of the part's first (main) surface; ears on its top and sides.
void faceSockets(Part& p, V3 c, V3 r, float eyeY, float mouthY, float noseY, float eyeX, float earY) {
  // Needs a model that already has its main surface as the first entry, since front() on an empty
  // list is undefined. Leaving out the other pieces keeps rays from landing on feet or trim.
  Model mainOnly;
  mainOnly.parts.push_back(p.model.parts.front());
  // Drops a point at (x, y) onto the surface. If the ray misses, it falls back to the front of the
  // nominal ellipsoid, c.z + r.z.
  auto on = [&](float x, float y) {
    Hit h = frontHit(mainOnly, x, y);
    return V3{x, y, h.ok ? h.z : c.z + r.z};
  };
  // Eyes and mouth are lifted 0.004 off the surface so that they do not lie exactly in it. The
  // rays see the undeformed mesh; socket() then works out how the keys shift each point.
  socket(p, "eyeL", on(-eyeX, eyeY) + V3{0, 0, 0.004f});
  socket(p, "eyeR", on(eyeX, eyeY) + V3{0, 0, 0.004f});
  V3 nose = on(0, noseY);
  // Noses are authored pointing along +z, so this rotation carries +z onto the surface normal and
  // makes them stand square on a sloping face. The ray is cast again because on() returns the
  // position alone.
  socket(p, "nose", nose, quatFromTo({0, 0, 1}, frontHit(mainOnly, 0, noseY).normal));
  socket(p, "mouth", on(0, mouthY) + V3{0, 0, 0.004f});
  // ears sit just inside the surface: on top (earY is the fallback height) and on the sides
  float ex = r.x * 0.62f, ez = c.z - 0.01f;
  // For a ray along y the two coordinates are x and z, so the call takes -ex and then ez. Only the
  // left side is measured, and its height serves both ears.
  Hit t = hitAlong(mainOnly, 1, -ex, ez, 1);
  float ty = (t.ok ? t.z : earY) - 0.012f;
  // A positive turn about z leans +y towards -x, so the left ear tips outwards; the right one uses
  // the opposite angle.
  socket(p, "earL", {-ex, ty, ez}, quatAxisAngle({0, 0, 1}, 0.3f));
  socket(p, "earR", {ex, ty, ez}, quatAxisAngle({0, 0, 1}, -0.3f));
  float sy = c.y + r.y * 0.1f;
  // For rays along x the two coordinates are y and z. Sign -1 finds the leftmost surface point and
  // sign 1 the rightmost.
  Hit sl = hitAlong(mainOnly, 0, sy, c.z, -1), sr = hitAlong(mainOnly, 0, sy, c.z, 1);
  // A quarter turn about z points the ear's +y straight out to the side. Adding 0.008 on the left
  // and subtracting it on the right moves both bases inwards.
  socket(p, "earSideL", {(sl.ok ? sl.z : c.x - r.x) + 0.008f, sy, c.z}, quatAxisAngle({0, 0, 1}, kPi / 2));
  socket(p, "earSideR", {(sr.ok ? sr.z : c.x + r.x) - 0.008f, sy, c.z}, quatAxisAngle({0, 0, 1}, -kPi / 2));
}

Part oneShapeBody() {
  // The height over which Taper and Pear change linearly, also used when shaping the profile
  // below.
  const float Hy = 0.9f;
  Part p{"bodies", "oneshape"};
  // Set before faceSockets, which needs them for the deltas. Taper scales the width by 1.1 at y 0
  // and 0.65 at y 0.9, and Pear by 1.25 down to 0.8. Belly and Peanut use bell curves centred at y
  // 0.28 and 0.42, so they fade out away from those heights. Belly's extra forward push applies to
  // positive z, leaving the back less changed.
  p.keys = {{"Squash", [](V3 q) { return V3{q.x * 1.14f, q.y * 0.8f, q.z * 1.14f}; }},
            {"Taper", [Hy](V3 q) { float k = 1.1f - 0.45f * q.y / Hy; return V3{q.x * k, q.y, q.z * k}; }},
            {"Belly", [](V3 q) { float g = std::exp(-std::pow((q.y - 0.28f) / 0.14f, 2.f)); return V3{q.x * (1 + 0.12f * g), q.y, q.z + std::max(0.f, q.z) * 0.45f * g}; }},
            {"Pear", [Hy](V3 q) { float k = 1.25f - 0.45f * q.y / Hy; return V3{q.x * k, q.y, q.z * k}; }},
            {"Peanut", [](V3 q) { float g = std::exp(-std::pow((q.y - 0.42f) / 0.09f, 2.f)); return V3{q.x * (1 - 0.28f * g), q.y, q.z * (1 - 0.28f * g)}; }},
            {"Puffy", puffy({0, 0.45f, 0}, 0.06f)}};
  Material main = M("wbMain", "#f0a46c"), feet = M("wbDetail", "#fbe1c8");
  std::vector<V2> prof;
  for (int i = 0; i <= 24; ++i) {
    // Sweeps from -90 to 90 degrees in 24 steps, which traces half an outline from the bottom pole
    // to the top one. With the 0.01 added below, heights run from 0.02 to 0.90.
    float a = -kPi / 2 + kPi * i / 24.f;
    float y = 0.45f + 0.44f * std::sin(a);
    // The last factor widens the lower half more than the upper: at y 0.45 it is 1.06, giving a
    // radius of 0.318.
    float r = 0.3f * std::cos(a) * (1 + 0.12f * (1 - (y / Hy)));
    // Rounding can make the cosine slightly negative at the poles, and a negative radius would put
    // the profile across the axis.
    prof.push_back({std::max(0.f, r), y + 0.01f});
  }
  Mesh body = lathe(prof, 48);
  // Flattens the body front to back. The depth 0.264 passed to faceSockets is 0.3 * 0.88, so the
  // two need to change together.
  body.transform(M4::trs({}, {}, {1, 1, 0.88f}));
  // The body goes in before the feet because faceSockets casts its rays at the first entry.
  p.model.add(body, main);
  for (float sx : {-1.f, 1.f}) p.model.add(ellipsoid({sx * 0.12f, 0.03f, 0.09f}, {0.07f, 0.035f, 0.09f}), feet);
  faceSockets(p, {0, 0.58f, 0}, {0.3f, 0.38f, 0.264f}, 0.64f, 0.47f, 0.55f, 0.1f, 0.84f);
  return p;
}

Part ballBody() {
  Part p{"bodies", "ball"};
  // One centre shared by the ellipsoid, the Apple and Puffy keys and the face sockets, so they
  // stay aligned if it moves.
  V3 c{0, 0.33f, 0};
  // In Apple, t climbs from 0 at the centre height to 1 at the top, and the dimple fades quickly
  // away from the vertical axis. The top point at y 0.65 has t 1 and dimple 1, so it sinks by 0.07
  // to 0.58.
  p.keys = {{"Squash", [](V3 q) { return V3{q.x * 1.14f, q.y * 0.8f, q.z * 1.14f}; }},
            {"Stretch", [](V3 q) { return V3{q.x * 0.9f, q.y * 1.25f, q.z * 0.9f}; }},
            {"Apple", [c](V3 q) { float t = clamp01((q.y - c.y) / 0.32f); float dimple = std::exp(-(q.x * q.x + q.z * q.z) / 0.006f) * t; return V3{q.x * (1 + 0.1f * t), q.y - 0.07f * dimple, q.z * (1 + 0.1f * t)}; }},
            {"Melon", [](V3 q) { return V3{q.x * 1.22f, q.y * 0.92f, q.z * 1.05f}; }},
            {"Puffy", puffy(c, 0.06f)}};
  Material main = M("wbMain", "#f0a46c"), feet = M("wbDetail", "#fbe1c8");
  p.model.add(ellipsoid(c, {0.32f, 0.32f, 0.3f}, 48, 32), main);
  for (float sx : {-1.f, 1.f}) p.model.add(ellipsoid({sx * 0.12f, 0.03f, 0.1f}, {0.07f, 0.035f, 0.09f}), feet);
  faceSockets(p, c, {0.32f, 0.32f, 0.3f}, 0.4f, 0.25f, 0.32f, 0.1f, 0.58f);
  return p;
}

// ---- heads (origin at the neck) ----

Part head(const std::string& id) {
  Part p{"heads", id};
  V3 c{0, 0.2f, 0};
  // These radii serve any id not matched below; "round" relies on that.
  V3 r{0.21f, 0.19f, 0.19f};
  float e1 = 1, e2 = 1;
  if (id == "wide") r = {0.26f, 0.17f, 0.19f};
  if (id == "egg") r = {0.18f, 0.23f, 0.18f};
  // Exponents of 1 give a plain ellipsoid, and values under 1 push the superellipsoid towards a
  // box.
  if (id == "square") { e1 = 0.45f; e2 = 0.45f; r = {0.2f, 0.19f, 0.18f}; }
  p.keys = {{"Puffy", puffy(c, 0.07f)}};
  Material main = M("wbMain", "#f0a46c");
  Mesh m = superEllipsoid(c, r, e1, e2, 48, 32);
  if (id == "pear") {
    for (auto& v : m.pos) {
      // Measured from the height in the undeformed ellipsoid, so the width factor below runs from
      // 0.82 at the top to 1.18 at the bottom. Heights are left unchanged.
      float t = clamp01((c.y + r.y - v.y) / (2 * r.y));  // 0 top .. 1 bottom
      float k = 0.82f + 0.36f * t;
      v = {v.x * k, v.y, v.z * (0.9f + 0.15f * t)};
    }
    m.computeNormals();
  }
  // Thins the head front to back by up to 15 percent at the crown. The clamp gives 0 below the
  // centre, so the lower half keeps its depth.
  if (id == "egg")
    for (auto& v : m.pos) v.z *= 1 - 0.15f * clamp01((v.y - c.y) / r.y);
  // Moving vertices leaves their old normals out of date, so they are rebuilt before the mesh is
  // added and rays are cast at it.
  m.computeNormals();
  p.model.add(m, main);
  // Heights and offsets are fractions of the radii, so the face follows each head shape. For the
  // round head the eyes are at y 0.2228, the nose at 0.1658 and the mouth at 0.105.
  faceSockets(p, c, r, c.y + r.y * 0.12f, c.y - r.y * 0.5f, c.y - r.y * 0.18f, r.x * 0.38f, c.y + r.y * 0.78f);
  // The point is fixed at the origin, but Puffy scales about y 0.2 and so records a delta of
  // -0.014 in y.
  socket(p, "neck", {0, 0.0f, 0});
  return p;
}

// ---- ears (origin at the base; authored as the left ear, pointing up +y) ----

Part ear(const std::string& id) {
  Part p{"ears", id};
  Material main = M("wbMain", "#f0a46c"), inner = M("wbDetail", "#fbe1c8", 0.6f), fixed = M("wbFixed", "#c7ccd6", 0.3f, 0.7f);
  // Builds the ellipsoid at the origin and then tilts and places it in one transform, so the tilt
  // turns it about its own centre.
  auto flat = [](V3 c, V3 r, float tilt = 0) {
    Mesh m = ellipsoid({0, 0, 0}, r, 28, 16);
    m.transform(M4::trs(c, quatAxisAngle({0, 0, 1}, tilt)));
    return m;
  };
  // The inner patch is smaller in width and height but is pushed forward by 0.55 of the depth with
  // a half depth of 0.5. Its front therefore reaches 1.05 of the outer depth and just shows
  // through.
  auto innerOf = [&](V3 c, V3 r, float tilt = 0) { return flat(c + V3{0, -r.y * 0.08f, r.z * 0.55f}, {r.x * 0.6f, r.y * 0.7f, r.z * 0.5f}, tilt); };
  auto pointed = [&](float w, float h, float d, float bend) {
    // a cone-like ear: lathe flattened in z, tip bent backwards
    std::vector<V2> prof;
    for (int i = 0; i <= 16; ++i) {
      float t = i / 16.f;
      // The radius is w at the base and 0 at the tip. The sine factor falls from 1 to 0.6 by half
      // height and stays there, because min() holds its argument at pi.
      prof.push_back({w * std::pow(1 - t, 0.8f) * (0.6f + 0.4f * std::sin(kPi * std::min(1.f, t + 0.5f))), h * t});
    }
    prof.back().x = 0;
    Mesh m = lathe(prof, 28);
    // Scaling z by d / w turns the round section into one of half depth d. The bend grows with the
    // square of the height, so the base stays put and the tip moves back by the full amount.
    for (auto& v : m.pos) v = {v.x, v.y, v.z * d / w - bend * (v.y / h) * (v.y / h)};
    m.computeNormals();
    return m;
  };
  if (id == "bear" || id == "mouse" || id == "monkey") {
    // The mouse scale applies to width and height; the depth stays at 0.028.
    float s = id == "mouse" ? 1.5f : 1.f;
    V3 r{0.065f * s, 0.06f * s, 0.028f};
    bool side = id == "monkey";
    // Centring at 0.8 of the half height leaves the bottom below the origin, by 0.012 for the
    // bear, so the ear's base sits inside the head.
    p.model.add(flat({0, r.y * 0.8f, 0}, r), main);
    p.model.add(innerOf({0, r.y * 0.8f, 0}, r), inner);
    // The hint "side" corresponds to the earSide sockets from faceSockets. Ears meant for the top
    // carry no such entry.
    if (side) p.extras["wbEarSocket"] = "side";
  } else if (id == "cat" || id == "fox" || id == "elf" || id == "goblin") {
    float h = id == "fox" ? 0.16f : id == "elf" ? 0.18f : id == "goblin" ? 0.15f : 0.12f;
    float w = id == "goblin" ? 0.08f : 0.06f;
    Mesh o = pointed(w, h, 0.03f, id == "elf" ? 0.04f : 0.01f);
    p.model.add(o, main);
    // The inner cone has 60 percent of the width and 75 percent of the height. It is raised by 6
    // percent of h, so it ends at 0.81 h, short of the outer tip.
    Mesh in = pointed(w * 0.6f, h * 0.75f, 0.015f, 0.0f);
    in.transform(M4::trs({0, h * 0.06f, 0.022f}));
    p.model.add(in, inner);
    if (id == "elf" || id == "goblin") p.extras["wbEarSocket"] = "side";
  } else if (id == "bunny") {
    V3 r{0.045f, 0.15f, 0.025f};
    p.model.add(flat({0, 0.14f, 0}, r), main);
    p.model.add(innerOf({0, 0.14f, 0}, r), inner);
  } else if (id == "dog" || id == "elephant") {
    bool el = id == "elephant";
    // a floppy ear hanging from the side of the head
    Mesh m = ellipsoid({0, 0, 0}, el ? V3{0.05f, 0.16f, 0.13f} : V3{0.03f, 0.12f, 0.06f}, 28, 16);
    // Curves both ends towards -x, by 0.0036 for the dog at y 0.12. It is done while the mesh is
    // centred on the origin so that the curve is even about the middle.
    for (auto& v : m.pos) v.x -= 0.25f * v.y * v.y;
    m.computeNormals();
    m.transform(M4::trs(el ? V3{-0.02f, 0.02f, 0} : V3{-0.02f, -0.06f, 0}, quatAxisAngle({0, 0, 1}, el ? -1.4f : 0.2f)));
    p.model.add(m, main);
    Mesh in = ellipsoid({0, 0, 0}, el ? V3{0.02f, 0.12f, 0.095f} : V3{0.012f, 0.085f, 0.04f}, 24, 12);
    in.transform(M4::trs(el ? V3{-0.01f, 0.03f, 0.0f} : V3{-0.005f, -0.06f, 0}, quatAxisAngle({0, 0, 1}, el ? -1.4f : 0.2f)));
    p.model.add(in, inner);
    p.extras["wbEarSocket"] = "side";
  } else if (id == "cow") {
    Mesh m = ellipsoid({0, 0.07f, 0}, {0.04f, 0.08f, 0.025f}, 24, 14);
    m.transform(M4::trs({}, quatAxisAngle({0, 0, 1}, 0.5f)));
    p.model.add(m, main);
    Mesh in = innerOf({0, 0.07f, 0}, {0.04f, 0.08f, 0.025f});
    // The inner piece takes the same tilt about the origin as the outer ear; with a different one
    // it would drift out of the ear.
    in.transform(M4::trs({}, quatAxisAngle({0, 0, 1}, 0.5f)));
    p.model.add(in, inner);
    // The horn uses wbFixed, which the recolouring in makeBuilder does not touch, so it keeps the
    // colour given here.
    p.model.add(tube(spline({{0.02f, 0.0f, 0}, {0.05f, 0.05f, 0}, {0.04f, 0.1f, 0}}, 8), 0.016f, 0.008f), M("wbFixed", "#f6efe0", 0.5f));
    p.extras["wbEarSocket"] = "side";
  } else if (id == "bat") {
    std::vector<V3> o{{-0.06f, 0, 0}, {-0.075f, 0.09f, 0}, {-0.03f, 0.19f, 0}, {0.0f, 0.11f, 0}, {0.02f, 0.16f, 0}, {0.055f, 0.05f, 0}, {0.05f, 0, 0}};
    std::vector<V3> outline;
    // Splits each edge into 5 steps, giving 35 points from 7. The modulo joins the last corner to
    // the first, and k stops short of 5 so that no corner appears twice.
    for (size_t i = 0; i < o.size(); ++i)
      for (int k = 0; k < 5; ++k) outline.push_back(lerp(o[i], o[(i + 1) % o.size()], k / 5.f));
    // The corners are listed clockwise as seen from +z, and reversing them makes the loop
    // counter-clockwise.
    std::reverse(outline.begin(), outline.end());
    Mesh m = extrude(outline, 0.025f, 0.008f);
    m.transform(M4::trs({0, 0, -0.012f}));
    p.model.add(m, main);
    Mesh in = extrude(outline, 0.01f, 0.004f);
    in.transform(M4::trs({0, 0.01f, 0.012f}, {}, {0.7f, 0.75f, 1}));
    p.model.add(in, inner);
  } else if (id == "fin") {
    std::vector<V3> o;
    for (int i = 0; i <= 4; ++i) {
      float x = -0.07f + 0.035f * i;
      // The comparison counts as 1 or 0, so the five crest heights alternate 0.13, 0.08, 0.13,
      // 0.08, 0.13.
      o.push_back({x, 0.08f + 0.05f * (i % 2 == 0), 0});
    }
    std::vector<V3> outline{{0.07f, 0, 0}};
    // Walking the crest from right to left makes the loop counter-clockwise from the start, so
    // unlike the bat outline it needs no reversal.
    for (int i = 4; i >= 0; --i) outline.push_back(o[i]);
    outline.push_back({-0.07f, 0, 0});
    std::vector<V3> fine;
    for (size_t i = 0; i < outline.size(); ++i)
      for (int k = 0; k < 4; ++k) fine.push_back(lerp(outline[i], outline[(i + 1) % outline.size()], k / 4.f));
    Mesh m = extrude(fine, 0.03f, 0.01f);
    // The quarter turn about y stands the flat fin in the y-z plane, so it runs front to back.
    m.transform(M4::trs({0, 0, -0.015f}, quatAxisAngle({0, 1, 0}, kPi / 2)));
    p.model.add(m, main);
    p.model.add(ellipsoid({0, 0.01f, 0}, {0.02f, 0.02f, 0.08f}), inner);
  } else if (id == "antenna" || id == "wobbly" || id == "robotantenna") {
    bool robot = id == "robotantenna";
    // The same points shape the stalk and are exported as wbChain, base first, so the exported
    // chain matches the drawn geometry. The ball sits 0.02 above the last point, which is not
    // extended to reach it.
    std::vector<V3> chain = id == "wobbly" ? std::vector<V3>{{0, 0, 0}, {-0.01f, 0.06f, 0}, {-0.02f, 0.12f, 0.01f}, {-0.03f, 0.18f, 0.02f}}
                                            : std::vector<V3>{{0, 0, 0}, {-0.005f, 0.07f, 0}, {-0.012f, 0.14f, 0}};
    p.model.add(tube(spline(chain, 16), robot ? 0.012f : 0.01f, robot ? 0.012f : 0.008f, 10), robot ? fixed : main);
    p.model.add(ellipsoid(chain.back() + V3{0, 0.02f, 0}, {0.03f, 0.03f, 0.03f}, 20, 12), inner);
    if (robot) p.model.add(superEllipsoid({0, 0.01f, 0}, {0.035f, 0.015f, 0.035f}, 0.4f, 1, 24, 10), main);
    Json pts = Json::array();
    for (auto& q : chain) pts.push_back(arr(q));
    p.extras["wbChain"] = pts;
  } else if (id == "robot") {
    Mesh disc = superEllipsoid({0, 0, 0}, {0.025f, 0.06f, 0.06f}, 0.35f, 1, 32, 12);
    // The thin axis of the disc is x; a quarter turn about z lays it along y. On a side socket,
    // which points +y outwards, the disc then lies flat against the head.
    disc.transform(M4::trs({0, 0.0f, 0}, quatAxisAngle({0, 0, 1}, kPi / 2)));
    p.model.add(disc, main);
    Mesh cap = superEllipsoid({0, 0, 0}, {0.012f, 0.035f, 0.035f}, 0.4f, 1, 24, 10);
    cap.transform(M4::trs({0, 0.025f, 0}, quatAxisAngle({0, 0, 1}, kPi / 2)));
    p.model.add(cap, inner);
    p.model.add(tube({{0, 0.035f, 0}, {0, 0.07f, 0}}, 0.006f, 0.006f, 8), fixed);
    p.extras["wbEarSocket"] = "side";
  } else {  // human
    Mesh m = ellipsoid({0, 0.0f, 0}, {0.022f, 0.06f, 0.042f}, 24, 14);
    // The shift is zero at z -0.04 and grows towards the front edge, so the front of the ear
    // curves slightly outwards.
    for (auto& v : m.pos) v.x -= 0.2f * (v.z + 0.04f) * (v.z + 0.04f);
    m.computeNormals();
    p.model.add(m, main);
    p.model.add(ellipsoid({-0.01f, 0.0f, 0.005f}, {0.012f, 0.04f, 0.026f}, 16, 10), inner);
    p.extras["wbEarSocket"] = "side";
  }
  return p;
}

// ---- noses (origin on the face surface, pointing +z) ----

Part nose(const std::string& id) {
  Part p{"noses", id};
  // These colours are defaults that makeBuilder overwrites by material name.
  Material main = M("wbMain", "#3d1f24", 0.35f), detail = M("wbDetail", "#fbe1c8", 0.6f);
  // Branches that leave this alone export 0. Those with a protruding shape set roughly how far it
  // comes forward.
  float forward = 0;
  if (id == "muzzle" || id == "dog" || id == "monkey") {
    V3 r = id == "dog" ? V3{0.085f, 0.06f, 0.07f} : V3{0.075f, 0.05f, 0.055f};
    p.model.add(ellipsoid({0, -0.025f, 0.0f}, r, 32, 18), detail);
    p.model.add(ellipsoid({0, 0.0f, r.z * 0.95f}, {0.032f, 0.022f, 0.02f}), main);
    // 80 percent of the muzzle depth: 0.056 for the dog and 0.044 for the other two.
    forward = r.z * 0.8f;
  } else if (id == "cat" || id == "heart") {
    std::vector<V3> o;
    for (int i = 0; i < 40; ++i) {
      float t = 2 * kPi * i / 40;
      // A standard parametric heart curve, spanning 16 units to either side; the 0.0017 scale
      // makes that a half width of 0.0272.
      float x = 16 * std::pow(std::sin(t), 3.f), y = 13 * std::cos(t) - 5 * std::cos(2 * t) - 2 * std::cos(3 * t) - std::cos(4 * t);
      o.push_back({x * 0.0017f, y * 0.0017f * (id == "cat" ? -1.f : 1.f), 0});
    }
    // Mirroring y for the cat also turns the loop's direction round. Reversing the list restores
    // it, so both ids hand extrude the same winding.
    if (id == "cat") std::reverse(o.begin(), o.end());
    Mesh m = extrude(o, 0.02f, 0.008f);
    p.model.add(m, main);
    p.model.add(ellipsoid({0, -0.03f, -0.005f}, {0.045f, 0.025f, 0.02f}), detail);
    forward = 0.01f;
  } else if (id == "pig") {
    Mesh snout = superEllipsoid({0, 0, 0.02f}, {0.045f, 0.035f, 0.025f}, 0.5f, 1, 32, 14);
    p.model.add(snout, main);
    // The snout ends at z 0.045 and the nostrils reach 0.048, so they stand out by 0.003 and are
    // not buried in it.
    for (float sx : {-1.f, 1.f}) p.model.add(ellipsoid({sx * 0.015f, 0, 0.044f}, {0.008f, 0.012f, 0.004f}), detail);
    forward = 0.035f;
  } else if (id == "button") {
    p.model.add(ellipsoid({0, 0, 0.01f}, {0.03f, 0.025f, 0.022f}), main);
    p.model.add(ellipsoid({-0.008f, 0.008f, 0.03f}, {0.006f, 0.005f, 0.003f}), detail);
  } else if (id == "clown") {
    p.model.add(ellipsoid({0, 0, 0.03f}, {0.045f, 0.045f, 0.045f}), main);
    p.model.add(ellipsoid({-0.015f, 0.018f, 0.066f}, {0.01f, 0.008f, 0.004f}), detail);
    forward = 0.03f;
  } else if (id == "bunny") {
    std::vector<V3> tri{{-0.018f, 0.008f, 0}, {0.018f, 0.008f, 0}, {0, -0.012f, 0}};
    std::vector<V3> o;
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 6; ++k) o.push_back(lerp(tri[i], tri[(i + 1) % 3], k / 6.f));
    // As with the bat outline, the corners are listed clockwise and are turned counter-clockwise
    // here.
    std::reverse(o.begin(), o.end());
    p.model.add(extrude(o, 0.012f, 0.005f), main);
    for (float sx : {-1.f, 1.f}) p.model.add(ellipsoid({sx * 0.02f, -0.022f, 0}, {0.024f, 0.018f, 0.016f}), detail);
  } else if (id == "dot") {
    p.model.add(ellipsoid({0, 0, 0.003f}, {0.01f, 0.008f, 0.005f}), main);
  } else if (id == "point") {
    p.model.add(tube({{0, 0.015f, 0}, {0, 0, 0.02f}}, 0.012f, 0.005f, 12), main);
    p.model.add(ellipsoid({0, -0.006f, 0.012f}, {0.004f, 0.003f, 0.002f}), detail);
  } else if (id == "drop") {
    p.model.add(tube(spline({{0, 0.03f, 0}, {0, 0.01f, 0.012f}, {0, -0.008f, 0.025f}}, 8), 0.006f, 0.018f, 16), main);
    p.model.add(ellipsoid({-0.006f, -0.002f, 0.04f}, {0.005f, 0.004f, 0.002f}), detail);
  } else if (id == "ridge") {
    p.model.add(tube(spline({{0, 0.035f, 0}, {0.004f, 0.012f, 0.012f}, {0, -0.01f, 0.016f}, {-0.012f, -0.014f, 0.008f}}, 12), 0.006f, 0.006f, 10), main);
  } else if (id == "bean") {
    Mesh m = ellipsoid({0, 0, 0.012f}, {0.035f, 0.018f, 0.018f}, 28, 14);
    // Amounts to 4 * x * x, which lifts the ends at x 0.035 by 0.0049 and leaves the middle in
    // place.
    for (auto& v : m.pos) v.y += 40 * v.x * v.x * 0.1f;
    m.computeNormals();
    p.model.add(m, main);
    p.model.add(ellipsoid({-0.012f, 0.01f, 0.026f}, {0.007f, 0.004f, 0.002f}), detail);
  } else {  // snub
    p.model.add(ellipsoid({0, -0.005f, 0.01f}, {0.03f, 0.02f, 0.018f}), main);
    for (float sx : {-1.f, 1.f}) p.model.add(ellipsoid({sx * 0.01f, -0.015f, 0.022f}, {0.006f, 0.004f, 0.003f}), detail);
  }
  // Written for each nose, including those where it is 0, so a reader finds the entry without a
  // special case.
  p.extras["wbMouthForward"] = forward;
  return p;
}

// ---- clothes (authored around the biped body, with its shape keys) ----

std::vector<V2> torsoProfile(float y0, float y1, float grow) {
  // These are the inner points of the biped torso profile as radius and height pairs. They have to
  // match the lathe in bipedBody, or clothes will cut into the body or float away from it.
  std::vector<V2> base{{0.1f, 0.155f}, {0.14f, 0.2f}, {0.15f, 0.28f}, {0.135f, 0.38f}, {0.1f, 0.46f}, {0.06f, 0.5f}};
  std::vector<V3> c;
  for (auto& q : base) c.push_back({q.x, q.y, 0});
  std::vector<V2> out;
  // Trimming picks whole spline samples, so the ends fall at or inside y0 and y1. Callers place
  // trims from front() and back() for that reason, and need a range that holds at least one
  // sample.
  for (auto& q : spline(c, 30))
    if (q.y >= y0 && q.y <= y1) out.push_back({q.x + grow, q.y});
  return out;
}

Part top(const std::string& id, const char* mainHex, const char* detailHex) {
  Part p{"tops", id, {}, bipedKeys()};
  bool robot = id == "robot";
  Material main = M("wbMain", mainHex, robot ? 0.35f : 0.8f, robot ? 0.6f : 0), detail = M("wbDetail", detailHex, 0.7f);
  // The garment is an open shell, so its inner faces can be seen through the neck, hem and
  // sleeves.
  main.doubleSided = true;
  bool longSleeve = id == "longtee" || id == "longshirt" || id == "sweater" || id == "hoodie" || id == "ziphoodie" || id == "jacket";
  bool sleeveless = id == "tank" || id == "vest";
  float bottom = id == "jacket" || id == "hoodie" || id == "ziphoodie" || id == "longshirt" || id == "shirt" ? 0.17f : 0.19f;
  auto prof = torsoProfile(bottom, 0.485f, robot ? 0.018f : 0.01f);
  Mesh body = lathe(prof, 48);
  p.model.add(body, main);
  // Hem and collar rings take height and radius from the trimmed profile itself, so they sit on
  // the actual edges.
  p.model.add(torus({0, prof.front().y, 0}, prof.front().x, 0.01f, {0, 1, 0}, 48, 8), detail);
  p.model.add(torus({0, prof.back().y, 0}, prof.back().x, id == "polo" || id == "shirt" || id == "longshirt" ? 0.018f : 0.01f, {0, 1, 0}, 40, 8), detail);
  if (!sleeveless)
    for (float sx : {-1.f, 1.f}) {
      std::vector<V3> arm = spline({{sx * 0.11f, 0.42f, 0}, {sx * 0.17f, 0.36f, 0.02f}, {sx * 0.2f, 0.27f, 0.04f}}, 12);
      // Long sleeves keep 11 points of the arm path and short ones 6, so the spline has to return
      // at least that many.
      std::vector<V3> part(arm.begin(), arm.begin() + (longSleeve ? 11 : 6));
      p.model.add(tube(part, 0.05f, 0.047f, 24, false), main);
      // The last two points give the direction of the sleeve at its end, which sets the cuff ring
      // square to it.
      V3 end = part.back(), dir = norm(part.back() - part[part.size() - 2]);
      p.model.add(torus(end, 0.047f, 0.008f, dir, 28, 8), detail);
    }
  if (id == "hoodie" || id == "vest" || id == "ziphoodie") {
    Mesh hood = ellipsoid({0, 0.5f, -0.07f}, {0.12f, 0.06f, 0.07f}, 28, 14);
    p.model.add(hood, main);
    for (float sx : {-1.f, 1.f}) p.model.add(tube({{sx * 0.03f, 0.47f, 0.1f}, {sx * 0.035f, 0.38f, 0.14f}}, 0.006f, 0.006f, 8), detail);
  }
  if (id == "ziphoodie" || id == "jacket" || id == "shirt" || id == "longshirt") {
    std::vector<V3> line;
    // The lathe is round, so its surface at x 0 has z equal to the profile radius; the extra 0.004
    // brings the line to the front of the cloth.
    for (auto& q : prof) line.push_back({0, q.y, q.x + 0.004f});
    p.model.add(tube(line, 0.006f, 0.006f, 8), detail);
  }
  if (id == "vneck") {
    for (float sx : {-1.f, 1.f}) p.model.add(tube({{sx * 0.045f, 0.47f, 0.07f}, {0, 0.41f, 0.125f}}, 0.008f, 0.008f, 8), detail);
  }
  if (id == "hawaii") {
    // A fixed seed scatters the flowers the same way on each run.
    Rng r(9);
    for (int i = 0; i < 10; ++i) {
      float a = r.next() * 2 * kPi, y = 0.22f + r.next() * 0.22f;
      float rr = 0.15f;
      Mesh fl = extrude(starOutline({0, 0, 0}, 0.022f, 0.012f, 5, 4), 0.005f, 0.002f);
      // The flower is turned by the same angle that places it, so its face points outwards from
      // the body axis.
      fl.transform(M4::trs({std::sin(a) * rr, y, std::cos(a) * rr}, quatAxisAngle({0, 1, 0}, a)));
      p.model.add(fl, detail);
    }
  }
  if (robot) {
    p.model.add(superEllipsoid({0, 0.33f, 0.13f}, {0.07f, 0.06f, 0.02f}, 0.3f, 0.3f, 24, 12), M("wbFixed", "#3de0ff", 0.2f));
    for (float sx : {-1.f, 1.f}) p.model.add(ellipsoid({sx * 0.13f, 0.44f, 0}, {0.06f, 0.04f, 0.06f}), detail);
  }
  if (id == "polo")
    for (int i = 0; i < 2; ++i) p.model.add(ellipsoid({0, 0.44f - 0.03f * i, 0.112f}, {0.006f, 0.006f, 0.004f}, 10, 6), M("wbFixed", "#ffffff", 0.3f));
  return p;
}

Part bottom(const std::string& id, const char* mainHex, const char* detailHex) {
  Part p{"bottoms", id, {}, bipedKeys()};
  bool robot = id == "robot";
  Material main = M("wbMain", mainHex, robot ? 0.35f : 0.8f, robot ? 0.6f : 0), detail = M("wbDetail", detailHex, 0.7f);
  main.doubleSided = true;
  bool shorts = id == "shorts" || id == "cargoshorts";
  // waist band and seat
  auto prof = torsoProfile(0.15f, id == "overalls" ? 0.36f : 0.22f, 0.012f);
  // Adds a narrower ring below the seat to draw the shell in between the legs. It goes at the
  // front, so back() is still the waist used by the trim.
  prof.insert(prof.begin(), {0.1f, 0.14f});
  p.model.add(lathe(prof, 48), main);
  p.model.add(torus({0, prof.back().y, 0}, prof.back().x, 0.01f, {0, 1, 0}, 48, 8), detail);
  if (id == "skirt") {
    p.model.add(lathe({{0.13f, 0.21f}, {0.16f, 0.16f}, {0.2f, 0.1f}, {0.215f, 0.09f}}, 48), main);
    // Skirts have no legs, so the leg loop below is skipped.
    return p;
  }
  for (float sx : {-1.f, 1.f}) {
    float yEnd = shorts ? 0.1f : 0.055f;
    std::vector<V3> leg{{sx * 0.075f, 0.18f, 0}, {sx * 0.08f, (0.18f + yEnd) / 2, 0.004f}, {sx * 0.08f, yEnd, 0}};
    // The radii leave room over the body's legs, which taper from 0.055 to 0.05. Leggings at 0.058
    // to 0.053 clear them by 0.003.
    float r0 = id == "leggings" ? 0.058f : 0.064f, r1 = id == "leggings" ? 0.053f : (id == "jeans" || id == "pants" ? 0.06f : 0.058f);
    if (id == "joggers") r1 = 0.055f;
    p.model.add(tube(spline(leg, 8), r0, r1, 24, false), main);
    p.model.add(torus({sx * 0.08f, yEnd, 0}, r1, id == "joggers" ? 0.012f : 0.007f, {0, 1, 0}, 28, 8), detail);
    if (id == "cargo" || id == "cargoshorts") p.model.add(superEllipsoid({sx * 0.14f, 0.13f, 0.0f}, {0.015f, 0.03f, 0.03f}, 0.3f, 0.5f, 16, 10), detail);
  }
  if (id == "overalls") {
    // The straps run from the front over the shoulders to the back. They begin at y 0.35, just
    // under the 0.36 limit of the raised bib, so they overlap it.
    for (float sx : {-1.f, 1.f}) p.model.add(tube(spline({{sx * 0.06f, 0.35f, 0.12f}, {sx * 0.07f, 0.47f, 0.06f}, {sx * 0.07f, 0.48f, -0.06f}, {sx * 0.06f, 0.35f, -0.12f}}, 12), 0.012f, 0.012f, 8), main);
    for (float sx : {-1.f, 1.f}) p.model.add(ellipsoid({sx * 0.06f, 0.35f, 0.135f}, {0.012f, 0.012f, 0.006f}), detail);
  }
  if (robot)
    for (float sx : {-1.f, 1.f}) p.model.add(ellipsoid({sx * 0.08f, 0.11f, 0.06f}, {0.035f, 0.035f, 0.02f}), M("wbFixed", "#3de0ff", 0.2f));
  return p;
}

// The folder and the kind are separate because clothes go under "clothes/tops" for the model but
// under "tops" for the thumbnail.
void writePart(Out& out, const Part& p, const std::string& folder) {
  Doc d = partDoc(p);
  out.write("/builder/" + folder + "/" + p.id + ".glb", d.glb());
  V3 view = p.kind == "ears" ? V3{0.5f, 0.15f, 1.3f} : V3{0.42f, 0.2f, 1.35f};
  out.write("/builder/thumbs/" + p.kind + "/" + p.id + ".png", encodePng(modelThumbnail(d, 160, view)));
}

}  // namespace

void makeBuilder(Out& out) {
  writePart(out, bipedBody(), "bodies");
  writePart(out, oneShapeBody(), "bodies");
  writePart(out, ballBody(), "bodies");
  for (const char* id : {"round", "wide", "egg", "square", "pear"}) writePart(out, head(id), "heads");
  struct Ear {
    const char* id;
    const char* inner;
  };
  for (Ear e : {Ear{"bear", "#fbe1c8"}, {"cat", "#fbe1c8"}, {"bunny", "#fbe1c8"}, {"mouse", "#f6c3c8"}, {"fox", "#ffffff"}, {"dog", "#fbe1c8"},
                {"cow", "#f6c3c8"}, {"monkey", "#f6d3a6"}, {"elephant", "#f08c9e"}, {"elf", "#e8875a"}, {"goblin", "#e8875a"}, {"bat", "#6d3a8f"},
                {"fin", "#e8875a"}, {"antenna", "#f6c445"}, {"wobbly", "#f6c445"}, {"robot", "#e2433b"}, {"robotantenna", "#e2433b"}, {"human", "#e8875a"}}) {
    Part p = ear(e.id);
    // Binding by reference changes the part itself, and this must happen before writePart builds
    // the document from it. Main and fixed materials keep the colours set in ear().
    for (auto& [m, mt] : p.model.parts)
      if (mt.name == "wbDetail") mt.color = hex(e.inner);
    writePart(out, p, "ears");
  }
  struct Nose {
    const char* id;
    const char* main;
    const char* detail;
  };
  for (Nose n : {Nose{"muzzle", "#3d1f24", "#fbe1c8"}, {"cat", "#f08c9e", "#fbe1c8"}, {"pig", "#f2a0ae", "#4a2228"}, {"button", "#f0a46c", "#fbe1c8"},
                 {"dog", "#2a1a1e", "#120a0c"}, {"clown", "#e2433b", "#fbe1c8"}, {"bunny", "#f08c9e", "#fbe1c8"}, {"monkey", "#5b3a29", "#f6d3a6"},
                 {"dot", "#5b3a29", "#fbe1c8"}, {"point", "#f0a46c", "#fbe1c8"}, {"drop", "#f0a46c", "#fbe1c8"}, {"heart", "#f08c9e", "#fbe1c8"},
                 {"ridge", "#f0a46c", "#fbe1c8"}, {"bean", "#3d1f24", "#fbe1c8"}, {"snub", "#f0a46c", "#fbe1c8"}}) {
    Part p = nose(n.id);
    for (auto& [m, mt] : p.model.parts) {
      // Replaces the default colours from nose(); clothes need no such step because top() and
      // bottom() take their colours as arguments.
      if (mt.name == "wbMain") mt.color = hex(n.main);
      if (mt.name == "wbDetail") mt.color = hex(n.detail);
    }
    writePart(out, p, "noses");
  }
  struct Cloth {
    const char* id;
    const char* main;
    const char* detail;
  };
  for (Cloth c : {Cloth{"tshirt", "#e2433b", "#ffffff"}, {"vneck", "#f6efe0", "#3a3a3a"}, {"longtee", "#f6c445", "#5b3a29"}, {"tank", "#ffffff", "#e2433b"},
                  {"polo", "#d4508b", "#ffffff"}, {"shirt", "#f6f2ea", "#5b3a29"}, {"longshirt", "#c9403f", "#3a3a3a"}, {"hawaii", "#e2433b", "#f6c445"},
                  {"sweater", "#a84d6b", "#a84d6b"}, {"hoodie", "#5b3a29", "#f6efe0"}, {"ziphoodie", "#3a3a3a", "#f6efe0"}, {"vest", "#9b9b9b", "#f6efe0"},
                  {"jacket", "#8a5536", "#3a3a3a"}, {"robot", "#9ea3ab", "#e2433b"}})
    writePart(out, top(c.id, c.main, c.detail), "clothes/tops");
  for (Cloth c : {Cloth{"shorts", "#e8875a", "#5b3a29"}, {"pants", "#3a3a3a", "#5b3a29"}, {"cargo", "#8a7a54", "#5b3a29"}, {"cargoshorts", "#c2a880", "#5b3a29"},
                  {"joggers", "#6b6b6b", "#f6efe0"}, {"jeans", "#c29e70", "#8a5536"}, {"leggings", "#2a2a2a", "#2a2a2a"}, {"overalls", "#8a5536", "#f6c445"},
                  {"skirt", "#d4508b", "#d4508b"}, {"robot", "#9ea3ab", "#e2433b"}})
    writePart(out, bottom(c.id, c.main, c.detail), "clothes/bottoms");
}

}  // namespace cg
