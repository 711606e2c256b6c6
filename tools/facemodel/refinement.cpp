/*
 * Builds the matrix that merges the landmark model's six outputs into one 478-point mesh, and
 * converts floats to and from half precision. The matrix is filled in layers: plain mesh copies
 * first, then lips and eyes over them, then the iris rows. That order matters because a later
 * selection replaces the whole row.
 */
#include "refinement.h"

#include <cmath>
#include <cstring>

namespace facemodel {

std::vector<float> refinementMatrix() {
  using L = RefinementLayout;
  std::vector<float> w(static_cast<size_t>(L::kOutputs) * L::kInputs, 0.0f);
  auto row = [&](int point, int axis) { return w.data() + static_cast<size_t>(point * 3 + axis) * L::kInputs; };
  auto select = [&](int point, int axis, int column) {
    float* r = row(point, axis);
    // Clearing the row first removes the mesh weight set earlier; otherwise the output would be
    // the sum of both sources.
    std::memset(r, 0, sizeof(float) * L::kInputs);
    r[column] = 1.0f;
  };
  for (int p = 0; p < kMeshPoints; ++p)
    for (int a = 0; a < 3; ++a) select(p, a, L::kMesh + p * 3 + a);
  auto refineXY = [&](const int* to_mesh, int count, int first_column) {
    // Only axes 0 and 1 are replaced. Lip entry 0 is point 61, so rows 183 and 184 switch to
    // columns 1404 and 1405, while row 185 keeps the mesh depth.
    for (int i = 0; i < count; ++i)
      for (int a = 0; a < 2; ++a) select(to_mesh[i], a, first_column + i * 2 + a);
  };
  refineXY(kLipsToMesh.data(), kLipPoints, L::kLips);
  refineXY(kLeftEyeToMesh.data(), kEyePoints, L::kLeftEye);
  refineXY(kRightEyeToMesh.data(), kEyePoints, L::kRightEye);
  auto iris = [&](int first_point, int first_column, const int* contour) {
    for (int i = 0; i < kIrisPoints; ++i) {
      for (int a = 0; a < 2; ++a) select(first_point + i, a, first_column + i * 2 + a);
      float* z = row(first_point + i, 2);
      // Iris points lie beyond the 468 mesh points, so these rows are still zero and the sum of 16
      // * 1/16 is exactly 1.
      for (int k = 0; k < kEyeContourPoints; ++k) z[L::kMesh + contour[k] * 3 + 2] += 1.0f / kEyeContourPoints;
    }
  };
  iris(kLeftIrisFirst, L::kLeftIris, kLeftEyeToMesh.data());
  iris(kRightIrisFirst, L::kRightIris, kRightEyeToMesh.data());
  return w;
}

uint16_t toHalf(float v) {
  uint32_t f;
  std::memcpy(&f, &v, 4);
  uint32_t sign = (f >> 16) & 0x8000u;
  // Moves the exponent from bias 127 to bias 15: 1.0f has 127 stored, which becomes 15 and encodes
  // as 0x3c00.
  int32_t exp = static_cast<int32_t>((f >> 23) & 0xff) - 127 + 15;
  uint32_t mant = f & 0x7fffffu;
  if (((f >> 23) & 0xff) == 0) return static_cast<uint16_t>(sign);  // zero (and float denormals)
  if (exp >= 31) return static_cast<uint16_t>(sign | 0x7c00u);      // overflow to infinity
  if (exp <= 0) {                                                    // half denormal
    // Such values are below 2^-25, less than half the smallest denormal, so they round to signed
    // zero.
    if (exp < -10) return static_cast<uint16_t>(sign);
    mant |= 0x800000u;
    // For 2^-24, exp is -9 and the shift 23, which leaves the implicit bit as 1.
    uint32_t shift = static_cast<uint32_t>(14 - exp);
    uint32_t half = mant >> shift;
    uint32_t rest = mant & ((1u << shift) - 1);
    uint32_t mid = 1u << (shift - 1);
    if (rest > mid || (rest == mid && (half & 1))) ++half;
    return static_cast<uint16_t>(sign | half);
  }
  uint32_t half = (static_cast<uint32_t>(exp) << 10) | (mant >> 13);
  uint32_t rest = mant & 0x1fffu;
  // The carry is correct as it stands: 65520 is a tie above 0x7bff and becomes 0x7c00, infinity.
  if (rest > 0x1000u || (rest == 0x1000u && (half & 1))) ++half;  // may carry into the exponent
  return static_cast<uint16_t>(sign | half);
}

float fromHalf(uint16_t h) {
  uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
  uint32_t exp = (h >> 10) & 0x1f;
  uint32_t mant = h & 0x3ffu;
  float v;
  if (exp == 0) {
    v = std::ldexp(static_cast<float>(mant), -24);
  } else if (exp == 31) {
    v = mant ? NAN : INFINITY;
  } else {
    // The implicit bit makes the mantissa 1024 to 2047, hence 25 and not 15: 0x3c00 gives 1024 *
    // 2^-10 = 1.
    v = std::ldexp(static_cast<float>(mant | 0x400u), static_cast<int>(exp) - 25);
  }
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  // Setting the sign as a bit also preserves negative zero.
  bits |= sign;
  std::memcpy(&v, &bits, 4);
  return v;
}

}  // namespace facemodel
