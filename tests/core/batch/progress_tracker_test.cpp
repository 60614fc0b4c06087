/*
 * Drives ProgressTracker with start, progress and finish events and checks both fraction() and the
 * reports it passes to its callback. The fraction is the sum of the finished items and the clamped
 * parts of running ones, divided by the planned total. Starts and finishes are reported regardless
 * of how far the fraction moved, while progress is reported only after a large enough rise. Most
 * tests collect the reports in a Recorder, which has to outlive the tracker.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/batch/progress_tracker.h"

namespace quenlo::core {
namespace {

BatchItemResult resultOf(const char* input) {
  BatchItemResult result;
  result.input = input;
  result.relativePath = input;
  return result;
}

struct Recorder {
  std::vector<BatchProgress> reports;
  ProgressTracker::Report callback() {
    // The lambda keeps a pointer to this Recorder, so the object must not be moved or destroyed
    // while a tracker can still report.
    return [this](const BatchProgress& p) { reports.push_back(p); };
  }
};

TEST(CoreProgressTracker, StartAndFinishAreAlwaysReported) {
  Recorder recorder;
  ProgressTracker tracker(3, recorder.callback());
  tracker.itemStarted(0, "/in/a.stl");
  ASSERT_EQ(recorder.reports.size(), 1u);
  EXPECT_EQ(recorder.reports[0].completed, 0);
  EXPECT_EQ(recorder.reports[0].total, 3);
  EXPECT_EQ(recorder.reports[0].fraction, 0);
  EXPECT_EQ(recorder.reports[0].currentFile, std::filesystem::path("/in/a.stl"));
  EXPECT_FALSE(recorder.reports[0].lastResult);

  tracker.itemStarted(0, "/in/a.stl");  // a repeated start is reported too
  EXPECT_EQ(recorder.reports.size(), 2u);

  BatchItemResult result = resultOf("/in/a.stl");
  result.relativePath = "a.stl";
  tracker.itemFinished(0, result);
  ASSERT_EQ(recorder.reports.size(), 3u);
  // This reference points into the vector and stays valid only because no further report is added
  // in this test.
  const BatchProgress& finished = recorder.reports.back();
  EXPECT_EQ(finished.completed, 1);
  EXPECT_DOUBLE_EQ(finished.fraction, 1.0 / 3);
  EXPECT_EQ(finished.currentFile, std::filesystem::path("/in/a.stl"));
  ASSERT_TRUE(finished.lastResult);
  EXPECT_EQ(finished.lastResult->relativePath, "a.stl");
}

TEST(CoreProgressTracker, OverallFraction) {
  Recorder recorder;
  ProgressTracker tracker(3, recorder.callback());
  tracker.itemStarted(0, "a");
  tracker.itemFinished(0, resultOf("a"));
  tracker.itemStarted(1, "b");
  tracker.itemProgressed(1, 0.5);
  // One finished item and half of another out of three: (1 + 0.5) / 3 = 0.5.
  EXPECT_DOUBLE_EQ(tracker.fraction(), 0.5);
  EXPECT_DOUBLE_EQ(recorder.reports.back().fraction, 0.5);
  // A progress report names no file, unlike those for a start or a finish.
  EXPECT_FALSE(recorder.reports.back().currentFile);
  EXPECT_EQ(recorder.reports.back().completed, 1);

  // With nothing planned the fraction is 1, not the NaN that 0 / 0 would give.
  ProgressTracker none(0, recorder.callback());
  EXPECT_EQ(none.fraction(), 1);
}

TEST(CoreProgressTracker, ItemFractionsAreClamped) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each given value goes to item 0 while item 1 stands at 0.5. For 1.7, counted as 1, the
  // fraction is (0.5 + 1) / 2 = 0.75; an unclamped NaN would turn the whole sum into NaN.
  const struct {
    double given;
    double counted;
  } cases[] = {{-0.2, 0}, {1.7, 1}, {nan, 0}, {0.25, 0.25},
               {-std::numeric_limits<double>::infinity(), 0},
               {std::numeric_limits<double>::infinity(), 1}};
  for (const auto& c : cases) {
    Recorder recorder;
    ProgressTracker tracker(2, recorder.callback());
    tracker.itemStarted(0, "a");
    tracker.itemStarted(1, "b");
    tracker.itemProgressed(1, 0.5);
    tracker.itemProgressed(0, c.given);
    EXPECT_DOUBLE_EQ(tracker.fraction(), (0.5 + c.counted) / 2) << c.given;
    // A NaN item never silences later reports.
    tracker.itemProgressed(1, 1.0);
    EXPECT_DOUBLE_EQ(recorder.reports.back().fraction, (1 + c.counted) / 2) << c.given;
  }
}

TEST(CoreProgressTracker, SmallStepsAreNotReported) {
  Recorder recorder;
  ProgressTracker tracker(1, recorder.callback());
  tracker.itemStarted(0, "a");
  ASSERT_EQ(recorder.reports.size(), 1u);
  tracker.itemProgressed(0, 0.004);
  EXPECT_EQ(recorder.reports.size(), 1u);
  tracker.itemProgressed(0, 0.006);  // 0.006 since the last report at 0
  ASSERT_EQ(recorder.reports.size(), 2u);
  EXPECT_DOUBLE_EQ(recorder.reports.back().fraction, 0.006);
  // The step is measured from the last reported value, 0.006, and not from the last value given.
  // Small steps therefore add up until they are worth a report.
  tracker.itemProgressed(0, 0.0109);  // 0.0049 since the last report
  EXPECT_EQ(recorder.reports.size(), 2u);
  tracker.itemProgressed(0, 0.3);
  EXPECT_EQ(recorder.reports.size(), 3u);
  tracker.itemProgressed(0, 0.1);  // falling is never reported
  EXPECT_EQ(recorder.reports.size(), 3u);
  tracker.itemFinished(0, resultOf("a"));
  EXPECT_EQ(recorder.reports.size(), 4u);
  EXPECT_EQ(recorder.reports.back().fraction, 1);
}

TEST(CoreProgressTracker, FractionIsCappedAtOne) {
  Recorder recorder;
  ProgressTracker tracker(1, recorder.callback());
  tracker.itemStarted(0, "a");
  tracker.itemFinished(0, resultOf("a"));
  tracker.itemStarted(1, "b");  // more items than planned
  // Two items counted against a plan of one would give 2 / 1, so the cap is what keeps the result
  // at 1.
  tracker.itemProgressed(1, 1);
  EXPECT_EQ(tracker.fraction(), 1);
}

TEST(CoreProgressTracker, CallbackMayCallTheTrackerAgain) {
  std::vector<double> seen;
  // The callback needs the tracker before it is constructed, so it goes through this pointer,
  // which must be set before the first event.
  ProgressTracker* self = nullptr;
  ProgressTracker tracker(2, [&](const BatchProgress& p) {
    seen.push_back(self->fraction());
    // Runs inside the report of the finish and causes a nested one: two starts, one finish and
    // this step make the 4 entries in seen. A tracker that held a non-recursive lock during the
    // callback would deadlock here or in fraction().
    if (p.lastResult && p.completed == 1) self->itemProgressed(1, 0.5);
  });
  self = &tracker;
  tracker.itemStarted(0, "a");
  tracker.itemStarted(1, "b");
  tracker.itemFinished(0, resultOf("a"));
  EXPECT_DOUBLE_EQ(tracker.fraction(), 0.75);
  EXPECT_EQ(seen.size(), 4u);
}

}  // namespace
}  // namespace quenlo::core
