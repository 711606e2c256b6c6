// File operations on paths already resolved inside a scope (see path_scope.h).
#pragma once

#include <cstdint>
#include <filesystem>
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

// Each returns an empty string on success, otherwise the error text.
std::string FsMakeDir(const ScopedPath& p, bool recursive);
std::string FsReadDir(const ScopedPath& p, std::vector<DirEntryInfo>* entries);
std::string FsReadFile(const ScopedPath& p, std::vector<uint8_t>* bytes);
// Writes through a temporary file in the same folder, flushed and renamed over the target, so
// an interrupted write leaves either the old file or the new one.
std::string FsWriteFile(const ScopedPath& p, std::span<const uint8_t> bytes);
bool FsExists(const ScopedPath& p);
// Removing a scope root is refused; a folder needs `recursive` unless it is empty.
std::string FsRemove(const ScopedPath& p, bool recursive);

}  // namespace wobblet
