// The progress of one run of background work: a fraction from 0 to 1, set
// by the worker as the lower layers report it and read by the GUI thread's
// poll. The value and its lock live in one object; set() and value() take
// one uncontended lock and allocate nothing.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace quenlo::app {

class ProgressBox final {
 public:
  ProgressBox() = default;
  ProgressBox(const ProgressBox&) = delete;
  ProgressBox& operator=(const ProgressBox&) = delete;

  void set(double fraction) {
    std::lock_guard guard(lock_);
    value_ = fraction;
  }

  double value() const {
    std::lock_guard guard(lock_);
    return value_;
  }

 private:
  mutable std::mutex lock_;
  double value_ = 0.0;
};

// The progress callback of the lower layers, keeping the box alive.
inline std::function<void(double)> progressCallback(std::shared_ptr<ProgressBox> box) {
  return [box = std::move(box)](double fraction) { box->set(fraction); };
}

}  // namespace quenlo::app
