// Pictures: a small software renderer for model previews (shaded, antialiased, transparent
// background, soft ink outline) and the picture file writers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "geom.h"
#include "gltf.h"

namespace cg {

struct Image {
  int w = 0, h = 0;
  std::vector<uint8_t> px;  // RGBA, straight alpha
  Image() = default;
  Image(int W, int H) : w(W), h(H), px(size_t(W) * H * 4, 0) {}
  uint8_t* at(int x, int y) { return &px[(size_t(y) * w + x) * 4]; }
};

struct DrawItem {
  const Mesh* mesh;
  M4 world;
  Color color;
  float roughness = 0.6f;
  float metalness = 0;
  bool unlit = false;
};

struct RenderOptions {
  int size = 256;
  V3 viewDir{0.42f, 0.2f, 1.35f};  // from the target towards the camera
  float fill = 0.86f;               // share of the picture the model spans
  bool outline = true;
  int width = 0, height = 0;  // when set, overrides size
};

Image render(const std::vector<DrawItem>& items, const RenderOptions& opt = {});
// Every mesh of a document in its rest pose, with morph weights 0.
std::vector<DrawItem> drawItems(const Doc& doc);

std::vector<uint8_t> encodePng(const Image& img);
std::vector<uint8_t> encodeJpeg(const Image& img, int quality = 90);
// Rasterises SVG text with rsvg-convert at the given size.
Image rasteriseSvg(const std::string& svg, int w, int h);
Image decodePng(const std::vector<uint8_t>& bytes);

}  // namespace cg
