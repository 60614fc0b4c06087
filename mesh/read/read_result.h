// The result of a streaming read into a caller's sink.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mesh/length_unit.h"
#include "mesh/read/load_warning.h"
#include "mesh/mesh_format.h"

namespace quenlo::mesh {

struct ReadResult {
  MeshFormat format = MeshFormat::stlBinary;
  std::optional<LengthUnit> unit;
  int64_t objectCount = 0;
  int64_t triangleCount = 0;  // triangles delivered to the caller's sink
  std::vector<LoadWarning> warnings;
  std::optional<std::string> archiveEntry;

  friend bool operator==(const ReadResult&, const ReadResult&) = default;
};

}  // namespace quenlo::mesh
