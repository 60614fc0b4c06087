// What a conversion produced.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "mesh/bounds.h"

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
};

}  // namespace quenlo::core
