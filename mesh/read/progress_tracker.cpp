/*
 * Maps finished work onto the part of the bar still open: begin() fixes the starting point,
 * advance() moves on from there and complete() fills the rest. Without a total, advance() only
 * records the position.
 */
#include "mesh/read/progress_tracker.h"

namespace quenlo::mesh {

void ProgressTracker::begin(int64_t work, std::optional<int64_t> newTotal) {
  anchorWork = work;
  lastWork = work;
  anchorShown = shown;
  total = (newTotal && work < *newTotal) ? newTotal : std::nullopt;
}

void ProgressTracker::advance(int64_t work) {
  lastWork = work;
  if (!total || !callback) return;

  double fraction = 1;
  const int64_t span = *total - anchorWork;
  if (span >= 1) {
    // With 0.4 shown at anchorWork 1000 and a total of 3000, work 2000 gives 0.4 + 0.5 * 0.6 =
    // 0.7.
    fraction = anchorShown + static_cast<double>(work - anchorWork) / static_cast<double>(span) *
                                 (1 - anchorShown);
    if (!(fraction >= 0)) fraction = 0;  // also NaN
    if (fraction > 1) fraction = 1;
  }
  if (!(fraction > shown)) return;
  shown = fraction;
  // reported starts at -1, so the first growth above 0 is passed on however small it is.
  if (fraction - reported >= 0.005 || (fraction >= 1 && reported < 1)) {
    reported = fraction;
    callback(fraction);
  }
}

void ProgressTracker::complete() {
  if (reported >= 1) return;
  shown = 1;
  reported = 1;
  if (callback) callback(1.0);
}

}  // namespace quenlo::mesh
