#include "app/widgets/shared_text_limit.h"

#include <algorithm>
#include <cassert>
#include <cstdint>

namespace quenlo::app {

int sharedTextLimit(const std::vector<int>& widths, int room, int least, int most) {
  assert(least <= most);
  auto total = [&widths](int limit) {
    int64_t sum = 0;
    for (int w : widths) sum += std::min(w, limit);
    return sum;
  };
  if (total(most) <= room) return most;
  // The total grows with the limit: halve the range to the widest that fits.
  int low = least, high = most;
  while (low < high) {
    const int mid = low + (high - low + 1) / 2;
    if (total(mid) <= room) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return low;
}

}  // namespace quenlo::app
