#include "render/frame/outward_shells.h"

#include <algorithm>
#include <numeric>
#include <span>
#include <vector>

#include "render/frame/shared_corners.h"

namespace quenlo::render {
namespace {

uint32_t rootOf(std::vector<uint32_t>& parent, uint32_t v) {
  while (parent[v] != v) {
    parent[v] = parent[parent[v]];
    v = parent[v];
  }
  return v;
}

void join(std::vector<uint32_t>& parent, uint32_t a, uint32_t b) {
  a = rootOf(parent, a);
  b = rootOf(parent, b);
  if (a != b) parent[std::max(a, b)] = std::min(a, b);
}

// Every directed edge once, and its reverse once: the sorted edges equal the
// sorted reversed edges and hold no repeat.
bool closedAndConsistentlyWound(std::span<const uint32_t> vertexOf, std::size_t triangles,
                                const std::function<bool()>& isCancelled) {
  std::vector<uint64_t> edges(3 * triangles), reversed(3 * triangles);
  for (std::size_t t = 0; t < triangles; ++t) {
    for (std::size_t k = 0; k < 3; ++k) {
      const uint64_t a = vertexOf[3 * t + k], b = vertexOf[3 * t + (k + 1) % 3];
      edges[3 * t + k] = a << 32 | b;
      reversed[3 * t + k] = b << 32 | a;
    }
  }
  std::sort(edges.begin(), edges.end());
  if (std::adjacent_find(edges.begin(), edges.end()) != edges.end()) return false;
  if (isCancelled && isCancelled()) return false;
  std::sort(reversed.begin(), reversed.end());
  return edges == reversed;
}

}  // namespace

bool everyShellClosedAndOutward(const mesh::Mesh& mesh, const std::function<bool()>& isCancelled) {
  const int64_t n = mesh.triangleCount;
  if (n <= 0 || n > outwardCheckMaxTriangles) return false;
  const auto triangles = static_cast<std::size_t>(n);
  const std::span<const float> positions(mesh.positions.data(), 9 * triangles);

  // Corners with the same bits are one vertex, named by its first corner.
  const std::vector<uint32_t> vertexOf = firstEqualCorners(positions);
  if (isCancelled && isCancelled()) return false;
  if (!closedAndConsistentlyWound(vertexOf, triangles, isCancelled)) return false;
  if (isCancelled && isCancelled()) return false;

  std::vector<uint32_t> parent(3 * triangles);
  std::iota(parent.begin(), parent.end(), 0u);
  for (std::size_t t = 0; t < triangles; ++t) {
    join(parent, vertexOf[3 * t], vertexOf[3 * t + 1]);
    join(parent, vertexOf[3 * t], vertexOf[3 * t + 2]);
  }

  // Signed volume per shell, about the box centre for precision.
  const mesh::Bounds& b = mesh.bounds;
  const double cx = 0.5 * (double(b.min.x) + b.max.x), cy = 0.5 * (double(b.min.y) + b.max.y),
               cz = 0.5 * (double(b.min.z) + b.max.z);
  std::vector<double> volume(3 * triangles, 0.0);
  for (std::size_t t = 0; t < triangles; ++t) {
    const float* p = positions.data() + 9 * t;
    const double ax = p[0] - cx, ay = p[1] - cy, az = p[2] - cz;
    const double bx = p[3] - cx, by = p[4] - cy, bz = p[5] - cz;
    const double qx = p[6] - cx, qy = p[7] - cy, qz = p[8] - cz;
    const double v = ax * (by * qz - bz * qy) - ay * (bx * qz - bz * qx) + az * (bx * qy - by * qx);
    volume[rootOf(parent, vertexOf[3 * t])] += v;
  }
  for (std::size_t c = 0; c < 3 * triangles; ++c) {
    if (parent[c] == c && vertexOf[c] == c && !(volume[c] > 0)) return false;
  }
  return true;
}

}  // namespace quenlo::render
