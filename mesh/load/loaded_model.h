// The result of a load, shared by reference between the viewer, the
// renderer and the tools as std::shared_ptr<const LoadedModel>.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mesh/read/load_warning.h"
#include "mesh/mesh.h"

namespace quenlo::mesh {

class LoadedModel {
 public:
  // drawnTriangleCount defaults to stats.triangleCount. `mesh` must not be
  // null (checked).
  LoadedModel(std::shared_ptr<const Mesh> mesh, MeshStats stats, MeshFormat format,
              std::optional<LengthUnit> unit, bool simplified, std::vector<LoadWarning> warnings,
              std::optional<std::string> archiveEntry,
              std::optional<int64_t> drawnTriangleCount = std::nullopt);

  // The mesh to display (possibly reduced, see `simplified`).
  const std::shared_ptr<const Mesh> mesh;
  // Statistics of the full source model, not of the reduced mesh.
  const MeshStats stats;
  const MeshFormat format;
  // The unit a 3MF package records; nothing for other formats.
  const std::optional<LengthUnit> unit;
  // `mesh` is a reduction of the model.
  const bool simplified;
  // In the order collected, without duplicates.
  const std::vector<LoadWarning> warnings;
  // The ZIP entry the model came from.
  const std::optional<std::string> archiveEntry;
  // Source triangles that are drawn, counted before any reduction.
  const int64_t drawnTriangleCount;
};

}  // namespace quenlo::mesh
