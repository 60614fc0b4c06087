/*
 * Sizes growing buffers, gives the kernel huge-page advice, reads the free memory, and shares one
 * memory budget among the loads of the process. A LoadMemoryScope registers a reservation for its
 * thread, and chargeLoadMemory adds growth to it. When the charge exceeds what was granted, Budget
 * reserves more, waits for other loads to give memory back, or throws. One load at a time may go
 * above the allowance, in the order they queued; ending the scope returns everything it held.
 */
#include "mesh/memory.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <vector>

#include <sys/mman.h>

#include "mesh/mesh_load_error.h"

namespace quenlo::mesh {

// Grows by half plus 16, or to the wanted size if that is larger: from 100 elements to 166, or to
// 500 when 500 are wanted. A negative old size counts as zero.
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
    // Compared by division, because capacity * elementSize could overflow.
    const bool large = capacity > largeAllocationBytes / elementSize;
    if (large) largeAllocationLock();
  }
  return capacity;
}

void adviseHugePages(const void* data, size_t bytes) noexcept {
  constexpr uintptr_t hugePage = uintptr_t{2} << 20;
  if (data == nullptr || bytes < 2 * hugePage) return;
  // The start is rounded up and the end down, so only whole 2 MiB pages inside the block are
  // advised. A 4 MiB block starting at 3 MiB covers 3 to 7 and gets advice for 4 to 6. The result
  // of madvise is ignored, as the data stays the same without huge pages.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + hugePage - 1) & ~(hugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(hugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Returns zero when the file cannot be opened or has no matching line, so zero can also mean
// unknown.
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

// ---- load memory budget ----

namespace quenlo::mesh {

// One load's account with the budget. The load's own thread updates charged without the budget's
// mutex; other loads read granted, target and waiting, which change only under it.
struct LoadMemoryScope::Reservation {
  std::function<bool()> isCancelled;
  int64_t limit = 0;     // most this load may hold
  int64_t charged = 0;   // growth charged so far
  int64_t granted = 0;   // reserved from the budget (charged rounded up to chunks)
  int64_t target = 0;    // what a waiting load asks to hold
  bool waiting = false;
  bool queuedForLarge = false;
};

namespace {

using Reservation = LoadMemoryScope::Reservation;

constexpr int64_t largestDefaultCapacity = 17'179'869'184;  // 16 GiB
constexpr int64_t largestAllowance = 268'435'456;           // 256 MiB
constexpr int64_t smallestCapacity = 1'048'576;             // 1 MiB
constexpr int64_t smallestChunk = 65'536;                   // 64 KiB
constexpr int64_t largestChunk = 16'777'216;                // 16 MiB

// Half the physical memory, kept between 1 MiB and 16 GiB: 8 GiB of memory gives 4 GiB, 64 GiB
// gives 16 GiB. If the system does not tell, the upper bound is used.
int64_t defaultCapacity() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  const int64_t physical = pages > 0 && pageSize > 0 ? int64_t(pages) * int64_t(pageSize) : 0;
  if (physical <= 0) return largestDefaultCapacity;
  return std::max(smallestCapacity, std::min(physical / 2, largestDefaultCapacity));
}

class Budget {
 public:
  static Budget& shared() {
    static Budget budget;
    return budget;
  }

  int64_t capacity() {
    std::lock_guard lock(mutex_);
    return capacity_;
  }
  void setCapacity(int64_t bytes) {
    std::lock_guard lock(mutex_);
    // Lowering the capacity takes nothing back from running loads; new grants wait until enough
    // has been returned. Raising it may let waiting loads go on, hence the wake-up.
    capacity_ = std::max(bytes, smallestCapacity);
    wake_.notify_all();
  }
  int64_t allowance() {
    std::lock_guard lock(mutex_);
    return allowanceLocked();
  }
  int64_t used() {
    std::lock_guard lock(mutex_);
    return used_;
  }
  int64_t peak() {
    std::lock_guard lock(mutex_);
    return peak_;
  }
  void resetPeak() {
    std::lock_guard lock(mutex_);
    peak_ = used_;
  }
  int64_t waits() {
    std::lock_guard lock(mutex_);
    return waits_;
  }

  void enter(Reservation* r) {
    std::lock_guard lock(mutex_);
    active_.push_back(r);
  }

  void leave(Reservation* r) {
    std::lock_guard lock(mutex_);
    giveBackLocked(r);
    std::erase(active_, r);
    wake_.notify_all();
  }

  // Raises r's reservation to cover r->charged.
  void grant(Reservation* r) {
    std::unique_lock lock(mutex_);
    const int64_t most = r->limit > 0 ? std::min(r->limit, capacity_) : capacity_;
    if (r->charged > most) failLocked(r, most);
    // Capped at most, so that rounding up to a chunk cannot refuse a charge that itself fits.
    const int64_t target = std::min(roundedUp(r->charged, chunkLocked()), most);
    if (target <= r->granted) return;
    bool counted = false;
    while (true) {
      const int64_t need = target - r->granted;
      bool slotFree = large_ == r || target <= allowanceLocked();
      // The slot is taken even if the memory is not free yet, and is then held while waiting. With
      // a single holder, two large loads cannot each keep half the budget and block the other.
      if (!slotFree && large_ == nullptr && (largeQueue_.empty() || largeQueue_.front() == r)) {
        if (!largeQueue_.empty()) largeQueue_.pop_front();
        r->queuedForLarge = false;
        large_ = r;
        slotFree = true;
      }
      if (slotFree && need <= capacity_ - used_) {
        used_ += need;
        r->granted = target;
        peak_ = std::max(peak_, used_);
        return;
      }
      if (!slotFree && !r->queuedForLarge) {
        largeQueue_.push_back(r);
        r->queuedForLarge = true;
      }
      // Only a load that runs, or waits but could go on now, can give
      // memory or the slot back.
      r->target = target;
      const bool othersMove = std::any_of(active_.begin(), active_.end(), [&](const Reservation* a) {
        return a != r && (!a->waiting || canProceedLocked(a));
      });
      // The limit reported is what this load could have held beside the others: with a capacity of
      // 1024 MiB, 800 used and 100 of those its own, 324 MiB.
      if (!othersMove) failLocked(r, capacity_ - (used_ - r->granted));
      // Counts once per grant, however many times the loop wakes.
      if (!counted) ++waits_, counted = true;
      r->waiting = true;
      // A cancellation, or another load starting to wait, sends no notification, so the timeout
      // makes sure both are noticed.
      wake_.wait_for(lock, std::chrono::milliseconds(50));
      r->waiting = false;
      // Runs with mutex_ held, so the callback must not call the budget functions: they would lock
      // the same mutex again.
      if (r->isCancelled && r->isCancelled()) {
        giveBackLocked(r);
        wake_.notify_all();
        throw MeshLoadError::cancelled();
      }
    }
  }

 private:
  // Whether the waiting `a` would be granted its target now.
  bool canProceedLocked(const Reservation* a) const {
    const bool slot = large_ == a || a->target <= allowanceLocked() ||
                      (large_ == nullptr && (largeQueue_.empty() || largeQueue_.front() == a));
    return slot && a->target - a->granted <= capacity_ - used_;
  }
  // A 1 GiB capacity gives chunks of 8 MiB and, below, an allowance of 64 MiB.
  int64_t chunkLocked() const { return std::clamp(capacity_ / 128, smallestChunk, largestChunk); }
  // A sixteenth: loads waiting for the slot with their allowance leave the
  // slot's holder most of the budget.
  int64_t allowanceLocked() const { return std::max(chunkLocked(), std::min(largestAllowance, capacity_ / 16)); }
  static int64_t roundedUp(int64_t bytes, int64_t chunk) {
    const int64_t chunks = bytes / chunk + (bytes % chunk != 0);
    return chunks > std::numeric_limits<int64_t>::max() / chunk ? std::numeric_limits<int64_t>::max()
                                                                : chunks * chunk;
  }
  // Returns everything r holds, its place in the queue and the slot.
  void giveBackLocked(Reservation* r) {
    used_ = std::max<int64_t>(0, used_ - r->granted);
    r->granted = 0;
    if (r->queuedForLarge) {
      std::erase(largeQueue_, r);
      r->queuedForLarge = false;
    }
    if (large_ == r) large_ = nullptr;
  }
  [[noreturn]] void failLocked(Reservation* r, int64_t limit) {
    giveBackLocked(r);
    wake_.notify_all();
    throw MeshLoadError::tooLarge(MeshLoadError::Limit::memory, std::nullopt, std::max<int64_t>(limit, 0));
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  int64_t capacity_ = defaultCapacity();
  int64_t used_ = 0;
  int64_t peak_ = 0;
  int64_t waits_ = 0;
  std::vector<Reservation*> active_;
  Reservation* large_ = nullptr;
  std::deque<Reservation*> largeQueue_;
};

// Set per thread, so charges made on a thread without a scope of its own are not counted.
thread_local Reservation* currentReservation = nullptr;

}  // namespace

int64_t loadMemoryCapacity() { return Budget::shared().capacity(); }
void setLoadMemoryCapacity(int64_t bytes) { Budget::shared().setCapacity(bytes); }
int64_t loadMemoryAllowance() { return Budget::shared().allowance(); }
int64_t loadMemoryUsed() { return Budget::shared().used(); }
int64_t loadMemoryPeak() { return Budget::shared().peak(); }
void resetLoadMemoryPeak() { Budget::shared().resetPeak(); }
int64_t loadMemoryWaitCount() { return Budget::shared().waits(); }

void chargeLoadMemory(int64_t bytes) {
  Reservation* r = currentReservation;
  if (r == nullptr || bytes <= 0) return;
  // Saturates, because a sum wrapped to a negative value would look as if it were already granted.
  r->charged = bytes > std::numeric_limits<int64_t>::max() - r->charged ? std::numeric_limits<int64_t>::max()
                                                                          : r->charged + bytes;
  // Charges within the granted chunks skip the mutex: after 3 MiB has reserved a chunk of 8,
  // another 4 MiB needs no call.
  if (r->charged > r->granted) Budget::shared().grant(r);
}

LoadMemoryScope::LoadMemoryScope(std::function<bool()> isCancelled, int64_t limit) {
  // Inside another scope on the same thread no reservation is made; charges go on to the outer
  // one, under its limit and cancellation.
  if (currentReservation != nullptr) return;
  reservation_ = new Reservation{std::move(isCancelled), std::max<int64_t>(limit, 0)};
  Budget::shared().enter(reservation_);
  currentReservation = reservation_;
}

// Must run on the thread that opened the scope, as it clears that thread's pointer. The budget
// keeps a raw pointer to the reservation, so leave has to come before delete.
LoadMemoryScope::~LoadMemoryScope() {
  if (reservation_ == nullptr) return;
  currentReservation = nullptr;
  Budget::shared().leave(reservation_);
  delete reservation_;
}

int64_t LoadMemoryScope::charged() const { return reservation_ != nullptr ? reservation_->charged : 0; }

}  // namespace quenlo::mesh
