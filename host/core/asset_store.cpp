/*
 * Packs files into one blob and reads them back by path. WriteAssetBlob lays out header, table and
 * compressed streams; Parse checks the table once and keeps a sorted copy, while data_ points into
 * the caller's blob. Find searches that copy, and Compressed, Decompress and DecompressInSteps
 * rely on the ranges Parse has checked, so they need an entry of the same store.
 * AssetPathForRequest turns a request's path into the key that Find expects.
 */
#include "asset_store.h"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <cstring>

namespace wobblet {
namespace {

constexpr char kMagic[4] = {'W', 'B', 'A', 'S'};
constexpr uint32_t kVersion = 1;

// Writes the low byte first whatever the machine's own byte order: 1 becomes 01 00 00 00, which
// Reader::U32 undoes.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutU64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Cursor over the table of contents. pos_ stays at or below bytes_.size(), so the subtraction in
// the length checks cannot wrap; a failed read returns false and leaves pos_ where it was.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool U32(uint32_t* v) {
    if (bytes_.size() - pos_ < 4) return false;
    *v = 0;
    for (int i = 0; i < 4; ++i) *v |= static_cast<uint32_t>(bytes_[pos_ + i]) << (8 * i);
    pos_ += 4;
    return true;
  }
  bool U64(uint64_t* v) {
    if (bytes_.size() - pos_ < 8) return false;
    *v = 0;
    for (int i = 0; i < 8; ++i) *v |= static_cast<uint64_t>(bytes_[pos_ + i]) << (8 * i);
    pos_ += 8;
    return true;
  }
  bool Bytes(size_t n, std::string* s) {
    if (bytes_.size() - pos_ < n) return false;
    s->assign(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
    pos_ += n;
    return true;
  }
  size_t pos() const { return pos_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

// Lets a caller fail in one statement and accepts a null error. Parse returns an optional, so it
// ignores the result.
bool Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

}  // namespace

std::vector<uint8_t> WriteAssetBlob(const std::vector<PackedAsset>& input) {
  std::vector<const PackedAsset*> assets;
  for (const auto& a : input) assets.push_back(&a);
  std::sort(assets.begin(), assets.end(), [](auto* a, auto* b) { return a->path < b->path; });
  std::vector<uint8_t> out(kMagic, kMagic + 4);
  PutU32(out, kVersion);
  PutU32(out, static_cast<uint32_t>(assets.size()));
  uint64_t offset = 0;
  for (const auto* a : assets) {
    PutU32(out, static_cast<uint32_t>(a->path.size()));
    out.insert(out.end(), a->path.begin(), a->path.end());
    PutU64(out, offset);
    PutU64(out, a->compressed.size());
    PutU64(out, a->size);
    // Offsets are the running sum of the compressed sizes: streams of 10, 25 and 5 bytes get 0, 10
    // and 35. The data loop below must walk assets in this same order.
    offset += a->compressed.size();
  }
  for (const auto* a : assets) out.insert(out.end(), a->compressed.begin(), a->compressed.end());
  return out;
}

std::optional<AssetStore> AssetStore::Parse(std::span<const uint8_t> blob, std::string* error) {
  // Twelve bytes hold magic, version and count, so the two U32 reads below cannot fail.
  if (blob.size() < 12 || std::memcmp(blob.data(), kMagic, 4) != 0) {
    Fail(error, "asset store: not an asset blob");
    return std::nullopt;
  }
  Reader r(blob.subspan(4));
  uint32_t version = 0, count = 0;
  r.U32(&version);
  r.U32(&count);
  if (version != kVersion) {
    Fail(error, "asset store: unsupported version " + std::to_string(version));
    return std::nullopt;
  }
  AssetStore store;
  // The count comes from the blob, so no more than 65536 entries are reserved on its word; a
  // longer table still grows as it is read.
  store.entries_.reserve(std::min<uint32_t>(count, 1u << 16));
  for (uint32_t i = 0; i < count; ++i) {
    AssetEntry e;
    uint32_t len = 0;
    if (!r.U32(&len) || len > 4096 || !r.Bytes(len, &e.path) || !r.U64(&e.offset) ||
        !r.U64(&e.compressedSize) || !r.U64(&e.size)) {
      Fail(error, "asset store: truncated table of contents");
      return std::nullopt;
    }
    // Keys from AssetPathForRequest start with a slash and hold no NUL, so an entry breaking
    // either rule could not be requested.
    if (e.path.empty() || e.path[0] != '/' || e.path.find('\0') != std::string::npos) {
      Fail(error, "asset store: bad path in table of contents");
      return std::nullopt;
    }
    store.entries_.push_back(std::move(e));
  }
  // The reader began after the magic, so its position is 4 short of the place in the blob.
  store.data_ = blob.subspan(4 + r.pos());
  // Find's binary search needs this order, and the duplicate check below needs equal paths side by
  // side.
  std::sort(store.entries_.begin(), store.entries_.end(),
            [](const AssetEntry& a, const AssetEntry& b) { return a.path < b.path; });
  for (size_t i = 0; i < store.entries_.size(); ++i) {
    const auto& e = store.entries_[i];
    if (i > 0 && store.entries_[i - 1].path == e.path) {
      Fail(error, "asset store: duplicate path " + e.path);
      return std::nullopt;
    }
    // Testing the offset first keeps the subtraction from wrapping, where a sum of both fields
    // could overflow. With 100 bytes of data, offset 90 allows at most 10.
    if (e.offset > store.data_.size() || e.compressedSize > store.data_.size() - e.offset) {
      Fail(error, "asset store: data of " + e.path + " lies outside the blob");
      return std::nullopt;
    }
  }
  return store;
}

const AssetEntry* AssetStore::Find(std::string_view path) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  return it != entries_.end() && it->path == path ? &*it : nullptr;
}

std::span<const uint8_t> AssetStore::Compressed(const AssetEntry& entry) const {
  return data_.subspan(entry.offset, entry.compressedSize);
}

bool AssetStore::Decompress(const AssetEntry& entry, std::vector<uint8_t>* out, std::string* error) const {
  if (!BrotliDecompress(Compressed(entry), entry.size, out, error)) {
    if (error) *error = entry.path + ": " + *error;
    return false;
  }
  return true;
}

bool AssetStore::DecompressInSteps(const AssetEntry& entry, uint8_t* out, size_t step,
                                   const std::function<bool(size_t ready)>& progress, std::string* error) const {
  const std::span<const uint8_t> input = Compressed(entry);
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return Fail(error, entry.path + ": out of memory");
  size_t availIn = input.size();
  const uint8_t* nextIn = input.data();
  size_t ready = 0;
  BrotliDecoderResult result;
  do {
    // The room never exceeds what is left of the recorded size, so nothing is written past it. A
    // 2500-byte asset with a step of 1000 gets 1000, 1000 and 500.
    size_t availOut = std::min<uint64_t>(step, entry.size - ready);
    uint8_t* nextOut = out + ready;
    const size_t room = availOut;
    result = BrotliDecoderDecompressStream(state, &availIn, &nextIn, &availOut, &nextOut, nullptr);
    ready += room - availOut;
    // Runs even if the step wrote nothing, so an empty asset reports 0 once.
    if (result != BROTLI_DECODER_RESULT_ERROR && !progress(ready)) {
      BrotliDecoderDestroyInstance(state);
      if (error) error->clear();
      return false;
    }
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT && ready < entry.size);
  // Output full but the stream not finished: it holds more than recorded.
  const bool more = result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  BrotliDecoderDestroyInstance(state);
  if (more) return Fail(error, entry.path + ": compressed data is larger than recorded");
  // All input was handed over at the start, so a decoder still asking for more has met a cut-off
  // stream, which counts as corrupt too.
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return Fail(error, entry.path + ": corrupt compressed data");
  if (ready != entry.size) return Fail(error, entry.path + ": compressed data is shorter than recorded");
  return true;
}

std::vector<uint8_t> BrotliCompress(std::span<const uint8_t> input, int quality, int lgwin) {
  size_t size = BrotliEncoderMaxCompressedSize(input.size());
  if (size == 0) size = input.size() + 1024;
  std::vector<uint8_t> out(size);
  // size goes in as the capacity and comes back as the stream's length. An empty result means
  // failure, since even empty input compresses to at least one byte.
  if (!BrotliEncoderCompress(quality, lgwin, BROTLI_MODE_GENERIC, input.size(), input.data(), &size,
                             out.data())) {
    return {};
  }
  out.resize(size);
  return out;
}

bool BrotliDecompress(std::span<const uint8_t> input, uint64_t expectedSize, std::vector<uint8_t>* out,
                      std::string* error) {
  // On failure out keeps this size and whatever was decoded so far, so callers must go by the
  // return value.
  out->resize(expectedSize);
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return Fail(error, "out of memory");
  size_t availIn = input.size();
  const uint8_t* nextIn = input.data();
  size_t availOut = out->size();
  uint8_t* nextOut = out->data();
  BrotliDecoderResult result = BrotliDecoderDecompressStream(state, &availIn, &nextIn, &availOut, &nextOut, nullptr);
  // A stream that wants more room than recorded is corrupt: probe with one spare byte.
  if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    BrotliDecoderDestroyInstance(state);
    return Fail(error, "compressed data is larger than recorded");
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return Fail(error, "corrupt compressed data");
  if (availOut != 0) return Fail(error, "compressed data is shorter than recorded");
  return true;
}

std::optional<std::string> AssetPathForRequest(std::string_view raw) {
  // Cut before decoding, so an escaped %3F or %23 stays part of the path.
  const auto cut = raw.find_first_of("?#");
  if (cut != std::string_view::npos) raw = raw.substr(0, cut);
  if (raw.empty()) raw = "/";
  if (raw[0] != '/') return std::nullopt;
  std::string out;
  out.reserve(raw.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out.push_back(raw[i]);
      continue;
    }
    // Two characters must follow the percent sign: in "/bad%2" i is 4 and the size 6, so the path
    // is refused.
    if (i + 2 >= raw.size()) return std::nullopt;
    const int hi = hex(raw[i + 1]), lo = hex(raw[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // %C3 gives 12 * 16 + 3 = 195, one byte of a UTF-8 path. Decoding happens once, so %2541
    // becomes %41, not A.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  if (out.find('\0') != std::string::npos) return std::nullopt;
  if (out == "/") out = "/index.html";
  return out;
}

}  // namespace wobblet
