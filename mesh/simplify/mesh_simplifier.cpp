/*
 * Reduces a mesh by replaying its triangles into a cluster simplifier. A mesh over budget goes
 * from simplify to clusterMesh, which measures the surface area and then gives reduceRefining a
 * callback that feeds the triangles. Both passes filter with isUsable, so the area describes
 * exactly the triangles that are fed. Running out of memory leaves simplify as a MeshLoadError.
 */
#include "mesh/simplify/mesh_simplifier.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "mesh/simplify/cluster_simplifier.h"
#include "mesh/memory.h"
#include "mesh/mesh_load_error.h"
#include "mesh/precondition.h"

namespace quenlo::mesh::MeshSimplifier {

namespace {

constexpr float maxCoordinate = 1e7f;

// All nine coordinates within +-1e7; NaN fails.
bool isUsable(const float* c) {
  for (int i = 0; i < 9; ++i) {
    // The negated test matters: NaN compares false with everything, so a plain "greater than"
    // check would let it through.
    if (!(std::fabs(c[i]) <= maxCoordinate)) return false;
  }
  return true;
}

}  // namespace

double meshSurfaceArea(const Mesh& mesh) {
  double sum = 0;
  for (int64_t t = 0; t < mesh.triangleCount; ++t) {
    if (!isUsable(mesh.positions.data() + 9 * t)) continue;
    const Vec3 c0 = mesh.vertex(t, 0);
    const Vec3 e1 = mesh.vertex(t, 1) - c0;
    const Vec3 e2 = mesh.vertex(t, 2) - c0;
    // Widening before multiplying keeps each product of two floats exact. Edges (3,0,0) and
    // (0,4,0) give z = 12 and add an area of 6.
    const double x = double{e1.y} * e2.z - double{e1.z} * e2.y;
    const double y = double{e1.z} * e2.x - double{e1.x} * e2.z;
    const double z = double{e1.x} * e2.y - double{e1.y} * e2.x;
    sum += 0.5 * std::sqrt(x * x + y * y + z * z);
  }
  return sum;
}

std::shared_ptr<const Mesh> clusterMesh(const Mesh& mesh, int64_t budget,
                                        const std::function<bool()>& isCancelled) {
  const double area = meshSurfaceArea(mesh);
  const float* positions = mesh.positions.data();
  const std::vector<uint32_t>* colors = mesh.triangleColors ? &*mesh.triangleColors : nullptr;
  return reduceRefining(budget, isCancelled, mesh.bounds.min, mesh.bounds.max, area,
                        [&](ClusterSimplifier& simplifier) {
                          int64_t accepted = 0;
                          for (int64_t t = 0; t < mesh.triangleCount; ++t) {
                            const float* c = positions + 9 * t;
                            if (!isUsable(c)) continue;
                            ++accepted;
                            // Counts accepted triangles, not t, so a mesh with fewer than 4096
                            // usable ones never asks here.
                            if (accepted % 4096 == 0 && isCancelled && isCancelled())
                              throw MeshLoadError::cancelled();
                            // Catches a failure already present before this triangle; the check
                            // after the call stops at the triangle that causes one.
                            if (simplifier.failure()) throw *simplifier.failure();
                            simplifier.triangle({c[0], c[1], c[2]}, {c[3], c[4], c[5]}, {c[6], c[7], c[8]},
                                                colors ? (*colors)[t] : 0u);
                            if (simplifier.failure()) throw *simplifier.failure();
                          }
                          return accepted;
                        });
}

std::shared_ptr<const Mesh> simplify(std::shared_ptr<const Mesh> mesh, int64_t maxTriangles,
                                     const std::function<bool()>& isCancelled) {
  QUENLO_PRECONDITION(mesh != nullptr);
  // A limit of zero or less becomes 1, so an empty or one-triangle mesh is always returned as is.
  const int64_t budget = std::max<int64_t>(maxTriangles, 1);
  if (budget >= mesh->triangleCount) return mesh;
  try {
    return clusterMesh(*mesh, budget, isCancelled);
  } catch (const MeshLoadError&) {
    throw;
  } catch (const MemoryPressure& pressure) {
    throw MeshLoadError::tooLarge(MeshLoadError::Limit::memory, std::nullopt, pressure.available);
  } catch (const std::bad_alloc&) {
    // bad_alloc carries no figure, unlike MemoryPressure, so the available memory is asked for
    // here.
    throw MeshLoadError::tooLarge(MeshLoadError::Limit::memory, std::nullopt, availableMemoryBytes());
  }
}

}  // namespace quenlo::mesh::MeshSimplifier
