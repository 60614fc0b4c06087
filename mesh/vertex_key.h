// The 64-bit key of a vertex position, shared by the closed and oriented
// check (edge keys) and the writers' vertex welding, plus the SplitMix64
// finaliser that mixes it and slots the keys of the hash tables.
//
// Corners whose coordinates are bit-identical, or differ only in the sign of
// a zero, always get the same key; corners that differ in any other bit get
// different keys unless the 64-bit mix collides. No tolerance is applied.
#pragma once

#include <bit>
#include <cstdint>

#include "mesh/vec3.h"

namespace quenlo::mesh {

// The SplitMix64 finaliser, all arithmetic modulo 2^64.
constexpr uint64_t mixKey(uint64_t z) {
  z ^= z >> 30;
  z *= 0xbf58476d1ce4e5b9ULL;
  z ^= z >> 27;
  z *= 0x94d049bb133111ebULL;
  z ^= z >> 31;
  return z;
}

// Key of the corner (x, y, z):
//   bx, by, bz = bit patterns of x + 0, y + 0, z + 0 (turns -0 into +0,
//                keeps NaN a NaN)
//   key = mix(mix(bx << 32 | by) + bz * 0x9e3779b97f4a7c15)
inline uint64_t vertexHash(float x, float y, float z) {
  const uint64_t bx = std::bit_cast<uint32_t>(x + 0.0f);
  const uint64_t by = std::bit_cast<uint32_t>(y + 0.0f);
  const uint64_t bz = std::bit_cast<uint32_t>(z + 0.0f);
  const uint64_t u = mixKey(bx << 32 | by);
  return mixKey(bz * 0x9e3779b97f4a7c15ULL + u);
}

inline uint64_t vertexHash(Vec3 p) { return vertexHash(p.x, p.y, p.z); }

}  // namespace quenlo::mesh
