// Geometry and GLB writer checks for the content generator.
#include <gtest/gtest.h>

#include <cstring>

#include "content.h"
#include "gltf.h"
#include "manifest.h"

using namespace cg;

namespace {

// Signed volume of a closed triangle mesh: positive when every face points outwards.
double signedVolume(const Mesh& m) {
  // Each face spans a tetrahedron with the origin, and the parts outside the mesh cancel out. The
  // sum therefore does not depend on where a closed mesh stands.
  double v = 0;
  for (size_t i = 0; i + 2 < m.idx.size(); i += 3) {
    V3 a = m.pos[m.idx[i]], b = m.pos[m.idx[i + 1]], c = m.pos[m.idx[i + 2]];
    v += dot(a, cross(b, c)) / 6.0;
  }
  return v;
}

// Copies the bytes because the offset need not be aligned for a uint32_t. The value is read in the
// machine's byte order, which has to be little-endian to match GLB.
uint32_t u32(const std::vector<uint8_t>& b, size_t o) {
  uint32_t v;
  std::memcpy(&v, b.data() + o, 4);
  return v;
}

// The 12-byte file header is followed by the chunk length at 12, its type at 16 and the JSON text
// from 20.
Json jsonChunk(const std::vector<uint8_t>& glb) {
  uint32_t n = u32(glb, 12);
  return Json::parse(std::string(glb.begin() + 20, glb.begin() + 20 + n));
}

}  // namespace

TEST(Surfaces, EveryBuilderMakesOutwardFacingClosedSurfaces) {
  // The same square in both directions, so extrude() has to produce outward faces whichever way
  // its outline runs.
  std::vector<V3> cw{{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};
  std::vector<V3> ccw(cw.rbegin(), cw.rend());
  struct Case {
    const char* name;
    Mesh mesh;
  };
  std::vector<Case> cases{
      {"ellipsoid", ellipsoid({1, 2, 3}, {0.5f, 0.3f, 0.2f})},
      {"superEllipsoid", superEllipsoid({0, 0, 0}, {1, 1, 1}, 0.4f, 0.4f)},
      {"lathe", lathe({{0, 0}, {0.5f, 0.2f}, {0.4f, 0.8f}, {0, 1}})},
      {"tube", tube(spline({{0, 0, 0}, {0.3f, 0.5f, 0}, {0.2f, 1, 0.3f}}, 12), 0.1f, 0.05f)},
      {"torus", torus({0, 0, 0}, 1, 0.2f, {0.3f, 1, 0})},
      {"extrude clockwise", extrude(cw, 0.2f, 0.05f)},
      {"extrude counter-clockwise", extrude(ccw, 0.2f, 0.05f)},
      {"star", extrude(starOutline({0, 0, 0}, 1, 0.5f, 5), 0.1f, 0.02f)},
  };
  for (auto& c : cases) {
    EXPECT_GT(signedVolume(c.mesh), 0) << c.name;
    // ASSERT leaves the whole test at the first bad normal, instead of reporting one failure per
    // vertex.
    for (auto& n : c.mesh.nrm) ASSERT_NEAR(len(n), 1.f, 1e-4f) << c.name;
  }
  // a mirroring transform keeps the faces pointing out
  Mesh m = ellipsoid({0, 0, 0}, {1, 1, 1});
  // A scale of -1 on one axis reverses the winding, so the volume stays positive only if
  // transform() also reorders the indices.
  m.transform(M4::trs({}, {}, {-1, 1, 1}));
  EXPECT_GT(signedVolume(m), 0);
  // smooth normals point away from the centre, also across the seam and at the poles
  Mesh e = ellipsoid({0, 0, 0}, {1, 2, 1});
  // The ellipsoid is centred on the origin, so a vertex position is itself an outward direction.
  for (size_t i = 0; i < e.size(); ++i) EXPECT_GT(dot(e.nrm[i], e.pos[i]), 0.f) << i;
}

// Writes a small rigged mesh with one morph target, then checks the raw bytes and follows the JSON
// back into the binary chunk.
TEST(Glb, WritesAValidContainerWithBoundsMorphTargetsAndNormalisedSkinWeights) {
  Doc d;
  int root = d.node("Root");
  int a = d.node("Body", root), b = d.node("Head", a, {0, 0.5f, 0});
  // Centre 0.5 and half height 0.5 make y run from 0 to 1, the bounds expected further down.
  Mesh m = ellipsoid({0, 0.5f, 0}, {0.2f, 0.5f, 0.2f}, 12, 8);
  m.addMorph("Puffy", [](V3 p) { return p * 1.1f; });
  m.joints.assign(m.size(), {0, 1, 0, 0});
  m.weights.assign(m.size(), {2, 0, 0, 0});  // not normalised, second joint unused
  int mesh = d.meshNode("Blob", root, {{m, d.material(mat("wbMain", "#ff0000"))}});
  d.skins.push_back({"Rig", {a, b}, a});
  d.nodes[mesh].skin = 0;
  auto glb = d.glb();

  // 12 bytes of file header and two chunk headers of 8 bytes each are the least a file with both
  // chunks can have.
  ASSERT_GE(glb.size(), 28u);
  EXPECT_EQ(u32(glb, 0), 0x46546C67u);
  EXPECT_EQ(u32(glb, 4), 2u);
  EXPECT_EQ(u32(glb, 8), glb.size());
  uint32_t jsonLen = u32(glb, 12);
  // GLB chunks are padded to 4 bytes, which keeps the binary chunk behind the JSON aligned.
  EXPECT_EQ(jsonLen % 4, 0u);
  EXPECT_EQ(u32(glb, 16), 0x4E4F534Au);
  EXPECT_EQ(u32(glb, 24 + jsonLen), 0x004E4942u);

  Json j = jsonChunk(glb);
  auto& prim = j["meshes"][0]["primitives"][0];
  auto& posAcc = j["accessors"][prim["attributes"]["POSITION"].get<int>()];
  EXPECT_NEAR(posAcc["min"][1].get<double>(), 0, 1e-6);
  EXPECT_NEAR(posAcc["max"][1].get<double>(), 1, 1e-6);
  EXPECT_EQ(j["meshes"][0]["extras"]["targetNames"], Json::array({"Puffy"}));
  EXPECT_TRUE(j["accessors"][prim["targets"][0]["POSITION"].get<int>()].contains("min"));
  EXPECT_EQ(j["skins"][0]["joints"], Json::array({a, b}));

  // read the weights and joints back: weights sum to one, unused slots point at joint 0
  size_t bin = 20 + jsonLen + 8;
  // Goes from accessor to buffer view to bytes. It assumes that the accessor starts at the
  // beginning of its view and that the values are tightly packed.
  auto view = [&](int accessor) {
    auto& acc = j["accessors"][accessor];
    auto& bv = j["bufferViews"][acc["bufferView"].get<int>()];
    return glb.data() + bin + bv.value("byteOffset", 0);
  };
  const float* w = reinterpret_cast<const float*>(view(prim["attributes"]["WEIGHTS_0"]));
  const uint8_t* jt = view(prim["attributes"]["JOINTS_0"]);
  for (size_t v = 0; v < m.size(); ++v) {
    EXPECT_FLOAT_EQ(w[v * 4] + w[v * 4 + 1] + w[v * 4 + 2] + w[v * 4 + 3], 1.f);
    EXPECT_EQ(jt[v * 4 + 1], 0);
  }
  // inverse bind matrix of Head undoes its world translation
  const float* ibm = reinterpret_cast<const float*>(view(j["skins"][0]["inverseBindMatrices"]));
  // Matrices are 16 floats in column order, so 16 skips the one for Body and 13 is the y
  // translation. Head stands at 0.5, so its inverse holds -0.5.
  EXPECT_FLOAT_EQ(ibm[16 + 13], -0.5f);
}

TEST(Glb, RefusesBrokenGeometryInsteadOfWritingIt) {
  Doc d;
  Mesh m = ellipsoid({0, 0, 0}, {1, 1, 1}, 8, 6);
  // A single bad coordinate has to be enough. The exception is expected from glb(), not from
  // adding the mesh.
  m.pos[3].y = std::nanf("");
  d.meshNode("Broken", -1, {{m, d.material(mat("x", "#000000"))}});
  EXPECT_THROW(d.glb(), std::runtime_error);
}

TEST(Manifest, IdsComeFromTheDecodedLowerCasedFileName) {
  struct Case {
    const char* file;
    const char* slug;
  };
  // Covers percent decoding, capitals, underscores and runs of separators that shrink to one
  // hyphen. The folders are dropped and the extension stays in the slug.
  for (Case c : {Case{"/library/accessories/Head-1/Cowboy%20hat%20high.glb", "cowboy-hat-high-glb"},
                 {"/library/accessories/Head-1/Military_Helmet_Camo1_Grey.glb", "military-helmet-camo1-grey-glb"},
                 {"/library/characters/Bear-pink.glb", "bear-pink-glb"},
                 {"/library/backgrounds/covers/disco-djset.png", "disco-djset-png"},
                 {"/x/a__b  c.GLB", "a-b-c-glb"}})
    EXPECT_EQ(slug(c.file), c.slug) << c.file;
  Json e = modelEntry("head-hair", "Hair Crown", "/library/head-hair/Dynamic/hair_crown.glb", "dynamic");
  EXPECT_EQ(e["id"], "bundled:head-hair:hair-crown-glb:dynamic");
  // The preview keeps the folder's capital letters, unlike the id.
  EXPECT_EQ(e["preview"], "/library/thumbnails/head-hair/Dynamic/hair_crown.png");
}

TEST(Character, PreparedFormStandsOneMetreTallWithTheFaceOnTheHead) {
  CharacterSpec s;
  s.name = "Blob";
  // Off centre and 4 units tall (y from 8 to 12), so both the shift and the scale of 1 / 4 are
  // tested.
  s.model.add(ellipsoid({3, 10, -2}, {1, 2, 1}), mat("Skin", "#00ff00"));
  s.head.neckY = 10.5f;
  s.head.eyeL = {2.7f, 11, -1.2f};
  s.head.eyeR = {3.3f, 11, -1.2f};
  s.head.mouth = {3, 10.8f, -1.1f};
  // Changes s itself: the checks below read the normalised model and markers from it, so they have
  // to come after this call.
  Doc d = preparedCharacter(s);
  V3 lo, hi;
  s.model.bounds(lo, hi);
  EXPECT_NEAR(lo.y, 0, 1e-5);
  EXPECT_NEAR(hi.y, 1, 1e-5);
  EXPECT_NEAR((lo.x + hi.x) / 2, 0, 1e-5);
  // markers keep their place relative to the (normalised) model: eye above the neck
  EXPECT_GT(s.head.eyeL.y, s.head.neckY);
  // (2.7 - 3) / 4 = -0.075.
  EXPECT_NEAR(s.head.eyeL.x, -0.075f, 1e-4);  // 0.3 left of centre, scaled by 1 / 4
  Json j = jsonChunk(d.glb());
  EXPECT_EQ(j["nodes"][0]["name"], "Wobblet_AutoRig");
  EXPECT_EQ(j["nodes"][0]["extras"]["wobbletAccessorySourceAlignment"].size(), 16u);
}
