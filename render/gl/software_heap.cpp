/*
 * Trims the process heap at a deadline, from one background thread. A drawn frame, a hidden view
 * or a request for an early return sets that deadline under a mutex and wakes the thread, which
 * trims once the time has passed and then sleeps until it is armed again. The thresholds and
 * returnNow act directly on the calling thread.
 */
#include "render/gl/software_heap.h"

#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quenlo::render::SoftwareHeap {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until the heap is due to go back, and gives it back; stopped with
// the process.
class Returner {
 public:
  ~Returner() {
    {
      std::lock_guard guard(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Due `after` from now, keeping `keep` bytes of the main heap's top;
  // `postpone`: even when it was due earlier.
  void dueIn(std::chrono::seconds after, bool postpone, int keep = 0) {
    {
      std::lock_guard guard(lock_);
      // The first request starts the thread; doing so under the lock keeps two callers from both
      // starting one.
      if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
      const Clock::time_point due = Clock::now() + after;
      // With 5 seconds left, a hidden view's 2 seconds win; with 1 second left, the earlier
      // deadline and its `keep` stay.
      if (!armed_ || postpone || due < due_) {
        due_ = due;
        keep_ = keep;
      }
      armed_ = true;
    }
    wake_.notify_all();
  }

 private:
  void run() {
    std::unique_lock guard(lock_);
    for (;;) {
      if (stopping_) return;
      if (!armed_) {
        wake_.wait(guard);
        continue;
      }
      if (Clock::now() < due_) {
        wake_.wait_until(guard, due_);
        continue;
      }
      // Disarmed before the lock is released, so a request that arrives during the trim arms the
      // thread again instead of being lost.
      armed_ = false;
      const int keep = keep_;
      guard.unlock();
      returnNow(keep);
      guard.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::thread thread_;
  Clock::time_point due_;
  int keep_ = 0;
  bool armed_ = false;
  bool stopping_ = false;
};

Returner& returner() {
  static Returner r;
  return r;
}

}  // namespace

void keepForFrames() {
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_MMAP_THRESHOLD, blockLimit);
    mallopt(M_TRIM_THRESHOLD, keptBytes);
    mallopt(M_TOP_PAD, 16 << 20);
  });
}

void frameDrawn() { returner().dueIn(std::chrono::seconds(idleSeconds), true); }

void viewHidden() { returner().dueIn(std::chrono::seconds(hiddenSeconds), false); }

void returnSoon(int keep) { returner().dueIn(std::chrono::seconds(0), false, keep); }

bool returnNow(int keep) { return malloc_trim(static_cast<std::size_t>(keep)) != 0; }

std::mutex& largeTablesTurn() {
  static std::mutex turn;
  return turn;
}

}  // namespace quenlo::render::SoftwareHeap
