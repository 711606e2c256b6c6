/*
 * Carries out file operations on paths that have already been resolved to a ScopedPath; it does no
 * scope checks itself beyond refusing to overwrite or remove a scope root. Operations that can
 * fail return an error text, and an empty string means success. Writes go through a temporary file
 * in the target's folder that is renamed into place, so a reader sees either the old content or
 * the new. No state is shared between calls apart from a random generator per thread.
 */
#include "file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace wobblet {
namespace {

std::string OsError(const std::string& what, const fs::path& p, int err) {
  return what + " " + p.string() + ": " + std::strerror(err);
}

std::string OsError(const std::string& what, const fs::path& p, const std::error_code& ec) {
  return what + " " + p.string() + ": " + ec.message();
}

// write may take fewer bytes than asked, so the loop advances by what was taken: if 60000 of
// 100000 bytes go through, the next call offers the remaining 40000. An interrupted call is
// repeated, and on failure errno is left for the caller to read.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Twelve hex digits, each from the low four bits of one draw. The generator is seeded once per
// thread, so threads need no lock.
std::string RandomSuffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 12; ++i) s.push_back(kDigits[rng() & 15]);
  return s;
}

class PosixFileSystem : public FileSystem {
 public:
  std::string MakeDir(const ScopedPath& p, bool recursive) override;
  std::string ReadDir(const ScopedPath& p, std::vector<DirEntryInfo>* entries) override;
  std::string ReadFile(const ScopedPath& p, std::vector<uint8_t>* bytes) override;
  std::string WriteFile(const ScopedPath& p, std::span<const uint8_t> bytes) override;
  bool Exists(const ScopedPath& p) override;
  std::string Remove(const ScopedPath& p, bool recursive) override;
};

}  // namespace

std::unique_ptr<FileSystem> NewPosixFileSystem() { return std::make_unique<PosixFileSystem>(); }

// A folder that already exists counts as success in both modes. Without `recursive` the parent
// must exist.
std::string PosixFileSystem::MakeDir(const ScopedPath& p, bool recursive) {
  std::error_code ec;
  if (recursive) {
    fs::create_directories(p.path, ec);
    if (ec) return OsError("Cannot create folder", p.path, ec);
    if (!fs::is_directory(p.path)) return "Cannot create folder " + p.path.string() + ": a file is in the way";
    return {};
  }
  // create_directory also returns false without an error when something is already there, so the
  // type has to be looked up separately.
  if (!fs::create_directory(p.path, ec)) {
    if (ec) return OsError("Cannot create folder", p.path, ec);
    if (!fs::is_directory(p.path)) return "Cannot create folder " + p.path.string() + ": a file is in the way";
  }
  return {};
}

// Entries are appended, and the final sort covers the whole vector, including whatever the caller
// had in it.
std::string PosixFileSystem::ReadDir(const ScopedPath& p, std::vector<DirEntryInfo>* entries) {
  std::error_code ec;
  fs::directory_iterator it(p.path, ec);
  if (ec) return OsError("Cannot list folder", p.path, ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return OsError("Cannot list folder", p.path, ec);
    DirEntryInfo info;
    info.name = it->path().filename().string();
    // Type lookups get their own error code: an entry whose target is missing ends up with false
    // flags instead of ending the listing.
    std::error_code e2;
    info.isSymlink = it->is_symlink(e2);
    info.isDirectory = it->is_directory(e2);
    info.isFile = it->is_regular_file(e2);
    entries->push_back(std::move(info));
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops and the error
  // is seen only here.
  if (ec) return OsError("Cannot list folder", p.path, ec);
  std::sort(entries->begin(), entries->end(), [](auto& a, auto& b) { return a.name < b.name; });
  return {};
}

std::string PosixFileSystem::ReadFile(const ScopedPath& p, std::vector<uint8_t>* bytes) {
  const int fd = ::open(p.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return OsError("Cannot read", p.path, errno);
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return OsError("Cannot read", p.path, err);
  }
  bytes->clear();
  // The size is just a hint for the allocation; the loop reads until end of file, so a file that
  // grows or shrinks meanwhile is still handled.
  bytes->reserve(static_cast<size_t>(st.st_size));
  uint8_t buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return OsError("Cannot read", p.path, err);
    }
    if (n == 0) break;
    bytes->insert(bytes->end(), buf, buf + n);
  }
  ::close(fd);
  return {};
}

std::string PosixFileSystem::WriteFile(const ScopedPath& p, std::span<const uint8_t> bytes) {
  if (p.isRoot) return "Cannot write " + p.path.string() + ": it is a folder";
  std::error_code ec;
  if (fs::is_directory(p.path, ec)) return "Cannot write " + p.path.string() + ": it is a folder";
  const fs::path dir = p.path.parent_path();
  // The temporary file sits beside the target because rename is atomic only within one file
  // system. For "model.glb" the name is ".model.glb.tmp-" plus the random digits, and O_EXCL makes
  // the open fail rather than reuse an existing file.
  const fs::path tmp = dir / ("." + p.path.filename().string() + ".tmp-" + RandomSuffix());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return OsError("Cannot write", p.path, errno);
  // Data must reach the disk before the rename, or a crash could leave the final name on
  // incomplete content. errno is saved first because close and unlink may change it.
  if (!WriteAll(fd, bytes.data(), bytes.size()) || ::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return OsError("Cannot write", p.path, err);
  }
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return OsError("Cannot write", p.path, err);
  }
  if (::rename(tmp.c_str(), p.path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return OsError("Cannot write", p.path, err);
  }
  // Make the rename itself durable.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new file is already in place, so a folder that cannot be opened or synced does not turn
  // the write into an error.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

// Looks at the link itself, so a dangling link exists.
bool PosixFileSystem::Exists(const ScopedPath& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p.path, ec));
}

std::string PosixFileSystem::Remove(const ScopedPath& p, bool recursive) {
  if (p.isRoot) return "Refusing to remove the top folder " + p.path.string();
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(p.path, ec);
  if (!fs::exists(st)) return OsError("Cannot remove", p.path, ENOENT);
  // The status was taken without following links, so a link to a folder goes to the plain remove
  // below, which deletes the link and not the folder's content.
  if (fs::is_directory(st) && recursive) {
    fs::remove_all(p.path, ec);
  } else {
    fs::remove(p.path, ec);
  }
  if (ec) return OsError("Cannot remove", p.path, ec);
  return {};
}

}  // namespace wobblet
