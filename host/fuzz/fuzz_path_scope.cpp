// libFuzzer target: no page path may resolve outside its scope.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/path_scope.h"

namespace fs = std::filesystem;

// Takes the lowest bit of the first input byte as the base folder and the rest as the path,
// resolves it with ResolveScoped, and aborts when the answer breaks the scope. An accepted path
// must lie at or below its root and hold no ".." segment, and a refusal must carry a reason.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const wobblet::FolderScopes scopes = [] {
    const fs::path top = fs::temp_directory_path() / "wobblet-fuzz-scope";
    fs::create_directories(top / "data" / "lib");
    fs::create_directories(top / "docs" / "Wobblet" / "Characters");
    // The links already exist on a second run, so their errors are ignored. "up" leads out of
    // data, "in" stays inside.
    std::error_code ec;
    fs::create_directory_symlink(top, top / "data" / "up", ec);
    fs::create_directory_symlink(top / "data" / "lib", top / "data" / "in", ec);
    return wobblet::FolderScopes{top / "data", top / "docs"};
  }();
  if (size == 0) return 0;
  const auto base = (data[0] & 1) ? wobblet::BaseDir::Document : wobblet::BaseDir::AppData;
  const std::string path(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string error;
  auto r = wobblet::ResolveScoped(scopes, base, path, &error);
  if (r) {
    const fs::path root = fs::weakly_canonical(base == wobblet::BaseDir::AppData ? scopes.appData
                                                                                : scopes.documents / "Wobblet");
    const std::string p = r->path.string(), rs = root.string();
    // The separator check matters: with root /t/data, /t/data2/x shares the prefix but has "2"
    // where "/" must be.
    if (!(p == rs || (p.size() > rs.size() && p.compare(0, rs.size(), rs) == 0 && p[rs.size()] == '/'))) abort();
    if (path.find("..") != std::string::npos && (path.find("/..") != std::string::npos || path.starts_with(".."))) {
      // A ".." segment must never be accepted.
      for (size_t i = 0; (i = path.find("..", i)) != std::string::npos; i += 2) {
        // Only whole segments count: "a..b" passes, "a/../b" aborts.
        const bool segStart = i == 0 || path[i - 1] == '/';
        const bool segEnd = i + 2 == path.size() || path[i + 2] == '/';
        if (segStart && segEnd) abort();
      }
    }
  } else if (error.empty()) {
    abort();
  }
  return 0;
}
