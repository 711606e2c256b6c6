/*
 * Builds blobs in memory with WriteAssetBlob and reads them back with AssetStore::Parse, so that
 * writer and reader are tested against each other. Pack makes the entries; the damage tests alter
 * a good blob or a good entry and expect a refusal with an error text. The request path and media
 * type tests are tables of inputs and wanted results.
 */
#include "asset_store.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "media_types.h"

namespace wobblet {
namespace {

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Records raw.size() as the original size, which decompression is checked against; a test that
// needs a wrong size changes the field afterwards. The 22 is the base-two logarithm of Brotli's
// window size.
PackedAsset Pack(std::string path, const std::vector<uint8_t>& raw, int quality = 11) {
  return {std::move(path), BrotliCompress(raw, quality, 22), raw.size()};
}

TEST(AssetStore, RoundTripsEveryEntryAndFindsByExactPath) {
  std::vector<uint8_t> big(3 << 20);
  // A computed pattern gives the same bytes on each run, so a failure can be repeated.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
      {"/index.html", Bytes("<!doctype html><div id=root></div>")},
      {"/assets/app.js", Bytes(std::string(50000, 'x'))},
      {"/empty.txt", {}},
      {"/mediapipe/face_landmarker.task", big},
      {"/library/Caf\xC3\xA9 bear.glb", Bytes("model")},
  };
  std::vector<PackedAsset> packed;
  for (const auto& [path, raw] : files) packed.push_back(Pack(path, raw, path.ends_with(".task") ? 5 : 11));
  // The files are not listed in path order, so the lookups below also show that sorting works.
  const std::vector<uint8_t> blob = WriteAssetBlob(packed);

  std::string error;
  auto store = AssetStore::Parse(blob, &error);
  ASSERT_TRUE(store) << error;
  EXPECT_EQ(store->entries().size(), files.size());
  for (const auto& [path, raw] : files) {
    const AssetEntry* e = store->Find(path);
    ASSERT_NE(e, nullptr) << path;
    std::vector<uint8_t> out;
    ASSERT_TRUE(store->Decompress(*e, &out, &error)) << error;
    EXPECT_EQ(out, raw) << path;
    // In steps, as large assets are served: the same bytes, ready counts growing to the size.
    std::vector<uint8_t> stepped(e->size);
    std::vector<size_t> ready;
    // The comma expression records the count and then yields true, which tells the decoder to go
    // on.
    ASSERT_TRUE(store->DecompressInSteps(*e, stepped.data(), 1 << 20, [&](size_t n) { return ready.push_back(n), true; }, &error))
        << error;
    EXPECT_EQ(stepped, raw) << path;
    EXPECT_TRUE(std::is_sorted(ready.begin(), ready.end())) << path;
    // The last count must be the full size; for the empty file that is a single 0.
    EXPECT_EQ(ready.empty() ? 0 : ready.back(), raw.size()) << path;
    // With steps of at most 1 MiB, the 3 MiB asset needs at least 3 of them.
    if (raw.size() > (1u << 20)) EXPECT_GE(ready.size(), raw.size() >> 20) << path;
  }
  // Stopping early ends the work at once.
  const AssetEntry* task = store->Find("/mediapipe/face_landmarker.task");
  std::vector<uint8_t> part(task->size);
  int steps = 0;
  // The callback returns false on its third call, after at most 12288 bytes, so most of the asset
  // is still undecoded.
  EXPECT_FALSE(store->DecompressInSteps(*task, part.data(), 4096, [&](size_t) { return ++steps < 3; }, &error));
  EXPECT_EQ(steps, 3);
  // An empty error is how a caller tells an early stop from bad data.
  EXPECT_EQ(error, "");
  // Near misses: a shortened name, another letter case and a missing slash must not match.
  EXPECT_EQ(store->Find("/index.htm"), nullptr);
  EXPECT_EQ(store->Find("/INDEX.HTML"), nullptr);
  EXPECT_EQ(store->Find("index.html"), nullptr);
  EXPECT_LT(store->Compressed(*store->Find("/assets/app.js")).size(), 1000u);
}

TEST(AssetStore, RefusesDamagedBlobs) {
  const std::vector<uint8_t> good = WriteAssetBlob({Pack("/index.html", Bytes("hello hello hello"))});
  ASSERT_TRUE(AssetStore::Parse(good, nullptr));

  std::vector<std::pair<std::string, std::vector<uint8_t>>> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"wrong magic", Bytes("WBAZ\x01\0\0\0\0\0\0\0")});
  auto version = good;
  // Byte 4 is the low byte of the version, right after the magic.
  version[4] = 9;
  cases.push_back({"unknown version", version});
  // Twenty bytes cover the header, the path length and only 4 of the 11 path bytes, so reading the
  // path fails.
  cases.push_back({"truncated table", std::vector<uint8_t>(good.begin(), good.begin() + 20)});
  // The table is whole here, but the entry's range now ends 3 bytes past the data.
  cases.push_back({"truncated data", std::vector<uint8_t>(good.begin(), good.end() - 3)});
  auto count = good;
  // Byte 8 is the low byte of the count. The second entry would be read from the compressed data,
  // which is shorter than the 28 bytes an entry takes at least.
  count[8] = 200;  // claims 200 entries
  cases.push_back({"inflated count", count});
  // WriteAssetBlob does not check paths, so it can produce this blob and the next one, and Parse
  // has to refuse them.
  cases.push_back({"relative path", WriteAssetBlob({Pack("index.html", Bytes("x"))})});
  cases.push_back({"duplicate path", WriteAssetBlob({Pack("/a", Bytes("x")), Pack("/a", Bytes("y"))})});
  for (const auto& [name, blob] : cases) {
    std::string error;
    EXPECT_FALSE(AssetStore::Parse(blob, &error)) << name;
    EXPECT_FALSE(error.empty()) << name;
  }
}

TEST(AssetStore, DecompressRejectsSizeMismatchAndCorruption) {
  const auto raw = Bytes(std::string(4000, 'a') + "tail");
  PackedAsset good = Pack("/a.txt", raw);
  PackedAsset shortRecord = good;
  shortRecord.path = "/short.txt";
  // The text has 4004 bytes, so this entry claims 4003 and the next one 4005, around the same
  // intact stream.
  shortRecord.size = raw.size() - 1;
  PackedAsset longRecord = good;
  longRecord.path = "/long.txt";
  longRecord.size = raw.size() + 1;
  PackedAsset corrupt = good;
  corrupt.path = "/corrupt.txt";
  // Flips bits in the middle and cuts off the end, while the recorded size stays right.
  corrupt.compressed[corrupt.compressed.size() / 2] ^= 0x5a;
  corrupt.compressed.resize(corrupt.compressed.size() - 2);
  const auto blob = WriteAssetBlob({good, shortRecord, longRecord, corrupt});
  auto store = AssetStore::Parse(blob, nullptr);
  ASSERT_TRUE(store);
  std::vector<uint8_t> out;
  std::string error;
  EXPECT_TRUE(store->Decompress(*store->Find("/a.txt"), &out, &error));
  for (const char* path : {"/short.txt", "/long.txt", "/corrupt.txt"}) {
    EXPECT_FALSE(store->Decompress(*store->Find(path), &out, &error)) << path;
    EXPECT_NE(error.find(path), std::string::npos) << error;
    const AssetEntry* e = store->Find(path);
    std::vector<uint8_t> stepped(e->size);
    // Cleared so that the message left by Decompress cannot satisfy the check on
    // DecompressInSteps.
    error.clear();
    // Steps of 1000 put the recorded end inside a short last step: /short.txt offers room for 4
    // times 1000 bytes and then 3.
    EXPECT_FALSE(store->DecompressInSteps(*e, stepped.data(), 1000, [](size_t) { return true; }, &error)) << path;
    EXPECT_NE(error.find(path), std::string::npos) << error;
  }
}

TEST(AssetStore, RequestPaths) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/app.js?v=3", "/assets/app.js"},
      {"/a.js#frag", "/a.js"},
      {"/library/Caf%C3%A9%20bear.glb", "/library/Caf\xC3\xA9 bear.glb"},
      {"/%2e%2e/secret", "/../secret"},  // only a lookup key; no file system behind it
      {"/bad%2", std::nullopt},
      {"/bad%zz", std::nullopt},
      {"/nul%00byte", std::nullopt},
      {"relative", std::nullopt},
  };
  for (const auto& [raw, want] : cases) EXPECT_EQ(AssetPathForRequest(raw), want) << raw;
}

// The cases fix that the last extension decides (.js.map is not script), that a dot in a directory
// name or at the start of a file name gives no known type, and that other extensions fall back to
// application/octet-stream.
TEST(MediaTypes, ByExtensionCaseInsensitive) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-abc.js", "text/javascript; charset=utf-8"},
      {"/assets/worker.mjs", "text/javascript; charset=utf-8"},
      {"/assets/index.CSS", "text/css; charset=utf-8"},
      {"/library/manifest.json", "application/json"},
      {"/mediapipe/vision_wasm_internal.wasm", "application/wasm"},
      {"/brand/wobblet-icon.png", "image/png"},
      {"/builder/textures/skin.JPG", "image/jpeg"},
      {"/x.jpeg", "image/jpeg"},
      {"/face-pieces/eye.svg", "image/svg+xml"},
      {"/opening/opening-bear.glb", "application/octet-stream"},
      {"/mediapipe/face_landmarker.task", "application/octet-stream"},
      {"/templates/t.psd", "application/octet-stream"},
      {"/noext", "application/octet-stream"},
      {"/dir.d/noext", "application/octet-stream"},
      {"/.hidden", "application/octet-stream"},
      {"/library/backgrounds/loop.mp4", "application/octet-stream"},
      {"/assets/index.js.map", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(MediaTypeFor(path), type) << path;
}

}  // namespace
}  // namespace wobblet
