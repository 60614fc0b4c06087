/*
 * Turns float channels into an opaque packed colour, with one scale for the whole colour: (2, 0.5,
 * 0) is read as bytes and gives 0xFF020100.
 */
#include "mesh/argb.h"

namespace quenlo::mesh {

uint32_t colorChannelByte(float v, float scale) {
  if (v != v) return 0;
  const float w = v * scale + 0.5f;
  if (w <= 0) return 0;
  if (w >= 255) return 255;
  return static_cast<uint32_t>(w);
}

uint32_t packArgb(float r, float g, float b) {
  const float scale = (r > 1 || g > 1 || b > 1) ? 1.0f : 255.0f;
  return 0xFF000000u | colorChannelByte(r, scale) << 16 | colorChannelByte(g, scale) << 8 |
         colorChannelByte(b, scale);
}

}  // namespace quenlo::mesh
