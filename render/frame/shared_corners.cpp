#include "render/frame/shared_corners.h"

#include <bit>
#include <cassert>
#include <cstring>

namespace quenlo::render {
namespace {

struct CornerBits {
  uint32_t x, y, z;
  friend bool operator==(const CornerBits&, const CornerBits&) = default;
};

CornerBits bitsAt(std::span<const float> positions, std::size_t corner) {
  CornerBits b;
  std::memcpy(&b, positions.data() + 3 * corner, sizeof b);
  return b;
}

uint64_t hashOf(const CornerBits& b) {
  uint64_t h = b.x * 0x9E3779B97F4A7C15ull;
  h ^= b.y * 0xC2B2AE3D27D4EB4Full;
  h ^= b.z * 0x165667B19E3779F9ull;
  return h ^ (h >> 29);
}

}  // namespace

std::vector<uint32_t> firstEqualCorners(std::span<const float> positions) {
  assert(positions.size() % 3 == 0);
  const std::size_t corners = positions.size() / 3;
  assert(corners < (std::size_t{1} << 32));
  std::vector<uint32_t> out(corners);
  if (corners == 0) return out;

  // Open addressing over corner numbers, at most half full.
  constexpr uint32_t empty = UINT32_MAX;
  const std::size_t slots = std::bit_ceil(2 * corners);
  std::vector<uint32_t> table(slots, empty);
  const std::size_t mask = slots - 1;
  for (std::size_t c = 0; c < corners; ++c) {
    const CornerBits bits = bitsAt(positions, c);
    for (std::size_t s = hashOf(bits) & mask;; s = (s + 1) & mask) {
      const uint32_t held = table[s];
      if (held == empty) {
        table[s] = static_cast<uint32_t>(c);
        out[c] = static_cast<uint32_t>(c);
        break;
      }
      if (bitsAt(positions, held) == bits) {
        out[c] = held;
        break;
      }
    }
  }
  return out;
}

}  // namespace quenlo::render
