// Packed 0xAARRGGBB colours of triangles.
#pragma once

#include <cstdint>

namespace quenlo::mesh {

// The colour value of a triangle without a colour of its own.
inline constexpr uint32_t noColor = 0;

// One channel byte: NaN gives 0; otherwise w = v * scale + 0.5 in single
// precision, clamped to 0...255 and truncated toward zero.
uint32_t colorChannelByte(float v, float scale);

// 0xFF000000 | R << 16 | G << 8 | B. The values are taken as 0...255 when any
// of them is greater than 1, else as 0...1.
uint32_t packArgb(float r, float g, float b);

}  // namespace quenlo::mesh
