// The two folders the page may reach, and the resolution of a page path inside them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wobblet {

enum class BaseDir { AppData, Document };

// Parses "AppData" / "Document" (exact names).
std::optional<BaseDir> ParseBaseDir(std::string_view name);

struct FolderScopes {
  std::filesystem::path appData;    // all of it is reachable
  std::filesystem::path documents;  // only its "Wobblet" sub-folder is reachable
};

// The name of the one reachable sub-folder of the documents folder.
inline constexpr std::string_view kDocumentsSubfolder = "Wobblet";

struct ScopedPath {
  std::filesystem::path path;  // absolute, symlinks inside resolved
  std::filesystem::path root;  // the scope root it lies in
  bool isRoot = false;         // the path is the scope root itself
};

// Resolves `relative` against `base`. Refuses (with an error text) empty components that
// escape, absolute paths, drive letters, backslashes, "." and ".." segments, NUL and other control
// bytes, paths outside the scope, and symlinks that lead outside the scope or nowhere.
// With `followLast` false a link in the last place is kept as the link itself (what removing it
// must touch), wherever it points.
std::optional<ScopedPath> ResolveScoped(const FolderScopes& scopes, BaseDir base, std::string_view relative,
                                        std::string* error, bool followLast = true);

}  // namespace wobblet
