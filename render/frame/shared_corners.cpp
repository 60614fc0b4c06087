#include "render/frame/shared_corners.h"

#include <algorithm>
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

constexpr uint32_t kEmpty = UINT32_MAX;

// Open addressing over the first corners of the distinct positions, at most
// half full.
class FirstCorners {
 public:
  FirstCorners(std::span<const float> positions, std::size_t slots)
      : positions_(positions), table_(slots, kEmpty), mask_(slots - 1) {}

  // The first corner holding the bits of `corner`, which becomes it when
  // none does.
  uint32_t firstOf(uint32_t corner) {
    const CornerBits bits = bitsAt(positions_, corner);
    for (std::size_t s = hashOf(bits) & mask_;; s = (s + 1) & mask_) {
      const uint32_t held = table_[s];
      if (held == kEmpty) {
        table_[s] = corner;
        if (++filled_ > table_.size() / 2) grow();
        return corner;
      }
      if (bitsAt(positions_, held) == bits) return held;
    }
  }

 private:
  void grow() {
    PageVector<uint32_t> old = std::move(table_);
    table_ = PageVector<uint32_t>(2 * old.size(), kEmpty);
    mask_ = table_.size() - 1;
    for (const uint32_t corner : old) {
      if (corner == kEmpty) continue;
      std::size_t s = hashOf(bitsAt(positions_, corner)) & mask_;
      while (table_[s] != kEmpty) s = (s + 1) & mask_;
      table_[s] = corner;
    }
  }

  std::span<const float> positions_;
  PageVector<uint32_t> table_;
  std::size_t mask_;
  std::size_t filled_ = 0;
};

}  // namespace

PageVector<uint32_t> firstEqualCorners(std::span<const float> positions) {
  assert(positions.size() % 3 == 0);
  const std::size_t corners = positions.size() / 3;
  assert(corners < (std::size_t{1} << 32));
  PageVector<uint32_t> out(corners);
  if (corners == 0) return out;
  // A closed mesh has about one distinct position for six corners; the
  // table grows when there are more.
  FirstCorners first(positions, std::bit_ceil(std::max<std::size_t>(corners / 2, 64)));
  for (std::size_t c = 0; c < corners; ++c) out[c] = first.firstOf(static_cast<uint32_t>(c));
  return out;
}

}  // namespace quenlo::render
