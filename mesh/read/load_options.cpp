/*
 * Brings load limits into range and derives a display limit from the memory size and the number of
 * models. The functions keep no state, and normalized() works on a copy, so the caller's options
 * stay as they were.
 */
#include "mesh/read/load_options.h"

#include <algorithm>
#include <limits>

namespace quenlo::mesh {

int64_t maxHeldVertices(int64_t maxSourceTriangles) {
  constexpr int64_t most = std::numeric_limits<int64_t>::max();
  // Dividing the maximum first shows whether the product would overflow without computing it. A
  // negative limit gives 0.
  return maxSourceTriangles > most / 3 ? most : 3 * std::max<int64_t>(maxSourceTriangles, 0);
}

LoadOptions LoadOptions::normalized() const {
  LoadOptions o = *this;
  o.maxDisplayTriangles = std::clamp<int64_t>(o.maxDisplayTriangles, 1000, 200'000'000);
  o.closedCheckMaxTriangles = std::max<int64_t>(o.closedCheckMaxTriangles, 0);
  o.maxSourceTriangles = std::max<int64_t>(o.maxSourceTriangles, 1);
  o.maxArchiveEntries = std::max<int64_t>(o.maxArchiveEntries, 1);
  o.maxUncompressedBytes = std::max<int64_t>(o.maxUncompressedBytes, 1);
  o.maxCompressionRatio = std::max<int64_t>(o.maxCompressionRatio, 2);
  return o;
}

int64_t LoadOptions::displayBudget(uint64_t physicalMemory) {
  if (physicalMemory < 3'221'225'472ULL) return 500'000;
  if (physicalMemory < 5'368'709'120ULL) return 1'000'000;
  return 2'000'000;
}

LoadOptions LoadOptions::forDevice(uint64_t physicalMemory, int64_t models) {
  LoadOptions o;
  // Four models on 4 GiB get 1,000,000 / 4 = 250,000 each. Zero models count as one, which also
  // avoids a division by zero.
  o.maxDisplayTriangles =
      std::max<int64_t>(1000, displayBudget(physicalMemory) / std::max<int64_t>(models, 1));
  return o;
}

}  // namespace quenlo::mesh
