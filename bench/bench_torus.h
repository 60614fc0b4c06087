// A large closed test mesh for the geometry benchmarks.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

#include "mesh/mesh.h"

namespace benchmesh {

// A closed torus (major radius 50, minor 20 with bumps of 1.5) of about
// `triangles` triangles, as rows of quads in surface order, or with the
// quads in a fixed random order when `shuffled`.
inline std::shared_ptr<const quenlo::mesh::Mesh> bumpyTorus(int64_t triangles, bool shuffled = false) {
  using quenlo::mesh::Bounds;
  using quenlo::mesh::Mesh;
  using quenlo::mesh::Vec3;
  const int64_t side = static_cast<int64_t>(std::sqrt(double(triangles) / 2));
  const int64_t nu = side, nv = triangles / 2 / side;
  std::vector<Vec3> grid(static_cast<size_t>(nu * nv));
  for (int64_t i = 0; i < nu; ++i) {
    const double u = 2 * std::numbers::pi * double(i) / double(nu);
    for (int64_t j = 0; j < nv; ++j) {
      const double v = 2 * std::numbers::pi * double(j) / double(nv);
      const double r = 20 + 1.5 * std::sin(7 * u) * std::cos(5 * v);
      grid[i * nv + j] = {float((50 + r * std::cos(v)) * std::cos(u)),
                          float((50 + r * std::cos(v)) * std::sin(u)), float(r * std::sin(v))};
    }
  }
  std::vector<int64_t> quads(static_cast<size_t>(nu * nv));
  for (int64_t q = 0; q < nu * nv; ++q) quads[q] = q;
  if (shuffled) std::shuffle(quads.begin(), quads.end(), std::mt19937_64(5));
  std::vector<float> positions;
  positions.reserve(static_cast<size_t>(18 * nu * nv));
  Bounds bounds;
  for (const int64_t q : quads) {
    const int64_t i = q / nv, j = q % nv;
    const Vec3 a = grid[i * nv + j], b = grid[((i + 1) % nu) * nv + j];
    const Vec3 c = grid[((i + 1) % nu) * nv + (j + 1) % nv], d = grid[i * nv + (j + 1) % nv];
    for (const Vec3 p : {a, b, c, a, c, d}) {
      positions.insert(positions.end(), {p.x, p.y, p.z});
      bounds = bounds.including(p);
    }
  }
  return Mesh::make(std::move(positions), 2 * nu * nv, bounds);
}

}  // namespace benchmesh
