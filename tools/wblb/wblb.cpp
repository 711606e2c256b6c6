/*
 * Seals bytes with AES-256-GCM and opens them again; a container is a header with magic, version
 * byte and nonce, then the ciphertext, then the tag. isContainer decides whether open decrypts or
 * just returns a copy, so a caller who must tell the two apart has to ask it first. The file
 * functions know nothing of the format and can carry sealed or plain bytes. Format and cipher
 * trouble throws ContainerError, file trouble std::runtime_error.
 */
#include "wblb.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include "wobblet_config.h"

namespace wobblet::wblb {
namespace {

// Lets unique_ptr free the context on every way out, including the throws in the middle of seal
// and open.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

CipherCtx newCtx() {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw ContainerError("out of memory for the cipher");
  return ctx;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The payload size OpenSSL takes in one call is an int; larger payloads go through in pieces.
constexpr std::size_t kChunk = 1 << 30;

}  // namespace

// Two digits make one byte, high half first: "3f" is 3 * 16 + 15 = 63. The length is checked first
// because the loop reads positions 2 * i and 2 * i + 1 without a test of its own.
Key parseKey(std::string_view hex) {
  if (hex.size() != 64) throw ContainerError("the container key must be 64 hex digits");
  Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    int hi = hexValue(hex[2 * i]);
    int lo = hexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) throw ContainerError("the container key must be 64 hex digits");
    key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return key;
}

// Parsed on first use, and once even if several threads arrive together. If parsing throws, the
// static stays unset and the next call tries again.
const Key& buildKey() {
  static const Key key = parseKey(wobblet::config::kContainerKeyHex);
  return key;
}

bool hasMagic(ByteView bytes) {
  return bytes.size() >= kMagic.size() && std::equal(kMagic.begin(), kMagic.end(), bytes.begin());
}

// The version byte follows the magic directly. The size test comes first because open subtracts
// header and tag lengths from the size. Another version counts as no container, so open would hand
// such bytes back as they are.
bool isContainer(ByteView bytes) {
  return bytes.size() >= kMinSize && hasMagic(bytes) && bytes[4] == kVersion;
}

Bytes seal(ByteView plain, const Key& key) {
  // GCM adds no padding, so the ciphertext is as long as the plaintext and the full size is known
  // up front.
  Bytes out(kHeaderSize + plain.size() + kTagSize);
  std::copy(kMagic.begin(), kMagic.end(), out.begin());
  out[4] = kVersion;
  std::uint8_t* nonce = out.data() + kNonceOffset;
  // GCM loses its protection if a nonce repeats under one key, so each call draws a new one.
  // Sealing the same data twice therefore gives different bytes.
  if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) {
    throw ContainerError("the system's secure random source failed");
  }
  CipherCtx ctx = newCtx();
  // The order matters: cipher first, then the nonce length, and only then key and nonce, because
  // the nonce is read with the length set at that time.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1) {
    throw ContainerError("could not start the cipher");
  }
  std::uint8_t* dst = out.data() + kHeaderSize;
  // 2.5 GiB goes through as 1, 1 and 0.5 GiB. Empty input skips the loop and still gets a tag.
  for (std::size_t at = 0; at < plain.size(); at += kChunk) {
    int n = static_cast<int>(std::min(kChunk, plain.size() - at));
    int written = 0;
    if (EVP_EncryptUpdate(ctx.get(), dst, &written, plain.data() + at, n) != 1) {
      throw ContainerError("encryption failed");
    }
    dst += written;
  }
  int tail = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), dst, &tail) != 1) throw ContainerError("encryption failed");
  dst += tail;
  // The tag exists only after the final step. By then dst stands just behind the ciphertext, at
  // the space reserved for it.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), dst) != 1) {
    throw ContainerError("encryption failed");
  }
  return out;
}

Bytes open(ByteView bytes, const Key& key) {
  if (!isContainer(bytes)) return Bytes(bytes.begin(), bytes.end());
  const std::uint8_t* nonce = bytes.data() + kNonceOffset;
  ByteView cipher = bytes.subspan(kHeaderSize, bytes.size() - kHeaderSize - kTagSize);
  // GCM_SET_TAG takes a writable pointer; give it a copy.
  std::array<std::uint8_t, kTagSize> tag{};
  std::copy(bytes.end() - kTagSize, bytes.end(), tag.begin());

  CipherCtx ctx = newCtx();
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1) {
    throw ContainerError("could not start the cipher");
  }
  // The extra room is slack for the cipher calls; resize cuts the result to what was really
  // written.
  Bytes plain(cipher.size() + kTagSize);
  std::uint8_t* dst = plain.data();
  for (std::size_t at = 0; at < cipher.size(); at += kChunk) {
    int n = static_cast<int>(std::min(kChunk, cipher.size() - at));
    int written = 0;
    if (EVP_DecryptUpdate(ctx.get(), dst, &written, cipher.data() + at, n) != 1) {
      throw ContainerError("decryption failed");
    }
    dst += written;
  }
  int tail = 0;
  // The tag has to be set before the final step, which does the comparison. Until that succeeds
  // the bytes in plain are unverified, and the throw discards them.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), dst, &tail) != 1) {
    throw ContainerError("the container is damaged or was sealed with a different key");
  }
  dst += tail;
  plain.resize(static_cast<std::size_t>(dst - plain.data()));
  return plain;
}

Bytes readFile(const std::filesystem::path& path) {
  std::error_code ec;
  // Opening a folder as a stream can succeed on Linux and fail only on reading, so it is caught
  // here with a clear message.
  if (std::filesystem::is_directory(path, ec)) {
    throw std::runtime_error("cannot read " + path.string() + ": it is a folder");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
  Bytes data;
  char buffer[1 << 16];
  // The last, short block makes read report failure, yet gcount still holds its bytes: 70000 bytes
  // arrive as 65536 and then 4464.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    data.insert(data.end(), buffer, buffer + in.gcount());
    if (in.eof()) break;
  }
  if (in.bad()) throw std::runtime_error("cannot read " + path.string() + ": read error");
  return data;
}

void writeFileAtomic(const std::filesystem::path& path, ByteView bytes) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  // A fresh name beside the target: the rename then stays on one file system. Created with the
  // ordinary permissions (the umask applies), never over an existing file.
  static std::atomic<unsigned> counter{0};
  std::string name;
  int fd = -1;
  // Only a name that already exists is worth another try, with the next counter value; other
  // errors would just repeat.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    name = (dir / ("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                   std::to_string(counter++)))
               .string();
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
  auto fail = [&](const char* what) {
    // Saved first, since close and unlink can overwrite errno.
    int err = errno;
    ::close(fd);
    ::unlink(name.c_str());
    throw std::runtime_error("cannot write " + path.string() + ": " + (err ? std::strerror(err) : what));
  };
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // write may take fewer bytes than asked, so the loop goes on from where it stopped; a call
    // interrupted by a signal is repeated.
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write error");
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(fd) != 0) fail("flush error");
  // Linux releases the descriptor even when close reports an error, so fail, which would close it
  // a second time, is not used from here on.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(name.c_str());
    throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(err));
  }
  if (::rename(name.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(name.c_str());
    throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(err));
  }
}

}  // namespace wobblet::wblb
