// Reduction of a whole mesh to a triangle limit by cluster simplification.
//
// simplify() feeds every usable triangle of the mesh (all nine coordinates
// within +-1e7, no NaN) into a ClusterSimplifier sized from the mesh's bounds
// and surface area, and returns its result: at most max(maxTriangles, 1)
// triangles. A mesh that already fits comes back as the same object. Shares
// no state, so several simplifications may run at once on different meshes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "mesh/mesh.h"

namespace quenlo::mesh::MeshSimplifier {

// Throws MeshLoadError::cancelled when isCancelled answers true (asked every
// 4096 accepted triangles, inside the simplifier and before every coarsening
// pass), and MeshLoadError::tooLarge (no count, the available bytes as limit)
// when memory runs out.
std::shared_ptr<const Mesh> simplify(std::shared_ptr<const Mesh> mesh, int64_t maxTriangles,
                                     const std::function<bool()>& isCancelled);

// The body of simplify() for a mesh that does not fit.
std::shared_ptr<const Mesh> clusterMesh(const Mesh& mesh, int64_t budget,
                                        const std::function<bool()>& isCancelled);

// Sum of 0.5 |e1 x e2| over the usable triangles (the ones simplify feeds):
// edges formed in float, the cross product, length and sum in double. A
// skipped far-out triangle must not inflate the area that sizes the grid.
double meshSurfaceArea(const Mesh& mesh);

}  // namespace quenlo::mesh::MeshSimplifier
