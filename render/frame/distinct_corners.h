// A chunk's corners as the CPU reads them to choose triangles per frame: its
// distinct positions, each triangle's three of them, and the corner index
// (see shared_corners.h) each position is drawn through.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quenlo::render {

struct DistinctCorners {
  std::vector<float> points;             // 3 floats per distinct position, in first-use order
  std::vector<uint32_t> drawIndex;       // per point: the first corner holding it
  std::vector<uint32_t> trianglePoints;  // 3 per triangle: indices into the points

  bool empty() const { return trianglePoints.empty(); }
  // Heap bytes held.
  int64_t byteCount() const;
};

// From a soup's positions (9 floats per triangle) and its firstEqualCorners.
// firstEqual must hold one entry per corner, each at most its own index and
// naming a corner that names itself.
DistinctCorners distinctCorners(std::span<const float> positions,
                                std::span<const uint32_t> firstEqual);

}  // namespace quenlo::render
