/*
 * Checks how ProgressTracker turns work positions into fractions for a callback. begin sets the
 * starting position and the total, advance takes an absolute position and not an increment, and
 * complete sends the final 1.0 unless it has already been sent.
 */
#include "mesh/read/progress_tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quenlo::mesh {
namespace {

struct Recorder {
  std::vector<double> values;
  // The callback captures this, so a Recorder must not be copied or moved. values is declared
  // first so that it outlives the tracker that writes to it.
  ProgressTracker tracker{[this](double f) { values.push_back(f); }};
};

TEST(ProgressTrackerTest, ReportsInStepsOfAtLeastHalfAPercent) {
  Recorder r;
  r.tracker.begin(0, 1000);
  r.tracker.advance(1);
  EXPECT_EQ(r.values, std::vector<double>({0.001}));
  r.tracker.advance(5);  // 0.005: only 0.004 more than reported
  EXPECT_EQ(r.values.size(), 1u);
  r.tracker.advance(6);
  EXPECT_EQ(r.values.size(), 2u);
  EXPECT_DOUBLE_EQ(r.values.back(), 0.006);
  r.tracker.advance(3);  // backwards: nothing
  // Reaching the total sends 1.0; the repeat, the position beyond the total and complete then add
  // nothing.
  r.tracker.advance(1000);
  r.tracker.advance(1000);
  r.tracker.advance(5000);
  r.tracker.complete();
  ASSERT_EQ(r.values.size(), 3u);
  EXPECT_EQ(r.values.back(), 1.0);
}

TEST(ProgressTrackerTest, UnknownTotalReportsOnlyAtCompletion) {
  Recorder r;
  r.tracker.begin(0, std::nullopt);
  r.tracker.advance(10);
  EXPECT_EQ(r.tracker.lastWork, 10);
  EXPECT_TRUE(r.values.empty());
  r.tracker.complete();
  r.tracker.complete();
  EXPECT_EQ(r.values, std::vector<double>({1.0}));

  // Work already past the total counts as unknown.
  Recorder past;
  past.tracker.begin(100, 100);
  EXPECT_FALSE(past.tracker.total.has_value());
}

TEST(ProgressTrackerTest, BeginAnchorsAtTheFractionShown) {
  Recorder r;
  r.tracker.begin(0, 1000);
  r.tracker.advance(500);
  EXPECT_EQ(r.values.back(), 0.5);
  // The new total spreads the remaining work over the remaining fraction. 1250 is half way from
  // 500 to 2000, so half of the open 0.5 is added to the 0.5 already shown; a plain 1250 / 2000
  // would give 0.625.
  r.tracker.begin(500, 2000);
  r.tracker.advance(1250);
  EXPECT_EQ(r.values.back(), 0.75);
}

// Whatever the readers do (refills of any size, backwards steps, a second
// pass planned midway), the callback sees a rising sequence in steps of at
// least 0.005 that ends with exactly one 1.0.
TEST(ProgressTrackerTest, SequenceIsMonotoneWithOneFinalOne) {
  Recorder r;
  r.tracker.begin(0, 10'000);
  int64_t work = 0;
  uint64_t state = 12345;
  for (int i = 0; i < 2000; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const int64_t step = static_cast<int64_t>(state >> 58) - 8;  // -8...55
    work = std::max<int64_t>(0, work + step);
    if (i == 700) r.tracker.begin(r.tracker.lastWork, 20'000);
    r.tracker.advance(work);
  }
  r.tracker.advance(20'000);
  r.tracker.complete();
  ASSERT_FALSE(r.values.empty());
  for (size_t i = 1; i < r.values.size(); ++i) {
    const bool finalStep = i + 1 == r.values.size() && r.values[i] == 1.0;
    EXPECT_GT(r.values[i], r.values[i - 1]);
    // The step to 1.0 may be shorter than the minimum, since the end is reported in any case.
    if (!finalStep) {
      EXPECT_GE(r.values[i] - r.values[i - 1], 0.005 - 1e-12);
    }
  }
  EXPECT_EQ(r.values.back(), 1.0);
  EXPECT_EQ(std::count(r.values.begin(), r.values.end(), 1.0), 1);
}

}  // namespace
}  // namespace quenlo::mesh
