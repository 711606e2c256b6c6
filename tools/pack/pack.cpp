// wobblet-pack DIR OUT [--cache CACHE_DIR]
// wobblet-pack --list BLOB                  prints path, size and compressed size of each entry
// wobblet-pack --extract BLOB PATH OUT      writes one entry's Brotli stream to OUT
//
// Packs every file below DIR into one asset blob for the host (see host/core/asset_store.h).
// Text compresses at the highest Brotli quality; large binaries at a lower one, which is far
// faster and for already-dense data (models, runtimes) no larger. Each compressed stream is
// cached under CACHE_DIR by the SHA-256 of the file and the settings, so an unchanged file is
// never compressed twice. OUT is replaced only when its content changes, which keeps the host
// from relinking when nothing changed.

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <thread>

#include "core/asset_store.h"
#include "core/media_types.h"

namespace fs = std::filesystem;
using wobblet::PackedAsset;

namespace {

// One file on its way through the pool. A worker fills in its own job and no other; an empty error
// means that packed is complete.
struct Job {
  fs::path file;
  std::string assetPath;
  PackedAsset packed;
  std::string error;
  bool cached = false;
};

// An empty file succeeds with an empty vector; false means that the file could not be opened or
// that reading broke off.
bool ReadAll(const fs::path& p, std::vector<uint8_t>* out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

// Writes beside the target and then renames over it, so a reader sees the old content or the new.
// The thread id in the name keeps two workers apart when identical files lead them to the same
// cache entry.
bool WriteAtomically(const fs::path& p, const std::vector<uint8_t>& bytes) {
  const fs::path tmp = p.string() + ".tmp" + std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
  {
    // The stream lives in its own block so that it is closed, and its buffer written out, before
    // the rename.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(tmp, p, ec);
  return !ec;
}

// Each byte gives two digits, high half first: 0x3f becomes "3f", and the 32-byte digest 64
// characters.
std::string Sha256Hex(const std::vector<uint8_t>& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// Quality and window for one file.
void Settings(const std::string& path, size_t size, int* quality, int* lgwin) {
  // One MiB; the comparisons below are strict, so a file of exactly a limit stays in the smaller
  // class. A 5 MiB binary gets quality 5 and window 24, while a 5 MiB text gets 11 and 24. Window
  // 22 reaches back about 4 MiB, which is why larger files get 24.
  constexpr size_t kLarge = 1u << 20;
  if (wobblet::IsTextLike(path)) {
    *quality = size > 8 * kLarge ? 9 : 11;
  } else {
    *quality = size > kLarge ? 5 : 9;
  }
  *lgwin = size > 4 * kLarge ? 24 : 22;
}

// Runs on a worker thread, so failures are stored in the job for main to report after the join.
void Pack(Job& job, const fs::path& cacheDir) {
  std::vector<uint8_t> raw;
  if (!ReadAll(job.file, &raw)) {
    job.error = "cannot read " + job.file.string();
    return;
  }
  int quality = 11, lgwin = 22;
  Settings(job.assetPath, raw.size(), &quality, &lgwin);
  job.packed.path = job.assetPath;
  job.packed.size = raw.size();
  // Stays empty when no cache folder was given, which also turns off the cache write at the end.
  fs::path cached;
  if (!cacheDir.empty()) {
    cached = cacheDir / (Sha256Hex(raw) + "-q" + std::to_string(quality) + "w" + std::to_string(lgwin) + ".br");
    std::vector<uint8_t> stream;
    std::string error;
    std::vector<uint8_t> check;
    // A cached stream counts only if it unpacks to exactly the bytes just read. A damaged entry
    // falls through to a new compression, which then replaces it.
    if (ReadAll(cached, &stream) && wobblet::BrotliDecompress(stream, raw.size(), &check, &error) && check == raw) {
      job.packed.compressed = std::move(stream);
      job.cached = true;
      return;
    }
  }
  job.packed.compressed = wobblet::BrotliCompress(raw, quality, lgwin);
  // A Brotli stream has at least one byte even for empty input, so an empty result can stand for
  // failure.
  if (job.packed.compressed.empty()) {
    job.error = "cannot compress " + job.file.string();
    return;
  }
  // The result is already in memory, so a failed cache write costs time on the next run but not
  // this one.
  if (!cached.empty() && !WriteAtomically(cached, job.packed.compressed)) {
    std::cerr << "wobblet-pack: warning: cannot write cache " << cached << "\n";
  }
}

}  // namespace

// main calls this with at least three arguments, so argv[2] exists. The whole blob is parsed
// before either mode prints or writes.
int Inspect(int argc, char** argv) {
  std::vector<uint8_t> blob;
  if (!ReadAll(argv[2], &blob)) {
    std::cerr << "wobblet-pack: cannot read " << argv[2] << "\n";
    return 1;
  }
  std::string error;
  auto store = wobblet::AssetStore::Parse(blob, &error);
  if (!store) {
    std::cerr << "wobblet-pack: " << error << "\n";
    return 1;
  }
  if (std::string(argv[1]) == "--list") {
    for (const auto& e : store->entries()) std::printf("%s\t%llu\t%llu\n", e.path.c_str(),
                                                       static_cast<unsigned long long>(e.size),
                                                       static_cast<unsigned long long>(e.compressedSize));
    return 0;
  }
  // Extraction also needs argv[3] and argv[4], which main has not checked.
  if (argc != 5) return 2;
  const auto* entry = store->Find(argv[3]);
  if (!entry) {
    std::cerr << "wobblet-pack: no entry " << argv[3] << "\n";
    return 1;
  }
  const auto stream = store->Compressed(*entry);
  if (!WriteAtomically(argv[4], std::vector<uint8_t>(stream.begin(), stream.end()))) return 1;
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 3 && (std::string(argv[1]) == "--list" || std::string(argv[1]) == "--extract")) return Inspect(argc, argv);
  fs::path dir, out, cacheDir;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--cache" && i + 1 < argc) {
      cacheDir = argv[++i];
    } else if (dir.empty()) {
      dir = arg;
    } else if (out.empty()) {
      out = arg;
    } else {
      std::cerr << "usage: wobblet-pack DIR OUT [--cache CACHE_DIR]\n";
      return 2;
    }
  }
  if (dir.empty() || out.empty()) {
    std::cerr << "usage: wobblet-pack DIR OUT [--cache CACHE_DIR]\n";
    return 2;
  }
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    std::cerr << "wobblet-pack: " << dir << " is not a folder\n";
    return 1;
  }
  // The error code is not examined: without a usable folder, Pack finds no cached streams and
  // warns when it cannot store one.
  if (!cacheDir.empty()) fs::create_directories(cacheDir, ec);

  const auto started = std::chrono::steady_clock::now();
  std::vector<Job> jobs;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file()) continue;
    Job job;
    job.file = it->path();
    // Asset paths are relative to DIR, with a leading slash and forward slashes on every platform:
    // DIR/js/app.js becomes /js/app.js.
    job.assetPath = "/" + fs::relative(it->path(), dir).generic_string();
    jobs.push_back(std::move(job));
  }
  if (std::none_of(jobs.begin(), jobs.end(), [](const Job& j) { return j.assetPath == "/index.html"; })) {
    std::cerr << "wobblet-pack: " << dir << " has no index.html\n";
    return 1;
  }
  // Largest first, so the long compressions overlap.
  std::sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) {
    return fs::file_size(a.file) > fs::file_size(b.file);
  });
  std::atomic<size_t> next{0};
  // hardware_concurrency may return 0 when the count is unknown, so the result is raised to at
  // least 1: 0 gives one thread, 8 gives two.
  const unsigned threads = std::max(1u, std::min(2u, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      // The atomic increment gives each index to one worker, so the jobs need no lock. The vector
      // must not grow or be reordered while the pool runs.
      for (size_t i = next++; i < jobs.size(); i = next++) Pack(jobs[i], cacheDir);
    });
  }
  // Joining makes the workers' results visible here; no job may be read before it.
  for (auto& t : pool) t.join();

  std::vector<PackedAsset> assets;
  uint64_t rawTotal = 0, packedTotal = 0;
  size_t fromCache = 0;
  for (auto& job : jobs) {
    // Any failed file ends the run before OUT is touched, so the previous blob remains.
    if (!job.error.empty()) {
      std::cerr << "wobblet-pack: " << job.error << "\n";
      return 1;
    }
    rawTotal += job.packed.size;
    packedTotal += job.packed.compressed.size();
    fromCache += job.cached ? 1 : 0;
    // The sizes are added up above because the move empties packed.compressed.
    assets.push_back(std::move(job.packed));
  }
  const std::vector<uint8_t> blob = wobblet::WriteAssetBlob(assets);
  std::vector<uint8_t> previous;
  const bool unchanged = fs::exists(out) && ReadAll(out, &previous) && previous == blob;
  if (!unchanged && !WriteAtomically(out, blob)) {
    std::cerr << "wobblet-pack: cannot write " << out << "\n";
    return 1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("wobblet-pack: %zu files (%zu cached), %.1f MB -> %.1f MB in %.1f s%s\n", assets.size(), fromCache,
              rawTotal / 1e6, packedTotal / 1e6, seconds, unchanged ? " (unchanged)" : "");
  return 0;
}
