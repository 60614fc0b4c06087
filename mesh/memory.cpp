#include "mesh/memory.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include <sys/mman.h>

namespace quenlo::mesh {

int64_t grownCapacity(int64_t old, int64_t wanted) {
  constexpr int64_t maxValue = std::numeric_limits<int64_t>::max();
  if (old < 0) old = 0;
  // old + old / 2 + 16, saturated.
  const int64_t step = old / 2 + 16;
  const int64_t grown = old > maxValue - step ? maxValue : old + step;
  return wanted > grown ? wanted : grown;
}

int64_t grownCapacity(int64_t old, int64_t wanted, int64_t elementSize) {
  const int64_t capacity = grownCapacity(old, wanted);
  if (elementSize > 0) {
    const bool large = capacity > largeAllocationBytes / elementSize;
    if (large) largeAllocationLock();
  }
  return capacity;
}

void adviseHugePages(const void* data, size_t bytes) noexcept {
  constexpr uintptr_t hugePage = uintptr_t{2} << 20;
  if (data == nullptr || bytes < 2 * hugePage) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + hugePage - 1) & ~(hugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(hugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

int64_t availableMemoryBytes() {
  FILE* file = std::fopen("/proc/meminfo", "re");
  if (file == nullptr) return 0;
  char line[256];
  int64_t bytes = 0;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    unsigned long long kib = 0;
    if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
      bytes = kib > static_cast<unsigned long long>(std::numeric_limits<int64_t>::max() / 1024)
                  ? std::numeric_limits<int64_t>::max()
                  : static_cast<int64_t>(kib) * 1024;
      break;
    }
  }
  std::fclose(file);
  return bytes;
}

}  // namespace quenlo::mesh
