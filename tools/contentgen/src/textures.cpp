// Builder pictures: the twenty tileable skin textures and ten fur normal maps (JPEG, 512 x 512)
// with their thumbnails, and the thumbnail of the procedural fur style "11".
#include <algorithm>
#include <cstdio>

#include "content.h"

namespace cg {

namespace {

// Side in pixels of the full-size pictures and of the height fields. It has to stay a whole
// multiple of the 128 used for thumbnails, because shrink() averages whole blocks (512 / 128 = 4).
const int N = 512;

// Channels as fractions of full brightness. scale() can push them above 1, so the values are
// clamped when they are turned into bytes.
struct RGB {
  float r, g, b;
};
// Expects "#rrggbb"; h + 1 steps over the hash sign. "#c8182a" gives 200, 24 and 42, each divided
// by 255. Digits that do not parse leave their channel at 0.
RGB rgb(const char* h) {
  unsigned r = 0, g = 0, b = 0;
  std::sscanf(h + 1, "%02x%02x%02x", &r, &g, &b);
  return {r / 255.f, g / 255.f, b / 255.f};
}
// Clamping t lets callers pass sums that run past 1, such as the peanut's ridge value plus 0.3 *
// n2.
RGB mix(RGB a, RGB b, float t) {
  t = clamp01(t);
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
RGB scale(RGB a, float k) { return {a.r * k, a.g * k, a.b * k}; }

// Distance to the nearest jittered cell point on a wrapping grid of n x n cells.
float cells(float u, float v, int n, uint32_t seed, float* id = nullptr) {
  // Distances are in cell units, not picture units: with n = 14, a radius of 0.16 is 0.16 / 14 *
  // 512, about 6 pixels.
  float x = u * n, y = v * n, best = 1e9f;
  int cx = static_cast<int>(std::floor(x)), cy = static_cast<int>(std::floor(y));
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      int gx = cx + dx, gy = cy + dy;
      // The noise is looked up by the wrapped index while the position keeps the unwrapped one.
      // With n = 6, column -1 borrows the jitter of column 5 but stays left of column 0, so cells
      // continue across the picture edge.
      int wx = ((gx % n) + n) % n, wy = ((gy % n) + n) % n;
      float px = gx + valueNoise(wx * 7.31f + 0.5f, wy * 3.17f + 0.5f, 1 << 20, seed), py = gy + valueNoise(wx * 5.77f + 0.5f, wy * 9.13f + 0.5f, 1 << 20, seed + 1);
      float d = std::hypot(px - x, py - y);
      if (d < best) {
        best = d;
        // Also taken from the wrapped cell, so a cell cut by the picture edge has the same id on
        // both sides.
        if (id) *id = valueNoise(wx + 0.5f, wy + 0.5f, n, seed + 2);
      }
    }
  return best;
}

// Each id has its own recipe of colour blends; an id that matches none of the tests ends up as the
// strawberry at the bottom.
RGB skin(const std::string& id, float u, float v) {
  // Coarse, medium and fine noise shared by the recipes. The seeds are fixed, so a rerun gives the
  // same picture.
  float n = fbm(u * 8, v * 8, 8, 11), n2 = fbm(u * 32, v * 32, 32, 23), fine = valueNoise(u * 128, v * 128, 128, 5);
  if (id == "apple") {
    RGB base = mix(rgb("#c8182a"), rgb("#e8463a"), n);
    float streak = fbm(u * 24, v * 4, 24, 7);
    base = mix(base, rgb("#f2c24a"), smooth(0.62f, 0.8f, streak) * 0.6f);
    return mix(base, rgb("#f7e7a0"), smooth(0.86f, 0.95f, fine) * 0.7f);
  }
  if (id == "watermelon") {
    // Six whole stripe periods across u, bent by three whole sine periods down v and by the coarse
    // noise. Whole periods make the sines meet at the picture edges.
    float w = std::sin((u + 0.05f * std::sin(v * 2 * kPi * 3) + 0.06f * n) * 2 * kPi * 6);
    return mix(rgb("#9fd05a"), rgb("#1f6b25"), smooth(-0.2f, 0.3f, w) * (0.8f + 0.2f * n2));
  }
  if (id == "peanut") {
    // The absolute sine peaks twice per period, so 10 periods give 20 ridges each way; taking the
    // larger one joins them into a net. The noise in the phase makes the lines wander.
    float g = std::max(std::fabs(std::sin(u * 2 * kPi * 10 + n * 2)), std::fabs(std::sin(v * 2 * kPi * 10 + n2 * 2)));
    return scale(mix(rgb("#d9b07a"), rgb("#b98a52"), smooth(0.8f, 1.f, g) + 0.3f * n2), 0.9f + 0.2f * n);
  }
  if (id == "mango") {
    RGB a = mix(rgb("#ffb42a"), rgb("#f4502e"), smooth(0.45f, 0.7f, n));
    a = mix(a, rgb("#7fb23a"), smooth(0.72f, 0.85f, fbm(u * 4, v * 4, 4, 31)) * 0.7f);
    return mix(a, rgb("#ffe7a0"), smooth(0.9f, 0.97f, fine) * 0.6f);
  }
  if (id == "leaf") {
    float vein = std::fabs(std::sin((u + v) * 2 * kPi * 4 + n));
    float mid = std::fabs(std::sin((u - v) * 2 * kPi * 1));
    RGB a = mix(rgb("#3f9a34"), rgb("#2a6e22"), n2);
    a = mix(a, rgb("#b9e07a"), smooth(0.93f, 1.f, vein) * 0.7f);
    return mix(a, rgb("#d8f0a0"), smooth(0.97f, 1.f, mid));
  }
  if (id == "bark") {
    // Noise that changes about ten times faster across u than along v gives long fibres running in
    // the v direction.
    float f = fbm(u * 32, v * 3, 32, 41, 5);
    return mix(rgb("#3a2416"), rgb("#8a6040"), smooth(0.3f, 0.75f, f));
  }
  if (id == "stone") {
    float cid = 0;
    float d = cells(u, v, 6, 51, &cid);
    RGB a = mix(rgb("#8f9096"), rgb("#c8c6c0"), cid);
    a = scale(a, 0.85f + 0.3f * n2);
    // The distance is largest far from the cell points, so this darkens the gaps between stones,
    // down to 0.55 of the colour.
    return scale(a, 1 - 0.45f * smooth(0.35f, 0.75f, d));
  }
  if (id == "beer") {
    RGB a = mix(rgb("#e8a21c"), rgb("#ffcf4a"), v * 0 + n);
    float b = cells(u, v, 14, 61);
    // The edges are given from high to low, which reverses the ramp: bubbles are strongest within
    // 0.1 of a cell point and gone beyond 0.16.
    return mix(a, rgb("#fff4c8"), smooth(0.16f, 0.1f, b) * 0.85f);
  }
  if (id == "orange") {
    float pore = cells(u, v, 40, 71);
    return scale(mix(rgb("#ff8a1a"), rgb("#ffa83a"), n), 0.88f + 0.12f * smooth(0.05f, 0.3f, pore));
  }
  if (id == "coconut") {
    // Two sets of fibres at right angles; the factor 0.9 lets the first set win most crossings.
    float f = fbm(u * 48, v * 6, 48, 81, 4), g = fbm(u * 6, v * 48, 6, 83, 4);
    return mix(rgb("#3a2214"), rgb("#9a6a3e"), smooth(0.35f, 0.75f, std::max(f, g * 0.9f)));
  }
  if (id == "potato") {
    RGB a = scale(mix(rgb("#c9a068"), rgb("#e0be86"), n), 0.9f + 0.2f * n2);
    float spot = cells(u, v, 7, 91);
    return mix(a, rgb("#7a5530"), smooth(0.12f, 0.05f, spot) * 0.8f);
  }
  if (id == "peanuthusk") {
    float r = std::fabs(std::sin(u * 2 * kPi * 14 + 3 * fbm(u * 4, v * 4, 4, 95)));
    return scale(mix(rgb("#e6cc9a"), rgb("#bf9c66"), smooth(0.7f, 1.f, r)), 0.9f + 0.15f * n2);
  }
  if (id == "banana") {
    RGB a = mix(rgb("#f6d23a"), rgb("#ffe680"), n);
    a = mix(a, rgb("#c9a21a"), smooth(0.9f, 1.f, std::fabs(std::sin(u * 2 * kPi * 5))) * 0.5f);
    float sp = cells(u, v, 18, 97);
    // Spots show only where the medium noise exceeds 0.55, so they come in patches instead of on
    // every cell.
    return mix(a, rgb("#5b3a1a"), smooth(0.1f, 0.04f, sp) * (n2 > 0.55f ? 0.9f : 0.f));
  }
  if (id == "meat" || id == "stitchedmeat") {
    float m = fbm(u * 6 + 2 * n2, v * 6, 6, 101, 5);
    RGB a = mix(rgb("#b8283a"), rgb("#e0606a"), n2);
    a = mix(a, rgb("#f8e6e0"), smooth(0.58f, 0.66f, m) * 0.9f);
    if (id == "stitchedmeat") {
      // line is 0 at v = 0.25 and 0.75, giving two seams; st is 0 at 16 places along u, giving the
      // cross stitches. The seam reaches 0.012 / 2 * 512, about 3 pixels, to either side, and a
      // stitch about 13.
      float line = std::fabs(v * 2 - std::floor(v * 2) - 0.5f);
      float st = std::fabs(u * 16 - std::floor(u * 16) - 0.5f);
      if (line < 0.012f || (line < 0.05f && st < 0.06f)) a = rgb("#2a1418");
    }
    return a;
  }
  if (id == "sausage") {
    RGB a = mix(rgb("#b0502e"), rgb("#d47a4a"), n);
    return mix(a, rgb("#f0c0a0"), smooth(0.9f, 0.98f, fine) * 0.7f);
  }
  if (id == "watermelonslice") {
    RGB a = mix(rgb("#f0384a"), rgb("#ff6a72"), n);
    // seeds: small dark drops on a staggered grid
    float gx = u * 6, gy = v * 6;
    float fx = gx - std::floor(gx) - 0.5f, fy = gy - std::floor(gy) - 0.5f;
    // Odd rows move by half a cell. With an even number of rows, six here, the stagger also fits
    // where the bottom row meets the top one.
    if (static_cast<int>(std::floor(gy)) % 2) fx = gx + 0.5f - std::floor(gx + 0.5f) - 0.5f;
    float d = std::hypot(fx * 1.6f, fy + fx * fx * 2);
    return mix(a, rgb("#1a1014"), smooth(0.13f, 0.1f, d));
  }
  if (id == "aubergine") return scale(mix(rgb("#3a1240"), rgb("#6a2a78"), n), 0.9f + 0.25f * smooth(0.6f, 0.9f, n2));
  if (id == "cucumber") {
    RGB a = mix(rgb("#2f6b22"), rgb("#4f8f36"), n);
    float b = cells(u, v, 12, 111);
    return mix(a, rgb("#c8e8a0"), smooth(0.1f, 0.05f, b) * 0.8f);
  }
  // strawberry
  RGB a = mix(rgb("#d81e3a"), rgb("#f0445a"), n);
  float gx = u * 10, gy = v * 10;
  float fx = gx - std::floor(gx) - 0.5f, fy = gy - std::floor(gy) - 0.5f;
  if (static_cast<int>(std::floor(gy)) % 2) fx = gx + 0.5f - std::floor(gx + 0.5f) - 0.5f;
  float d = std::hypot(fx * 1.8f, fy * 1.2f);
  // The wide dark dent goes down first and the smaller pale seed is painted over its middle.
  a = mix(a, rgb("#8a0e22"), smooth(0.22f, 0.14f, d) * 0.6f);
  return mix(a, rgb("#ffe27a"), smooth(0.09f, 0.06f, d));
}

// Samples f at pixel centres, from 0.5 / 512 to 511.5 / 512, so the last column and a repeated
// first one lie exactly one pixel apart.
Image picture(const std::function<RGB(float, float)>& f, int size = N) {
  Image img(size, size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      RGB c = f((x + 0.5f) / size, (y + 0.5f) / size);
      uint8_t* p = img.at(x, y);
      p[0] = static_cast<uint8_t>(std::lround(clamp01(c.r) * 255));
      p[1] = static_cast<uint8_t>(std::lround(clamp01(c.g) * 255));
      p[2] = static_cast<uint8_t>(std::lround(clamp01(c.b) * 255));
      p[3] = 255;
    }
  return img;
}

// Box filter: each output pixel is the mean of a k x k block. The source must be square, with a
// side that is a whole multiple of size. Alpha does not weight the colours, which is right for the
// opaque pictures passed in here.
Image shrink(const Image& src, int size) {
  Image out(size, size);
  int k = src.w / size;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (int j = 0; j < k; ++j)
        for (int i = 0; i < k; ++i)
          for (int c = 0; c < 4; ++c) acc[c] += src.px[(size_t(y * k + j) * src.w + (x * k + i)) * 4 + c];
      for (int c = 0; c < 4; ++c) out.at(x, y)[c] = static_cast<uint8_t>(std::lround(acc[c] / (k * k)));
    }
  return out;
}

// Rounded thumbnail tile: the picture in a soft-cornered square with transparent corners.
Image tile(Image img) {
  int s = img.w;
  float r = s * 0.16f;
  for (int y = 0; y < s; ++y)
    for (int x = 0; x < s; ++x) {
      // Distance past the centre of the nearest corner circle; both parts are 0 away from the edge
      // strips.
      float dx = std::max({r - (x + 0.5f), (x + 0.5f) - (s - r), 0.f}), dy = std::max({r - (y + 0.5f), (y + 0.5f) - (s - r), 0.f});
      float d = std::hypot(dx, dy) - r;
      // Coverage over a one-pixel ramp around the rounded edge. For a side of 128 the radius is
      // 20.48: the corner pixel lies 7.8 outside and gets 0, while a pixel halfway along an edge
      // has d = -0.5 and stays at 255.
      img.at(x, y)[3] = static_cast<uint8_t>(std::lround(255 * clamp01(0.5f - d)));
    }
  return img;
}

// Fur height field from strands drawn on a wrapping canvas (the procedural style follows the
// builder's own recipe: seed 913, 1500 strands).
std::vector<float> strands(int count, uint32_t seed, float len0, float lenVar, float angleVar, float r0, float rVar, float curl) {
  std::vector<float> h(size_t(N) * N, 0);
  Rng r(seed);
  for (int s = 0; s < count; ++s) {
    // The order of these draws is part of the recipe: swapping or adding one changes all later
    // strands. Strands head along +y on average, and angleVar is the whole spread in radians, so
    // 6.2 is nearly a full circle.
    float x0 = N * r.next(), y0 = N * r.next(), L = len0 + lenVar * r.next(), th = kPi / 2 + (r.next() - 0.5f) * angleVar, b = 0.55f + 0.45f * r.next();
    float x = x0, y = y0;
    // Stamps a disc every 1.5 pixels. q falls from 1 at the root towards 0 at the tip and tapers
    // both radius and height.
    for (float t = 0; t < L; t += 1.5f) {
      float q = 1 - t / L;
      // curl is the total turn in radians from root to tip, whatever the strand's length.
      float ang = th + curl * t / L;
      float cx = std::round(x), cy = std::round(y), f = r0 + rVar * q;
      int R = static_cast<int>(std::ceil(f));
      for (int dy = -R; dy <= R; ++dy)
        for (int dx = -R; dx <= R; ++dx) {
          float dd = std::sqrt(float(dx * dx + dy * dy));
          if (dd > f) continue;
          // A dome across the strand, highest on its centre line and 0 at radius f; towards the
          // tip the height drops to 35 percent.
          float val = b * (0.35f + 0.65f * q) * std::sqrt(std::max(0.f, 1 - (dd / f) * (dd / f)));
          // The remainder of a negative number is negative in C++, hence the second step: -3
          // becomes 509.
          int px = ((static_cast<int>(cx) + dx) % N + N) % N, py = ((static_cast<int>(cy) + dy) % N + N) % N;
          float& cell = h[size_t(py) * N + px];
          // Keeping the maximum lets the higher strand cover the lower one, so crossings do not
          // add up and the drawing order does not matter.
          if (val > cell) cell = val;
        }
      x += 1.5f * std::cos(ang);
      y += 1.5f * std::sin(ang);
    }
  }
  return h;
}

// Slopes come from the two neighbours on either side, wrapping at the edges, and k sets how steep
// they look. Red takes the negative slope and green the positive one, as rows count downwards.
// Flat ground becomes 128, 128, 255.
Image normalMap(const std::vector<float>& h, float k) {
  Image img(N, N);
  auto H = [&](int x, int y) { return h[size_t((y + N) % N) * N + (x + N) % N]; };
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      V3 n = norm({-k * (H(x + 1, y) - H(x - 1, y)), k * (H(x, y + 1) - H(x, y - 1)), 1});
      uint8_t* p = img.at(x, y);
      p[0] = static_cast<uint8_t>(std::lround(255 * (n.x * 0.5f + 0.5f)));
      p[1] = static_cast<uint8_t>(std::lround(255 * (n.y * 0.5f + 0.5f)));
      p[2] = static_cast<uint8_t>(std::lround(255 * (n.z * 0.5f + 0.5f)));
      p[3] = 255;
    }
  return img;
}

// A lit swatch of a normal map in a warm fur colour.
Image furSwatch(const Image& nm) {
  Image img(N, N);
  V3 L = norm({-0.5f, 0.6f, 0.8f});
  RGB c = rgb("#c98a52");
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      const uint8_t* q = &nm.px[(size_t(y) * N + x) * 4];
      // Undoes the byte packing and turns green round again, so that x and y have the same sign
      // convention before lighting.
      V3 n{q[0] / 127.5f - 1, -(q[1] / 127.5f - 1), q[2] / 127.5f - 1};
      // 0.35 of ambient light plus up to 0.75 of direct light can reach 1.1, hence the clamps
      // below. Flat fur comes out at about 0.89.
      float d = 0.35f + 0.75f * std::max(0.f, dot(norm(n), L));
      uint8_t* p = img.at(x, y);
      p[0] = static_cast<uint8_t>(std::lround(255 * clamp01(c.r * d)));
      p[1] = static_cast<uint8_t>(std::lround(255 * clamp01(c.g * d)));
      p[2] = static_cast<uint8_t>(std::lround(255 * clamp01(c.b * d)));
      p[3] = 255;
    }
  return img;
}

}  // namespace

void makeTextures(Out& out) {
  // These names have to match the ids tested in skin(); a misspelt one would be written as a
  // strawberry under the wrong file name.
  for (const char* id : {"apple", "watermelon", "peanut", "mango", "leaf", "bark", "stone", "beer", "orange", "coconut", "potato", "peanuthusk", "banana",
                         "meat", "stitchedmeat", "sausage", "watermelonslice", "aubergine", "cucumber", "strawberry"}) {
    std::string s = id;
    Image img = picture([&](float u, float v) { return skin(s, u, v); });
    out.write("/builder/textures/" + s + ".jpg", encodeJpeg(img, 88));
    // The corners are cut after shrinking, so their soft edge is one thumbnail pixel wide.
    out.write("/builder/thumbs/textures/" + s + ".png", encodePng(tile(shrink(img, 128))));
  }
  // Lengths and radii are in pixels of the 512 canvas, angles in radians. The rows below fill the
  // fields by position.
  struct Fur {
    int count;
    float len0, lenVar, angleVar, r0, rVar, curl, strength;
  };
  // A row's place sets both its file name and its seed, so moving a row changes its fur as well as
  // its number.
  const Fur styles[10] = {
      {2600, 20, 20, 0.5f, 2, 3, 0, 3.2f},      // 1 short and dense
      {900, 90, 60, 0.3f, 3, 6, 0, 3.f},        // 2 long and flowing
      {1400, 40, 20, 1.f, 2.5f, 4, 4.5f, 3.2f}, // 3 curly
      {1100, 60, 50, 1.6f, 3, 7, 0.8f, 3.4f},   // 4 shaggy
      {4000, 14, 10, 0.4f, 1.2f, 1.5f, 0, 2.6f},// 5 fine
      {1200, 70, 30, 0.4f, 2.5f, 5, 2.2f, 3.f}, // 6 swirls
      {700, 30, 10, 6.2f, 4, 8, 0, 3.6f},       // 7 tufts
      {1500, 80, 20, 0.15f, 2, 4, 1.2f, 3.f},   // 8 waves
      {500, 8, 6, 6.2f, 8, 10, 0, 2.4f},        // 9 plush bumps
      {1800, 50, 30, 3.2f, 2, 3, 0, 3.f},       // 10 criss-cross
  };
  for (int i = 0; i < 10; ++i) {
    const Fur& f = styles[i];
    // Seeds run from 1000 to 1333 in steps of 37, giving each style its own strands and the same
    // ones on each run.
    Image nm = normalMap(strands(f.count, 1000 + i * 37, f.len0, f.lenVar, f.angleVar, f.r0, f.rVar, f.curl), f.strength);
    std::string n = std::to_string(i + 1);
    out.write("/builder/fur/" + n + ".jpg", encodeJpeg(nm, 92));
    out.write("/builder/thumbs/fur/" + n + ".png", encodePng(tile(shrink(furSwatch(nm), 128))));
  }
  // style 11 is drawn by the page itself from the same recipe; only its thumbnail is stored
  Image nm = normalMap(strands(1500, 913, 50, 70, 0.6f, 3, 6, 0), 3.2f);
  out.write("/builder/thumbs/fur/11.png", encodePng(tile(shrink(furSwatch(nm), 128))));
}

}  // namespace cg
