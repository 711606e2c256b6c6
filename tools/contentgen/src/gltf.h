// Binary glTF 2.0 writer for the generated models: nodes with extras, meshes with several
// primitives, morph targets (named through mesh extras targetNames), skins and animations.
#pragma once
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "geom.h"

namespace cg {

using Json = nlohmann::ordered_json;

struct Prim {
  Mesh mesh;
  int material = 0;
};

struct GMesh {
  std::string name;
  std::vector<Prim> prims;
  std::vector<std::string> targetNames;
  Json extras;
};

struct Node {
  std::string name;
  V3 t{0, 0, 0};
  Quat r{};
  V3 s{1, 1, 1};
  int mesh = -1, skin = -1, parent = -1;
  std::vector<int> children;
  Json extras;
  M4 local() const { return M4::trs(t, r, s); }
};

struct Skin {
  std::string name;
  std::vector<int> joints;
  int skeleton = -1;
};

struct Channel {
  int node = 0;
  std::string path;  // "rotation", "translation", "scale" or "weights"
  std::vector<float> times, values;
};

struct Animation {
  std::string name;
  std::vector<Channel> channels;
};

class Doc {
 public:
  std::vector<Material> materials;
  std::vector<GMesh> meshes;
  std::vector<Node> nodes;
  std::vector<Skin> skins;
  std::vector<Animation> animations;
  std::vector<int> roots;

  int node(const std::string& name, int parent = -1, V3 t = {0, 0, 0});
  int material(const Material& m);  // reuses a material with the same name
  // Adds a mesh node; prims are (mesh, material) pairs.
  int meshNode(const std::string& name, int parent, std::vector<Prim> prims, Json meshExtras = nullptr);
  M4 world(int n) const;
  std::vector<uint8_t> glb() const;
};

}  // namespace cg
