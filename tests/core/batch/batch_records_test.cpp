/*
 * Pins down the value types of a batch: the raw text of the overwrite policies, when a set of
 * operations counts as empty, how a summary sorts its results into counts, and which differences
 * make options and statistics unequal. The tests build the records directly and share no state, so
 * their order does not matter.
 */
#include <gtest/gtest.h>

#include "core/batch/batch_records.h"

namespace quenlo::core {
namespace {

TEST(OverwritePolicy, RawValuesAreExact) {
  EXPECT_EQ(allOverwritePolicies,
            (std::array{OverwritePolicy::skip, OverwritePolicy::replace, OverwritePolicy::rename}));
  EXPECT_EQ(rawValue(OverwritePolicy::skip), "skip");
  EXPECT_EQ(rawValue(OverwritePolicy::replace), "replace");
  EXPECT_EQ(rawValue(OverwritePolicy::rename), "rename");
  EXPECT_EQ(overwritePolicyFromRawValue("rename"), OverwritePolicy::rename);
  // Parsing is exact: neither letter case nor surrounding spaces are forgiven.
  for (const char* other : {"Rename", "SKIP", "", " skip", "replace "})
    EXPECT_EQ(overwritePolicyFromRawValue(other), std::nullopt) << other;
}

TEST(BatchOperations, EmptyOnlyWithoutAnyOperation) {
  BatchOperations operations;
  EXPECT_TRUE(operations.isEmpty());
  operations.writeReport = true;
  EXPECT_FALSE(operations.isEmpty());
  operations.writeReport = false;
  // Default-constructed options are enough: what counts is that the optional holds a value, not
  // what is in it.
  operations.convert = ConversionOptions{};
  EXPECT_FALSE(operations.isEmpty());
  operations.convert.reset();
  operations.thumbnail = ThumbnailOptions{};
  EXPECT_FALSE(operations.isEmpty());
}

TEST(BatchSummary, CountsAddUpAndAnErrorWinsOverSkipped) {
  BatchSummary summary;
  EXPECT_EQ(summary.succeededCount(), 0);
  EXPECT_EQ(summary.failedCount(), 0);
  EXPECT_EQ(summary.skippedCount(), 0);
  BatchItemResult ok;
  ok.input = "a.stl";
  ok.relativePath = "a.stl";
  BatchItemResult skipped = ok;
  skipped.skipped = true;
  BatchItemResult failed = ok;
  failed.error = "The file contains no triangles.";
  BatchItemResult failedAndSkipped = failed;
  failedAndSkipped.skipped = true;
  // Five results give 2 succeeded, 2 failed and 1 skipped: the one both failed and skipped counts
  // as failed only, so the counts add up to 5.
  summary.results = {ok, skipped, failed, failedAndSkipped, ok};
  EXPECT_TRUE(ok.succeeded());
  EXPECT_FALSE(skipped.succeeded());
  EXPECT_FALSE(failedAndSkipped.succeeded());
  EXPECT_EQ(summary.succeededCount(), 2);
  EXPECT_EQ(summary.failedCount(), 2);
  EXPECT_EQ(summary.skippedCount(), 1);
}

TEST(ThumbnailOptions, EveryFieldTakesPart) {
  const ThumbnailOptions a{256, false, {0.1f, 0.2f, 0.3f, 1}, {1, 0.5f, 0, 1},
                           render::ViewMode::solid, true};
  ThumbnailOptions b = a;
  EXPECT_EQ(a, b);
  b.background.a = 0.5f;  // never reaches the image, still a different value
  EXPECT_NE(a, b);
  b = a;
  b.viewMode = render::ViewMode::xray;
  EXPECT_NE(a, b);
  ThumbnailOptions nan = a;
  nan.modelColor.g = std::numeric_limits<float>::quiet_NaN();
  // NaN is unequal to itself, so options that hold one never compare equal, not even to their own
  // copy.
  EXPECT_NE(nan, nan);
}

TEST(BatchItemStats, AbsentAndFalseDiffer) {
  BatchItemStats open;
  open.triangleCount = 12;
  open.sizeMillimeters = {1, 2, 3};
  open.isClosed = false;
  BatchItemStats unchecked = open;
  unchecked.isClosed.reset();
  EXPECT_NE(open, unchecked);
  EXPECT_EQ(open, open);
  BatchItemStats withVolume = open;
  // A volume of zero is a result, so it must differ from no volume at all.
  withVolume.volumeCm3 = 0.0;
  EXPECT_NE(open, withVolume);
}

}  // namespace
}  // namespace quenlo::core
