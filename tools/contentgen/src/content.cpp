/*
 * Turns authored meshes into finished model documents and writes files under the content root. A
 * Model's tagged meshes are merged per material into primitives, which then become a skinned
 * character, a rigid model or hair with optional bone chains, and thumbnails are rendered from the
 * result. preparedCharacter rescales the model and head frame it is given, so code that wants the
 * frame in metres, such as characterThumbnail, has to run after it. The noise functions keep no
 * state, so equal arguments give equal pictures.
 */
#include "content.h"
#include "manifest.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace cg {

namespace fs = std::filesystem;

void Out::write(const std::string& servedPath, const std::vector<uint8_t>& bytes) {
  if (servedPath.empty() || servedPath[0] != '/' || servedPath.find("..") != std::string::npos)
    throw std::runtime_error("bad content path " + servedPath);
  // The leading slash is dropped because joining an absolute path onto root_ would replace root_
  // instead of extending it.
  fs::path p = fs::path(root_) / urlDecode(servedPath.substr(1));
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // This one test covers a failed open as well as a failed write, since writing to an unopened
  // stream leaves it failed. The path is recorded after it, still in its encoded form.
  if (!f) throw std::runtime_error("could not write " + p.string());
  written_.push_back(servedPath);
}

void Out::write(const std::string& servedPath, const std::string& text) {
  write(servedPath, std::vector<uint8_t>(text.begin(), text.end()));
}

Material mat(const std::string& name, const char* hexColour, float roughness, float metalness) {
  Material m;
  m.name = name;
  m.color = hex(hexColour);
  m.roughness = roughness;
  m.metalness = metalness;
  return m;
}

void Model::bounds(V3& lo, V3& hi) const {
  // The box starts inside out so that the first part sets both corners. A model without parts
  // returns it that way, with lo above hi.
  lo = {1e30f, 1e30f, 1e30f};
  hi = {-1e30f, -1e30f, -1e30f};
  for (auto& p : parts) {
    V3 a, b;
    p.first.bounds(a, b);
    lo = {std::min(lo.x, a.x), std::min(lo.y, a.y), std::min(lo.z, a.z)};
    hi = {std::max(hi.x, b.x), std::max(hi.y, b.y), std::max(hi.z, b.z)};
  }
}

std::vector<Prim> Model::prims(Doc& doc) const {
  std::vector<Prim> out;
  std::vector<std::string> order;
  for (auto& [m, mt] : parts) {
    auto it = std::find(order.begin(), order.end(), mt.name);
    if (it == order.end()) {
      order.push_back(mt.name);
      out.push_back({m, doc.material(mt)});
    } else {
      // Parts are matched by material name alone, so a later part with the same name takes the
      // first one's colour and roughness. order and out grow together, which lets one index serve
      // both.
      out[it - order.begin()].mesh.append(m);
    }
  }
  return out;
}

static Json markerExtras(const char* name, const char* kind) { return Json{{"name", name}, {"wobbletFaceMarker", kind}}; }

Doc preparedCharacter(CharacterSpec& spec) {
  V3 lo, hi;
  spec.model.bounds(lo, hi);
  float k = 1.f / (hi.y - lo.y);
  V3 off{-(lo.x + hi.x) / 2, -lo.y, -(lo.z + hi.z) / 2};
  // The offset applies first, then the scale: feet go to y 0 and x and z are centred. With y from
  // -0.5 to 2, k is 0.4 and a point at y 0.75 lands at 0.5. The model must have some height.
  M4 norm = M4::trs({}, {}, {k, k, k}) * M4::trs(off);
  spec.model.transform(norm);
  HeadFrame& h = spec.head;
  auto P = [&](V3 p) { return norm.point(p); };
  h.centre = P(h.centre);
  // Radii are sizes, not positions, so they take the scale without the offset.
  h.radii = h.radii * k;
  h.bodyCentre = P(h.bodyCentre);
  h.bodyRadii = h.bodyRadii * k;
  for (auto& q : h.bodyProfile) q = {q.x * k, (q.y + off.y) * k};
  h.shoulderL = P(h.shoulderL);
  h.elbowL = P(h.elbowL);
  h.eyeL = P(h.eyeL);
  h.eyeR = P(h.eyeR);
  h.mouth = P(h.mouth);
  auto Y = [&](float y) { return (y + off.y) * k; };
  h.eyeY = Y(h.eyeY);
  h.mouthY = Y(h.mouthY);
  h.neckY = Y(h.neckY);
  h.chestY = Y(h.chestY);
  h.waistY = Y(h.waistY);

  Doc d;
  int rig = d.node("Wobblet_AutoRig");
  M4 identity;
  // The setup position puts a prepared character where the stage places a new one, in metres
  // (the stage's placement over the 2.25-unit character height).
  const float stage = 2.25f;
  d.nodes[rig].extras = Json{{"wobbletAccessorySourceAlignment", identity.m},
                             {"wobbletSourceFaceScale", {1, 1, 1}},
                             {"wobbletSetupPosition", {0.002f / stage, -0.481f / stage, -1.2f / stage}}};
  int one = d.node("OneMetreCharacter", rig);
  int orient = d.node("Wobblet_ImportOrientation", one);
  d.nodes[orient].extras = Json{{"wobbletFacingConfirmed", true}};
  int src = d.node(spec.name, orient);
  int body = d.node("Body", rig);
  int head = d.node("Head", body, {0, h.neckY, 0});
  int markers[3];
  // Markers are children of Head, which sits at neck height, so that height is subtracted to keep
  // them in place.
  markers[0] = d.node("EyeL", head, h.eyeL - V3{0, h.neckY, 0});
  d.nodes[markers[0]].extras = markerExtras("EyeL", "eyeL");
  markers[1] = d.node("EyeR", head, h.eyeR - V3{0, h.neckY, 0});
  d.nodes[markers[1]].extras = markerExtras("EyeR", "eyeR");
  markers[2] = d.node("Mouth", head, h.mouth - V3{0, h.neckY, 0});
  d.nodes[markers[2]].extras = markerExtras("Mouth", "mouth");

  std::vector<Prim> prims = spec.model.prims(d);
  float J = h.neckY, w = spec.blendWidth;
  for (auto& p : prims) {
    Mesh& m = p.mesh;
    m.joints.assign(m.size(), {0, 1, 0, 0});
    m.weights.resize(m.size());
    for (size_t i = 0; i < m.size(); ++i) {
      // Smoothstep from Body to Head across the neck. With the neck at 0.6 and blendWidth 0.1, y
      // 0.575 gives c 0.25 and a head weight of 0.156. blendWidth is not scaled by k, so it is in
      // metres, and it must not be zero.
      float c = clamp01((m.pos[i].y - (J - w / 2)) / w);
      float hw = c * c * (3 - 2 * c);
      m.weights[i] = {1 - hw, hw, 0, 0};
    }
  }
  int meshNode = d.meshNode(spec.name + "Mesh", src, std::move(prims));
  // The joint order has to match the indices above: 0 is Body, 1 is Head.
  d.skins.push_back({spec.name + "Rig", {body, head}, body});
  d.nodes[meshNode].skin = 0;
  return d;
}

Image modelThumbnail(const Doc& doc, int size, V3 viewDir) {
  RenderOptions o;
  o.size = size;
  o.viewDir = viewDir;
  return render(drawItems(doc), o);
}

Image characterThumbnail(const Doc& doc, const HeadFrame& h) {
  auto items = drawItems(doc);
  // The draw items hold pointers into this array, so it must outlive the render call. Being
  // static, it is shared and refilled by each call.
  static Mesh extra[7];
  float e = h.radii.x * 0.2f;
  int n = 0;
  for (V3 c : {h.eyeL, h.eyeR}) {
    extra[n++] = ellipsoid(c + V3{0, 0, e * 0.1f}, {e * 0.8f, e, e * 0.45f}, 24, 14);
    extra[n++] = ellipsoid(c + V3{e * 0.25f, e * 0.35f, e * 0.5f}, {e * 0.25f, e * 0.25f, e * 0.12f}, 12, 8);
  }
  std::vector<V3> smile;
  for (int i = 0; i <= 12; ++i) {
    float a = -0.9f + 1.8f * i / 12;
    // At the middle the height is -0.7e + 0.5e = -0.2e, at the ends about +0.07e, so the corners
    // turn up.
    smile.push_back(h.mouth + V3{std::sin(a) * e * 1.1f, -std::cos(a) * e * 0.7f + e * 0.5f, e * 0.15f});
  }
  extra[n++] = tube(smile, e * 0.16f, e * 0.16f, 10);
  Color ink = hex("#1c0f1e"), white = hex("#ffffff");
  for (int i = 0; i < n; ++i) items.push_back({&extra[i], M4{}, (i == 1 || i == 3) ? white : ink, 0.3f, 0, i == 1 || i == 3});
  RenderOptions o;
  o.viewDir = {0.25f, 0.12f, 1.35f};
  return render(items, o);
}

Doc rigidModel(const std::string& rootName, const Model& model) {
  Doc d;
  int root = d.node(rootName);
  d.meshNode(rootName + "_Mesh", root, model.prims(d));
  return d;
}

Doc hairModel(const std::string& rootName, const Model& cap, const std::vector<Strand>& strands, const Material& strandMat,
              bool dynamic, V3 headPivot) {
  Doc d;
  int root = d.node(rootName);
  Model all = cap;
  std::vector<Mesh> strandMeshes;
  for (auto& s : strands) strandMeshes.push_back(tube(s.path, s.r0, s.r1, 12));
  if (!dynamic) {
    for (auto& m : strandMeshes) all.add(m, strandMat);
    d.meshNode(rootName + "_Mesh", root, all.prims(d));
    return d;
  }
  int head = d.node("Head", root, headPivot);
  std::vector<int> joints{head};
  std::vector<Prim> prims = cap.prims(d);
  for (auto& p : prims) {
    p.mesh.joints.assign(p.mesh.size(), {0, 0, 0, 0});
    p.mesh.weights.assign(p.mesh.size(), {1, 0, 0, 0});
  }
  Mesh strandAll;
  for (size_t si = 0; si < strands.size(); ++si) {
    const Strand& s = strands[si];
    // bone points along the path (arc-length fractions)
    std::vector<float> acc{0};
    for (size_t i = 1; i < s.path.size(); ++i) acc.push_back(acc.back() + len(s.path[i] - s.path[i - 1]));
    float total = acc.back();
    auto at = [&](float f) {
      float t = f * total;
      size_t i = 1;
      while (i + 1 < acc.size() && acc[i] < t) ++i;
      float seg = acc[i] - acc[i - 1];
      return lerp(s.path[i - 1], s.path[i], seg > 0 ? (t - acc[i - 1]) / seg : 0);
    };
    std::vector<int> chain;
    std::vector<V3> pts;
    V3 prev = headPivot;
    int parent = head;
    for (int b = 0; b < s.bones; ++b) {
      // Bones start at the root and stop short of the tip: three bones sit at 0, 1/3 and 2/3 of
      // the length. Each node's offset is relative to the previous bone, the first to headPivot.
      V3 p = at(float(b) / s.bones);
      int n = d.node("Hair_" + std::to_string(si + 1) + "_" + std::to_string(b + 1), parent, p - prev);
      prev = p;
      parent = n;
      chain.push_back(static_cast<int>(joints.size()));
      joints.push_back(n);
      pts.push_back(p);
    }
    Mesh m = strandMeshes[si];
    m.joints.resize(m.size());
    m.weights.resize(m.size());
    for (size_t v = 0; v < m.size(); ++v) {
      // arc-length parameter of the nearest path point
      float best = 1e30f, param = 0;
      for (size_t i = 1; i < s.path.size(); ++i) {
        V3 a = s.path[i - 1], b = s.path[i];
        // The floor on the divisor keeps repeated path points from dividing by zero.
        float t = clamp01(dot(m.pos[v] - a, b - a) / std::max(1e-12f, dot(b - a, b - a)));
        float dd = len(m.pos[v] - lerp(a, b, t));
        if (dd < best) {
          best = dd;
          param = (acc[i - 1] + t * (acc[i] - acc[i - 1])) / total;
        }
      }
      float x = param * s.bones;
      // Weights blend between neighbouring bones. With three bones, param 0.5 gives x 1.5, so
      // bones 1 and 2 share the vertex equally; from x 2 onwards the last bone takes it all.
      int b0 = std::min(s.bones - 1, static_cast<int>(x));
      float f = x - b0;
      int b1 = std::min(s.bones - 1, b0 + 1);
      if (b1 == b0) f = 0;
      m.joints[v] = {static_cast<uint8_t>(chain[b0]), static_cast<uint8_t>(chain[b1]), 0, 0};
      m.weights[v] = {1 - f, f, 0, 0};
      if (b1 == b0) m.joints[v][1] = 0;
    }
    strandAll.append(m);
  }
  prims.push_back({strandAll, d.material(strandMat)});
  int mesh = d.meshNode(rootName + "_Mesh", root, std::move(prims));
  d.skins.push_back({rootName + "_Skin", joints, head});
  d.nodes[mesh].skin = 0;
  return d;
}

// Tileable value noise: lattice values hashed from the cell coordinates modulo the period.
static float hash2(int x, int y, uint32_t seed) {
  uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u + seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  h ^= h >> 16;
  return (h & 0xffffff) / float(0xffffff);
}

float valueNoise(float x, float y, int period, uint32_t seed) {
  int xi = static_cast<int>(std::floor(x)), yi = static_cast<int>(std::floor(y));
  float fx = x - xi, fy = y - yi;
  // The second modulo handles negative cells: with period 4, -1 % 4 is -1, which becomes 3.
  auto w = [&](int a, int b) { return hash2(((a % period) + period) % period, ((b % period) + period) % period, seed); };
  float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  float a = w(xi, yi) + (w(xi + 1, yi) - w(xi, yi)) * sx;
  float b = w(xi, yi + 1) + (w(xi + 1, yi + 1) - w(xi, yi + 1)) * sx;
  return a + (b - a) * sy;
}

float fbm(float x, float y, int period, uint32_t seed, int octaves) {
  float sum = 0, amp = 0.5f, norm = 0;
  for (int o = 0; o < octaves; ++o) {
    sum += valueNoise(x, y, period, seed + o * 17) * amp;
    norm += amp;
    x *= 2;
    y *= 2;
    // The period doubles along with the coordinates, so each octave still tiles over the original
    // span. Dividing by norm (0.9375 for four octaves) keeps the sum within 0 to 1; octaves must
    // be at least 1.
    period *= 2;
    amp *= 0.5f;
  }
  return sum / norm;
}

std::string svgDoc(int w, int h, const std::string& body) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(w) + "\" height=\"" + std::to_string(h) +
         "\" viewBox=\"0 0 " + std::to_string(w) + " " + std::to_string(h) + "\">\n" + body + "\n</svg>\n";
}

}  // namespace cg
