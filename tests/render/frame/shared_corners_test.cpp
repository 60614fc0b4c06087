#include "render/frame/shared_corners.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace quenlo::render {
namespace {

TEST(FirstEqualCorners, PointsAtTheFirstCornerWithTheSameBits) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> positions;
    std::vector<uint32_t> want;
  };
  const Case cases[] = {
      {"empty", {}, {}},
      {"all apart", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}},
      {"shared edge", {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 1, 4, 2}},
      {"one position thrice", {3, 4, 5, 3, 4, 5, 3, 4, 5}, {0, 0, 0}},
      {"signed zeros differ", {0, 0, 0, -0.0f, 0, 0, 0, -0.0f, 0}, {0, 1, 2}},
      {"NaN matches its own bits", {nan, 1, 1, 0, 0, 0, nan, 1, 1}, {0, 1, 0}},
      {"coordinates are not swapped", {1, 2, 3, 3, 2, 1, 2, 1, 3}, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    const PageVector<uint32_t> got = firstEqualCorners(c.positions);
    EXPECT_EQ(std::vector<uint32_t>(got.begin(), got.end()), c.want) << c.name;
  }
}

// Against a direct search: on a grid small enough for many repeats and
// table collisions, and over a range wide enough that most corners are
// apart, so that the table grows more than once on the way.
TEST(FirstEqualCorners, AgreesWithADirectSearch) {
  for (const int values : {4, 4000}) {
    SCOPED_TRACE(values);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> coordinate(0, values - 1);
    std::vector<float> positions;
    for (int i = 0; i < 3 * 3000; ++i) positions.push_back(static_cast<float>(coordinate(random)));
    // Every tenth corner repeats an earlier one.
    for (std::size_t c = 10; c < 3000; c += 10)
      std::copy_n(positions.begin() + 3 * static_cast<std::ptrdiff_t>(c / 3), 3,
                  positions.begin() + 3 * static_cast<std::ptrdiff_t>(c));
    const PageVector<uint32_t> got = firstEqualCorners(positions);
    ASSERT_EQ(got.size(), 3000u);
    std::size_t apart = 0;
    for (std::size_t c = 0; c < got.size(); ++c) {
      std::size_t first = 0;
      while (positions[3 * first] != positions[3 * c] || positions[3 * first + 1] != positions[3 * c + 1] ||
             positions[3 * first + 2] != positions[3 * c + 2])
        ++first;
      ASSERT_EQ(got[c], first) << c;
      apart += first == c;
    }
    if (values > 4) {
      EXPECT_GT(apart, 2500u);
    }
  }
}

}  // namespace
}  // namespace quenlo::render
