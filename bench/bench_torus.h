// Large closed test meshes for the benchmarks: in memory, and as a binary
// STL file.
#pragma once

#include <algorithm>
#include <string>
#include <filesystem>
#include <cstring>
#include <cstdio>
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

// Writes a closed binary STL torus of 2 x around x across triangles (major
// radius 50, minor 20) to `path`, unless a file of that size is there. Every
// corner is computed from its wrapped grid index, so shared corners are
// bit-identical and the torus is closed and consistently oriented.
inline void writeTorusStl(const std::string& path, int around, int across) {
  const int64_t bytes = 84 + 50 * int64_t{2} * around * across;
  std::error_code error;
  if (std::filesystem::file_size(path.c_str(), error) == static_cast<uintmax_t>(bytes) && !error) return;

  const double pi = 3.14159265358979323846;
  const double major = 50, minor = 20;
  std::vector<float> ring(2 * static_cast<size_t>(around)), tube(2 * static_cast<size_t>(across));
  for (int i = 0; i < around; ++i) {
    ring[2 * i] = static_cast<float>(std::cos(2 * pi * i / around));
    ring[2 * i + 1] = static_cast<float>(std::sin(2 * pi * i / around));
  }
  for (int j = 0; j < across; ++j) {
    tube[2 * j] = static_cast<float>(std::cos(2 * pi * j / across));
    tube[2 * j + 1] = static_cast<float>(std::sin(2 * pi * j / across));
  }
  const auto corner = [&](int i, int j, float* out) {
    i %= around;
    j %= across;
    const float radius = static_cast<float>(major + minor * tube[2 * j]);
    out[0] = radius * ring[2 * i];
    out[1] = radius * ring[2 * i + 1];
    out[2] = static_cast<float>(minor * tube[2 * j + 1]);
  };

  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return;
  std::vector<uint8_t> buffer;
  buffer.reserve(1 << 20);
  buffer.resize(84, 0);
  std::memcpy(buffer.data(), "quenlo load benchmark torus", 27);
  const auto count = static_cast<uint32_t>(int64_t{2} * around * across);
  std::memcpy(buffer.data() + 80, &count, 4);
  const auto record = [&](const float* a, const float* b, const float* c) {
    uint8_t r[50] = {};
    std::memcpy(r + 12, a, 12);
    std::memcpy(r + 24, b, 12);
    std::memcpy(r + 36, c, 12);
    buffer.insert(buffer.end(), r, r + 50);
    if (buffer.size() > (1 << 20) - 50) {
      std::fwrite(buffer.data(), 1, buffer.size(), out);
      buffer.clear();
    }
  };
  float p00[3], p10[3], p11[3], p01[3];
  for (int i = 0; i < around; ++i) {
    for (int j = 0; j < across; ++j) {
      corner(i, j, p00);
      corner(i + 1, j, p10);
      corner(i + 1, j + 1, p11);
      corner(i, j + 1, p01);
      record(p00, p10, p11);
      record(p00, p11, p01);
    }
  }
  std::fwrite(buffer.data(), 1, buffer.size(), out);
  std::fclose(out);
}

}  // namespace benchmesh
