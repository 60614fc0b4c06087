#include "render/frame/outward_shells.h"

#include <algorithm>
#include <numeric>
#include <span>

#include "render/frame/shared_corners.h"
#include "render/frame/system_pages.h"

namespace quenlo::render {
namespace {

uint32_t rootOf(PageVector<uint32_t>& parent, uint32_t v) {
  while (parent[v] != v) {
    parent[v] = parent[parent[v]];
    v = parent[v];
  }
  return v;
}

void join(PageVector<uint32_t>& parent, uint32_t a, uint32_t b) {
  a = rootOf(parent, a);
  b = rootOf(parent, b);
  if (a != b) parent[std::max(a, b)] = std::min(a, b);
}

// Turns each corner's first corner into a vertex number, 0, 1, ... in
// first-use order; returns how many there are. A corner's first comes before
// it or is itself, so its number is known by then.
uint32_t numberVertices(PageVector<uint32_t>& vertexOf) {
  uint32_t next = 0;
  for (std::size_t c = 0; c < vertexOf.size(); ++c) {
    const uint32_t first = vertexOf[c];
    vertexOf[c] = first == c ? next++ : vertexOf[first];
  }
  return next;
}

// Every directed edge once, and its reverse once. Edges are taken as
// (lower vertex, higher vertex, direction): each must come exactly twice,
// once each way, and an edge from a vertex to itself exactly once. To keep
// the sorted keys small the edges are looked at in parts, by lower vertex.
bool closedAndConsistentlyWound(std::span<const uint32_t> vertexOf,
                                const std::function<bool()>& isCancelled) {
  const std::size_t edges = vertexOf.size();
  constexpr std::size_t kKeysPerPart = std::size_t{1} << 20;
  const std::size_t parts = std::max<std::size_t>(1, (edges + kKeysPerPart - 1) / kKeysPerPart);
  PageVector<uint64_t> keys;
  keys.reserve(2 * kKeysPerPart);
  for (std::size_t part = 0; part < parts; ++part) {
    if (isCancelled && isCancelled()) return false;
    keys.clear();
    for (std::size_t t = 0; t < edges / 3; ++t) {
      for (std::size_t k = 0; k < 3; ++k) {
        const uint64_t a = vertexOf[3 * t + k], b = vertexOf[3 * t + (k + 1) % 3];
        const uint64_t low = std::min(a, b), high = std::max(a, b);
        if (low % parts != part) continue;
        // | low: 31 bits | high: 32 bits | a > b: 1 bit |
        keys.push_back(low << 33 | high << 1 | (a > b ? 1 : 0));
      }
    }
    std::sort(keys.begin(), keys.end());
    for (std::size_t i = 0; i < keys.size();) {
      const uint64_t edge = keys[i] >> 1;
      const bool loop = (edge >> 32) == (edge & 0xFFFFFFFF);
      const std::size_t want = loop ? 1 : 2;
      std::size_t same = 1;
      while (i + same < keys.size() && keys[i + same] >> 1 == edge) ++same;
      if (same != want) return false;
      if (!loop && ((keys[i] & 1) != 0 || (keys[i + 1] & 1) != 1)) return false;
      i += same;
    }
  }
  return true;
}

}  // namespace

bool everyShellClosedAndOutward(const mesh::Mesh& mesh, const std::function<bool()>& isCancelled) {
  const int64_t n = mesh.triangleCount;
  if (n <= 0 || n > outwardCheckMaxTriangles) return false;
  const auto triangles = static_cast<std::size_t>(n);
  const std::span<const float> positions(mesh.positions.data(), 9 * triangles);

  // Corners with the same bits are one vertex.
  PageVector<uint32_t> vertexOf = firstEqualCorners(positions);
  const uint32_t vertices = numberVertices(vertexOf);
  if (isCancelled && isCancelled()) return false;
  if (!closedAndConsistentlyWound(vertexOf, isCancelled)) return false;
  if (isCancelled && isCancelled()) return false;

  PageVector<uint32_t> parent(vertices);
  std::iota(parent.begin(), parent.end(), 0u);
  for (std::size_t t = 0; t < triangles; ++t) {
    join(parent, vertexOf[3 * t], vertexOf[3 * t + 1]);
    join(parent, vertexOf[3 * t], vertexOf[3 * t + 2]);
  }

  // Signed volume per shell, about the box centre for precision.
  const mesh::Bounds& b = mesh.bounds;
  const double cx = 0.5 * (double(b.min.x) + b.max.x), cy = 0.5 * (double(b.min.y) + b.max.y),
               cz = 0.5 * (double(b.min.z) + b.max.z);
  PageVector<double> volume(vertices, 0.0);
  for (std::size_t t = 0; t < triangles; ++t) {
    const float* p = positions.data() + 9 * t;
    const double ax = p[0] - cx, ay = p[1] - cy, az = p[2] - cz;
    const double bx = p[3] - cx, by = p[4] - cy, bz = p[5] - cz;
    const double qx = p[6] - cx, qy = p[7] - cy, qz = p[8] - cz;
    const double v = ax * (by * qz - bz * qy) - ay * (bx * qz - bz * qx) + az * (bx * qy - by * qx);
    volume[rootOf(parent, vertexOf[3 * t])] += v;
  }
  for (uint32_t v = 0; v < vertices; ++v) {
    if (parent[v] == v && !(volume[v] > 0)) return false;
  }
  return true;
}

}  // namespace quenlo::render
