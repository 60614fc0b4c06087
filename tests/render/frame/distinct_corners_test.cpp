#include "render/frame/distinct_corners.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>

#include "render/frame/shared_corners.h"

namespace quenlo::render {
namespace {

TEST(DistinctCorners, OnePointPerPositionDrawnThroughItsFirstCorner) {
  struct Case {
    const char* name;
    std::vector<float> positions;
    std::vector<uint32_t> firstEqual;
    std::vector<float> points;
    std::vector<uint32_t> drawIndex, trianglePoints;
  };
  const Case cases[] = {
      {"empty", {}, {}, {}, {}, {}},
      {"all apart",
       {0, 0, 0, 1, 0, 0, 0, 1, 0},
       {0, 1, 2},
       {0, 0, 0, 1, 0, 0, 0, 1, 0},
       {0, 1, 2},
       {0, 1, 2}},
      // Corners 3 and 5 repeat 1 and 2; corner 4 is new and becomes point 3.
      {"shared edge",
       {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0},
       {0, 1, 2, 1, 4, 2},
       {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0},
       {0, 1, 2, 4},
       {0, 1, 2, 1, 3, 2}},
      // A later triangle reaches back past a new corner: points keep first-use order.
      {"reuse across triangles",
       {5, 5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 7, 7, 7, 5, 5, 5, 9, 9, 9, 8, 8, 8, 6, 6, 6},
       {0, 1, 2, 3, 2, 0, 6, 3, 1},
       {5, 5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9},
       {0, 1, 2, 3, 6},
       {0, 1, 2, 3, 2, 0, 4, 3, 1}},
      {"one position thrice", {3, 4, 5, 3, 4, 5, 3, 4, 5}, {0, 0, 0}, {3, 4, 5}, {0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DistinctCorners d = distinctCorners(c.positions, c.firstEqual);
    EXPECT_EQ(d.points, c.points);
    EXPECT_EQ(d.drawIndex, c.drawIndex);
    EXPECT_EQ(d.trianglePoints, c.trianglePoints);
    EXPECT_EQ(d.empty(), c.positions.empty());
  }
}

// With firstEqualCorners, every corner comes back with its very bits (signed
// zeros and NaNs apart), each point is drawn through a corner holding it,
// and no two points hold the same bits.
TEST(DistinctCorners, RebuildsTheSoupBitForBit) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float pool[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, nan, -nan, 1e-30f};
  std::mt19937 random(11);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pool) - 1);
  std::vector<float> positions;
  for (int i = 0; i < 3 * 3 * 2000; ++i) positions.push_back(pool[pick(random) % 3 + (i % 7 == 0 ? 3 : 0)]);
  // A few corners from the whole pool, the NaNs included.
  for (std::size_t i = 0; i < positions.size(); i += 13) positions[i] = pool[pick(random)];

  const std::vector<uint32_t> firstEqual = firstEqualCorners(positions);
  const DistinctCorners d = distinctCorners(positions, firstEqual);
  const std::size_t corners = positions.size() / 3;
  ASSERT_EQ(d.trianglePoints.size(), corners);
  ASSERT_EQ(d.points.size(), 3 * d.drawIndex.size());
  EXPECT_LT(d.drawIndex.size(), corners / 4);  // the pool is small: much is shared
  for (std::size_t c = 0; c < corners; ++c) {
    const uint32_t p = d.trianglePoints[c];
    ASSERT_LT(p, d.drawIndex.size());
    EXPECT_EQ(std::memcmp(&d.points[3 * p], &positions[3 * c], 12), 0) << c;
    EXPECT_LE(d.drawIndex[p], c) << c;
  }
  for (std::size_t p = 0; p < d.drawIndex.size(); ++p) {
    ASSERT_LT(d.drawIndex[p], corners);
    EXPECT_EQ(std::memcmp(&d.points[3 * p], &positions[3 * d.drawIndex[p]], 12), 0) << p;
    EXPECT_EQ(d.trianglePoints[d.drawIndex[p]], p) << p;
    EXPECT_EQ(firstEqual[d.drawIndex[p]], d.drawIndex[p]) << p;  // no earlier corner has its bits
    if (p > 0) {
      EXPECT_LT(d.drawIndex[p - 1], d.drawIndex[p]);  // first-use order
    }
  }
}

}  // namespace
}  // namespace quenlo::render
