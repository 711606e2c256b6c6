// Small vector maths and the triangle mesh every generated model is made of.
#pragma once
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cg {

constexpr float kPi = 3.14159265358979f;

struct V2 {
  float x = 0, y = 0;
};
struct V3 {
  float x = 0, y = 0, z = 0;
  V3() = default;
  constexpr V3(float a, float b, float c) : x(a), y(b), z(c) {}
  V3 operator+(V3 o) const { return {x + o.x, y + o.y, z + o.z}; }
  V3 operator-(V3 o) const { return {x - o.x, y - o.y, z - o.z}; }
  V3 operator*(float s) const { return {x * s, y * s, z * s}; }
  V3 operator/(float s) const { return {x / s, y / s, z / s}; }
  V3 operator-() const { return {-x, -y, -z}; }
  V3& operator+=(V3 o) { x += o.x; y += o.y; z += o.z; return *this; }
  V3 mul(V3 o) const { return {x * o.x, y * o.y, z * o.z}; }
};
inline float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline float len(V3 a) { return std::sqrt(dot(a, a)); }
inline V3 norm(V3 a, V3 fallback = {0, 1, 0}) {
  float l = len(a);
  return l > 1e-12f ? a / l : fallback;
}
inline V3 lerp(V3 a, V3 b, float t) { return a + (b - a) * t; }
inline float clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }
inline float smooth(float e0, float e1, float x) {
  float t = clamp01((x - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}

struct Quat {
  float x = 0, y = 0, z = 0, w = 1;
};
Quat quatAxisAngle(V3 axis, float angle);
Quat quatMul(Quat a, Quat b);
V3 rotate(Quat q, V3 v);
Quat quatFromTo(V3 from, V3 to);

// Column-major 4x4 matrix (glTF layout).
struct M4 {
  std::array<float, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  static M4 trs(V3 t, Quat r = {}, V3 s = {1, 1, 1});
  M4 operator*(const M4& o) const;
  V3 point(V3 p) const;
  V3 dir(V3 d) const;
  M4 inverse() const;
};

// Linear colour with alpha.
struct Color {
  float r = 1, g = 1, b = 1, a = 1;
};
Color hex(const char* srgb, float alpha = 1);  // "#rrggbb" in sRGB -> linear
float srgbToLinear(float c);
float linearToSrgb(float c);

struct Material {
  std::string name;
  Color color;
  float roughness = 0.6f;
  float metalness = 0;
  bool doubleSided = false;
  bool unlit = false;
};

struct Morph {
  std::string name;
  std::vector<V3> pos;  // absolute positions while building; written as offsets
};

// One triangle list with one material. Joints/weights are optional (skinned meshes).
struct Mesh {
  std::vector<V3> pos, nrm;
  std::vector<V2> uv;
  std::vector<std::array<uint8_t, 4>> joints;
  std::vector<std::array<float, 4>> weights;
  std::vector<uint32_t> idx;
  std::vector<Morph> morphs;

  size_t size() const { return pos.size(); }
  void append(const Mesh& o);
  void transform(const M4& m);
  void computeNormals();  // smooth, welded by position (seams and poles shade cleanly)
  void flip();
  // Adds a morph target with the given positions deformed by f(position) -> new position.
  void addMorph(const std::string& name, const std::function<V3(V3)>& f);
  void ensureMorphs(const std::vector<std::string>& names);  // identity targets for missing names
  void bounds(V3& lo, V3& hi) const;
};

// Surfaces. Every builder returns a closed or open smooth triangle mesh with normals computed.
// Parametric grid: f(u, v) with u around (wrapping when wrapU) and v along, both 0..1.
Mesh grid(int nu, int nv, bool wrapU, const std::function<V3(float, float)>& f);
Mesh ellipsoid(V3 c, V3 r, int nu = 32, int nv = 20);
// Superellipsoid: e1 shapes the vertical profile, e2 the horizontal (1 = ellipsoid, small = boxy).
Mesh superEllipsoid(V3 c, V3 r, float e1, float e2, int nu = 32, int nv = 20);
// Surface of revolution about +Y of profile points (radius, height), bottom to top.
Mesh lathe(const std::vector<V2>& profile, int nu = 32, V3 c = {0, 0, 0});
// Rounded tube along a path; radius per path point; ends capped with half spheres.
Mesh tube(const std::vector<V3>& path, const std::vector<float>& radius, int nu = 14, bool caps = true);
Mesh tube(const std::vector<V3>& path, float r0, float r1, int nu = 14, bool caps = true);
Mesh torus(V3 c, float R, float r, V3 axis = {0, 0, 1}, int nu = 40, int nv = 14, float arc = 2 * kPi);
// Smooth Catmull-Rom resampling of a control polyline into n points.
std::vector<V3> spline(const std::vector<V3>& ctrl, int n);
// A star/polygon outline in the XY plane (used by glasses frames and emblems).
std::vector<V3> starOutline(V3 c, float rOuter, float rInner, int points, int perEdge = 6);
// Flat-ish extruded emblem from an outline in the XY plane, depth along +Z.
Mesh extrude(const std::vector<V3>& outline, float depth, float bevel);

// Projects each vertex of a mesh onto the surface of an ellipsoid (for patches and shells).
void shrinkWrap(Mesh& m, V3 c, V3 r, float offset);

}  // namespace cg
