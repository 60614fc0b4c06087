/*
 * Collects a bounded set of points per mesh, so the cost of framing does not grow with the
 * triangle count; both public functions append through the same helper.
 */
#include "render/scene/sample_points.h"

#include <cstdint>

namespace quenlo::render {
namespace {

// Appends the points of one mesh, moved by `offset` when one is given (a
// missing offset keeps the values bit for bit, -0 included).
void appendSamples(const mesh::Mesh& mesh, const mesh::Vec3* offset, std::vector<float>& out) {
  const int64_t n = 3 * mesh.triangleCount;
  if (n == 0) return;
  // Rounds n / 4096 up: 3000 triangles have 9000 corners, so the stride is 3 and 3000 corners are
  // taken.
  const int64_t stride = (n + 4095) >> 12;
  const float* p = mesh.positions.data();
  // Room for the sampled corners, rounded up, and six face centres, three floats each.
  out.reserve(out.size() + 3 * static_cast<std::size_t>((n + stride - 1) / stride + 6));
  const auto append = [&](float x, float y, float z) {
    if (offset) {
      x += offset->x;
      y += offset->y;
      z += offset->z;
    }
    out.push_back(x);
    out.push_back(y);
    out.push_back(z);
  };
  for (int64_t k = 0; k < n; k += stride) append(p[3 * k], p[3 * k + 1], p[3 * k + 2]);
  // The stride can skip the outermost corners, so the face centres make sure each side of the box
  // is represented.
  const mesh::Bounds& b = mesh.bounds;
  if (b.isEmpty()) return;
  const mesh::Vec3 c = b.center();
  const mesh::Vec3 faces[6] = {{b.min.x, c.y, c.z}, {b.max.x, c.y, c.z}, {c.x, b.min.y, c.z},
                               {c.x, b.max.y, c.z}, {c.x, c.y, b.min.z}, {c.x, c.y, b.max.z}};
  for (const mesh::Vec3& f : faces) append(f.x, f.y, f.z);
}

}  // namespace

std::vector<float> samplePoints(const mesh::Mesh& mesh) {
  std::vector<float> out;
  appendSamples(mesh, nullptr, out);
  return out;
}

std::vector<float> sceneSamplePoints(std::span<const PlacedMesh> items) {
  std::vector<float> out;
  for (const PlacedMesh& item : items) {
    if (item.mesh) appendSamples(*item.mesh, &item.offset, out);
  }
  return out;
}

}  // namespace quenlo::render
