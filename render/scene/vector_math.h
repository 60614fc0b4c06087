// Small single-precision vector and 4 x 4 matrix types for the camera and
// the uniform records.
//
// Storage is four column vectors (m[column][row]), the same layout as a
// std140 mat4, and matrices multiply column vectors: clip = P * V * p.
#pragma once

#include <array>

namespace quenlo::render {

struct Float2 {
  float x = 0, y = 0;
  friend constexpr bool operator==(const Float2&, const Float2&) = default;
};

struct Vec4 {
  float x = 0, y = 0, z = 0, w = 0;
  friend constexpr bool operator==(const Vec4&, const Vec4&) = default;
};

struct Mat4 {
  std::array<std::array<float, 4>, 4> m{};  // m[column][row]

  static constexpr Mat4 identity() {
    Mat4 r;
    for (int i = 0; i < 4; ++i) r.m[i][i] = 1;
    return r;
  }
  // A matrix given row by row, as formulas are usually written.
  static constexpr Mat4 fromRows(const std::array<std::array<float, 4>, 4>& rows) {
    Mat4 r;
    for (int row = 0; row < 4; ++row)
      for (int col = 0; col < 4; ++col) r.m[col][row] = rows[row][col];
    return r;
  }

  constexpr float at(int row, int col) const { return m[col][row]; }

  friend constexpr bool operator==(const Mat4&, const Mat4&) = default;
};

constexpr Mat4 operator*(const Mat4& a, const Mat4& b) {
  Mat4 r;
  for (int col = 0; col < 4; ++col)
    for (int row = 0; row < 4; ++row) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += a.m[k][row] * b.m[col][k];
      r.m[col][row] = s;
    }
  return r;
}

constexpr Vec4 operator*(const Mat4& a, Vec4 v) {
  const float in[4] = {v.x, v.y, v.z, v.w};
  float out[4] = {0, 0, 0, 0};
  for (int row = 0; row < 4; ++row)
    for (int k = 0; k < 4; ++k) out[row] += a.m[k][row] * in[k];
  return {out[0], out[1], out[2], out[3]};
}

}  // namespace quenlo::render
