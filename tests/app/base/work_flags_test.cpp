/*
 * Checks the small pieces that link a worker thread to whoever waits for it: a flag that asks it
 * to stop, a box with its latest progress, and the conversion of that progress to a bar position.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <thread>

#include "app/base/cancel_flag.h"
#include "app/base/progress_box.h"
#include "app/base/progress_value.h"

namespace quenlo::app {
namespace {

TEST(CancelFlag, StaysClearUntilCancelledAndSetAfterwards) {
  CancelFlag flag;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(flag.isCancelled());
  flag.cancel();
  EXPECT_TRUE(flag.isCancelled());
  flag.cancel();
  EXPECT_TRUE(flag.isCancelled());
}

TEST(CancelFlag, CancelOnOneThreadIsSeenByAPollingWorker) {
  auto flag = std::make_shared<CancelFlag>();
  const std::function<bool()> isCancelled = cancelCallback(flag);
  // The worker ends only once it sees the flag, so a lost cancel would show as a join that never
  // returns.
  std::thread worker([isCancelled] {
    while (!isCancelled()) std::this_thread::yield();
  });
  flag->cancel();
  worker.join();
  EXPECT_TRUE(isCancelled());
}

TEST(ProgressBox, ReadsZeroUntilSetThenTheLastValue) {
  auto box = std::make_shared<ProgressBox>();
  EXPECT_EQ(box->value(), 0.0);
  const std::function<void(double)> progress = progressCallback(box);
  std::thread worker([progress] {
    for (int i = 1; i <= 1000; ++i) progress(i / 1000.0);
  });
  // Joining first makes sure that the last value, 1000 / 1000.0, is in.
  worker.join();
  EXPECT_EQ(box->value(), 1.0);
  box->set(0.25);
  EXPECT_EQ(box->value(), 0.25);
}

TEST(ProgressBarValue, MapsFractionsIntoTheBarRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double fraction;
    int expected;
  };
  // Fractions are cut, not rounded: 0.9999 gives 999, so only a full 1.0 fills the bar.
  const Case cases[] = {
      {nan, 0},   {-nan, 0},     {-inf, 0},    {-0.5, 0},   {-0.0, 0},      {0.0, 0},
      {0.0004, 0}, {0.001, 1},   {0.5, 500},   {0.9999, 999}, {1.0, 1000},  {1.0000001, 1000},
      {7.0, 1000}, {inf, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fraction);
    EXPECT_EQ(progressBarValue(c.fraction), c.expected);
  }
  EXPECT_EQ(progressBarValue(0.5, 100), 50);
  EXPECT_EQ(progressBarValue(2.0, 100), 100);
}

}  // namespace
}  // namespace quenlo::app
