// The file operations behind the page's file-system service, on paths already resolved inside a
// scope (see path_scope.h). One implementation per operating system: POSIX here
// (posix_file_system.cpp); the Windows host adds its own.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "path_scope.h"

namespace wobblet {

struct DirEntryInfo {
  std::string name;
  bool isDirectory = false;
  bool isFile = false;
  bool isSymlink = false;
};

// Each operation returns an empty string on success, otherwise the error text. Implementations
// are called from several worker threads at once.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual std::string MakeDir(const ScopedPath& p, bool recursive) = 0;
  // Entries sorted by name.
  virtual std::string ReadDir(const ScopedPath& p, std::vector<DirEntryInfo>* entries) = 0;
  virtual std::string ReadFile(const ScopedPath& p, std::vector<uint8_t>* bytes) = 0;
  // Writes through a temporary file in the same folder, flushed and renamed over the target, so
  // an interrupted write leaves either the old file or the new one.
  virtual std::string WriteFile(const ScopedPath& p, std::span<const uint8_t> bytes) = 0;
  virtual bool Exists(const ScopedPath& p) = 0;
  // Removing a scope root is refused; a folder needs `recursive` unless it is empty.
  virtual std::string Remove(const ScopedPath& p, bool recursive) = 0;
};

std::unique_ptr<FileSystem> NewPosixFileSystem();

}  // namespace wobblet
