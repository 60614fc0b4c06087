// The cancel flag of one preview load: set on the GUI thread when the
// window goes away, read by the loader thread at every poll. Once set it
// stays set.
#pragma once

#include <mutex>

namespace quenlo::preview {

class CancelBox {
 public:
  void cancel() {
    std::lock_guard guard(lock_);
    value_ = true;
  }
  bool isCancelled() const {
    std::lock_guard guard(lock_);
    return value_;
  }

 private:
  mutable std::mutex lock_;
  bool value_ = false;
};

}  // namespace quenlo::preview
