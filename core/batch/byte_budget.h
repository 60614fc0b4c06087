// Bounds the memory that the batch items running at the same time may
// reserve. Every item reserves an estimate before it starts and returns it
// when it ends; a reservation that does not fit waits. Grants are strictly
// first come, first served: a waiting reservation that does not fit keeps
// every later one waiting, even one that would fit.
//
// Thread-safe; acquire() blocks its calling thread until granted.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

namespace quenlo::core {

class ByteBudget final {
 public:
  // `capacity`: bytes the items in flight may reserve together (the
  // runner makes it at least 1).
  explicit ByteBudget(int64_t capacity);
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  // Reserves the smaller of `bytes` and the capacity (a negative request
  // reserves nothing); returns at once when nobody waits and it fits,
  // otherwise blocks until the releases ahead of it grant it.
  void acquire(int64_t bytes);
  // Returns the smaller of `bytes` and the capacity, then grants the
  // waiters at the front of the queue that now fit, in arrival order.
  void release(int64_t bytes);

  int64_t capacity() const { return capacity_; }
  // Bytes reserved now.
  int64_t used() const;
  // Reservations waiting now.
  int waitingCount() const;

 private:
  struct Waiter;
  int64_t clamped(int64_t bytes) const;

  const int64_t capacity_;
  mutable std::mutex mutex_;
  int64_t used_ = 0;
  std::deque<Waiter*> waiters_;  // oldest first; each lives on its acquirer's stack
};

}  // namespace quenlo::core
