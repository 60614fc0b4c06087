// The cancel flag of one run of background work: set on the GUI thread,
// read by the worker at every poll. It only goes from false to true; a new
// run gets a new flag. The flag and its lock live in one object, so sharing
// it costs a single allocation, and a query is one uncontended lock.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace quenlo::app {

class CancelFlag final {
 public:
  CancelFlag() = default;
  CancelFlag(const CancelFlag&) = delete;
  CancelFlag& operator=(const CancelFlag&) = delete;

  bool isCancelled() const {
    std::lock_guard guard(lock_);
    return cancelled_;
  }

  void cancel() {
    std::lock_guard guard(lock_);
    cancelled_ = true;
  }

 private:
  mutable std::mutex lock_;
  bool cancelled_ = false;
};

// The isCancelled callback of the lower layers, keeping the flag alive.
inline std::function<bool()> cancelCallback(std::shared_ptr<const CancelFlag> flag) {
  return [flag = std::move(flag)] { return flag->isCancelled(); };
}

}  // namespace quenlo::app
