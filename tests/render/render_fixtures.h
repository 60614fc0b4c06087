// Small meshes and frames built in code for the render tests.
#pragma once

#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "mesh/mesh.h"

namespace quenlo::render::testing {

using Triangle = std::array<mesh::Vec3, 3>;

// Writes nine floats per triangle, x, y, z for each corner in list order, and grows the bounds
// over the same corners, so the positions, count and box given to Mesh::make agree. Corners are
// repeated, not shared: two triangles give 18 floats. An empty list gives no positions and
// Bounds::empty.
inline std::shared_ptr<const mesh::Mesh> makeMesh(
    const std::vector<Triangle>& triangles,
    std::optional<std::vector<uint32_t>> colors = std::nullopt) {
  std::vector<float> positions;
  mesh::Bounds bounds = mesh::Bounds::empty;
  for (const Triangle& t : triangles) {
    for (const mesh::Vec3& p : t) {
      positions.insert(positions.end(), {p.x, p.y, p.z});
      bounds = bounds.including(p);
    }
  }
  return mesh::Mesh::make(std::move(positions), static_cast<int64_t>(triangles.size()), bounds,
                          std::move(colors));
}

// The twelve triangles of an axis-aligned box.
inline std::shared_ptr<const mesh::Mesh> boxMesh(mesh::Vec3 lo, mesh::Vec3 hi) {
  // Bits 0, 1 and 2 of i choose hi over lo for x, y and z: corner 5 (binary 101) is (hi.x, lo.y,
  // hi.z).
  auto corner = [&](int i) {
    return mesh::Vec3{(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z};
  };
  // Each row walks round the edge of one face, so the fan 0-1-2 and 0-2-3 covers it without
  // overlap.
  const int faces[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1},
                           {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 6, 7, 5}};
  std::vector<Triangle> triangles;
  for (const auto& f : faces) {
    triangles.push_back({corner(f[0]), corner(f[1]), corner(f[2])});
    triangles.push_back({corner(f[0]), corner(f[2]), corner(f[3])});
  }
  return makeMesh(triangles);
}

// A closed, wavy torus of 2 n^2 triangles around the origin: corners shared
// by six triangles, far sides hidden by near ones.
inline std::shared_ptr<const mesh::Mesh> wavyTorus(int n) {
  // The modulo makes index n reuse the angles of index 0, so corners on the seam are exactly
  // equal; the sine of a rounded full turn would leave them slightly apart.
  auto point = [n](int i, int j) {
    const float u = 6.2831853f * static_cast<float>(i % n) / static_cast<float>(n);
    const float v = 6.2831853f * static_cast<float>(j % n) / static_cast<float>(n);
    const float r = 6 + 0.8f * std::sin(5 * u) * std::cos(3 * v);
    return mesh::Vec3{(14 + r * std::cos(v)) * std::cos(u), (14 + r * std::cos(v)) * std::sin(u),
                      r * std::sin(v)};
  };
  std::vector<Triangle> list;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      list.push_back({point(i, j), point(i + 1, j), point(i + 1, j + 1)});
      list.push_back({point(i, j), point(i + 1, j + 1), point(i, j + 1)});
    }
  }
  return makeMesh(list);
}

inline std::shared_ptr<const mesh::Mesh> emptyMesh() {
  return mesh::Mesh::make({}, 0, mesh::Bounds::empty);
}

}  // namespace quenlo::render::testing
