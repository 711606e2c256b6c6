/*
 * Builds a scene as flat arrays linked by integer index and serialises it into one binary glTF
 * buffer. A parent must be added before its children, because a new node is entered in its
 * parent's child list at once. glb() then walks nodes, meshes, materials, skins and animations
 * while a Writer gathers the binary bytes and the records that point into them, so accessors and
 * buffer views join the JSON only after the last section. Indices go out as stored, so the arrays
 * must not be reordered once something refers to them.
 */
#include "gltf.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <stdexcept>

namespace cg {

// Returns an index rather than a reference, since a later push_back can move the array. A negative
// parent makes the node a root of the scene.
int Doc::node(const std::string& name, int parent, V3 t) {
  Node n;
  n.name = name;
  n.t = t;
  n.parent = parent;
  nodes.push_back(n);
  int id = static_cast<int>(nodes.size()) - 1;
  if (parent >= 0) nodes[parent].children.push_back(id);
  else roots.push_back(id);
  return id;
}

// The name alone decides: a second material with a known name gets the first one's index, and its
// own colour and roughness are dropped.
int Doc::material(const Material& m) {
  for (size_t i = 0; i < materials.size(); ++i)
    if (materials[i].name == m.name) return static_cast<int>(i);
  materials.push_back(m);
  return static_cast<int>(materials.size()) - 1;
}

// Gathers the union of morph names in first-seen order: prims with {a, b} and {b, c} give a, b, c.
int Doc::meshNode(const std::string& name, int parent, std::vector<Prim> prims, Json meshExtras) {
  GMesh g;
  g.name = name;
  // every primitive of a mesh carries the same morph targets, in the same order
  for (auto& p : prims)
    for (auto& m : p.mesh.morphs)
      if (std::find(g.targetNames.begin(), g.targetNames.end(), m.name) == g.targetNames.end()) g.targetNames.push_back(m.name);
  // Needs the complete name list, so it cannot be merged into the loop that collects it.
  for (auto& p : prims) p.mesh.ensureMorphs(g.targetNames);
  g.prims = std::move(prims);
  g.extras = std::move(meshExtras);
  meshes.push_back(std::move(g));
  int n = node(name, parent);
  nodes[n].mesh = static_cast<int>(meshes.size()) - 1;
  return n;
}

// Each ancestor is multiplied on from the left. For a root A with child B and grandchild C the
// result is A * (B * C).
M4 Doc::world(int n) const {
  M4 m = nodes[n].local();
  for (int p = nodes[n].parent; p >= 0; p = nodes[p].parent) m = nodes[p].local() * m;
  return m;
}

namespace {

// Holds the one binary buffer and its JSON records. view() returns a buffer view index, floats()
// and v3() return an accessor index; the two must not be mixed up.
struct Writer {
  std::vector<uint8_t> bin;
  Json bufferViews = Json::array(), accessors = Json::array();

  // Four bytes is the largest component size written here. Three 16-bit indices take 6 bytes, so 2
  // zero bytes follow before the next view.
  void align() {
    while (bin.size() % 4) bin.push_back(0);
  }
  // Aligning comes first so that the recorded byteOffset is where the copy really lands. A target
  // of 0 omits the field, as for matrices and animation data, which are neither vertices nor
  // indices.
  int view(const void* data, size_t bytes, int target) {
    align();
    Json v{{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", bytes}};
    if (target) v["target"] = target;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bin.insert(bin.end(), p, p + bytes);
    bufferViews.push_back(v);
    return static_cast<int>(bufferViews.size()) - 1;
  }
  // The count is in elements, not floats: 12 floats with 3 comps give 4. The length of f must be a
  // multiple of comps.
  int floats(const std::vector<float>& f, int comps, const char* type, int target, bool minmax) {
    int v = view(f.data(), f.size() * 4, target);
    Json a{{"bufferView", v}, {"componentType", 5126}, {"count", f.size() / comps}, {"type", type}};
    // Bounds are kept per component through i % comps. glTF requires them for POSITION and for
    // animation input times.
    if (minmax) {
      std::vector<float> lo(comps, 1e30f), hi(comps, -1e30f);
      for (size_t i = 0; i < f.size(); ++i) {
        lo[i % comps] = std::min(lo[i % comps], f[i]);
        hi[i % comps] = std::max(hi[i % comps], f[i]);
      }
      a["min"] = lo;
      a["max"] = hi;
    }
    accessors.push_back(a);
    return static_cast<int>(accessors.size()) - 1;
  }
  int v3(const std::vector<V3>& p, bool minmax) {
    std::vector<float> f;
    f.reserve(p.size() * 3);
    for (auto& v : p) f.insert(f.end(), {v.x, v.y, v.z});
    return floats(f, 3, "VEC3", 34962, minmax);
  }
};

}  // namespace

std::vector<uint8_t> Doc::glb() const {
  Writer w;
  Json j;
  j["asset"] = {{"version", "2.0"}, {"generator", "Wobblet content generator"}};
  j["scene"] = 0;
  j["scenes"] = Json::array({Json{{"name", "Scene"}, {"nodes", roots}}});

  Json jn = Json::array();
  for (auto& n : nodes) {
    Json o{{"name", n.name}};
    if (!n.children.empty()) o["children"] = n.children;
    if (n.mesh >= 0) o["mesh"] = n.mesh;
    if (n.skin >= 0) o["skin"] = n.skin;
    // Transforms equal to the glTF defaults (no translation, identity rotation, unit scale) are
    // left out, because a reader assumes them when absent.
    if (n.t.x != 0 || n.t.y != 0 || n.t.z != 0) o["translation"] = {n.t.x, n.t.y, n.t.z};
    if (n.r.x != 0 || n.r.y != 0 || n.r.z != 0 || n.r.w != 1) o["rotation"] = {n.r.x, n.r.y, n.r.z, n.r.w};
    if (n.s.x != 1 || n.s.y != 1 || n.s.z != 1) o["scale"] = {n.s.x, n.s.y, n.s.z};
    if (!n.extras.is_null()) o["extras"] = n.extras;
    jn.push_back(o);
  }
  j["nodes"] = jn;

  Json jm = Json::array();
  for (auto& g : meshes) {
    Json prims = Json::array();
    for (auto& p : g.prims) {
      const Mesh& m = p.mesh;
      if (m.idx.empty()) throw std::runtime_error("empty primitive in mesh " + g.name);
      // JSON has no number for NaN or infinity, and the positions also feed the accessor's min and
      // max.
      for (auto& v : m.pos)
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) throw std::runtime_error("non-finite vertex in mesh " + g.name);
      Json attrs;
      attrs["POSITION"] = w.v3(m.pos, true);
      attrs["NORMAL"] = w.v3(m.nrm, false);
      // All attributes of a primitive need the same count, so texture coordinates that don't match
      // the vertices one to one are left out.
      if (!m.uv.empty() && m.uv.size() == m.pos.size()) {
        std::vector<float> f;
        for (auto& u : m.uv) f.insert(f.end(), {u.x, u.y});
        attrs["TEXCOORD_0"] = w.floats(f, 2, "VEC2", 34962, false);
      }
      // Joint numbers are stored as one byte each and must stay below 256.
      if (!m.joints.empty()) {
        std::vector<uint8_t> jb;
        for (size_t v = 0; v < m.joints.size(); ++v)
          for (int c = 0; c < 4; ++c) jb.push_back(m.weights[v][c] > 0 ? m.joints[v][c] : 0);  // unused slots point at joint 0
        int v = w.view(jb.data(), jb.size(), 34962);
        w.accessors.push_back({{"bufferView", v}, {"componentType", 5121}, {"count", m.joints.size()}, {"type", "VEC4"}});
        attrs["JOINTS_0"] = w.accessors.size() - 1;
        std::vector<float> f;
        // Works on a copy, so the mesh keeps its raw weights. Weights 2, 1, 1, 0 become 0.5, 0.25,
        // 0.25, 0; their sum must not be zero.
        for (auto q : m.weights) {
          float s = q[0] + q[1] + q[2] + q[3];
          for (auto& x : q) x /= s;
          f.insert(f.end(), q.begin(), q.end());
        }
        attrs["WEIGHTS_0"] = w.floats(f, 4, "VEC4", 34962, false);
      }
      Json prim{{"attributes", attrs}};
      // At most 65535 vertices means a highest index of 65534, which leaves out 65535, the value
      // glTF reserves in 16-bit indices.
      bool small = m.pos.size() < 65536;
      if (small) {
        std::vector<uint16_t> ix(m.idx.begin(), m.idx.end());
        int v = w.view(ix.data(), ix.size() * 2, 34963);
        w.accessors.push_back({{"bufferView", v}, {"componentType", 5123}, {"count", ix.size()}, {"type", "SCALAR"}});
      } else {
        int v = w.view(m.idx.data(), m.idx.size() * 4, 34963);
        w.accessors.push_back({{"bufferView", v}, {"componentType", 5125}, {"count", m.idx.size()}, {"type", "SCALAR"}});
      }
      prim["indices"] = w.accessors.size() - 1;
      prim["material"] = p.material;
      if (!m.morphs.empty()) {
        Json targets = Json::array();
        for (auto& mo : m.morphs) {
          // Targets are stored as offsets from the base: x = 1 morphing to 1.25 is written as
          // 0.25. Normals of the morphed shape come from a scratch mesh with the same triangles,
          // so mo.pos must match m.pos vertex for vertex.
          Mesh tmp;
          tmp.pos = mo.pos;
          tmp.idx = m.idx;
          tmp.computeNormals();
          std::vector<V3> dp(m.pos.size()), dn(m.pos.size());
          for (size_t i = 0; i < m.pos.size(); ++i) {
            dp[i] = mo.pos[i] - m.pos[i];
            dn[i] = tmp.nrm[i] - m.nrm[i];
          }
          targets.push_back({{"POSITION", w.v3(dp, true)}, {"NORMAL", w.v3(dn, false)}});
        }
        prim["targets"] = targets;
      }
      prims.push_back(prim);
    }
    Json o{{"name", g.name}, {"primitives", prims}};
    Json extras = g.extras.is_null() ? Json::object() : g.extras;
    // Core glTF has no field for target names, hence extras. Zero weights show the base shape
    // until something sets them.
    if (!g.targetNames.empty()) {
      extras["targetNames"] = g.targetNames;
      o["weights"] = std::vector<float>(g.targetNames.size(), 0.f);
    }
    if (!extras.empty()) o["extras"] = extras;
    jm.push_back(o);
  }
  if (!jm.empty()) j["meshes"] = jm;

  Json jmat = Json::array();
  bool unlit = false;
  for (auto& m : materials) {
    Json o{{"name", m.name},
           {"pbrMetallicRoughness",
            {{"baseColorFactor", {m.color.r, m.color.g, m.color.b, m.color.a}}, {"metallicFactor", m.metalness}, {"roughnessFactor", m.roughness}}}};
    if (m.doubleSided) o["doubleSided"] = true;
    // In the default opaque mode a reader ignores alpha, so any transparency needs this switch.
    if (m.color.a < 1) o["alphaMode"] = "BLEND";
    if (m.unlit) {
      o["extensions"] = {{"KHR_materials_unlit", Json::object()}};
      unlit = true;
    }
    jmat.push_back(o);
  }
  if (!jmat.empty()) j["materials"] = jmat;
  if (unlit) j["extensionsUsed"] = {"KHR_materials_unlit"};

  if (!skins.empty()) {
    Json js = Json::array();
    for (auto& s : skins) {
      std::vector<float> f;
      // Uses the nodes as they stand now, so they must be in bind pose when glb() runs. The
      // matrices follow the order of s.joints.
      for (int jn2 : s.joints) {
        M4 ib = world(jn2).inverse();
        f.insert(f.end(), ib.m.begin(), ib.m.end());
      }
      int acc = w.floats(f, 16, "MAT4", 0, false);
      Json o{{"name", s.name}, {"joints", s.joints}, {"inverseBindMatrices", acc}};
      if (s.skeleton >= 0) o["skeleton"] = s.skeleton;
      js.push_back(o);
    }
    j["skins"] = js;
  }

  if (!animations.empty()) {
    Json ja = Json::array();
    for (auto& a : animations) {
      Json samplers = Json::array(), channels = Json::array();
      for (auto& c : a.channels) {
        int in = w.floats(c.times, 1, "SCALAR", 0, true);
        // Weights are plain scalars, one per target and key: 10 keys with 3 targets give 30
        // values.
        int comps = c.path == "rotation" ? 4 : c.path == "weights" ? 1 : 3;
        const char* type = comps == 4 ? "VEC4" : comps == 3 ? "VEC3" : "SCALAR";
        int out = w.floats(c.values, comps, type, 0, false);
        samplers.push_back({{"input", in}, {"output", out}, {"interpolation", "LINEAR"}});
        channels.push_back({{"sampler", samplers.size() - 1}, {"target", {{"node", c.node}, {"path", c.path}}}});
      }
      ja.push_back({{"name", a.name}, {"samplers", samplers}, {"channels", channels}});
    }
    j["animations"] = ja;
  }

  // Pads the last view before the size is recorded, since chunk lengths must be multiples of four.
  // The JSON text is padded with spaces, which a parser skips.
  w.align();
  j["accessors"] = w.accessors;
  j["bufferViews"] = w.bufferViews;
  j["buffers"] = Json::array({Json{{"byteLength", w.bin.size()}}});

  std::string text = j.dump();
  while (text.size() % 4) text.push_back(' ');
  std::vector<uint8_t> out;
  // Writes the lowest byte first whatever the host's byte order, as the format demands.
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  // A 12-byte header plus an 8-byte header for each of the two chunks: 400 bytes of JSON and 1000
  // of binary give 1428.
  uint32_t total = 12 + 8 + static_cast<uint32_t>(text.size()) + 8 + static_cast<uint32_t>(w.bin.size());
  u32(0x46546C67);
  u32(2);
  u32(total);
  u32(static_cast<uint32_t>(text.size()));
  u32(0x4E4F534A);
  out.insert(out.end(), text.begin(), text.end());
  u32(static_cast<uint32_t>(w.bin.size()));
  u32(0x004E4942);
  out.insert(out.end(), w.bin.begin(), w.bin.end());
  return out;
}

}  // namespace cg
