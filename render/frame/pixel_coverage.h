// The triangles of a chunk that may cover a pixel centre of a one-sample
// target.
//
// With one sample per pixel, taken at the pixel's centre, a triangle that
// covers no pixel centre makes no fragment: it writes no colour, depth or
// stencil, in any pass. Leaving such triangles out of a draw, the others
// kept in their order, therefore leaves every pixel as it was. A software
// rasterizer sets up and bins each triangle on the thread that draws, and
// most triangles of a model of millions are smaller than a pixel.
//
// A triangle is left out when its window-space box holds no pixel centre,
// or holds a few that each lie outside one of its edges. The choice errs on
// the side of keeping: every corner is taken as possibly off by a margin
// that covers the rasterizer's single-precision transform and its snapping
// to sub-pixel positions; a triangle so thin that the margin could turn its
// winding, and one with a corner too close to or behind the eye's plane,
// far outside the window or not finite, is kept.
//
// A choice is made in two steps, so that its indices can go straight into
// a buffer of the size they need: chooseCoveringTriangles marks and counts
// the triangles, writeChosenIndices writes their draw indices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "render/frame/distinct_corners.h"
#include "render/frame/system_pages.h"
#include "render/scene/vector_math.h"

namespace quenlo::render {

// How the model program places a chunk's positions on the target.
struct PixelCoverage {
  Mat4 viewProj;      // scene to clip space, applied to position + offset
  Vec4 offset;        // model to scene (w unused)
  int32_t width = 0;  // the target's pixels; the viewport covers it
  int32_t height = 0;
  friend bool operator==(const PixelCoverage&, const PixelCoverage&) = default;
};

// What a choice leaves for writing its indices, and buffers kept between
// frames so that a warm choice allocates nothing. Its arrays are a bit per
// triangle of the chunk and a few per block, plus half a megabyte of window
// positions per thread.
struct CoverageScratch {
  PageVector<uint64_t> chosen;  // a bit per triangle of the chunk
  std::vector<std::size_t> blockOffsets;  // per block of the range: triangles chosen before it
  std::vector<PageVector<float>> windows;  // per thread: window x, y of a block's points
  std::size_t firstTriangle = 0;  // the range chosen last
  std::size_t triangleCount = 0;
  bool all = false;  // every triangle of it
};

// Chooses the triangles of [firstTriangle, firstTriangle + triangleCount) of
// a chunk that may cover a pixel centre, and returns how many it keeps. The
// chunk's positions are its soup (9 floats per triangle), the range must lie
// within its triangles. The work is spread over up to `threads` threads, the
// calling one included. A target without pixels keeps nothing.
std::size_t chooseCoveringTriangles(std::span<const float> positions, const DistinctCorners& corners,
                                    std::size_t firstTriangle, std::size_t triangleCount,
                                    const PixelCoverage& coverage, int threads, CoverageScratch& scratch);

// Chooses every triangle of the range (a target that takes more than one
// sample per pixel); returns how many.
std::size_t chooseAllTriangles(const DistinctCorners& corners, std::size_t firstTriangle,
                               std::size_t triangleCount, CoverageScratch& scratch);

// Writes the draw indices of the triangles chosen last, three per triangle,
// in triangle order, to `out`, which has room for them.
void writeChosenIndices(const DistinctCorners& corners, const CoverageScratch& scratch, int threads,
                        uint32_t* out);

// Both steps, into `out` (cleared first).
void coveringIndices(std::span<const float> positions, const DistinctCorners& corners,
                     std::size_t firstTriangle, std::size_t triangleCount, const PixelCoverage& coverage,
                     int threads, CoverageScratch& scratch, std::vector<uint32_t>& out);

}  // namespace quenlo::render
