// Small meshes built in code for the mesh tests, and helpers that feed them
// into sinks.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "mesh/mesh.h"
#include "mesh/triangle_sink.h"

namespace quenlo::mesh::test {

struct Triangle {
  Vec3 p, q, r;
  uint32_t argb = 0;
};

using TriangleList = std::vector<Triangle>;

// The cube [0,1]^3 as 12 triangles wound counter-clockwise seen from
// outside (outward normals): volume 1, area 6, closed and oriented.
inline TriangleList unitCube() {
  const auto t = [](Vec3 p, Vec3 q, Vec3 r) { return Triangle{p, q, r, 0}; };
  return {
      t({0, 0, 0}, {0, 1, 0}, {1, 1, 0}), t({0, 0, 0}, {1, 1, 0}, {1, 0, 0}),  // z = 0
      t({0, 0, 1}, {1, 0, 1}, {1, 1, 1}), t({0, 0, 1}, {1, 1, 1}, {0, 1, 1}),  // z = 1
      t({0, 0, 0}, {1, 0, 0}, {1, 0, 1}), t({0, 0, 0}, {1, 0, 1}, {0, 0, 1}),  // y = 0
      t({0, 1, 0}, {0, 1, 1}, {1, 1, 1}), t({0, 1, 0}, {1, 1, 1}, {1, 1, 0}),  // y = 1
      t({0, 0, 0}, {0, 0, 1}, {0, 1, 1}), t({0, 0, 0}, {0, 1, 1}, {0, 1, 0}),  // x = 0
      t({1, 0, 0}, {1, 1, 0}, {1, 1, 1}), t({1, 0, 0}, {1, 1, 1}, {1, 0, 1}),  // x = 1
  };
}

// The triangle with its winding reversed.
inline Triangle reversed(const Triangle& t) { return {t.p, t.r, t.q, t.argb}; }

// Every corner moved by `offset`.
inline TriangleList translated(TriangleList list, Vec3 offset) {
  for (Triangle& t : list) {
    t.p += offset;
    t.q += offset;
    t.r += offset;
  }
  return list;
}

// A closed, outward-wound sphere: an icosahedron whose faces are split in
// four `subdivisions` times, new corners pushed onto the sphere. Shared
// corners are computed once, so neighbouring triangles meet bit for bit.
// 20 * 4^subdivisions triangles.
inline TriangleList icosphere(int subdivisions, float radius = 1.0f) {
  const double g = (1.0 + std::sqrt(5.0)) / 2.0;
  std::vector<std::array<double, 3>> v = {
      {-1, g, 0}, {1, g, 0}, {-1, -g, 0}, {1, -g, 0}, {0, -1, g}, {0, 1, g},
      {0, -1, -g}, {0, 1, -g}, {g, 0, -1}, {g, 0, 1}, {-g, 0, -1}, {-g, 0, 1},
  };
  const auto normalize = [](std::array<double, 3> a) {
    const double n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    return std::array<double, 3>{a[0] / n, a[1] / n, a[2] / n};
  };
  for (auto& a : v) a = normalize(a);
  std::vector<std::array<int, 3>> faces = {
      {0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
      {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
      {3, 8, 9},  {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1},
  };
  for (int level = 0; level < subdivisions; ++level) {
    std::map<std::pair<int, int>, int> midpoints;
    const auto midpoint = [&](int a, int b) {
      const std::pair<int, int> key{std::min(a, b), std::max(a, b)};
      if (auto it = midpoints.find(key); it != midpoints.end()) return it->second;
      v.push_back(normalize({(v[a][0] + v[b][0]) / 2, (v[a][1] + v[b][1]) / 2,
                             (v[a][2] + v[b][2]) / 2}));
      const int index = int(v.size()) - 1;
      midpoints.emplace(key, index);
      return index;
    };
    std::vector<std::array<int, 3>> next;
    next.reserve(faces.size() * 4);
    for (const auto& f : faces) {
      const int ab = midpoint(f[0], f[1]), bc = midpoint(f[1], f[2]), ca = midpoint(f[2], f[0]);
      next.push_back({f[0], ab, ca});
      next.push_back({f[1], bc, ab});
      next.push_back({f[2], ca, bc});
      next.push_back({ab, bc, ca});
    }
    faces = std::move(next);
  }
  const auto corner = [&](int i) {
    return Vec3{float(v[i][0] * radius), float(v[i][1] * radius), float(v[i][2] * radius)};
  };
  TriangleList list;
  list.reserve(faces.size());
  for (const auto& f : faces) list.push_back({corner(f[0]), corner(f[1]), corner(f[2]), 0});
  return list;
}

// The unit cube with a sliver among its triangles: a triangle whose first
// and last corners differ only in the sign of a zero, so they weld into one
// vertex and the sliver has no three distinct corners. 13 triangles, 12 of
// them with an area.
inline TriangleList cubeWithSliver() {
  TriangleList list = unitCube();
  list.insert(list.begin() + 5, Triangle{{1, 0, 0}, {1, 1, 0.5f}, {1, -0.0f, 0}, 0});
  return list;
}

// A closed, outward-wound UV sphere of `segments` around and `stacks` from
// pole to pole, each cell split into two triangles. Every corner of a pole
// row is the pole itself (x and y are zeros of either sign), so at each
// pole one triangle of every cell has two equal corners: 2 * segments of the
// 2 * segments * stacks triangles have no area.
inline TriangleList uvSphere(int segments, int stacks, float radius = 1.0f) {
  const double pi = std::acos(-1.0);
  const auto corner = [&](int stack, int segment) {
    const double theta = pi * stack / stacks;
    const double phi = 2 * pi * (segment % segments) / segments;
    const bool pole = stack == 0 || stack == stacks;
    const double ring = pole ? 0.0 : std::sin(theta);
    const double z = stack == 0 ? 1.0 : stack == stacks ? -1.0 : std::cos(theta);
    return Vec3{float(radius * ring * std::cos(phi)), float(radius * ring * std::sin(phi)),
                float(radius * z)};
  };
  TriangleList list;
  for (int i = 0; i < stacks; ++i) {
    for (int j = 0; j < segments; ++j) {
      const Vec3 a = corner(i, j), b = corner(i, j + 1), c = corner(i + 1, j + 1),
                 d = corner(i + 1, j);
      list.push_back({a, d, c, 0});
      list.push_back({a, c, b, 0});
    }
  }
  return list;
}

// Feeds every triangle into the sink, with expectTriangles(list.size())
// first when `hint` is set.
inline void feed(const TriangleList& list, TriangleSink& sink, bool hint = false) {
  if (hint) sink.expectTriangles(int64_t(list.size()));
  for (const Triangle& t : list) sink.triangle(t.p, t.q, t.r, t.argb);
}

// A mesh of exactly these triangles (colours only when some is non-zero).
inline std::shared_ptr<const Mesh> makeMesh(const TriangleList& list) {
  std::vector<float> positions;
  positions.reserve(list.size() * 9);
  std::vector<uint32_t> colors;
  bool colored = false;
  Bounds bounds;
  for (const Triangle& t : list) {
    for (Vec3 c : {t.p, t.q, t.r}) {
      positions.insert(positions.end(), {c.x, c.y, c.z});
      bounds = bounds.including(c);
    }
    colors.push_back(t.argb);
    colored = colored || t.argb != 0;
  }
  return Mesh::make(std::move(positions), int64_t(list.size()), bounds,
                    colored ? std::optional(std::move(colors)) : std::nullopt);
}

// Records every call, for checking what a sink passes on.
class RecordingSink final : public TriangleSink {
 public:
  void triangle(Vec3 p, Vec3 q, Vec3 r, uint32_t argb) override {
    triangles.push_back({p, q, r, argb});
  }
  void expectTriangles(int64_t count) override { hints.push_back(count); }

  TriangleList triangles;
  std::vector<int64_t> hints;
};

inline bool sameBits(float a, float b) {
  return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}
inline bool sameBits(Vec3 a, Vec3 b) {
  return sameBits(a.x, b.x) && sameBits(a.y, b.y) && sameBits(a.z, b.z);
}
inline bool sameBits(const Triangle& a, const Triangle& b) {
  return sameBits(a.p, b.p) && sameBits(a.q, b.q) && sameBits(a.r, b.r) && a.argb == b.argb;
}

}  // namespace quenlo::mesh::test
