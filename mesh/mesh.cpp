/*
 * Checks the array sizes once, while a mesh is being constructed, so that the readers can walk raw
 * pointers up to triangleCount without testing each access. forEachTriangle and hasFileColors rely
 * on that check, while vertex takes its indices from the caller and tests them on every call.
 */
#include "mesh/mesh.h"

#include <limits>

#include "mesh/precondition.h"
#include "mesh/triangle_sink.h"

namespace quenlo::mesh {

namespace {

// Checks the preconditions before any field is made, so a violation stops
// the process before a half-made mesh exists.
int64_t checkedCount(const std::vector<float>& positions, int64_t triangleCount,
                     const std::optional<std::vector<uint32_t>>& colors) {
  QUENLO_PRECONDITION(triangleCount >= 0);
  QUENLO_PRECONDITION(triangleCount <= std::numeric_limits<int64_t>::max() / 9);
  // The minimum is a lower bound, not an exact size: 2 triangles need 18 floats, and an array of
  // 27 passes with its last 9 ignored by the counted loops.
  QUENLO_PRECONDITION(static_cast<uint64_t>(triangleCount) * 9 <= positions.size());
  QUENLO_PRECONDITION(!colors || static_cast<uint64_t>(triangleCount) <= colors->size());
  return triangleCount;
}

}  // namespace

// The comma expression runs checkedCount while both arguments are still intact. positions is the
// first member declared, so it is initialised first and the check precedes every move.
Mesh::Mesh(std::vector<float> positions, int64_t triangleCount, Bounds bounds,
           std::optional<std::vector<uint32_t>> triangleColors)
    : positions((checkedCount(positions, triangleCount, triangleColors), std::move(positions))),
      triangleCount(triangleCount),
      bounds(bounds),
      triangleColors(std::move(triangleColors)) {}

std::shared_ptr<const Mesh> Mesh::make(std::vector<float> positions, int64_t triangleCount,
                                       Bounds bounds,
                                       std::optional<std::vector<uint32_t>> triangleColors) {
  return std::make_shared<const Mesh>(std::move(positions), triangleCount, bounds,
                                      std::move(triangleColors));
}

Vec3 Mesh::vertex(int64_t t, int64_t c) const {
  QUENLO_PRECONDITION(t >= 0 && c >= 0 && t <= std::numeric_limits<int64_t>::max() / 16 &&
                      c <= std::numeric_limits<int64_t>::max() / 16);
  // With both operands at most max / 16, the sum stays within 12/16 of the int64_t range. For t =
  // 2 and c = 1 it gives i = 21, so the array must hold at least 24 floats.
  const uint64_t i = static_cast<uint64_t>(9 * t + 3 * c);
  QUENLO_PRECONDITION(i + 2 < positions.size());
  return {positions[i], positions[i + 1], positions[i + 2]};
}

bool Mesh::hasFileColors() const {
  if (!triangleColors) return false;
  const uint32_t* colors = triangleColors->data();
  // Stops at the count because the colour array may be longer than the triangles in use.
  for (int64_t t = 0; t < triangleCount; ++t)
    if (colors[t] != noColor) return true;
  return false;
}

void Mesh::forEachTriangle(TriangleSink& sink) const {
  sink.expectTriangles(triangleCount);
  const float* p = positions.data();
  const uint32_t* colors = triangleColors ? triangleColors->data() : nullptr;
  for (int64_t t = 0; t < triangleCount; ++t, p += 9) {
    sink.triangle({p[0], p[1], p[2]}, {p[3], p[4], p[5]}, {p[6], p[7], p[8]},
                  colors ? colors[t] : noColor);
  }
}

}  // namespace quenlo::mesh
