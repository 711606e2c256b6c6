// wobblet-contentgen OUT_DIR: writes all built-in content (models, pictures, the library
// manifest) into OUT_DIR under the paths the page requests them by. The same code always
// writes the same bytes.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "content.h"
#include "manifest.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: wobblet-contentgen OUT_DIR\n";
    return 2;
  }
  namespace fs = std::filesystem;
  auto start = std::chrono::steady_clock::now();
  try {
    fs::path dir(argv[1]);
    fs::path tmp = dir.string() + ".partial";
    fs::remove_all(tmp);
    fs::create_directories(tmp);
    cg::Out out(tmp.string());
    cg::Json manifest = cg::emptyManifest();
    cg::HeadFrame bear = cg::makeCharacters(out);
    cg::addCharacters(manifest);
    cg::makeAccessories(out, bear, manifest);
    cg::makeHair(out, bear, manifest);
    cg::makeBackdrops(out, manifest);
    out.write("/library/manifest.json", manifest.dump(2) + "\n");
    cg::makeBrand(out);
    cg::makeFacePieces(out);
    cg::makeBuilder(out);
    cg::makeTextures(out);
    // swap in the complete tree only when everything was written
    fs::remove_all(dir);
    fs::rename(tmp, dir);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("contentgen: %zu files in %.1f s\n", out.written().size(), secs);
  } catch (const std::exception& e) {
    std::cerr << "contentgen: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
