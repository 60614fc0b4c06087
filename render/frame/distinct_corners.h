// A chunk's corners as the CPU reads them to choose triangles per frame (see
// pixel_coverage.h), in blocks of consecutive triangles.
//
// Each block numbers the positions its triangles use in first-use order
// (its points, at most 65,536, so a triangle names its three in 16 bits),
// and draws each point through the first corner of the chunk holding it
// (see shared_corners.h). A position used by several blocks is a point of
// each. The positions themselves are read from the chunk's soup through
// those corners, so the tables hold no copy of them: about 8 bytes per
// triangle of a closed mesh.
#pragma once

#include <cstdint>
#include <span>

#include "render/frame/system_pages.h"

namespace quenlo::render {

// Triangles per block: 3 x 21,824 corners fit 16 bits, and blocks are whole
// 64-bit words of a bit set over the chunk's triangles.
inline constexpr uint32_t cornerBlockTriangles = 21824;

struct DistinctCorners {
  uint32_t blockTriangles = cornerBlockTriangles;
  // Per block, and one past the last: where its points start in drawIndex.
  PageVector<uint32_t> blockStart;
  // Per point, block by block: the first corner of the chunk holding it.
  PageVector<uint32_t> drawIndex;
  // 3 per triangle: its points, within its block.
  PageVector<uint16_t> trianglePoints;

  std::size_t triangleCount() const { return trianglePoints.size() / 3; }
  bool empty() const { return trianglePoints.empty(); }
  // Heap bytes held.
  int64_t byteCount() const;
};

// From a soup's firstEqualCorners (one entry per corner, each at most its
// own index and naming a corner that names itself), which it overwrites as
// it goes, so that the tables take no more memory than that while they are
// made. blockTriangles must be a positive multiple of 64 of at most
// cornerBlockTriangles.
DistinctCorners distinctCorners(PageVector<uint32_t> firstEqual,
                                uint32_t blockTriangles = cornerBlockTriangles);

}  // namespace quenlo::render
