#include "media_types.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace wobblet {
namespace {

struct TypeRow {
  std::string_view ext;
  std::string_view type;
  bool text;
};

// The served types are exactly the page's kinds of files; every other extension (.glb, .task,
// .psd, …) is a generic byte stream, as the page expects when it labels built-in items itself.
// Rows with an empty type only mark text that compresses well.
constexpr std::array<TypeRow, 16> kTypes{{
    {"html", "text/html; charset=utf-8", true},
    {"htm", "text/html; charset=utf-8", true},
    {"js", "text/javascript; charset=utf-8", true},
    {"mjs", "text/javascript; charset=utf-8", true},
    {"css", "text/css; charset=utf-8", true},
    {"json", "application/json", true},
    {"wasm", "application/wasm", false},
    {"png", "image/png", false},
    {"jpg", "image/jpeg", false},
    {"jpeg", "image/jpeg", false},
    {"svg", "image/svg+xml", true},
    {"map", "", true},
    {"txt", "", true},
    {"gltf", "", true},
    {"obj", "", true},
    {"csv", "", true},
}};

std::string LowerExtension(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

const TypeRow* Lookup(std::string_view path) {
  const std::string ext = LowerExtension(path);
  for (const auto& row : kTypes) {
    if (row.ext == ext) return &row;
  }
  return nullptr;
}

}  // namespace

std::string MediaTypeFor(std::string_view path) {
  const TypeRow* row = Lookup(path);
  return row && !row->type.empty() ? std::string(row->type) : std::string("application/octet-stream");
}

bool IsTextLike(std::string_view path) {
  const TypeRow* row = Lookup(path);
  return row && row->text;
}

}  // namespace wobblet
