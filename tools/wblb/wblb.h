// The WBLB container: the encrypted wrapper of built-in models and pictures and of the user's
// character models in the library.
//
// Layout (byte offsets):
//   0..3   magic "WBLB"
//   4      format version, 1
//   5..16  nonce, 12 random bytes drawn for every write
//   17..   AES-256-GCM ciphertext followed by the 16-byte tag (no associated data)
//
// The page reads and writes the same layout with Web Crypto (library/container.ts).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace wobblet::wblb {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using Key = std::array<std::uint8_t, 32>;

inline constexpr std::array<std::uint8_t, 4> kMagic{'W', 'B', 'L', 'B'};
inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::size_t kNonceOffset = 5;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kHeaderSize = 17;
inline constexpr std::size_t kTagSize = 16;
// The shortest container: the header plus an empty payload's tag.
inline constexpr std::size_t kMinSize = kHeaderSize + kTagSize;

// Raised when a container cannot be opened (damaged, wrong key) or written.
class ContainerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// 64 hex digits → 32 key bytes; throws ContainerError otherwise.
Key parseKey(std::string_view hex);

// The build's key (wobblet.config WOBBLET_CONTAINER_KEY), parsed once.
const Key& buildKey();

// True when the bytes begin with the magic, whatever follows.
bool hasMagic(ByteView bytes);

// True when the bytes are a container this build opens: magic, version 1 and room for the tag.
bool isContainer(ByteView bytes);

// Seals the payload with a fresh random nonce.
Bytes seal(ByteView plain, const Key& key = buildKey());

// The payload of a container; bytes that are not a container come back unchanged. A container that
// fails to decrypt throws ContainerError.
Bytes open(ByteView bytes, const Key& key = buildKey());

// Whole-file helpers. readFile throws std::runtime_error with a readable reason. writeFileAtomic
// writes a temporary file beside `path`, flushes it and renames it over `path`, so a failure never
// leaves a torn or half-written file; the temporary is removed on failure.
Bytes readFile(const std::filesystem::path& path);
void writeFileAtomic(const std::filesystem::path& path, ByteView bytes);

}  // namespace wobblet::wblb
