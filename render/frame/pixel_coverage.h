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
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "render/frame/distinct_corners.h"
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

// Buffers kept between frames, so that a warm choice allocates nothing.
struct CoverageScratch {
  std::vector<float> window;  // 2 per point: window x, y (NaN: keep its triangles)
  std::vector<std::vector<uint32_t>> parts;  // per thread, as large as ever needed
  std::vector<std::size_t> lengths;          // of each part's choice
};

// Writes to `out` (cleared first) the draw indices of every triangle of
// [firstTriangle, firstTriangle + triangleCount) that may cover a pixel
// centre, three per triangle, in triangle order. The range must lie within
// the triangles. The work is spread over up to `threads` threads, the
// calling one included. A target without pixels keeps nothing.
void coveringIndices(const DistinctCorners& corners, std::size_t firstTriangle,
                     std::size_t triangleCount, const PixelCoverage& coverage, int threads,
                     CoverageScratch& scratch, std::vector<uint32_t>& out);

}  // namespace quenlo::render
