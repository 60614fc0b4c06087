// Corner indices that let a triangle soup be drawn as an indexed mesh.
//
// A software rasterizer shades every vertex a draw call fetches, and a soup
// fetches three per triangle; drawn with indices, corners that share an index
// are shaded once for as long as they stay in the rasterizer's vertex cache.
// Each corner's index is the first corner of the same chunk holding the very
// same position bits, so the indexed draw fetches exactly the positions the
// soup would, triangle by triangle in the same order, and gives the same
// pixels; only gl_VertexID differs, so programs that read it per corner (the
// per-triangle colours and the wireframe corners) keep the plain draw.
#pragma once

#include <cstdint>
#include <span>

#include "render/frame/system_pages.h"

namespace quenlo::render {

// For every corner (3 floats each) of `positions`, the index of the first
// corner with bitwise-equal coordinates (so 0.0 and -0.0 stay apart, and a
// NaN matches only the same bits). positions.size() must be a multiple of 3
// and hold fewer than 2^32 corners. Its hash table takes 2 to 4 bytes per
// corner while it runs (up to 16 where few corners share a position).
PageVector<uint32_t> firstEqualCorners(std::span<const float> positions);

}  // namespace quenlo::render
