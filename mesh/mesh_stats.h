// Statistics of a whole model, in file units.
#pragma once

#include <cstdint>
#include <optional>

#include "mesh/bounds.h"

namespace quenlo::mesh {

struct MeshStats {
  int64_t triangleCount = 0;
  Bounds bounds;                 // Bounds::empty when there is no triangle
  double volume = 0;             // absolute value of the signed volume
  double surfaceArea = 0;
  int64_t objectCount = 0;       // supplied by the caller
  std::optional<bool> isClosed;  // absent when the check did not run
  int64_t degenerateTriangleCount = 0;
  std::optional<bool> isOriented;  // absent when not run or not closed

  friend bool operator==(const MeshStats&, const MeshStats&) = default;
};

}  // namespace quenlo::mesh
