// wobblet-facemodel: builds "face_landmarker.task" from the face mesh npm package.
//   wobblet-facemodel --package node_modules/@mediapipe/face_mesh --out build/public/mediapipe/face_landmarker.task
//   wobblet-facemodel --describe FILE.tflite   (prints inputs, outputs and metadata of a model)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "bundle.h"
#include "tflite_model.h"

namespace fs = std::filesystem;
using namespace facemodel;

namespace {

// Status 2 marks a wrong command line; main returns 1 when the work itself fails.
int usage() {
  std::cerr << "usage: wobblet-facemodel --package DIR --out FILE\n"
               "       wobblet-facemodel --describe MODEL.tflite\n";
  return 2;
}

// Throws on unreadable or malformed files and leaves the reporting to main.
void describe(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ModelInfo info = readModel(bytes);
  auto tensor = [&](int32_t t) {
    // The index comes from the model file, so the checked lookup turns a bad one into an
    // exception.
    const TensorInfo& ti = info.tensors.at(static_cast<size_t>(t));
    std::string s = "#" + std::to_string(t) + " " + ti.name + " type " + std::to_string(ti.type) + " [";
    for (size_t i = 0; i < ti.shape.size(); ++i) s += (i ? "," : "") + std::to_string(ti.shape[i]);
    return s + "]";
  };
  std::cout << "subgraphs " << info.subgraph_count << ", operators " << info.operator_count << ", tensors "
            << info.tensors.size() << ", buffers " << info.buffer_count << "\n";
  for (int32_t t : info.inputs) std::cout << "input  " << tensor(t) << "\n";
  for (int32_t t : info.outputs) std::cout << "output " << tensor(t) << "\n";
  for (const std::string& m : info.metadata_names) std::cout << "metadata " << m << "\n";
  Normalization n = readInputNormalization(info.metadata(bytes, "TFLITE_METADATA"));
  if (n.present) std::cout << "input normalization mean " << n.mean << " std " << n.std_dev << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string package, out, describe_path;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Each option takes a value, so an option in last place, known or not, leads to the usage
    // text.
    if (i + 1 >= argc) return usage();
    if (a == "--package") package = argv[++i];
    else if (a == "--out") out = argv[++i];
    else if (a == "--describe") describe_path = argv[++i];
    else return usage();
  }
  try {
    // Describing wins over building: with this option set, the package and output paths are
    // ignored.
    if (!describe_path.empty()) {
      describe(describe_path);
      return 0;
    }
    if (package.empty() || out.empty()) return usage();
    std::vector<uint8_t> bundle = buildBundle(package);
    fs::path target(out);
    // A bare file name has no parent path, so there is no directory to create.
    if (target.has_parent_path()) fs::create_directories(target.parent_path());
    // The temporary file sits beside the target, which keeps the rename within one directory.
    // Until then an existing target is untouched, even if building or writing fails.
    fs::path tmp = target;
    tmp += ".tmp";
    {
      std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
      o.write(reinterpret_cast<const char*>(bundle.data()), static_cast<std::streamsize>(bundle.size()));
      if (!o) throw std::runtime_error("cannot write " + tmp.string());
    }
    fs::rename(tmp, target);
    std::cout << "facemodel: wrote " << target.string() << " (" << bundle.size() << " bytes)\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "facemodel: " << e.what() << "\n";
    return 1;
  }
}
