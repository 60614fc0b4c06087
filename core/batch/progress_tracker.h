// Merges the progress of the batch items in flight into one overall
// fraction and turns it into BatchProgress reports for the run's callback.
// Shared by reference between the run and its items; every operation may be
// called from any thread. The report callback is always called after the
// lock is released, so it may call the tracker again and a slow callback
// never holds up another item. Not the loader's mesh::ProgressTracker.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "core/batch/batch_records.h"

namespace quenlo::core {

class ProgressTracker final {
 public:
  using Report = std::function<void(const BatchProgress&)>;

  // `total`: items planned; `report`: the run's progress callback.
  ProgressTracker(int total, Report report);
  ProgressTracker(const ProgressTracker&) = delete;
  ProgressTracker& operator=(const ProgressTracker&) = delete;

  // The item starts at 0; always reported, with the input as currentFile.
  void itemStarted(int index, const std::filesystem::path& input);
  // The item's own fraction: at or below 0 (and NaN) counts as 0, above 1 as
  // 1. Reported only when the overall fraction rose by at least 0.005 since
  // the last report.
  void itemProgressed(int index, double fraction);
  // The item leaves the items in flight and counts as completed; always
  // reported, with the result and its input.
  void itemFinished(int index, const BatchItemResult& result);

  // (completed + the fractions in flight) / total, at most 1; 1 when total
  // is 0.
  double fraction() const;

  int total() const { return total_; }

  // Smallest rise of the overall fraction that an item's progress reports.
  static constexpr double reportStep = 0.005;

 private:
  double fractionLocked() const;

  const int total_;
  const Report report_;
  mutable std::mutex mutex_;
  int completed_ = 0;
  std::vector<std::pair<int, double>> inFlight_;  // item index, its fraction
  double lastFraction_ = -1;
};

}  // namespace quenlo::core
