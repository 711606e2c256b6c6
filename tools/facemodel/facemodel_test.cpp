/*
 * Checks the face landmark bundle from the finished archive down to the helpers that build it. The
 * Bundle tests share one archive and one set of source models, built once from the real package,
 * and treat both as read-only. They open the archive with a small zip reader kept here, then
 * compare each rewritten model with the source model it came from. The remaining tests need no
 * shared state: they cover the refinement tables and matrix, half-precision conversion, references
 * into appended flatbuffer bytes, and the messages given for broken input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include <unistd.h>

#include "bundle.h"
#include "refinement.h"
#include "tflite_model.h"

using namespace facemodel;
namespace fs = std::filesystem;

namespace {

const fs::path kPackage = FACE_MESH_PACKAGE;

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
// Replaces an existing file. The stream closes on return, so the bytes are on disk before a
// following buildBundle reads them.
void writeAll(const fs::path& p, const std::vector<uint8_t>& d) {
  std::ofstream o(p, std::ios::binary);
  o.write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
}
// The top byte is widened to unsigned before the shift because a plain uint8_t promotes to int,
// where bit 31 is the sign. Bytes 50 4b 05 06 give 0x06054b50.
uint32_t le32(const std::vector<uint8_t>& d, size_t p) {
  return d[p] | (d[p + 1] << 8) | (d[p + 2] << 16) | (static_cast<uint32_t>(d[p + 3]) << 24);
}
uint16_t le16(const std::vector<uint8_t>& d, size_t p) { return static_cast<uint16_t>(d[p] | (d[p + 1] << 8)); }

// Reads a zip through its central directory, checking the local headers agree.
struct ZipRead {
  std::string name;
  uint16_t method;
  // Offset of the first content byte within the whole archive, kept so that alignment can be
  // tested.
  size_t data_at;
  std::vector<uint8_t> data;
  uint32_t crc;
};
std::vector<ZipRead> readZip(const std::vector<uint8_t>& z) {
  // The end record is 22 bytes when the archive has no trailing comment, so it is taken from the
  // very end. The input must be at least that long.
  size_t eocd = z.size() - 22;
  EXPECT_EQ(le32(z, eocd), 0x06054b50u);
  uint16_t count = le16(z, eocd + 10);
  size_t cd = le32(z, eocd + 16);
  std::vector<ZipRead> out;
  for (uint16_t i = 0; i < count; ++i) {
    EXPECT_EQ(le32(z, cd), 0x02014b50u);
    ZipRead e;
    e.method = le16(z, cd + 10);
    e.crc = le32(z, cd + 16);
    uint32_t size = le32(z, cd + 24);
    EXPECT_EQ(le32(z, cd + 20), size);  // stored: compressed size = size
    uint16_t name_len = le16(z, cd + 28), extra = le16(z, cd + 30), comment = le16(z, cd + 32);
    size_t local = le32(z, cd + 42);
    e.name.assign(reinterpret_cast<const char*>(&z[cd + 46]), name_len);
    EXPECT_EQ(le32(z, local), 0x04034b50u);
    EXPECT_EQ(le16(z, local + 8), e.method);
    EXPECT_EQ(le32(z, local + 14), e.crc);
    // The name and extra lengths come from the local header, since its extra field may differ from
    // the central one. For a local header at 0 with a 20-character name and 14 extra bytes, the
    // data starts at 30 + 20 + 14 = 64.
    e.data_at = local + 30 + le16(z, local + 26) + le16(z, local + 28);
    e.data.assign(z.begin() + static_cast<ptrdiff_t>(e.data_at), z.begin() + static_cast<ptrdiff_t>(e.data_at + size));
    out.push_back(std::move(e));
    // A central entry is 46 fixed bytes followed by three variable parts; leaving one out would
    // misplace every later entry.
    cd += 46 + name_len + extra + comment;
  }
  return out;
}

// The size comparison comes first, because the pointer arithmetic would run before the start of a
// shorter buffer.
bool endsWith(const std::vector<uint8_t>& whole, const std::vector<uint8_t>& tail) {
  return whole.size() >= tail.size() &&
         std::memcmp(whole.data() + whole.size() - tail.size(), tail.data(), tail.size()) == 0;
}

class Bundle : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the package is not unpacked and rebuilt for each test.
  static void SetUpTestSuite() {
    assets_ = new std::map<std::string, std::vector<uint8_t>>(readPackedAssets(kPackage));
    bundle_ = new std::vector<uint8_t>(buildBundle(kPackage));
  }
  static void TearDownTestSuite() {
    delete assets_;
    delete bundle_;
  }
  static std::map<std::string, std::vector<uint8_t>>* assets_;
  static std::vector<uint8_t>* bundle_;
};
std::map<std::string, std::vector<uint8_t>>* Bundle::assets_ = nullptr;
std::vector<uint8_t>* Bundle::bundle_ = nullptr;

}  // namespace

TEST_F(Bundle, IsAnUncompressedZipWithAlignedModels) {
  auto entries = readZip(*bundle_);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "face_detector.tflite");
  EXPECT_EQ(entries[1].name, "face_landmarks_detector.tflite");
  for (const auto& e : entries) {
    EXPECT_EQ(e.method, 0) << e.name;
    EXPECT_EQ(e.data_at % 64, 0u) << e.name;
    EXPECT_EQ(crc32(e.data.data(), e.data.size()), e.crc) << e.name;
    // A flatbuffer file starts with a 4-byte root offset, and its identifier follows at byte 4.
    EXPECT_EQ(std::memcmp(e.data.data() + 4, "TFL3", 4), 0) << e.name;
  }
  // The standard CRC-32 check value pins the function itself. The comparison in the loop alone
  // would still pass if writer and test shared the same wrong checksum.
  EXPECT_EQ(crc32(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xcbf43926u);
}

TEST_F(Bundle, IsTheSameForTheSameInput) {
  // A second full build must match byte for byte, so nothing that varies between runs, such as a
  // clock time, may enter the archive.
  EXPECT_TRUE(buildBundle(kPackage) == *bundle_);
}

TEST_F(Bundle, DetectorKeepsItsGraphAndGainsInputNormalization) {
  const auto& original = assets_->at("face_detection_short_range.tflite");
  // Copies the entry's bytes, which therefore outlive the temporary list returned by readZip.
  auto detector = readZip(*bundle_)[0].data;
  // New tables go in front and the source model stays intact as the tail, so its weights are not
  // rewritten.
  EXPECT_TRUE(endsWith(detector, original));
  EXPECT_EQ((detector.size() - original.size()) % 64, 0u);  // original buffers keep their alignment
  ModelInfo before = readModel(original), after = readModel(detector);
  EXPECT_EQ(after.operator_count, before.operator_count);
  EXPECT_EQ(after.tensors.size(), before.tensors.size());
  EXPECT_EQ(after.inputs, before.inputs);
  EXPECT_EQ(after.outputs, before.outputs);
  EXPECT_EQ(after.buffer_count, before.buffer_count + 1);
  Normalization n = readInputNormalization(after.metadata(detector, "TFLITE_METADATA"));
  ASSERT_TRUE(n.present);
  // Normalization is (value - mean) / std, so 0 becomes -1 and 255 becomes 1.
  EXPECT_EQ(n.mean, 127.5f);
  EXPECT_EQ(n.std_dev, 127.5f);
}

TEST_F(Bundle, LandmarkModelMergesTheAttentionOutputs) {
  const auto& original = assets_->at("face_landmark_with_attention.tflite");
  auto landmarks = readZip(*bundle_)[1].data;
  EXPECT_TRUE(endsWith(landmarks, original));
  EXPECT_EQ((landmarks.size() - original.size()) % 64, 0u);
  ModelInfo before = readModel(original), after = readModel(landmarks);
  // Fatal on mismatch, as the operator and tensor counts below only make sense for the
  // seven-output model.
  ASSERT_EQ(before.outputs.size(), 7u);
  EXPECT_EQ(after.inputs, before.inputs);
  EXPECT_EQ(after.operator_count, before.operator_count + 3);
  EXPECT_EQ(after.tensors.size(), before.tensors.size() + 4);
  ASSERT_EQ(after.outputs.size(), 2u);
  const TensorInfo& merged = after.tensors[static_cast<size_t>(after.outputs[0])];
  // 478 points with x, y and z each give 1434 values.
  EXPECT_EQ(merged.shape, (std::vector<int32_t>{1, 1, 1, 1434}));
  EXPECT_EQ(merged.type, kFloat32);
  const TensorInfo& flag = after.tensors[static_cast<size_t>(after.outputs[1])];
  EXPECT_EQ(flag.name, "conv_faceflag");
  EXPECT_EQ(flag.elements(), 1);
  // The half-precision selection matrix sits in its own buffer.
  auto weights = std::find_if(after.tensors.begin() + static_cast<ptrdiff_t>(before.tensors.size()), after.tensors.end(),
                              [](const TensorInfo& t) { return t.type == kFloat16; });
  ASSERT_NE(weights, after.tensors.end());
  EXPECT_EQ(weights->shape, (std::vector<int32_t>{1434, 1868}));
  // Buffers are numbered from 0, so the old count is the index of the first added buffer.
  EXPECT_EQ(weights->buffer, before.buffer_count);
  Normalization n = readInputNormalization(after.metadata(landmarks, "TFLITE_METADATA"));
  ASSERT_TRUE(n.present);
  // Here 0 stays 0 and 255 becomes 1, unlike the detector's range of -1 to 1.
  EXPECT_EQ(n.mean, 0.0f);
  EXPECT_EQ(n.std_dev, 255.0f);
}

// A set drops duplicates, so a size equal to the table length proves that no mesh point is listed
// twice.
TEST(RefinementTables, AreDistinctMeshPoints) {
  std::set<int> lips(kLipsToMesh.begin(), kLipsToMesh.end());
  std::set<int> left(kLeftEyeToMesh.begin(), kLeftEyeToMesh.end());
  std::set<int> right(kRightEyeToMesh.begin(), kRightEyeToMesh.end());
  EXPECT_EQ(lips.size(), static_cast<size_t>(kLipPoints));
  EXPECT_EQ(left.size(), static_cast<size_t>(kEyePoints));
  EXPECT_EQ(right.size(), static_cast<size_t>(kEyePoints));
  for (const auto* s : {&lips, &left, &right}) EXPECT_LT(*s->rbegin(), kMeshPoints);
  // The three tables must not overlap: refinementMatrix overwrites whole rows, so a shared point
  // would silently keep only the output applied last.
  for (int p : left) EXPECT_FALSE(right.count(p) || lips.count(p)) << p;
  for (int p : right) EXPECT_FALSE(lips.count(p)) << p;
  // One missing eye entry would add a single 0, which is still distinct and passes the size check.
  // Lips are left out because mesh point 0 really belongs to them.
  EXPECT_FALSE(left.count(0));  // a short table would be padded with zeros
  EXPECT_FALSE(right.count(0));
}

TEST(RefinementMatrix, TakesEachCoordinateFromTheRightOutput) {
  using L = RefinementLayout;
  std::vector<float> w = refinementMatrix();
  // Rows are grouped by point, then axis: point 61, axis 1 is row 61 * 3 + 1 = 184.
  auto weight = [&](int point, int axis, int column) { return w[static_cast<size_t>(point * 3 + axis) * L::kInputs + column]; };
  struct Case {
    const char* what;
    int point, axis, column;
  };
  // The cases include both ends of the column blocks. Lip point 407 is entry 79, so its x is
  // column 1404 + 158 = 1562, and the last case reaches column 1867, the final one.
  const Case cases[] = {
      {"nose tip x from the mesh", 1, 0, L::kMesh + 3},
      {"nose tip z from the mesh", 1, 2, L::kMesh + 5},
      {"lip corner y from the lips", 61, 1, L::kLips + 1},
      {"lip corner z from the mesh", 61, 2, L::kMesh + 61 * 3 + 2},
      {"last lip point x", 407, 0, L::kLips + 79 * 2},
      {"left eye corner x from the left eye", 33, 0, L::kLeftEye},
      {"left eyebrow point y", 193, 1, L::kLeftEye + 70 * 2 + 1},
      {"right eye corner y from the right eye", 263, 1, L::kRightEye + 1},
      {"left iris centre x", 468, 0, L::kLeftIris},
      {"right iris bottom y", 477, 1, L::kRightIris + 4 * 2 + 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(weight(c.point, c.axis, c.column), 1.0f) << c.what;
    // A total of 1 shows that the earlier mesh weight was cleared; a leftover would make a refined
    // row add up to 2.
    float sum = 0;
    for (int k = 0; k < L::kInputs; ++k) sum += weight(c.point, c.axis, k);
    EXPECT_EQ(sum, 1.0f) << c.what;
  }
  // Iris depth: the mean of the eye contour's mesh depths.
  for (int k = 0; k < kEyeContourPoints; ++k) {
    // Points 470 and 475 are the third points of the left and right iris, so this also shows that
    // the mean is not limited to the centre.
    EXPECT_EQ(weight(470, 2, L::kMesh + kLeftEyeToMesh[k] * 3 + 2), 1.0f / 16) << k;
    EXPECT_EQ(weight(475, 2, L::kMesh + kRightEyeToMesh[k] * 3 + 2), 1.0f / 16) << k;
  }
  // Every row is a convex selection that half precision holds exactly.
  for (int r = 0; r < L::kOutputs; ++r) {
    float sum = 0;
    for (int k = 0; k < L::kInputs; ++k) {
      float v = w[static_cast<size_t>(r) * L::kInputs + k];
      EXPECT_GE(v, 0.0f);
      // The weights 0, 1 and 1/16 are zero or powers of two, so the round trip must be exact, not
      // just close.
      EXPECT_EQ(fromHalf(toHalf(v)), v);
      sum += v;
    }
    ASSERT_FLOAT_EQ(sum, 1.0f) << "row " << r;
  }
}

TEST(HalfPrecision, EncodesLikeIeee) {
  struct Case {
    float in;
    // The values sit at the format's edges: 65504 is the largest finite half, 2^-24 the smallest
    // denormal and 2^-14 the smallest normal number, while 1e6 overflows to infinity.
    uint16_t out;
  } cases[] = {
      {0.0f, 0x0000},    {1.0f, 0x3c00},          {0.0625f, 0x2c00},       {-2.0f, 0xc000},
      {65504.0f, 0x7bff}, {1e6f, 0x7c00},         {5.9604645e-8f, 0x0001}, {6.1035156e-5f, 0x0400},
      {1.0f + 1.0f / 2048, 0x3c00},  // tie rounds to even
      {1.0f + 3.0f / 2048, 0x3c02},  // tie rounds to even (up)
      {0.1f, 0x2e66},
  };
  for (const Case& c : cases) EXPECT_EQ(toHalf(c.in), c.out) << c.in;
  EXPECT_EQ(fromHalf(0x3c00), 1.0f);
  EXPECT_EQ(fromHalf(0xc000), -2.0f);
  EXPECT_EQ(fromHalf(0x0001), 5.9604645e-8f);
}

TEST(Flatbuffers, NewTablesReachIntoAppendedOriginalBytes) {
  // An "original" buffer: a table with a string and an int vector.
  FbBuilder ob;
  // Children are written before their table, because the builder rejects a reference to anything
  // that does not lie further on in the finished buffer.
  Ref s = ob.string("kept");
  Ref v = ob.scalarVector(std::vector<int32_t>{7, 8, 9});
  Ref t = ob.table({Field::to(0, s), Field::to(1, v), Field::i32(2, -5)});
  std::vector<uint8_t> original = ob.finish(t, "ORIG", 16);
  FbReader orig(original.data(), original.size());
  size_t old_table = orig.root();

  // A new root in front: a byte, a new string, and a reference to the old table.
  FbBuilder nb;
  Ref name = nb.string("new");
  Ref root = nb.table({Field::u8(0, 200), Field::to(1, name), Field::to(2, Ref::old(old_table))});
  std::vector<uint8_t> out = nb.finish(root, "NEWR", 64);
  EXPECT_EQ(out.size() % 64, 0u);
  // The append must directly follow finish: Ref::old offsets are measured from the end of the new
  // region, where the old bytes have to begin.
  out.insert(out.end(), original.begin(), original.end());

  FbReader r(out.data(), out.size());
  size_t top = r.root();
  EXPECT_EQ(std::memcmp(out.data() + 4, "NEWR", 4), 0);
  EXPECT_EQ(r.fieldScalar<uint8_t>(top, 0, 0), 200);
  EXPECT_EQ(r.str(r.fieldRef(top, 1)), "new");
  // Ids 0 to 2 give a vtable of 4 + 2 * 3 = 10 bytes. The slot for id 3 would start at byte 10,
  // past its end, so the field reads as absent.
  EXPECT_EQ(r.fieldRef(top, 3), 0u);  // absent field
  size_t kept = r.fieldRef(top, 2);
  // The size difference is the length of the new region, by which every old position has moved.
  EXPECT_EQ(kept, old_table + (out.size() - original.size()));
  EXPECT_EQ(r.str(r.fieldRef(kept, 0)), "kept");
  EXPECT_EQ(r.intVector(r.fieldRef(kept, 1)), (std::vector<int32_t>{7, 8, 9}));
  EXPECT_EQ(r.fieldScalar<int32_t>(kept, 2, 0), -5);
}

TEST(BadInput, GivesClearMessages) {
  // The process id keeps test runs going on at the same time out of each other's directory.
  fs::path dir = fs::temp_directory_path() / ("facemodel-test-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Turns the outcome into text, so a call that wrongly succeeds fails the search with "(no
  // error)".
  auto message = [&](auto fn) {
    try {
      fn();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("(no error)");
  };
  EXPECT_NE(message([&] { buildBundle(dir); }).find("cannot read"), std::string::npos);

  auto loader = readAll(kPackage / "face_mesh_solution_packed_assets_loader.js");
  auto data = readAll(kPackage / "face_mesh_solution_packed_assets.data");
  writeAll(dir / "face_mesh_solution_packed_assets_loader.js", loader);
  // The loader is intact but the data stops after 1000 bytes, so the size it announces cannot be
  // met.
  writeAll(dir / "face_mesh_solution_packed_assets.data", std::vector<uint8_t>(data.begin(), data.begin() + 1000));
  EXPECT_NE(message([&] { buildBundle(dir); }).find("its loader expects 3986256"), std::string::npos);

  // The short data file is still in place, so this also expects the empty listing to be reported
  // ahead of the size mismatch.
  writeAll(dir / "face_mesh_solution_packed_assets_loader.js", std::vector<uint8_t>{'/', '/'});
  EXPECT_NE(message([&] { buildBundle(dir); }).find("lists no packed files"), std::string::npos);
  fs::remove_all(dir);

  // Long enough not to fail for its length alone, but bytes 4 to 7 do not spell the TFL3
  // identifier.
  std::vector<uint8_t> junk(4096, 0x41);
  EXPECT_NE(message([&] { buildLandmarkModel(junk); }).find("not a TFLite model"), std::string::npos);
  std::vector<uint8_t> cut = readPackedAssets(kPackage).at("face_landmark_with_attention.tflite");
  // The front half keeps the root offset and identifier, so the failure has to come from following
  // a reference into the missing half.
  cut.resize(cut.size() / 2);
  EXPECT_NE(message([&] { buildLandmarkModel(cut); }).find("past the end"), std::string::npos);
  // A well-formed model with different outputs: it can be parsed, so only the layout check can
  // reject it.
  auto detector = readPackedAssets(kPackage).at("face_detection_short_range.tflite");
  EXPECT_NE(message([&] { buildLandmarkModel(detector); }).find("attention layout"), std::string::npos);
}
