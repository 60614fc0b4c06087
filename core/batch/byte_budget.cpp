#include "core/batch/byte_budget.h"

#include <algorithm>
#include <condition_variable>

namespace quenlo::core {

struct ByteBudget::Waiter {
  int64_t want = 0;
  bool granted = false;
  std::condition_variable wake;
};

ByteBudget::ByteBudget(int64_t capacity) : capacity_(capacity) {}

int64_t ByteBudget::clamped(int64_t bytes) const {
  return std::max<int64_t>(0, std::min(bytes, capacity_));
}

void ByteBudget::acquire(int64_t bytes) {
  const int64_t want = clamped(bytes);
  std::unique_lock lock(mutex_);
  // want <= capacity - used is used + want <= capacity without overflow.
  if (waiters_.empty() && want <= capacity_ - used_) {
    used_ += want;
    return;
  }
  Waiter waiter;
  waiter.want = want;
  waiters_.push_back(&waiter);
  waiter.wake.wait(lock, [&] { return waiter.granted; });
}

void ByteBudget::release(int64_t bytes) {
  std::lock_guard lock(mutex_);
  used_ = std::max<int64_t>(0, used_ - clamped(bytes));
  while (!waiters_.empty()) {
    Waiter* first = waiters_.front();
    if (first->want > capacity_ - used_) break;
    waiters_.pop_front();
    used_ += first->want;
    first->granted = true;
    // Notified under the lock: the waiter cannot return and destroy its
    // condition variable before this call has finished with it.
    first->wake.notify_one();
  }
}

int64_t ByteBudget::used() const {
  std::lock_guard lock(mutex_);
  return used_;
}

int ByteBudget::waitingCount() const {
  std::lock_guard lock(mutex_);
  return int(waiters_.size());
}

}  // namespace quenlo::core
