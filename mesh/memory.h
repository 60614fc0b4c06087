// Small storage helpers shared by the growable arrays of the mesh code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>

namespace quenlo::mesh {

// Allocations above this many bytes pass largeAllocationLock first.
inline constexpr int64_t largeAllocationBytes = 8'388'608;  // 8 MiB

// Hook passed before every allocation of more than largeAllocationBytes.
// There is no process-wide allocation gate: it takes no lock and does
// nothing; it marks the places where large allocations happen.
inline void largeAllocationLock() noexcept {}

// Passes largeAllocationLock when `bytes` exceeds largeAllocationBytes.
inline void passLargeAllocation(int64_t bytes) noexcept {
  if (bytes > largeAllocationBytes) largeAllocationLock();
}

// An allocation that cannot be made. `available` is the memory available at
// that moment, in bytes. Callers either fall back or report it as
// MeshLoadError::tooLarge with no triangle count and `available` as limit.
struct MemoryPressure : std::exception {
  explicit MemoryPressure(int64_t available) : available(available) {}
  const char* what() const noexcept override { return "not enough memory"; }
  int64_t available = 0;
};

// Growth rule of growable arrays: max(wanted, old + old / 2 + 16), saturated
// at INT64_MAX.
int64_t grownCapacity(int64_t old, int64_t wanted);

// The same rule; passes largeAllocationLock first when the result times
// elementSize exceeds largeAllocationBytes.
int64_t grownCapacity(int64_t old, int64_t wanted, int64_t elementSize);

// Asks the kernel to back the whole 2 MiB pages inside [data, data + bytes)
// with transparent huge pages, before they are first touched: large arrays
// then fault in 512 times fewer pages. Does nothing for small ranges; never
// fails.
void adviseHugePages(const void* data, size_t bytes) noexcept;

// MemAvailable of /proc/meminfo in bytes; 0 when it cannot be read.
int64_t availableMemoryBytes();

}  // namespace quenlo::mesh
