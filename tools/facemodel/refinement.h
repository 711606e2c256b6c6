// Where the attention landmark model's lips, eye and iris outputs go in the 478-point face mesh.
//
// The index tables below are taken from MediaPipe's face_landmark module
// (mediapipe/modules/face_landmark/tensors_to_face_landmarks_with_attention.pbtxt),
// Copyright 2021 The MediaPipe Authors, licensed under the Apache License, Version 2.0
// (http://www.apache.org/licenses/LICENSE-2.0). Distributed on an "AS IS" BASIS, WITHOUT
// WARRANTIES OR CONDITIONS OF ANY KIND.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace facemodel {

constexpr int kMeshPoints = 468;
constexpr int kLipPoints = 80;
constexpr int kEyePoints = 71;
constexpr int kIrisPoints = 5;
constexpr int kAllPoints = kMeshPoints + 2 * kIrisPoints;  // 478
constexpr int kEyeContourPoints = 16;

// Lips, in the order of the model's lips output (80 points, x and y only).
inline constexpr std::array<int, kLipPoints> kLipsToMesh = {
    // lower outer
    61, 146, 91, 181, 84, 17, 314, 405, 321, 375, 291,
    // upper outer (no corners)
    185, 40, 39, 37, 0, 267, 269, 270, 409,
    // lower inner
    78, 95, 88, 178, 87, 14, 317, 402, 318, 324, 308,
    // upper inner (no corners)
    191, 80, 81, 82, 13, 312, 311, 310, 415,
    // lower semi-outer
    76, 77, 90, 180, 85, 16, 315, 404, 320, 307, 306,
    // upper semi-outer (no corners)
    184, 74, 73, 72, 11, 302, 303, 304, 408,
    // lower semi-inner
    62, 96, 89, 179, 86, 15, 316, 403, 319, 325, 292,
    // upper semi-inner (no corners)
    183, 42, 41, 38, 12, 268, 271, 272, 407};

// Left eye (71 points, x and y only); its first 16 are the eye contour.
inline constexpr std::array<int, kEyePoints> kLeftEyeToMesh = {
    // contour: lower, then upper without corners
    33, 7, 163, 144, 145, 153, 154, 155, 133, 246, 161, 160, 159, 158, 157, 173,
    // halo x2
    130, 25, 110, 24, 23, 22, 26, 112, 243, 247, 30, 29, 27, 28, 56, 190,
    // halo x3
    226, 31, 228, 229, 230, 231, 232, 233, 244, 113, 225, 224, 223, 222, 221, 189,
    // halo x4 (eyebrow inner contour)
    35, 124, 46, 53, 52, 65,
    // halo x5 (lower, then eyebrow outer contour)
    143, 111, 117, 118, 119, 120, 121, 128, 245, 156, 70, 63, 105, 66, 107, 55, 193};

inline constexpr std::array<int, kEyePoints> kRightEyeToMesh = {
    263, 249, 390, 373, 374, 380, 381, 382, 362, 466, 388, 387, 386, 385, 384, 398,
    359, 255, 339, 254, 253, 252, 256, 341, 463, 467, 260, 259, 257, 258, 286, 414,
    446, 261, 448, 449, 450, 451, 452, 453, 464, 342, 445, 444, 443, 442, 441, 413,
    265, 353, 276, 283, 282, 295,
    372, 340, 346, 347, 348, 349, 350, 357, 465, 383, 300, 293, 334, 296, 336, 285, 417};

// Iris points: centre, then the right, top, left and bottom edge.
constexpr int kLeftIrisFirst = 468;
constexpr int kRightIrisFirst = 473;

// Layout of the merged input: the six landmark outputs side by side.
struct RefinementLayout {
  static constexpr int kMesh = 0;
  static constexpr int kLips = kMesh + kMeshPoints * 3;
  static constexpr int kLeftEye = kLips + kLipPoints * 2;
  static constexpr int kRightEye = kLeftEye + kEyePoints * 2;
  static constexpr int kLeftIris = kRightEye + kEyePoints * 2;
  static constexpr int kRightIris = kLeftIris + kIrisPoints * 2;
  static constexpr int kInputs = kRightIris + kIrisPoints * 2;  // 1868
  static constexpr int kOutputs = kAllPoints * 3;                // 1434
};

// The selection matrix W (kOutputs rows × kInputs columns, row-major): output = W · input.
// Mesh points copy x, y, z; lips and eye points then replace x and y (their z stays the mesh's);
// each iris point takes x and y from its output and z as the mean z of its eye's contour.
std::vector<float> refinementMatrix();

// IEEE half-precision encoding (round to nearest even; finite inputs).
uint16_t toHalf(float v);
float fromHalf(uint16_t h);

}  // namespace facemodel
