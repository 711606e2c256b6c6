// The face landmarker bundle: two TFLite models from the face mesh npm package, given the
// metadata and output layout the tracker runtime expects, in an uncompressed zip.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace facemodel {

// The packed asset file of the face mesh package, split at the ranges its loader script names.
// Keys are the file names without folders, e.g. "face_detection_short_range.tflite".
std::map<std::string, std::vector<uint8_t>> readPackedAssets(const std::filesystem::path& package_dir);

// Parses the loader script's file table: name (without folders) → [start, end).
struct AssetRange {
  std::string name;
  uint64_t start = 0, end = 0;
};
std::vector<AssetRange> parseLoaderRanges(const std::string& loader_js, uint64_t* package_size);

// The short-range face detector with input normalisation metadata (mean 127.5, std 127.5).
std::vector<uint8_t> buildDetectorModel(const std::vector<uint8_t>& detector);

// The attention landmark model with its six landmark outputs merged into one 1×1×1×1434 tensor
// (478 points × xyz) and the outputs [landmarks, face flag]; input metadata mean 0, std 255.
std::vector<uint8_t> buildLandmarkModel(const std::vector<uint8_t>& attention_model);

struct ZipEntry {
  std::string name;
  std::vector<uint8_t> data;
};
// An uncompressed (STORED) zip with every entry's data aligned to `data_align` bytes and fixed
// timestamps, so the same entries always give the same bytes.
std::vector<uint8_t> zipStored(const std::vector<ZipEntry>& entries, size_t data_align = 64);

uint32_t crc32(const uint8_t* data, size_t len);

// The whole "face_landmarker.task" from the package folder.
std::vector<uint8_t> buildBundle(const std::filesystem::path& package_dir);

}  // namespace facemodel
