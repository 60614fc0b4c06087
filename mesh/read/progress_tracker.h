// Fraction-of-work progress of one load (quenlo::mesh::ProgressTracker; the
// batch progress of the converter is a different type in quenlo::core).
//
// Work units are bytes of the source. The fraction never falls and never
// repeats; the callback is called only when it has grown by at least 0.005
// since the last call, or when it first reaches 1. begin() anchors a new
// phase (for example a second pass) at the fraction already shown, so the bar
// continues smoothly when the plan changes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace quenlo::mesh {

class ProgressTracker final {
 public:
  ProgressTracker() = default;
  explicit ProgressTracker(std::function<void(double)> callback) : callback(std::move(callback)) {}

  // Starts a phase at `work` with `total` units; the total is dropped
  // (unknown) when absent or when work >= total.
  void begin(int64_t work, std::optional<int64_t> total);

  // Readers pass their absolute byte position plus the session's work offset.
  void advance(int64_t work);

  // End of a successful pass: reports 1.0 unless it has already been reported.
  void complete();

  std::function<void(double)> callback;
  std::optional<int64_t> total;
  int64_t anchorWork = 0;
  double anchorShown = 0;
  double shown = 0;
  double reported = -1;
  int64_t lastWork = 0;
};

}  // namespace quenlo::mesh
