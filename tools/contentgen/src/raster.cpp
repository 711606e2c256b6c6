/*
 * Draws a Doc on the CPU into an RGBA picture and converts pictures to and from encoded bytes.
 * drawItems() flattens the nodes into meshes with world matrices; render() projects them, fills
 * depth and colour buffers at three times the output size, adds an ink outline and averages down.
 * The draw list points into the Doc's meshes, so the Doc must stay alive and unchanged until
 * render() returns. SVG takes another route, through the external rsvg-convert command and a
 * temporary PNG that decodePng() reads back.
 */
#include "raster.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb/stb_image.h>

namespace cg {

namespace {

// The three axes must be unit length and perpendicular, since toView() only takes dot products.
// View z is the distance ahead of the eye, positive in front.
struct Camera {
  V3 eye, fwd, right, up;
  float focal;
  V3 toView(V3 p) const {
    V3 d = p - eye;
    return {dot(d, right), dot(d, up), dot(d, fwd)};
  }
};

// Tone curve that squeezes unbounded light into 0..1: an input of 1 gives 2.54 / 3.16, about 0.80.
float aces(float x) {
  const float a = 2.51f, b = 0.03f, c = 2.43f, d = 0.59f, e = 0.14f;
  return clamp01((x * (a * x + b)) / (x * (c * x + d) + e));
}

}  // namespace

std::vector<DrawItem> drawItems(const Doc& doc) {
  std::vector<DrawItem> out;
  for (size_t n = 0; n < doc.nodes.size(); ++n) {
    const Node& node = doc.nodes[n];
    if (node.mesh < 0) continue;
    // skinned meshes are authored in their bind pose in model space
    M4 w = node.skin >= 0 ? M4{} : doc.world(static_cast<int>(n));
    for (auto& p : doc.meshes[node.mesh].prims) {
      const Material& m = doc.materials[p.material];
      out.push_back({&p.mesh, w, m.color, m.roughness, m.metalness, m.unlit});
    }
  }
  return out;
}

Image render(const std::vector<DrawItem>& items, const RenderOptions& opt) {
  const int SS = 3;
  // A width or height of 0 falls back to size. All work below happens in W by H samples, SS * SS
  // of them for each output pixel.
  int OW = opt.width ? opt.width : opt.size, OH = opt.height ? opt.height : opt.size;
  int W = OW * SS, H = OH * SS;
  // bounds of everything
  V3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
  for (auto& it : items)
    for (auto& p0 : it.mesh->pos) {
      V3 p = it.world.point(p0);
      lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
      hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
  Image out(OW, OH);
  // With no vertices lo.x stays above hi.x, and the blank picture is returned before the camera
  // maths divides by an empty span.
  if (items.empty() || lo.x > hi.x) return out;
  V3 centre = (lo + hi) * 0.5f;
  float s = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z, 0.001f});
  // The distance at which the largest extent fills a 34 degree view, times 1.43: an extent of 1
  // gives about 2.34. The framing below rescales the result, so this sets the strength of the
  // perspective rather than the size.
  float dist = 0.5f * s / std::tan(17 * kPi / 180) * 1.43f;
  Camera cam;
  // viewDir points from the model towards the camera. It must not be vertical, or the cross
  // product with the y axis has no direction.
  cam.fwd = -norm(opt.viewDir);
  cam.eye = centre - cam.fwd * dist;
  cam.right = norm(cross(cam.fwd, {0, 1, 0}));
  cam.up = cross(cam.right, cam.fwd);
  cam.focal = 1.f / std::tan(17 * kPi / 180);

  struct SV { float x, y, z; V3 n, w; };
  std::vector<std::vector<SV>> proj(items.size());
  float pxl = 1e30f, pxh = -1e30f, pyl = 1e30f, pyh = -1e30f;
  for (size_t k = 0; k < items.size(); ++k) {
    const auto& it = items[k];
    // Normals go through the transpose of the inverse, which keeps them perpendicular under uneven
    // scaling; the world matrix must be invertible.
    M4 nm = it.world.inverse();
    proj[k].reserve(it.mesh->pos.size());
    for (size_t i = 0; i < it.mesh->pos.size(); ++i) {
      V3 wp = it.world.point(it.mesh->pos[i]);
      V3 n0 = it.mesh->nrm[i];
      V3 wn = norm(V3{nm.m[0] * n0.x + nm.m[1] * n0.y + nm.m[2] * n0.z, nm.m[4] * n0.x + nm.m[5] * n0.y + nm.m[6] * n0.z,
                      nm.m[8] * n0.x + nm.m[9] * n0.y + nm.m[10] * n0.z});
      V3 v = cam.toView(wp);
      float x = v.x / v.z * cam.focal, y = v.y / v.z * cam.focal;
      proj[k].push_back({x, y, v.z, wn, wp});
      pxl = std::min(pxl, x); pxh = std::max(pxh, x);
      pyl = std::min(pyl, y); pyh = std::max(pyh, y);
    }
  }
  // frame the projected model: fill the picture with a margin, keep proportions
  float aspect = float(W) / H;
  // Width is converted into units of height so the two can be compared. Dividing by fill leaves
  // the margin: at 0.9 the model covers 90% of the tighter direction.
  float spanX = (pxh - pxl) / aspect, spanY = pyh - pyl;
  float span = std::max(spanX, spanY) / opt.fill;
  float cx = (pxl + pxh) / 2, cy = (pyl + pyh) / 2;
  auto toPx = [&](float x, float y, float& X, float& Y) {
    X = ((x - cx) / (span * aspect) + 0.5f) * W;
    // Rows run downwards, so y is flipped.
    Y = (0.5f - (y - cy) / span) * H;
  };

  // The start value also means "nothing drawn here" when coverage is worked out later.
  std::vector<float> depth(size_t(W) * H, 1e30f);
  std::vector<V3> col(size_t(W) * H);
  V3 light = norm({2.5f, 4, 4}), fill = norm({-3, 1.5f, 2}), rimL = norm({-1, 2, -3});
  for (size_t k = 0; k < items.size(); ++k) {
    const auto& it = items[k];
    const auto& P = proj[k];
    const auto& idx = it.mesh->idx;
    V3 base{it.color.r, it.color.g, it.color.b};
    for (size_t t = 0; t + 2 < idx.size(); t += 3) {
      const SV* v[3] = {&P[idx[t]], &P[idx[t + 1]], &P[idx[t + 2]]};
      // A triangle with a corner level with or behind the eye is dropped whole, because the
      // perspective divide has no meaning there.
      if (v[0]->z <= 0 || v[1]->z <= 0 || v[2]->z <= 0) continue;
      float X[3], Y[3];
      for (int i = 0; i < 3; ++i) toPx(v[i]->x, v[i]->y, X[i], Y[i]);
      // Twice the signed area. The sign is kept on purpose: dividing by it makes the weights
      // positive inside for either winding, so both sides are drawn.
      float area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
      if (std::fabs(area) < 1e-9f) continue;
      int x0 = std::max(0, int(std::floor(std::min({X[0], X[1], X[2]})))), x1 = std::min(W - 1, int(std::ceil(std::max({X[0], X[1], X[2]}))));
      int y0 = std::max(0, int(std::floor(std::min({Y[0], Y[1], Y[2]})))), y1 = std::min(H - 1, int(std::ceil(std::max({Y[0], Y[1], Y[2]}))));
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
          float px = x + 0.5f, py = y + 0.5f;
          float w0 = ((X[1] - px) * (Y[2] - py) - (X[2] - px) * (Y[1] - py)) / area;
          float w1 = ((X[2] - px) * (Y[0] - py) - (X[0] - px) * (Y[2] - py)) / area;
          float w2 = 1 - w0 - w1;
          if (w0 < 0 || w1 < 0 || w2 < 0) continue;
          float z = w0 * v[0]->z + w1 * v[1]->z + w2 * v[2]->z;
          size_t o = size_t(y) * W + x;
          if (z >= depth[o]) continue;
          depth[o] = z;
          V3 n = norm(v[0]->n * w0 + v[1]->n * w1 + v[2]->n * w2);
          V3 wp = v[0]->w * w0 + v[1]->w * w1 + v[2]->w * w2;
          V3 view = norm(cam.eye - wp);
          // Turns the normal towards the eye, so the inner side of an open surface is lit like the
          // outer one.
          if (dot(n, view) < 0) n = -n;
          if (it.unlit) {
            col[o] = base;
            continue;
          }
          // Lets light wrap past the edge: a surface at right angles to it still gets 0.2, and
          // darkness starts at a dot product of -0.25.
          float d = std::max(0.f, (dot(n, light) + 0.25f) / 1.25f);
          float f = std::max(0.f, dot(n, fill));
          float hemi = 0.5f + 0.5f * n.y;
          V3 amb = lerp(V3{0.34f, 0.27f, 0.36f}, V3{0.95f, 0.95f, 1.0f}, hemi) * 0.42f;
          V3 h = norm(light + view);
          // Smoother surfaces get a tighter, stronger highlight. Roughness 0.7 gives exponent 31
          // and strength 0.27; roughness 1 gives none.
          float shin = 4 + (1 - it.roughness) * 90;
          float spec = std::pow(std::max(0.f, dot(n, h)), shin) * (1 - it.roughness) * 0.9f;
          float rim = std::pow(1 - std::max(0.f, dot(n, view)), 3.f) * 0.35f * std::max(0.2f, dot(n, rimL) + 0.6f);
          V3 diffuseCol = base * (1 - it.metalness * 0.6f);
          V3 c = diffuseCol.mul(amb + V3{1.f, 0.96f, 0.92f} * (d * 1.05f) + V3{0.55f, 0.6f, 0.8f} * (f * 0.25f));
          V3 specCol = lerp(V3{1, 1, 1}, base, it.metalness);
          c += specCol * spec + V3{1.f, 0.9f, 1.f} * rim;
          col[o] = c;
        }
    }
  }
  // ink outline: outside the silhouette and along depth steps
  const V3 ink{0.055f, 0.025f, 0.06f};
  std::vector<uint8_t> cover(size_t(W) * H, 0);
  for (size_t i = 0; i < cover.size(); ++i) cover[i] = depth[i] < 1e29f;
  if (opt.outline) {
    // The width follows the output: 512 pixels across give a radius of 9 samples, which is 3
    // output pixels.
    int R = std::max(2, SS * OW / 160);
    float thr = s * 0.06f;
    std::vector<uint8_t> edge(size_t(W) * H, 0);
    // integral image of coverage, to skip empty neighbourhoods quickly
    std::vector<int> sum(size_t(W + 1) * (H + 1), 0);
    // The extra first row and column stay zero, so the borders need no special case. Each entry
    // counts the covered samples above and to the left of it.
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        sum[size_t(y + 1) * (W + 1) + x + 1] = cover[size_t(y) * W + x] + sum[size_t(y) * (W + 1) + x + 1] +
                                               sum[size_t(y + 1) * (W + 1) + x] - sum[size_t(y) * (W + 1) + x];
    auto boxCount = [&](int xa, int ya, int xb, int yb) {
      xa = std::max(xa, 0); ya = std::max(ya, 0); xb = std::min(xb, W - 1); yb = std::min(yb, H - 1);
      return sum[size_t(yb + 1) * (W + 1) + xb + 1] - sum[size_t(ya) * (W + 1) + xb + 1] - sum[size_t(yb + 1) * (W + 1) + xa] +
             sum[size_t(ya) * (W + 1) + xa];
    };
    int r2 = R / 2 + 1;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        size_t o = size_t(y) * W + x;
        bool found = false;
        if (!cover[o]) {
          if (boxCount(x - R, y - R, x + R, y + R) == 0) continue;
          for (int dy = -R; dy <= R && !found; ++dy)
            for (int dx = -R; dx <= R && !found; ++dx) {
              int xx = x + dx, yy = y + dy;
              if (dx * dx + dy * dy > R * R || xx < 0 || yy < 0 || xx >= W || yy >= H) continue;
              found = cover[size_t(yy) * W + xx];
            }
        } else {
          for (int dy = -r2; dy <= r2 && !found; ++dy)
            for (int dx = -r2; dx <= r2 && !found; ++dx) {
              int xx = x + dx, yy = y + dy;
              if (dx * dx + dy * dy > r2 * r2 || xx < 0 || yy < 0 || xx >= W || yy >= H) continue;
              size_t q = size_t(yy) * W + xx;
              // Marks only the farther of the two samples, so an inner line lies on the surface
              // behind and doesn't eat into the nearer shape.
              found = cover[q] && depth[o] - depth[q] > thr;
            }
        }
        // Kept apart from cover, which this scan still reads; writing there would let the outline
        // grow from its own ink.
        edge[o] = found;
      }
    for (size_t i = 0; i < edge.size(); ++i)
      if (edge[i]) {
        col[i] = ink;
        cover[i] = 1;
      }
  }
  for (int y = 0; y < OH; ++y)
    for (int x = 0; x < OW; ++x) {
      // Averages covered samples only, so the empty background doesn't darken the rim; coverage
      // goes into alpha instead. Four of nine samples give an alpha of 113. Tone mapping is done
      // per sample, before averaging.
      V3 acc{};
      int n = 0;
      for (int sy = 0; sy < SS; ++sy)
        for (int sx = 0; sx < SS; ++sx) {
          size_t o = size_t(y * SS + sy) * W + (x * SS + sx);
          if (!cover[o]) continue;
          V3 c = col[o];
          acc += V3{linearToSrgb(aces(c.x * 1.08f)), linearToSrgb(aces(c.y * 1.08f)), linearToSrgb(aces(c.z * 1.08f))};
          ++n;
        }
      uint8_t* p = out.at(x, y);
      if (n) {
        acc = acc / float(n);
        p[0] = uint8_t(std::lround(acc.x * 255));
        p[1] = uint8_t(std::lround(acc.y * 255));
        p[2] = uint8_t(std::lround(acc.z * 255));
        p[3] = uint8_t(std::lround(255.f * n / (SS * SS)));
      }
    }
  return out;
}

// Appends, because the encoder may deliver its output in several pieces. ctx must be the byte
// vector passed along with this callback.
static void sink(void* ctx, void* data, int size) {
  auto* v = static_cast<std::vector<uint8_t>*>(ctx);
  auto* p = static_cast<uint8_t*>(data);
  v->insert(v->end(), p, p + size);
}

std::vector<uint8_t> encodePng(const Image& img) {
  std::vector<uint8_t> out;
  // A global of the library, so it stays set for later PNG writes too.
  stbi_write_png_compression_level = 9;
  stbi_write_png_to_func(sink, &out, img.w, img.h, 4, img.px.data(), img.w * 4);
  return out;
}

std::vector<uint8_t> encodeJpeg(const Image& img, int quality) {
  std::vector<uint8_t> rgb;
  rgb.reserve(size_t(img.w) * img.h * 3);
  // JPEG has no alpha, so it is dropped without blending and a transparent pixel shows its stored
  // colour.
  for (size_t i = 0; i < img.px.size(); i += 4) rgb.insert(rgb.end(), {img.px[i], img.px[i + 1], img.px[i + 2]});
  std::vector<uint8_t> out;
  stbi_write_jpg_to_func(sink, &out, img.w, img.h, 3, rgb.data(), quality);
  return out;
}

Image decodePng(const std::vector<uint8_t>& bytes) {
  int w, h, n;
  // Asking for 4 channels yields RGBA whatever the file holds, which the copy below relies on.
  unsigned char* d = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &n, 4);
  if (!d) throw std::runtime_error("could not decode a rasterised picture");
  Image img(w, h);
  std::copy(d, d + size_t(w) * h * 4, img.px.begin());
  stbi_image_free(d);
  return img;
}

Image rasteriseSvg(const std::string& svg, int w, int h) {
  char in[] = "/tmp/wobblet-contentgen-XXXXXX";
  // mkstemp reserves a unique name, which then serves as the base for both temporary files.
  int fd = mkstemp(in);
  if (fd < 0) throw std::runtime_error("could not create a temporary file");
  close(fd);
  std::string svgPath = std::string(in) + ".svg", pngPath = std::string(in) + ".png";
  std::rename(in, svgPath.c_str());
  { std::ofstream(svgPath, std::ios::binary) << svg; }
  std::string cmd = "rsvg-convert -w " + std::to_string(w) + " -h " + std::to_string(h) + " -o '" + pngPath + "' '" + svgPath + "'";
  int rc = std::system(cmd.c_str());
  std::ifstream f(pngPath, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
  // Both files are removed before the result is checked, so a failed conversion leaves neither
  // behind.
  std::remove(svgPath.c_str());
  std::remove(pngPath.c_str());
  if (rc != 0 || bytes.empty()) throw std::runtime_error("rsvg-convert failed on a generated picture");
  return decodePng(bytes);
}

}  // namespace cg
