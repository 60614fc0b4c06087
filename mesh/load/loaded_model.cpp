/*
 * Builds the immutable result of a load, taking the drawn triangle count from the statistics when
 * the caller gives none.
 */
#include "mesh/load/loaded_model.h"

#include <utility>

#include "mesh/precondition.h"

namespace quenlo::mesh {

namespace {

// Runs the null check inside the initializer list, where the const member `mesh` gets its only
// value; the constructor body would be too late.
std::shared_ptr<const Mesh> checkedMesh(std::shared_ptr<const Mesh> mesh) {
  QUENLO_PRECONDITION(mesh != nullptr);
  return mesh;
}

}  // namespace

LoadedModel::LoadedModel(std::shared_ptr<const Mesh> mesh, MeshStats stats, MeshFormat format,
                         std::optional<LengthUnit> unit, bool simplified,
                         std::vector<LoadWarning> warnings,
                         std::optional<std::string> archiveEntry,
                         std::optional<int64_t> drawnTriangleCount)
    : mesh(checkedMesh(std::move(mesh))),
      stats(stats),
      format(format),
      unit(unit),
      simplified(simplified),
      warnings(std::move(warnings)),
      archiveEntry(std::move(archiveEntry)),
      drawnTriangleCount(drawnTriangleCount.value_or(stats.triangleCount)) {}

}  // namespace quenlo::mesh
