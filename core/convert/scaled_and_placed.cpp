/*
 * Builds a new mesh from scaled and shifted positions in one pass, collecting the bounds on the
 * way, and leaves the input mesh unchanged.
 */
#include "core/convert/scaled_and_placed.h"

#include <utility>
#include <vector>

#include "mesh/memory.h"

namespace quenlo::core::ModelConverter {

std::shared_ptr<const mesh::Mesh> scaledAndPlaced(std::shared_ptr<const mesh::Mesh> mesh,
                                                  bool place, double s) {
  if (s == 1 && !place) return mesh;

  const mesh::Bounds& old = mesh->bounds;
  double dx = 0, dy = 0, dz = 0;
  if (place && !old.isEmpty()) {
    // With x from 10 to 30 and s = 2, dx is -0.5 x (20 + 60) = -40, which moves 20..60 to -20..20.
    dx = -0.5 * (double(old.min.x) * s + double(old.max.x) * s);
    dy = -0.5 * (double(old.min.y) * s + double(old.max.y) * s);
    dz = -s * double(old.min.z);
  }

  const int64_t count = mesh->triangleCount;
  const size_t values = size_t(9 * count);
  // Comes before the vector is created, so that a refusal precedes the allocation.
  mesh::passLargeAllocation(int64_t(values * sizeof(float)));
  std::vector<float> positions(values);
  const float* in = mesh->positions.data();
  mesh::Vec3 lo = mesh::Bounds::empty.min, hi = mesh::Bounds::empty.max;
  for (size_t i = 0; i < values; i += 3) {
    const mesh::Vec3 v{float(double(in[i]) * s + dx), float(double(in[i + 1]) * s + dy),
                       float(double(in[i + 2]) * s + dz)};
    positions[i] = v.x, positions[i + 1] = v.y, positions[i + 2] = v.z;
    // A NaN component compares false and never replaces the stored value.
    lo.x = v.x < lo.x ? v.x : lo.x;
    lo.y = v.y < lo.y ? v.y : lo.y;
    lo.z = v.z < lo.z ? v.z : lo.z;
    hi.x = v.x > hi.x ? v.x : hi.x;
    hi.y = v.y > hi.y ? v.y : hi.y;
    hi.z = v.z > hi.z ? v.z : hi.z;
  }

  // Rounding can leave the lowest z a little off 0; shift it there exactly.
  if (place && count > 0 && !(lo.z == 0)) {
    // Each z is reduced by the same stored float, so the lowest corner gives exactly 0 and the
    // bounds still match the positions.
    const float lowest = lo.z;
    for (size_t i = 2; i < values; i += 3) positions[i] -= lowest;
    hi.z -= lowest;
    lo.z -= lowest;
  }

  const mesh::Bounds bounds = count == 0 ? mesh::Bounds::empty : mesh::Bounds{lo, hi};
  return mesh::Mesh::make(std::move(positions), count, bounds, mesh->triangleColors);
}

}  // namespace quenlo::core::ModelConverter
