/*
 * Cuts two TFLite models out of a packed data file, edits them and returns them as the bytes of a
 * zip. buildBundle() drives the rest: the loader script gives the byte ranges, the ranges split
 * the data file, and each model goes through a ModelEdit and rewriteModel() before zipStored()
 * lays them out. Input that does not have the expected shape throws, so a caller gets a complete
 * bundle or none. Nothing is written to disk, and the only lasting state is constant tables and
 * patterns built on first use.
 */
#include "bundle.h"

#include <array>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "refinement.h"
#include "tflite_model.h"

namespace facemodel {
namespace fs = std::filesystem;

namespace {

// The first two are files in the package folder; the other two are keys in the map that
// readPackedAssets() returns.
constexpr char kLoaderScript[] = "face_mesh_solution_packed_assets_loader.js";
constexpr char kPackedData[] = "face_mesh_solution_packed_assets.data";
constexpr char kAttentionModel[] = "face_landmark_with_attention.tflite";
constexpr char kDetectorModel[] = "face_detection_short_range.tflite";

std::vector<uint8_t> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Low byte first on any machine, as zip requires. Higher bits of v are dropped without notice, so
// callers have to keep values within 16 bits.
void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

}  // namespace

// Searches the script's text instead of parsing it, so filename, start and end have to follow each
// other in that order. package_size may be null; it receives 0 when the script states no size.
std::vector<AssetRange> parseLoaderRanges(const std::string& loader_js, uint64_t* package_size) {
  static const std::regex file_re(
      R"re("filename"\s*:\s*"([^"]*)"\s*,\s*"start"\s*:\s*(\d+)\s*,\s*"end"\s*:\s*(\d+))re");
  static const std::regex size_re(R"re("remote_package_size"\s*:\s*(\d+))re");
  std::vector<AssetRange> ranges;
  for (auto it = std::sregex_iterator(loader_js.begin(), loader_js.end(), file_re); it != std::sregex_iterator(); ++it) {
    AssetRange r;
    std::string full = (*it)[1].str();
    // Without a slash find_last_of() gives npos, and npos + 1 wraps to 0, which keeps the whole
    // name.
    r.name = full.substr(full.find_last_of('/') + 1);
    r.start = std::stoull((*it)[2].str());
    r.end = std::stoull((*it)[3].str());
    // Equal ends pass and give an empty asset. The check also keeps the copy in readPackedAssets()
    // from running backwards.
    if (r.end < r.start) throw FormatError("asset " + r.name + " ends before it starts");
    ranges.push_back(std::move(r));
  }
  if (ranges.empty()) throw FormatError("the loader script lists no packed files");
  std::smatch m;
  if (package_size) *package_size = std::regex_search(loader_js, m, size_re) ? std::stoull(m[1].str()) : 0;
  return ranges;
}

std::map<std::string, std::vector<uint8_t>> readPackedAssets(const fs::path& package_dir) {
  std::vector<uint8_t> loader = readFile(package_dir / kLoaderScript);
  std::vector<uint8_t> data = readFile(package_dir / kPackedData);
  uint64_t expected = 0;
  auto ranges = parseLoaderRanges(std::string(loader.begin(), loader.end()), &expected);
  // An expected size of 0 means the script gave none, so there is nothing to compare. A mismatch
  // suggests script and data from different releases, whose ranges would cut the models in the
  // wrong places.
  if (expected && expected != data.size())
    throw FormatError(std::string(kPackedData) + " has " + std::to_string(data.size()) + " bytes, its loader expects " +
                      std::to_string(expected));
  std::map<std::string, std::vector<uint8_t>> files;
  for (const AssetRange& r : ranges) {
    // Has to come before the copy: with start <= end already checked, this keeps both iterators
    // inside the data.
    if (r.end > data.size())
      throw FormatError("asset " + r.name + " ends at byte " + std::to_string(r.end) + ", past the end of " + kPackedData);
    // Folders are gone from the names, so of two assets with the same file name the later one
    // stays.
    files[r.name] = std::vector<uint8_t>(data.begin() + static_cast<ptrdiff_t>(r.start),
                                         data.begin() + static_cast<ptrdiff_t>(r.end));
  }
  return files;
}

// Leaves the graph alone and adds metadata. Mean and deviation of 127.5 map pixel values 0 to 255
// onto -1 to 1.
std::vector<uint8_t> buildDetectorModel(const std::vector<uint8_t>& detector) {
  ModelEdit edit;
  edit.tflite_metadata = imageInputMetadata("face_detector", 127.5f, 127.5f);
  return rewriteModel(detector, edit);
}

// Appends three operations to the graph: join the six landmark outputs into one row, unpack the
// stored weights, and multiply the row by them. The result and the face flag become the new
// outputs.
std::vector<uint8_t> buildLandmarkModel(const std::vector<uint8_t>& attention_model) {
  using L = RefinementLayout;
  ModelInfo info = readModel(attention_model);
  if (info.inputs.size() != 1) throw FormatError("the landmark model should have one input");

  // Find the seven outputs by size (left and right by name).
  int mesh = -1, lips = -1, left_eye = -1, right_eye = -1, left_iris = -1, right_iris = -1, flag = -1;
  for (int32_t t : info.outputs) {
    const TensorInfo& ti = info.tensors.at(static_cast<size_t>(t));
    // Both eyes have the same size, and so do both irises, so only the name can tell the sides
    // apart.
    bool left = ti.name.find("left") != std::string::npos, right = ti.name.find("right") != std::string::npos;
    int64_t n = ti.elements();
    if (ti.type != kFloat32) throw FormatError("landmark model output " + ti.name + " is not float32");
    if (n == kMeshPoints * 3) mesh = t;
    else if (n == kLipPoints * 2) lips = t;
    else if (n == kEyePoints * 2 && left) left_eye = t;
    else if (n == kEyePoints * 2 && right) right_eye = t;
    else if (n == kIrisPoints * 2 && left) left_iris = t;
    else if (n == kIrisPoints * 2 && right) right_iris = t;
    else if (n == 1) flag = t;
  }
  // Each output fills at most one slot, so seven outputs and seven filled slots also rule out
  // duplicates and strangers.
  if (info.outputs.size() != 7 || mesh < 0 || lips < 0 || left_eye < 0 || right_eye < 0 || left_iris < 0 ||
      right_iris < 0 || flag < 0)
    throw FormatError("the landmark model does not have the attention layout (mesh, lips, eyes, irises, face flag)");

  const int32_t base = static_cast<int32_t>(info.tensors.size());
  ModelEdit edit;
  // Every part is a 1×1×1×N row, so one concatenation along the last axis lines them up.
  std::vector<int32_t> parts;
  // The order decides which column of the refinement matrix each value meets, so it has to agree
  // with refinementMatrix().
  for (int32_t t : {mesh, lips, left_eye, right_eye, left_iris, right_iris}) {
    const TensorInfo& ti = info.tensors[static_cast<size_t>(t)];
    if (ti.shape.size() != 4 || ti.shape[0] != 1 || ti.shape[1] != 1 || ti.shape[2] != 1)
      throw FormatError("landmark model output " + ti.name + " is not a 1x1x1xN row");
    parts.push_back(t);
  }
  int32_t next = base;
  // New tensors are numbered after the existing ones, in the order they are pushed below. With 100
  // tensors in the model, merged is 100 and landmarks 103. Changing one order without the other
  // would connect the wrong tensors.
  const int32_t merged = next++, weights16 = next++, weights = next++, landmarks = next++;
  edit.tensors.push_back({"refinement_input", {1, 1, 1, L::kInputs}, kFloat32, -1});
  // The last field refers to the first entry of edit.buffers, filled below; the tensors computed
  // at run time have -1.
  edit.tensors.push_back({"refinement_matrix_fp16", {L::kOutputs, L::kInputs}, kFloat16, 0});
  edit.tensors.push_back({"refinement_matrix", {L::kOutputs, L::kInputs}, kFloat32, -1});
  edit.tensors.push_back({"landmarks", {1, 1, 1, L::kOutputs}, kFloat32, -1});

  std::vector<float> w = refinementMatrix();
  NewBuffer wb;
  wb.data.resize(w.size() * 2);
  // Two bytes per weight, low byte first, half the space of float32. The dequantize step turns
  // them back into floats.
  for (size_t i = 0; i < w.size(); ++i) {
    uint16_t h = toHalf(w[i]);
    wb.data[i * 2] = static_cast<uint8_t>(h);
    wb.data[i * 2 + 1] = static_cast<uint8_t>(h >> 8);
  }
  edit.buffers.push_back(std::move(wb));

  NewOp concat;
  concat.builtin = kOpConcatenation;
  concat.inputs = parts;
  concat.outputs = {merged};
  concat.options_type = kConcatenationOptions;
  concat.options = {Field::i32(0, 3), Field::u8(1, 0)};  // axis 3, no activation
  NewOp dequant;
  dequant.builtin = kOpDequantize;
  dequant.version = 3;  // float16 input
  dequant.inputs = {weights16};
  dequant.outputs = {weights};
  NewOp fc;
  fc.builtin = kOpFullyConnected;
  fc.version = 5;  // keep_num_dims
  // -1 marks the optional bias input as absent.
  fc.inputs = {merged, weights, -1};
  fc.outputs = {landmarks};
  fc.options_type = kFullyConnectedOptions;
  fc.options = {Field::u8(0, 0), Field::u8(1, 0), Field::boolean(2, true)};  // no activation, default weights, keep dims
  // Listed in running order: fc needs the results of both operations before it.
  edit.ops = {concat, dequant, fc};
  edit.outputs = {landmarks, flag};
  // Mean 0 and deviation 255 map pixel values 0 to 255 onto 0 to 1, unlike the detector's range.
  edit.tflite_metadata = imageInputMetadata("face_landmarks_detector", 0.0f, 255.0f);
  return rewriteModel(attention_model, edit);
}

// The CRC-32 that zip uses, one table step per byte. The table is built on the first call. Empty
// input gives 0, as the starting value and the final inversion cancel out.
uint32_t crc32(const uint8_t* data, size_t len) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xffffffffu;
  for (size_t i = 0; i < len; ++i) c = table[(c ^ data[i]) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

// Writes each entry's local header, padding and data to out while collecting the matching
// directory records in central, which goes at the end. data_align must not be 0.
std::vector<uint8_t> zipStored(const std::vector<ZipEntry>& entries, size_t data_align) {
  constexpr uint32_t kDosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
  constexpr uint16_t kPaddingId = 0xd935;                 // an "alignment" extra field
  std::vector<uint8_t> out, central;
  for (const ZipEntry& e : entries) {
    // Sizes and offsets are 32-bit fields, and the highest value is reserved as the zip64 marker.
    if (e.data.size() >= 0xffffffffu || out.size() >= 0xffffffffu) throw std::runtime_error("zip entry too large");
    uint32_t crc = crc32(e.data.data(), e.data.size());
    uint32_t header = static_cast<uint32_t>(out.size());
    size_t before_data = out.size() + 30 + e.name.size();
    // The fixed header takes 30 bytes. A first entry with a 20-letter name would have its data at
    // 50, so 14 bytes of padding move it to 64.
    size_t pad = (data_align - before_data % data_align) % data_align;
    // Padding is stored as an extra field, whose id and length alone take 4 bytes. A gap of 2
    // therefore grows to 66 when aligning to 64.
    if (pad > 0 && pad < 4) pad += data_align;
    // The fields that local header and directory record have in common, written by one function so
    // that the two copies agree.
    auto fixed = [&](std::vector<uint8_t>& v, bool is_central) {
      if (is_central) put16(v, 20);  // made by
      put16(v, 20);                  // version needed
      put16(v, 0);                   // flags
      put16(v, 0);                   // method: stored
      put16(v, 0);                   // time
      put16(v, kDosDate);
      put32(v, crc);
      put32(v, static_cast<uint32_t>(e.data.size()));
      put32(v, static_cast<uint32_t>(e.data.size()));
      put16(v, static_cast<uint32_t>(e.name.size()));
    };
    put32(out, 0x04034b50);
    fixed(out, false);
    put16(out, static_cast<uint32_t>(pad));
    out.insert(out.end(), e.name.begin(), e.name.end());
    if (pad) {
      put16(out, kPaddingId);
      // The length leaves out the field's own 4-byte header: 14 bytes of padding hold 10 zeros.
      put16(out, static_cast<uint32_t>(pad - 4));
      out.insert(out.end(), pad - 4, 0);
    }
    out.insert(out.end(), e.data.begin(), e.data.end());

    put32(central, 0x02014b50);
    fixed(central, true);
    // The padding belongs to the local header alone, so the directory record has no extra field.
    put16(central, 0);  // extra
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, 0);  // external attributes
    // Where the entry's local header starts; readers find the entry through it.
    put32(central, header);
    central.insert(central.end(), e.name.begin(), e.name.end());
  }
  // Taken before the directory is appended, because the end record has to give the directory's
  // start.
  uint32_t central_at = static_cast<uint32_t>(out.size());
  out.insert(out.end(), central.begin(), central.end());
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // The count is written twice, for this disk and for the whole archive, which are the same in a
  // single file.
  put16(out, static_cast<uint32_t>(entries.size()));
  put16(out, static_cast<uint32_t>(entries.size()));
  put32(out, static_cast<uint32_t>(central.size()));
  put32(out, central_at);
  put16(out, 0);
  return out;
}

std::vector<uint8_t> buildBundle(const fs::path& package_dir) {
  auto assets = readPackedAssets(package_dir);
  // Checked first because operator[] below would insert an empty model for a missing name instead
  // of failing.
  for (const char* need : {kAttentionModel, kDetectorModel})
    if (!assets.count(need)) throw FormatError(std::string("the face mesh package holds no ") + need);
  return zipStored({{"face_detector.tflite", buildDetectorModel(assets[kDetectorModel])},
                    {"face_landmarks_detector.tflite", buildLandmarkModel(assets[kAttentionModel])}});
}

}  // namespace facemodel
