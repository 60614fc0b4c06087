/*
 * Holds the parts of the guard that accept() calls out to: the area test, the limit error and the
 * periodic poll, plus the final verdict. The area test runs only until one triangle passes it,
 * because finish() needs just one.
 */
#include "mesh/read/guard_sink.h"

#include <algorithm>
#include <string>

namespace quenlo::mesh {

bool triangleHasArea(Vec3 p, Vec3 q, Vec3 r) {
  const double px = p.x, py = p.y, pz = p.z;
  const double ax = q.x - px, ay = q.y - py, az = q.z - pz;  // q - p
  const double bx = r.x - px, by = r.y - py, bz = r.z - pz;  // r - p
  const double cx = static_cast<double>(r.x) - q.x, cy = static_cast<double>(r.y) - q.y,
               cz = static_cast<double>(r.z) - q.z;  // r - q
  const double nx = ay * bz - az * by;
  const double ny = az * bx - ax * bz;
  const double nz = ax * by - ay * bx;
  const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
  const double longest = std::max({ax * ax + ay * ay + az * az, bx * bx + by * by + bz * bz,
                                   cx * cx + cy * cy + cz * cz});
  // The strict comparison makes coinciding corners, 0 against 0, count as having no area.
  return len > longest * 1e-6;
}

// accept() throws before counting, so the refused triangle is added here: a limit of 1000 reports
// 1001.
void GuardSink::throwTooLarge() const { throw MeshLoadError::tooLarge(accepted + 1, maxTriangles); }

void GuardSink::poll() const {
  if (isCancelled && isCancelled()) throw MeshLoadError::cancelled();
  if (failureCheck) {
    if (std::optional<MeshLoadError> failure = failureCheck()) throw *failure;
  }
}

void GuardSink::finish() const {
  if (accepted == 0) throw MeshLoadError::corrupt("no triangle with finite coordinates");
  // Five dropped and five accepted fail as "5 of 10", while four dropped and six accepted pass.
  // The zero case is tested first because it would also satisfy this condition.
  if (nonFinite >= accepted) {
    throw MeshLoadError::corrupt(std::to_string(nonFinite) + " of " +
                                 std::to_string(nonFinite + accepted) +
                                 " triangles have unusable coordinates");
  }
  if (!hasArea) throw MeshLoadError::corrupt("every triangle has zero area");
}

}  // namespace quenlo::mesh
