// What a conversion produced.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "mesh/bounds.h"
#include "mesh/mesh_format.h"
#include "mesh/read/load_warning.h"

namespace quenlo::core {

struct ConversionResult {
  // Triangles written (a 3MF model leaves out those without three distinct
  // corners, so it may hold fewer than the mesh).
  int64_t triangleCount = 0;
  // Triangles read from the source (equal to triangleCount when streamed).
  int64_t sourceTriangleCount = 0;
  // Box of the written coordinates.
  mesh::Bounds bounds;
  // The target file.
  std::filesystem::path outputURL;
  // Other files written beside it (the MTL library of an OBJ), in write order.
  std::vector<std::filesystem::path> additionalURLs;
  // Bytes of all files written.
  int64_t bytesWritten = 0;
  // The factor finally applied to the source coordinates (scale x unit factor).
  double appliedScale = 1;
  // The in-memory road's read: the format it read the source as and what it
  // found short of a whole, clean model. Nothing and empty on the streaming
  // road, which reports no warnings.
  std::optional<mesh::MeshFormat> sourceFormat;
  std::vector<mesh::LoadWarning> warnings;
};

}  // namespace quenlo::core
