// The compiled-in asset store: one blob holding a table of contents and the Brotli-compressed
// bytes of every file the page serves.
//
// Blob layout (little-endian):
//   "WBAS"  u32 version (1)  u32 entry count
//   per entry: u32 path length, path bytes (absolute, "/index.html"),
//              u64 data offset, u64 compressed size, u64 original size
//   data: the compressed streams, offsets counted from the end of the table
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wobblet {

struct AssetEntry {
  std::string path;
  uint64_t offset = 0;
  uint64_t compressedSize = 0;
  uint64_t size = 0;
};

// One file ready for the blob: its path and its Brotli stream.
struct PackedAsset {
  std::string path;
  std::vector<uint8_t> compressed;
  uint64_t size = 0;
};

std::vector<uint8_t> WriteAssetBlob(const std::vector<PackedAsset>& assets);

class AssetStore {
 public:
  // Reads the table of contents; the blob must outlive the store. Fails on any inconsistency
  // (truncation, overlapping or out-of-range data, duplicate or relative paths).
  static std::optional<AssetStore> Parse(std::span<const uint8_t> blob, std::string* error);

  const AssetEntry* Find(std::string_view path) const;
  std::span<const uint8_t> Compressed(const AssetEntry& entry) const;
  // Decompresses one asset; checks the result has the recorded size.
  bool Decompress(const AssetEntry& entry, std::vector<uint8_t>* out, std::string* error) const;
  // Decompresses one asset into `out` (room for entry.size bytes) a step of at most `step` bytes
  // at a time, telling `progress` how many bytes are ready after each step; `progress` returns
  // false to stop early (then the result is false with an empty error).
  bool DecompressInSteps(const AssetEntry& entry, uint8_t* out, size_t step,
                         const std::function<bool(size_t ready)>& progress, std::string* error) const;

  const std::vector<AssetEntry>& entries() const { return entries_; }

 private:
  std::span<const uint8_t> data_;
  std::vector<AssetEntry> entries_;  // sorted by path
};

// Brotli helpers shared by the packer and the store.
std::vector<uint8_t> BrotliCompress(std::span<const uint8_t> input, int quality, int lgwin);
bool BrotliDecompress(std::span<const uint8_t> input, uint64_t expectedSize, std::vector<uint8_t>* out,
                      std::string* error);

// The asset path a request for `rawPath` (the URI path, still percent-encoded, maybe with a
// query) names: percent-decoded, query and fragment dropped, "/" meaning "/index.html".
// Returns nothing for a path that cannot name an asset (bad escapes, NUL, no leading slash).
std::optional<std::string> AssetPathForRequest(std::string_view rawPath);

}  // namespace wobblet
