// Small meshes and frames built in code for the render tests.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "mesh/mesh.h"

namespace quenlo::render::testing {

using Triangle = std::array<mesh::Vec3, 3>;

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
  auto corner = [&](int i) {
    return mesh::Vec3{(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z};
  };
  const int faces[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1},
                           {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 6, 7, 5}};
  std::vector<Triangle> triangles;
  for (const auto& f : faces) {
    triangles.push_back({corner(f[0]), corner(f[1]), corner(f[2])});
    triangles.push_back({corner(f[0]), corner(f[2]), corner(f[3])});
  }
  return makeMesh(triangles);
}

inline std::shared_ptr<const mesh::Mesh> emptyMesh() {
  return mesh::Mesh::make({}, 0, mesh::Bounds::empty);
}

}  // namespace quenlo::render::testing
