/*
 * Keeps a count of completed items and the fractions of those in flight, both under one mutex, and
 * derives the overall fraction from them. Each event updates this state and fills a report under
 * the lock, then calls the callback after unlocking. Reports from different threads can therefore
 * reach the callback in another order than their fractions were computed.
 */
#include "core/batch/progress_tracker.h"

#include <algorithm>

namespace quenlo::core {

ProgressTracker::ProgressTracker(int total, Report report)
    : total_(total), report_(std::move(report)) {}

// The caller must hold mutex_. With 4 items, 1 completed and two in flight at 0.5 and 0.25, the
// result is 1.75 / 4 = 0.4375.
double ProgressTracker::fractionLocked() const {
  if (total_ == 0) return 1;
  double done = completed_;
  for (const auto& item : inFlight_) done += item.second;
  return std::min(1.0, done / total_);
}

double ProgressTracker::fraction() const {
  std::lock_guard lock(mutex_);
  return fractionLocked();
}

void ProgressTracker::itemStarted(int index, const std::filesystem::path& input) {
  BatchProgress progress;
  {
    std::lock_guard lock(mutex_);
    auto item = std::find_if(inFlight_.begin(), inFlight_.end(),
                             [&](const auto& entry) { return entry.first == index; });
    // An index already in flight is set back to 0 rather than entered twice, which would count it
    // double.
    if (item == inFlight_.end())
      inFlight_.emplace_back(index, 0.0);
    else
      item->second = 0;
    lastFraction_ = fractionLocked();
    progress.completed = completed_;
    progress.fraction = lastFraction_;
  }
  progress.total = total_;
  progress.currentFile = input;
  if (report_) report_(progress);
}

void ProgressTracker::itemProgressed(int index, double fraction) {
  // NaN fails both tests and counts as 0.
  const double clamped = fraction > 1 ? 1 : fraction > 0 ? fraction : 0;
  BatchProgress progress;
  {
    std::lock_guard lock(mutex_);
    auto item = std::find_if(inFlight_.begin(), inFlight_.end(),
                             [&](const auto& entry) { return entry.first == index; });
    if (item == inFlight_.end())
      inFlight_.emplace_back(index, clamped);
    else
      item->second = clamped;
    const double f = fractionLocked();
    // Measured from the last report, so small steps add up until they pass. With 10 items, a rise
    // of 0.06 in one item lifts the whole by 0.006 and is reported.
    if (!(f - lastFraction_ >= reportStep)) return;
    lastFraction_ = f;
    progress.completed = completed_;
    progress.fraction = f;
  }
  progress.total = total_;
  if (report_) report_(progress);
}

void ProgressTracker::itemFinished(int index, const BatchItemResult& result) {
  BatchProgress progress;
  {
    std::lock_guard lock(mutex_);
    // Removal and count change under one lock, so no reader sees the fraction dip between them.
    std::erase_if(inFlight_, [&](const auto& entry) { return entry.first == index; });
    completed_ += 1;
    lastFraction_ = fractionLocked();
    progress.completed = completed_;
    progress.fraction = lastFraction_;
  }
  progress.total = total_;
  progress.currentFile = result.input;
  progress.lastResult = result;
  if (report_) report_(progress);
}

}  // namespace quenlo::core
