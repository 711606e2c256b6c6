// The built-in library manifest: ids follow "bundled:{kind}:{file name slug}[:{slot or mode}]".
#pragma once
#include <cctype>
#include <string>

#include "gltf.h"

namespace cg {

// "%20" becomes a space. A "%" with fewer than two characters after it is copied unchanged, while
// one followed by a non-hex character makes stoi throw.
inline std::string urlDecode(const std::string& p) {
  std::string out;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '%' && i + 2 < p.size()) {
      out.push_back(static_cast<char>(std::stoi(p.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(p[i]);
    }
  }
  return out;
}

// Lower-cased decoded file name with every run of non-alphanumerics turned into one "-".
inline std::string slug(const std::string& file) {
  // Without a slash, rfind gives npos and adding 1 wraps to 0, so the whole string is used. The
  // extension stays: "Bear-pink.glb" becomes "bear-pink-glb".
  std::string name = urlDecode(file.substr(file.rfind('/') + 1)), out;
  bool dash = false;
  for (unsigned char c : name) {
    if (std::isalnum(c)) {
      out.push_back(static_cast<char>(std::tolower(c)));
      dash = false;
    } else if (!dash) {
      out.push_back('-');
      dash = true;
    }
  }
  return out;
}

// The path must begin with "/library/", whose length is cut off unchecked.
// "/library/characters/banana.glb" gives "/library/thumbnails/characters/banana.png".
inline std::string previewOf(const std::string& file) {
  std::string rest = file.substr(std::string("/library/").size());
  return "/library/thumbnails/" + rest.substr(0, rest.rfind('.')) + ".png";
}

// Every list exists from the start, so one that receives nothing is still written as an empty
// array. The constant generatedAt keeps repeated runs identical.
inline Json emptyManifest() {
  return Json{{"format", "wobblet-bundled-library"},
              {"version", 1},
              {"generatedAt", "2026-01-01T00:00:00.000Z"},
              {"characters", Json::array()},
              {"accessories", Json::array()},
              {"headHair", Json::array()},
              {"backgrounds", Json::array()},
              {"covers", Json::array()},
              {"scenes", Json::array()},
              {"accessoryTemplates", Json::array()}};
}

// The slug ignores directories, so files with the same name in two folders need a suffix to get
// distinct ids, as the two hair modes do.
inline Json modelEntry(const std::string& kind, const std::string& name, const std::string& file, const std::string& suffix = "") {
  std::string id = "bundled:" + kind + ":" + slug(file) + (suffix.empty() ? "" : ":" + suffix);
  return Json{{"id", id}, {"name", name}, {"file", file}, {"type", "model/gltf-binary"}, {"preview", previewOf(file)}};
}

// A built-in item's "folder" files it on the shelf the first time the user sees it.
inline Json inFolder(Json entry, const std::string& folder) {
  entry["folder"] = folder;
  return entry;
}

// Only lists the models; it writes no files.
inline void addCharacters(Json& manifest) {
  manifest["characters"].push_back(inFolder(modelEntry("character", "Banana", "/library/characters/banana.glb"), "Snacks"));
  manifest["characters"].push_back(modelEntry("character", "Bear Pink", "/library/characters/Bear-pink.glb"));
  manifest["characters"].push_back(inFolder(modelEntry("character", "Pickle", "/library/characters/pickle.glb"), "Snacks"));
}

}  // namespace cg
