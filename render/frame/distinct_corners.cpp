#include "render/frame/distinct_corners.h"

#include <algorithm>
#include <cassert>

namespace quenlo::render {

int64_t DistinctCorners::byteCount() const {
  return static_cast<int64_t>(blockStart.capacity() * sizeof(uint32_t) +
                              drawIndex.capacity() * sizeof(uint32_t) +
                              trianglePoints.capacity() * sizeof(uint16_t));
}

DistinctCorners distinctCorners(PageVector<uint32_t> firstEqual, uint32_t blockTriangles) {
  assert(firstEqual.size() % 3 == 0);
  assert(blockTriangles > 0 && blockTriangles % 64 == 0 && blockTriangles <= cornerBlockTriangles);
  DistinctCorners out;
  out.blockTriangles = blockTriangles;
  const std::size_t corners = firstEqual.size();
  const std::size_t blockCorners = 3 * std::size_t{blockTriangles};
  out.trianglePoints.resize(corners);
  // Room for a point per corner; only the pages written are backed.
  out.drawIndex.reserve(corners);
  out.blockStart.reserve(corners / blockCorners + 2);
  // Once corner c is done, its entry is no longer read as its first corner:
  // a first corner's entry then holds its block (high 16 bits) and its
  // point there (low 16), for the corners after it that share it.
  uint32_t* entry = firstEqual.data();
  for (std::size_t begin = 0, block = 0; begin < corners; begin += blockCorners, ++block) {
    assert(block < 0xFFFF);
    const auto start = static_cast<uint32_t>(out.drawIndex.size());
    out.blockStart.push_back(start);
    const std::size_t end = std::min(corners, begin + blockCorners);
    for (std::size_t c = begin; c < end; ++c) {
      const uint32_t first = entry[c];
      assert(first <= c);
      // A corner that is its own first is new to every block.
      const bool seen = first < c && entry[first] >> 16 == block;
      if (!seen) {
        const auto point = static_cast<uint32_t>(out.drawIndex.size() - start);
        out.drawIndex.push_back(first);
        entry[first] = static_cast<uint32_t>(block << 16) | point;
      }
      out.trianglePoints[c] = static_cast<uint16_t>(entry[first] & 0xFFFF);
    }
  }
  out.blockStart.push_back(static_cast<uint32_t>(out.drawIndex.size()));
  out.drawIndex.shrink_to_fit();
  return out;
}

}  // namespace quenlo::render
