// Shared pieces of the built-in content: the output tree, material palette, part lists and the
// prepared-character, accessory and hair model forms.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "geom.h"
#include "gltf.h"
#include "raster.h"

namespace cg {

// Writes files under the content root using the served paths ("/library/...").
class Out {
 public:
  explicit Out(std::string root) : root_(std::move(root)) {}
  void write(const std::string& servedPath, const std::vector<uint8_t>& bytes);
  void write(const std::string& servedPath, const std::string& text);
  const std::vector<std::string>& written() const { return written_; }

 private:
  std::string root_;
  std::vector<std::string> written_;
};

Material mat(const std::string& name, const char* hexColour, float roughness = 0.6f, float metalness = 0);

// A model under construction: meshes tagged with their material, merged per material on export.
struct Model {
  std::vector<std::pair<Mesh, Material>> parts;
  void add(Mesh m, const Material& mt) { parts.emplace_back(std::move(m), mt); }
  void add(const Model& o) { parts.insert(parts.end(), o.parts.begin(), o.parts.end()); }
  void transform(const M4& m) {
    for (auto& p : parts) p.first.transform(m);
  }
  void bounds(V3& lo, V3& hi) const;
  std::vector<Prim> prims(Doc& doc) const;  // one primitive per material name, in first-use order
};

// Where a character's head sits (after normalisation to one metre); accessories are authored
// around the opening bear's head in this space.
struct HeadFrame {
  V3 centre;  // head centre
  V3 radii;   // head half-size
  float eyeY = 0, mouthY = 0, neckY = 0, chestY = 0, waistY = 0;
  V3 eyeL, eyeR, mouth;  // marker positions
  V3 bodyCentre, bodyRadii;
  std::vector<V2> bodyProfile;  // body radius by height, bottom to top
  V3 shoulderL, elbowL;          // left arm (negative x); the right arm mirrors it
};

struct CharacterSpec {
  std::string name;
  Model model;
  HeadFrame head;        // in design space; normalised with the model
  float blendWidth = 0.1f;
};

// The prepared-character form: Wobblet_AutoRig > OneMetreCharacter > Wobblet_ImportOrientation >
// source meshes, bones Body > Head with the face markers. Normalises the given model in place.
Doc preparedCharacter(CharacterSpec& spec);

// A thumbnail of a character with simple cartoon eyes and a smile drawn at its markers.
Image characterThumbnail(const Doc& doc, const HeadFrame& head);
Image modelThumbnail(const Doc& doc, int size = 256, V3 viewDir = {0.42f, 0.2f, 1.35f});

// A rigid model under one named root node.
Doc rigidModel(const std::string& rootName, const Model& model);

// One strand of head hair: its path from root to tip and its radius profile.
struct Strand {
  std::vector<V3> path;
  float r0 = 0.02f, r1 = 0.004f;
  int bones = 3;
};
// Head hair: a cap plus strands. Dynamic form: skinned with "Head" > "Hair_{n}_{k}" chains;
// static form: the same surfaces, rigid.
Doc hairModel(const std::string& rootName, const Model& cap, const std::vector<Strand>& strands, const Material& strandMat,
              bool dynamic, V3 headPivot);

// The library and opening content; each returns nothing and writes through Out.
struct Library {
  HeadFrame bear;
};
HeadFrame makeCharacters(Out& out);           // opening bear + the three library characters
void makeAccessories(Out& out, const HeadFrame& bear, Json& manifest);
void makeHair(Out& out, const HeadFrame& bear, Json& manifest);
void makeBackdrops(Out& out, Json& manifest);
void makeBrand(Out& out);
void makeFacePieces(Out& out);
void makeBuilder(Out& out);
void makeTextures(Out& out);

// Deterministic noise and helpers for pictures.
struct Rng {
  uint32_t s;
  explicit Rng(uint32_t seed) : s(seed ? seed : 1) {}
  float next() {
    s = static_cast<uint32_t>((uint64_t(s) * 16807u) % 2147483647u);
    return (s - 1) / 2147483646.f;
  }
};
float valueNoise(float x, float y, int period, uint32_t seed);  // tileable with the given period
float fbm(float x, float y, int period, uint32_t seed, int octaves = 4);

std::string svgDoc(int w, int h, const std::string& body);

}  // namespace cg
