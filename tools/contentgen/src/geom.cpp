/*
 * Builds triangle meshes from parametric surfaces and outlines, with the vector, quaternion,
 * matrix and colour helpers they need. Most shapes are small lambdas handed to grid, which samples
 * them, stitches the indices and has the normals computed; extrude stitches its own rings instead.
 * The meshes can then be moved, merged, wrapped onto an ellipsoid or given morph targets, all of
 * which edit the arrays in place. Morph targets hold absolute positions copied from the mesh, so
 * the base shape should be final before they are added.
 */
#include "geom.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>

namespace cg {

// The axis may have any length. A zero axis becomes +Y through norm's fallback, so the result is
// still a unit quaternion.
Quat quatAxisAngle(V3 axis, float angle) {
  V3 a = norm(axis);
  float s = std::sin(angle / 2);
  return {a.x * s, a.y * s, a.z * s, std::cos(angle / 2)};
}

// Hamilton product: rotating by the result applies b first and then a.
Quat quatMul(Quat a, Quat b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// Expands q * v * conjugate(q) into two cross products, which holds only for a unit quaternion.
V3 rotate(Quat q, V3 v) {
  V3 u{q.x, q.y, q.z};
  V3 t = cross(u, v) * 2;
  return v + t * q.w + cross(u, t);
}

Quat quatFromTo(V3 from, V3 to) {
  V3 a = norm(from), b = norm(to);
  float d = dot(a, b);
  if (d > 0.999999f) return {};
  // For opposite directions the cross product vanishes and gives no axis, so any perpendicular one
  // serves for the half turn. If a lies along X the first try is zero too: a = (1,0,0) falls
  // through to cross with Y, giving (0,0,-1).
  if (d < -0.999999f) {
    V3 ax = cross({1, 0, 0}, a);
    if (len(ax) < 1e-6f) ax = cross({0, 1, 0}, a);
    return quatAxisAngle(ax, kPi);
  }
  V3 c = cross(a, b);
  // (cross, 1 + cos) points the same way as the half-angle quaternion, so normalising is enough
  // and no trigonometry is needed. For a 90 degree turn d = 0 and the length is sqrt(2), so w =
  // 0.707 = cos(45).
  Quat q{c.x, c.y, c.z, 1 + d};
  float l = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  return {q.x / l, q.y / l, q.z / l, q.w / l};
}

// Composes translation * rotation * scale, so a point is scaled first and moved last. The scale
// multiplies whole columns, and q must be unit length or it adds scaling of its own.
M4 M4::trs(V3 t, Quat q, V3 s) {
  M4 r;
  float x = q.x, y = q.y, z = q.z, w = q.w;
  float xx = x * x, yy = y * y, zz = z * z, xy = x * y, xz = x * z, yz = y * z, wx = w * x, wy = w * y, wz = w * z;
  r.m = {(1 - 2 * (yy + zz)) * s.x, 2 * (xy + wz) * s.x, 2 * (xz - wy) * s.x, 0,
         2 * (xy - wz) * s.y, (1 - 2 * (xx + zz)) * s.y, 2 * (yz + wx) * s.y, 0,
         2 * (xz + wy) * s.z, 2 * (yz - wx) * s.z, (1 - 2 * (xx + yy)) * s.z, 0,
         t.x, t.y, t.z, 1};
  return r;
}

// The product applies o first and then this matrix. Element (row, column) sits at m[column * 4 +
// row].
M4 M4::operator*(const M4& o) const {
  M4 r;
  for (int c = 0; c < 4; ++c)
    for (int rr = 0; rr < 4; ++rr) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += m[k * 4 + rr] * o.m[c * 4 + k];
      r.m[c * 4 + rr] = s;
    }
  return r;
}

V3 M4::point(V3 p) const {
  return {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
          m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
}
V3 M4::dir(V3 d) const {
  return {m[0] * d.x + m[4] * d.y + m[8] * d.z, m[1] * d.x + m[5] * d.y + m[9] * d.z,
          m[2] * d.x + m[6] * d.y + m[10] * d.z};
}

// Adjugate divided by determinant, written out cofactor by cofactor. The result is meant for
// affine matrices.
M4 M4::inverse() const {
  const auto& a = m;
  std::array<double, 16> inv{};
  inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14] + a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
  inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14] - a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
  inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13] + a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
  inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13] - a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
  inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14] - a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
  inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14] + a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
  inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13] - a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
  inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13] + a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
  inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] + a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
  inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14] - a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
  inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13] + a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
  inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13] - a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
  inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] - a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
  inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] + a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
  inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] - a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
  inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] + a[8] * a[1] * a[6] - a[8] * a[2] * a[5];
  double det = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
  M4 r;
  // r is still the identity here, so a singular matrix, such as one with a zero scale, yields the
  // identity rather than infinities. Mesh::transform then leaves the normal directions as they
  // were.
  if (std::fabs(det) < 1e-20) return r;
  for (int i = 0; i < 16; ++i) r.m[i] = static_cast<float>(inv[i] / det);
  // An affine inverse has exactly this bottom row; setting it removes rounding residue.
  r.m[3] = r.m[7] = r.m[11] = 0;
  r.m[15] = 1;
  return r;
}

float srgbToLinear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
// Clamping first keeps pow away from negative input and the result within 0..1.
float linearToSrgb(float c) {
  c = clamp01(c);
  return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1 / 2.4f) - 0.055f;
}

// The leading # is optional, and a channel that fails to parse stays 0. Alpha is passed through
// unconverted. For "#ff8000" green is 128 / 255 = 0.502, which becomes about 0.216 linear.
Color hex(const char* s, float alpha) {
  unsigned r = 0, g = 0, b = 0;
  std::sscanf(s + (s[0] == '#' ? 1 : 0), "%02x%02x%02x", &r, &g, &b);
  return {srgbToLinear(r / 255.f), srgbToLinear(g / 255.f), srgbToLinear(b / 255.f), alpha};
}

void Mesh::append(const Mesh& o) {
  uint32_t base = static_cast<uint32_t>(pos.size());
  // UVs survive only if both sides have them, since a partly filled array would no longer line up
  // with pos. An empty mesh counts as having them, so it can serve as the start of a merge. This
  // must be read before pos grows.
  bool hadUv = !uv.empty() || pos.empty();
  pos.insert(pos.end(), o.pos.begin(), o.pos.end());
  nrm.insert(nrm.end(), o.nrm.begin(), o.nrm.end());
  if (!o.uv.empty() && hadUv) uv.insert(uv.end(), o.uv.begin(), o.uv.end());
  else uv.clear();
  if (!o.joints.empty()) {
    // Vertices that were here before a skinned part arrives are bound fully to joint 0, which
    // keeps both arrays parallel to pos.
    joints.resize(base);
    weights.resize(base, {1, 0, 0, 0});
    joints.insert(joints.end(), o.joints.begin(), o.joints.end());
    weights.insert(weights.end(), o.weights.begin(), o.weights.end());
  }
  for (uint32_t i : o.idx) idx.push_back(i + base);
}

void Mesh::transform(const M4& m) {
  // A negative determinant of the linear part means the matrix mirrors, which turns the triangles
  // inside out; the flip at the end restores their winding to match the transformed normals.
  bool mirror = [&] {
    V3 a = m.dir({1, 0, 0}), b = m.dir({0, 1, 0}), c = m.dir({0, 0, 1});
    return dot(cross(a, b), c) < 0;
  }();
  M4 nm = m.inverse();
  for (auto& p : pos) p = m.point(p);
  // Targets are absolute positions, so they take the full point transform, translation included.
  for (auto& mo : morphs)
    for (auto& p : mo.pos) p = m.point(p);
  for (auto& n : nrm) {
    // normal matrix = transpose(inverse)
    V3 r{nm.m[0] * n.x + nm.m[1] * n.y + nm.m[2] * n.z, nm.m[4] * n.x + nm.m[5] * n.y + nm.m[6] * n.z,
         nm.m[8] * n.x + nm.m[9] * n.y + nm.m[10] * n.z};
    n = norm(r);
  }
  if (mirror) flip();
}

// Reverses the winding only; stored normals are left alone, so a caller that wants them reversed
// too must recompute them.
void Mesh::flip() {
  for (size_t i = 0; i + 2 < idx.size(); i += 3) std::swap(idx[i + 1], idx[i + 2]);
}

static std::vector<V3> normalsFor(const std::vector<V3>& p, const std::vector<uint32_t>& idx) {
  using Key = std::tuple<long, long, long>;
  // Snaps positions to a lattice of 1/20000 unit so that duplicated vertices share one sum: 1.0
  // and 1.00001 both give 20000. Details smaller than that step are merged as well.
  auto key = [](V3 v) {
    return Key{std::lround(v.x * 20000), std::lround(v.y * 20000), std::lround(v.z * 20000)};
  };
  std::map<Key, V3> acc;
  for (size_t i = 0; i + 2 < idx.size(); i += 3) {
    V3 a = p[idx[i]], b = p[idx[i + 1]], c = p[idx[i + 2]];
    V3 n = cross(b - a, c - a);  // area weighted
    acc[key(a)] += n;
    acc[key(b)] += n;
    acc[key(c)] += n;
  }
  std::vector<V3> out(p.size());
  for (size_t i = 0; i < p.size(); ++i) {
    auto it = acc.find(key(p[i]));
    // A vertex that no triangle uses has no entry and gets +Y; norm gives the same fallback when
    // the faces around a point cancel out.
    out[i] = it == acc.end() ? V3{0, 1, 0} : norm(it->second);
  }
  return out;
}

void Mesh::computeNormals() { nrm = normalsFor(pos, idx); }

void Mesh::addMorph(const std::string& name, const std::function<V3(V3)>& f) {
  Morph m{name, {}};
  m.pos.reserve(pos.size());
  for (auto& p : pos) m.pos.push_back(f(p));
  morphs.push_back(std::move(m));
}

// Rebuilds the list in the order of names, dropping targets not listed there. A missing name gets
// a copy of pos, which means zero offset, so meshes treated with the same list end up with
// matching targets.
void Mesh::ensureMorphs(const std::vector<std::string>& names) {
  std::vector<Morph> out;
  for (auto& n : names) {
    auto it = std::find_if(morphs.begin(), morphs.end(), [&](const Morph& m) { return m.name == n; });
    if (it != morphs.end()) out.push_back(*it);
    else out.push_back({n, pos});
  }
  morphs = std::move(out);
}

// An empty mesh leaves lo at 1e30 and hi at -1e30, an inverted box the caller can detect.
void Mesh::bounds(V3& lo, V3& hi) const {
  lo = {1e30f, 1e30f, 1e30f};
  hi = {-1e30f, -1e30f, -1e30f};
  for (auto& p : pos) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
}

// Makes (nu + 1) * (nv + 1) vertices; nu and nv must be at least 1. Faces look along df/du x
// df/dv, so f has to be oriented with that pointing outwards.
Mesh grid(int nu, int nv, bool wrapU, const std::function<V3(float, float)>& f) {
  Mesh m;
  int cols = nu + 1;
  for (int j = 0; j <= nv; ++j)
    for (int i = 0; i <= nu; ++i) {
      float u = float(i) / nu, v = float(j) / nv;
      // The last column repeats the first position exactly but keeps u = 1, so the texture does
      // not run backwards across the seam while normals still weld.
      m.pos.push_back(f(wrapU && i == nu ? 0.f : u, v));
      m.uv.push_back({u, v});
    }
  for (int j = 0; j < nv; ++j)
    for (int i = 0; i < nu; ++i) {
      // Corners of one cell: with nu = 4, j = 1, i = 2 there are 5 columns, so a = 7, b = 8, c =
      // 12 and d = 13.
      uint32_t a = j * cols + i, b = a + 1, c = a + cols, d = c + 1;
      // skip triangles that collapse to a point (poles)
      auto add = [&](uint32_t x, uint32_t y, uint32_t z) {
        V3 n = cross(m.pos[y] - m.pos[x], m.pos[z] - m.pos[x]);
        if (len(n) > 1e-14f) m.idx.insert(m.idx.end(), {x, y, z});
      };
      add(a, b, c);
      add(b, d, c);
    }
  m.computeNormals();
  return m;
}

Mesh ellipsoid(V3 c, V3 r, int nu, int nv) {
  return grid(nu, nv, true, [&](float u, float v) {
    float th = u * 2 * kPi, ph = v * kPi;
    return V3{c.x + r.x * std::sin(ph) * std::sin(th), c.y - r.y * std::cos(ph), c.z + r.z * std::sin(ph) * std::cos(th)};
  });
}

// Power that keeps the sign, because pow of a negative base with a fractional exponent is NaN.
// Exponents below 1 push values towards 1 (0.5 to the 0.2 is 0.87), which is what squares off the
// shape.
static float spow(float v, float e) { return (v < 0 ? -1.f : 1.f) * std::pow(std::fabs(v), e); }

Mesh superEllipsoid(V3 c, V3 r, float e1, float e2, int nu, int nv) {
  return grid(nu, nv, true, [&](float u, float v) {
    // Starting at -pi puts the seam at the back, on -Z, whereas ellipsoid has it on +Z.
    float th = u * 2 * kPi - kPi, ph = v * kPi - kPi / 2;
    float cp = spow(std::cos(ph), e1), sp = spow(std::sin(ph), e1);
    return V3{c.x + r.x * cp * spow(std::sin(th), e2), c.y + r.y * sp, c.z + r.z * cp * spow(std::cos(th), e2)};
  });
}

// Needs at least two profile points. Listing them top to bottom would turn the faces inwards.
Mesh lathe(const std::vector<V2>& profile, int nu, V3 c) {
  int nv = static_cast<int>(profile.size()) - 1;
  return grid(nu, nv, true, [&](float u, float v) {
    // grid samples v at j / nv, so rounding recovers the exact profile index; truncating could
    // land one too low.
    int j = std::clamp(static_cast<int>(std::lround(v * nv)), 0, nv);
    float th = u * 2 * kPi;
    return V3{c.x + profile[j].x * std::sin(th), c.y + profile[j].y, c.z + profile[j].x * std::cos(th)};
  });
}

Mesh tube(const std::vector<V3>& path, const std::vector<float>& radius, int nu, bool caps) {
  // parallel-transport frames along the path
  size_t n = path.size();
  std::vector<V3> tan(n), nor(n);
  for (size_t i = 0; i < n; ++i) {
    // Central difference inside the path, one-sided at its ends. Coincident neighbours fall back
    // to +Y.
    V3 a = path[i > 0 ? i - 1 : 0], b = path[i + 1 < n ? i + 1 : n - 1];
    tan[i] = norm(b - a, {0, 1, 0});
  }
  // The reference must not be nearly parallel to the first tangent, or the cross products below
  // would collapse.
  V3 up = std::fabs(tan[0].y) < 0.9f ? V3{0, 1, 0} : V3{1, 0, 0};
  nor[0] = norm(cross(cross(tan[0], up), tan[0]));
  for (size_t i = 1; i < n; ++i) {
    // Carrying the previous normal along by the smallest rotation between tangents avoids the
    // sudden twists a fixed up vector would cause.
    Quat q = quatFromTo(tan[i - 1], tan[i]);
    nor[i] = norm(rotate(q, nor[i - 1]));
  }
  struct Ring { V3 c, t, n; float r; };
  std::vector<Ring> rings;
  const int capSteps = 6;
  if (caps)
    for (int k = capSteps; k >= 1; --k) {
      float a = float(k) / capSteps * kPi / 2;
      rings.push_back({path[0] - tan[0] * (radius[0] * std::sin(a)), tan[0], nor[0], radius[0] * std::cos(a)});
    }
  for (size_t i = 0; i < n; ++i) rings.push_back({path[i], tan[i], nor[i], radius[i]});
  if (caps)
    for (int k = 1; k <= capSteps; ++k) {
      float a = float(k) / capSteps * kPi / 2;
      rings.push_back({path[n - 1] + tan[n - 1] * (radius[n - 1] * std::sin(a)), tan[n - 1], nor[n - 1], radius[n - 1] * std::cos(a)});
    }
  int nv = static_cast<int>(rings.size()) - 1;
  return grid(nu, nv, true, [&](float u, float v) {
    const Ring& g = rings[std::clamp(static_cast<int>(std::lround(v * nv)), 0, nv)];
    V3 b = cross(g.t, g.n);
    float th = u * 2 * kPi;
    return g.c + (g.n * std::cos(th) + b * std::sin(th)) * g.r;
  });
}

Mesh tube(const std::vector<V3>& path, float r0, float r1, int nu, bool caps) {
  std::vector<float> r;
  // Linear taper by point index, not by distance along the path; the max avoids dividing by zero
  // for a single point.
  for (size_t i = 0; i < path.size(); ++i) r.push_back(r0 + (r1 - r0) * float(i) / std::max<size_t>(1, path.size() - 1));
  return tube(path, r, nu, caps);
}

Mesh torus(V3 c, float R, float r, V3 axis, int nu, int nv, float arc) {
  Quat q = quatFromTo({0, 0, 1}, axis);
  bool full = arc >= 2 * kPi - 1e-4f;
  Mesh m = grid(nu, nv, full, [&](float u, float v) {
    // A partial arc is centred on +X before the rotation, so arc = pi spans -90 to 90 degrees. Its
    // ends stay open.
    float a = full ? u * 2 * kPi : (u - 0.5f) * arc, b = v * 2 * kPi;
    V3 p{(R + r * std::cos(b)) * std::cos(a), (R + r * std::cos(b)) * std::sin(a), r * std::sin(b)};
    return c + rotate(q, p);
  });
  return m;
}

// Needs at least two control points and n of 2 or more. The curve passes through the control
// points, and end points stand in for their missing neighbours.
std::vector<V3> spline(const std::vector<V3>& p, int n) {
  std::vector<V3> out;
  size_t segs = p.size() - 1;
  for (int i = 0; i < n; ++i) {
    float t = float(i) / (n - 1) * segs;
    // The last sample has t equal to segs; the clamp keeps it in the final segment with f = 1,
    // which lands on the last control point. With 4 points and n = 7, i = 3 gives t = 1.5, so k =
    // 1 and f = 0.5.
    size_t k = std::min(static_cast<size_t>(t), segs - 1);
    float f = t - k;
    V3 p0 = p[k > 0 ? k - 1 : 0], p1 = p[k], p2 = p[k + 1], p3 = p[k + 2 < p.size() ? k + 2 : k + 1];
    float f2 = f * f, f3 = f2 * f;
    out.push_back((p1 * 2 + (p2 - p0) * f + (p0 * 2 - p1 * 5 + p2 * 4 - p3) * f2 + (-p0 + p1 * 3 - p2 * 3 + p3) * f3) * 0.5f);
  }
  return out;
}

std::vector<V3> starOutline(V3 c, float ro, float ri, int points, int perEdge) {
  std::vector<V3> corners;
  // Corners alternate outer and inner, starting at the top and going counter-clockwise: 5 points
  // give 10 corners 36 degrees apart. Equal radii give a regular polygon with twice that many
  // corners.
  for (int i = 0; i < points * 2; ++i) {
    float a = kPi / 2 + i * kPi / points;
    float r = i % 2 == 0 ? ro : ri;
    corners.push_back(c + V3{std::cos(a) * r, std::sin(a) * r, 0});
  }
  std::vector<V3> out;
  for (size_t i = 0; i < corners.size(); ++i)
    for (int k = 0; k < perEdge; ++k) out.push_back(lerp(corners[i], corners[(i + 1) % corners.size()], float(k) / perEdge));
  return out;
}

// Suits outlines whose points can all be reached from the centre in a straight line without
// crossing an edge. No UVs are produced, so appending the result to another mesh clears that
// mesh's UVs.
Mesh extrude(const std::vector<V3>& outlineIn, float depth, float bevel) {
  // fan around the centroid: front face, back face and a rounded side band; the outline is
  // taken counter-clockwise (seen from +Z) so that the faces point outwards
  std::vector<V3> outline = outlineIn;
  float area = 0;
  for (size_t i = 0; i < outline.size(); ++i) {
    V3 a = outline[i], b = outline[(i + 1) % outline.size()];
    // Shoelace sum, twice the signed area; only its sign matters, negative meaning clockwise.
    area += a.x * b.y - b.x * a.y;
  }
  if (area < 0) std::reverse(outline.begin(), outline.end());
  Mesh m;
  V3 c{};
  for (auto& p : outline) c += p;
  c = c / float(outline.size());
  size_t n = outline.size();
  const int band = 6;
  // rings from back centre to front centre through the bevelled side
  std::vector<std::vector<V3>> rings;
  // A ring of n copies of the centre lets the same stitching loop close the back and front; the
  // zero-area halves are dropped there.
  rings.push_back(std::vector<V3>(n, c));
  for (int k = 0; k <= band; ++k) {
    float a = float(k) / band * kPi - kPi / 2;  // -90..90 degrees
    float z = depth / 2 + std::sin(a) * depth / 2;
    // The inset is the full bevel at both faces and zero at mid-depth. With depth 0.2 and bevel
    // 0.05, k = 2 is -30 degrees: z = 0.05 and inset = 0.0067. Keep bevel below the smallest
    // distance from centre to outline, or points cross over the centre.
    float inset = bevel * (1 - std::cos(a));
    std::vector<V3> r;
    for (auto& p : outline) {
      V3 d = p - c;
      float l = len(d);
      r.push_back(c + (l > 1e-6f ? d * ((l - inset) / l) : d) + V3{0, 0, z});
    }
    rings.push_back(r);
  }
  rings.push_back(std::vector<V3>(n, c + V3{0, 0, depth}));
  for (auto& r : rings) m.pos.insert(m.pos.end(), r.begin(), r.end());
  for (size_t j = 0; j + 1 < rings.size(); ++j)
    for (size_t i = 0; i < n; ++i) {
      uint32_t a = j * n + i, b = j * n + (i + 1) % n, cc = (j + 1) * n + i, d = (j + 1) * n + (i + 1) % n;
      auto add = [&](uint32_t x, uint32_t y, uint32_t z) {
        if (len(cross(m.pos[y] - m.pos[x], m.pos[z] - m.pos[x])) > 1e-14f) m.idx.insert(m.idx.end(), {x, y, z});
      };
      add(a, b, cc);
      add(b, d, cc);
    }
  m.computeNormals();
  return m;
}

// Moves vertices along the ray from c; all three radii must be non-zero. Morph targets are not
// moved.
void shrinkWrap(Mesh& m, V3 c, V3 r, float offset) {
  auto wrap = [&](V3 p) {
    V3 d = p - c;
    // Dividing by the radii turns the ellipsoid into a unit sphere, where projecting is just
    // normalising. With c = 0, r = (2,1,1) and p = (4,0,0), l is 2 and s is (2,0,0); an offset of
    // 0.1 gives (2.1,0,0).
    V3 q{d.x / r.x, d.y / r.y, d.z / r.z};
    float l = len(q);
    // A vertex at the centre has no direction to project along and stays put.
    if (l < 1e-6f) return p;
    V3 s = c + V3{q.x / l * r.x, q.y / l * r.y, q.z / l * r.z};
    // The surface normal is the gradient, hence the second division by the radii; the ray
    // direction would give an uneven shell thickness.
    V3 n = norm(V3{q.x / l / r.x, q.y / l / r.y, q.z / l / r.z});
    return s + n * offset;
  };
  for (auto& p : m.pos) p = wrap(p);
  m.computeNormals();
}

}  // namespace cg
