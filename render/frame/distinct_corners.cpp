#include "render/frame/distinct_corners.h"

#include <cassert>

namespace quenlo::render {

int64_t DistinctCorners::byteCount() const {
  return static_cast<int64_t>(points.capacity() * sizeof(float) +
                              drawIndex.capacity() * sizeof(uint32_t) +
                              trianglePoints.capacity() * sizeof(uint32_t));
}

DistinctCorners distinctCorners(std::span<const float> positions,
                                std::span<const uint32_t> firstEqual) {
  assert(positions.size() == 3 * firstEqual.size());
  DistinctCorners out;
  const std::size_t corners = firstEqual.size();
  out.trianglePoints.resize(corners);
  // A corner that is its own first takes the next point; the others reuse
  // the point of their first, which came earlier. The triangle list holds
  // the point of each first corner until it is replaced below.
  std::size_t distinct = 0;
  for (std::size_t c = 0; c < corners; ++c)
    if (firstEqual[c] == c) ++distinct;
  out.points.reserve(3 * distinct);
  out.drawIndex.reserve(distinct);
  for (std::size_t c = 0; c < corners; ++c) {
    const uint32_t first = firstEqual[c];
    if (first == c) {
      out.trianglePoints[c] = static_cast<uint32_t>(out.drawIndex.size());
      out.drawIndex.push_back(first);
      out.points.insert(out.points.end(), positions.begin() + 3 * c, positions.begin() + 3 * c + 3);
    } else {
      assert(first < c && firstEqual[first] == first);
      out.trianglePoints[c] = out.trianglePoints[first];
    }
  }
  return out;
}

}  // namespace quenlo::render
