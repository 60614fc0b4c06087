#include "render/gl/software_heap.h"

#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quenlo::render::SoftwareHeap {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for the next frame, for idleSeconds after the last, or for a call
// to return the heap soon; stopped with the process.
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

  void frameDrawn() {
    {
      std::lock_guard guard(lock_);
      start();
      lastFrame_ = Clock::now();
      idleCounted_ = false;
    }
    wake_.notify_all();
  }

  void returnSoon() {
    {
      std::lock_guard guard(lock_);
      start();
      soon_ = true;
    }
    wake_.notify_all();
  }

 private:
  void start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }

  void run() {
    std::unique_lock guard(lock_);
    for (;;) {
      if (stopping_) return;
      if (soon_) {
        soon_ = false;
        guard.unlock();
        returnNow(keptBytes);
        guard.lock();
        continue;
      }
      if (idleCounted_) {
        wake_.wait(guard);
        continue;
      }
      const Clock::time_point due = lastFrame_ + std::chrono::seconds(idleSeconds);
      if (Clock::now() < due) {
        wake_.wait_until(guard, due);
        continue;
      }
      idleCounted_ = true;
      guard.unlock();
      returnNow();
      guard.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::thread thread_;
  Clock::time_point lastFrame_;
  bool idleCounted_ = true;  // no frame yet
  bool soon_ = false;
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

bool returnNow(int keep) { return malloc_trim(static_cast<std::size_t>(keep)) != 0; }

void returnSoon() { returner().returnSoon(); }

void frameDrawn() { returner().frameDrawn(); }

}  // namespace quenlo::render::SoftwareHeap
