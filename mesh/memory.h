// Small storage helpers shared by the growable arrays of the mesh code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>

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

// ---- The process-wide load memory budget ----
//
// Every load (viewer, thumbnails, preview, export and batch reads) runs
// inside a LoadMemoryScope on its reading thread. The readers' model arrays
// (vertex and triangle tables) charge their growth to the scope of their
// thread as they grow, so a load's reservation follows what it really holds,
// whatever the size of the file it came from. The scope reserves from one
// budget in chunks of capacity / 128, from 64 KiB to 16 MiB.
//
// - A load may hold up to loadMemoryAllowance() without waiting for the
//   others (when the budget has room): ordinary models open side by side.
// - Beyond that allowance a load needs the one large-load slot: large loads
//   grow one at a time, in arrival order, so several crafted files together
//   cost about what one costs.
// - A load whose own reservation would pass the capacity (or its scope's
//   limit) can never fit and fails with MeshLoadError::tooLarge of memory.
// - A load that must wait while no other load is running (every other one
//   waits too) would wait for ever: it fails in the same way and gives its
//   reservation back at once, so that the others go on.
// - A waiting load polls its scope's isCancelled and ends with cancelled.
//
// Outside a scope, charging does nothing.

// The budget's capacity: min(physical memory / 2, 16 GiB) unless set.
int64_t loadMemoryCapacity();
// Sets the capacity (at least 1 MiB); loads reserving now keep what they
// hold.
void setLoadMemoryCapacity(int64_t bytes);
// What a load holds before it needs the large-load slot: min(256 MiB,
// capacity / 16), at least one chunk.
int64_t loadMemoryAllowance();
// Bytes reserved now, and the most reserved at once since the last reset.
int64_t loadMemoryUsed();
int64_t loadMemoryPeak();
void resetLoadMemoryPeak();
// How many times a load has waited for the budget since the start.
int64_t loadMemoryWaitCount();

// Charges `bytes` of growth to the scope of this thread (none: nothing).
// Throws MeshLoadError (tooLarge of memory, cancelled) as described above.
void chargeLoadMemory(int64_t bytes);

class LoadMemoryScope final {
 public:
  // `limit` (> 0) lowers the most this load may hold below the capacity.
  // A scope opened while another is open on this thread adds nothing: the
  // outer one goes on counting (a nested limit or isCancelled is ignored).
  explicit LoadMemoryScope(std::function<bool()> isCancelled = {}, int64_t limit = 0);
  ~LoadMemoryScope();
  LoadMemoryScope(const LoadMemoryScope&) = delete;
  LoadMemoryScope& operator=(const LoadMemoryScope&) = delete;

  // Bytes charged to this load so far (0 for a nested scope).
  int64_t charged() const;

  struct Reservation;

 private:
  Reservation* reservation_ = nullptr;  // null when nested
};

}  // namespace quenlo::mesh
