/*
 * Turns a base folder and a relative path from the page into an absolute path that stays inside
 * the scope. The text is split and checked first, then the scope root is resolved, and then the
 * parts are walked one at a time so that links can be followed and tested against the root. A
 * failure gives nullopt, with the reason in `error` when the caller passed one.
 */
#include "path_scope.h"

#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace wobblet {
namespace {

// Returns false so that a bool function can report and leave in one statement.
bool Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

// Whether `p` equals `root` or lies below it (both absolute and normalised).
bool Within(const fs::path& p, const fs::path& root) {
  auto pi = p.begin();
  for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi) {
    if (ri->empty()) continue;  // trailing separator
    // Comparing whole components keeps "/a/bc" out of "/a/b", which a plain string prefix would
    // let in.
    if (pi == p.end() || *pi != *ri) return false;
  }
  return true;
}

bool SplitRelative(std::string_view rel, std::vector<std::string>* parts, std::string* error) {
  for (unsigned char c : rel) {
    if (c == 0) return Fail(error, "Path contains a NUL byte");
    if (c < 0x20 || c == 0x7f) return Fail(error, "Path contains a control character");
    if (c == '\\') return Fail(error, "Path must use \"/\" separators: " + std::string(rel));
  }
  if (!rel.empty() && rel.front() == '/') return Fail(error, "Path must be relative: " + std::string(rel));
  // Catches drive prefixes such as "C:x", which have no leading slash.
  if (rel.size() >= 2 && rel[1] == ':') return Fail(error, "Path must be relative: " + std::string(rel));
  size_t start = 0;
  // Empty parts are dropped, so "a//b/" gives "a" and "b", and an empty path gives no parts and
  // means the root itself.
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view part = rel.substr(start, end - start);
    if (part == "." || part == "..") {
      return Fail(error, "Path must not contain \".\" or \"..\" segments: " + std::string(rel));
    }
    if (!part.empty()) parts->emplace_back(part);
    start = end + 1;
  }
  return true;
}

}  // namespace

std::optional<BaseDir> ParseBaseDir(std::string_view name) {
  if (name == "AppData") return BaseDir::AppData;
  if (name == "Document") return BaseDir::Document;
  return std::nullopt;
}

std::optional<ScopedPath> ResolveScoped(const FolderScopes& scopes, BaseDir base, std::string_view relative,
                                        std::string* error, bool followLast) {
  std::vector<std::string> parts;
  if (!SplitRelative(relative, &parts, error)) return std::nullopt;

  fs::path top = base == BaseDir::AppData ? scopes.appData : scopes.documents;
  if (top.empty() || !top.is_absolute()) {
    Fail(error, base == BaseDir::AppData ? "The application-data folder is unknown" : "The documents folder is unknown");
    return std::nullopt;
  }
  // The documents folder as a whole is not a scope. The first segment must be the allowed
  // subfolder, which then moves from the parts into the root.
  if (base == BaseDir::Document) {
    if (parts.empty() || parts.front() != kDocumentsSubfolder) {
      Fail(error, "Path is outside the allowed folders: " + std::string(relative));
      return std::nullopt;
    }
    top /= parts.front();
    parts.erase(parts.begin());
  }

  std::error_code ec;
  // The scope root itself may be a link the user made; what it leads to is the scope.
  fs::path root = fs::weakly_canonical(top.lexically_normal(), ec);
  if (ec) {
    Fail(error, "Cannot resolve " + top.string() + ": " + ec.message());
    return std::nullopt;
  }

  fs::path current = root;
  // For a root that does not exist yet, the link checks below are skipped.
  bool existing = fs::exists(fs::symlink_status(root, ec));
  for (size_t i = 0; i < parts.size(); ++i) {
    fs::path next = current / parts[i];
    if (existing) {
      // Looks at the entry itself, not at what a link points to.
      const fs::file_status link = fs::symlink_status(next, ec);
      if (fs::is_symlink(link) && !followLast && i + 1 == parts.size()) {
        // The link itself: it lies in `current`, which is inside the scope.
      } else if (fs::is_symlink(link)) {
        // Resolves the whole chain of links and fails if the target is missing.
        fs::path target = fs::canonical(next, ec);
        if (ec) {
          Fail(error, "Path leads through a broken link: " + std::string(relative));
          return std::nullopt;
        }
        if (!Within(target, root)) {
          Fail(error, "Path leads outside the allowed folders: " + std::string(relative));
          return std::nullopt;
        }
        // Later parts are appended to the real location, so `current` stays inside the root.
        next = target;
      } else if (!fs::exists(link)) {
        existing = false;  // nothing below a missing component can be a link
      }
    }
    current = next;
  }
  if (!Within(current, root)) {
    Fail(error, "Path is outside the allowed folders: " + std::string(relative));
    return std::nullopt;
  }
  // The last field marks the root itself, whether from an empty path or from a link leading back
  // to it.
  return ScopedPath{current, root, current == root};
}

}  // namespace wobblet
