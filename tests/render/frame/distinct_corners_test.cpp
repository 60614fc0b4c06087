#include "render/frame/distinct_corners.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <set>

#include "render/frame/shared_corners.h"

namespace quenlo::render {
namespace {

template <class T>
std::vector<uint32_t> list(const PageVector<T>& v) {
  return std::vector<uint32_t>(v.begin(), v.end());
}

PageVector<uint32_t> pages(const std::vector<uint32_t>& v) { return PageVector<uint32_t>(v.begin(), v.end()); }

TEST(DistinctCorners, OnePointPerPositionDrawnThroughItsFirstCorner) {
  struct Case {
    const char* name;
    std::vector<uint32_t> firstEqual;
    std::vector<uint32_t> drawIndex, trianglePoints;
  };
  const Case cases[] = {
      {"empty", {}, {}, {}},
      {"all apart", {0, 1, 2}, {0, 1, 2}, {0, 1, 2}},
      // Corners 3 and 5 repeat 1 and 2; corner 4 is new and becomes point 3.
      {"shared edge", {0, 1, 2, 1, 4, 2}, {0, 1, 2, 4}, {0, 1, 2, 1, 3, 2}},
      // A later triangle reaches back past a new corner: points keep first-use order.
      {"reuse across triangles", {0, 1, 2, 3, 2, 0, 6, 3, 1}, {0, 1, 2, 3, 6}, {0, 1, 2, 3, 2, 0, 4, 3, 1}},
      {"one position thrice", {0, 0, 0}, {0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DistinctCorners d = distinctCorners(pages(c.firstEqual));
    EXPECT_EQ(list(d.drawIndex), c.drawIndex);
    EXPECT_EQ(list(d.trianglePoints), c.trianglePoints);
    EXPECT_EQ(d.empty(), c.firstEqual.empty());
    std::vector<uint32_t> starts{0};
    if (!c.firstEqual.empty()) starts.push_back(static_cast<uint32_t>(c.drawIndex.size()));
    EXPECT_EQ(list(d.blockStart), starts);
  }
}

// A strip of 200 triangles, each sharing two corners with the one before,
// in blocks of 64: a position used on both sides of a block's edge is a
// point of each block, numbered within it from 0.
TEST(DistinctCorners, BlocksNumberTheirOwnPoints) {
  std::vector<uint32_t> firstEqual;
  // Triangle t has the positions t, t + 1, t + 2 (position p first held by
  // corner 3 (p - 2) + 2, or by triangle 0).
  auto firstOf = [](uint32_t p) { return p < 3 ? p : 3 * (p - 2) + 2; };
  for (uint32_t t = 0; t < 200; ++t)
    for (uint32_t k = 0; k < 3; ++k) firstEqual.push_back(firstOf(t + k));
  const DistinctCorners d = distinctCorners(pages(firstEqual), 64);
  EXPECT_EQ(d.blockTriangles, 64u);
  // Blocks of 64, 64, 64 and 8 triangles hold 66, 66, 66 and 10 points.
  EXPECT_EQ(list(d.blockStart), (std::vector<uint32_t>{0, 66, 132, 198, 208}));
  for (uint32_t t = 0; t < 200; ++t) {
    const uint32_t block = t / 64, first = block * 64;
    for (uint32_t k = 0; k < 3; ++k) {
      EXPECT_EQ(d.trianglePoints[3 * t + k], t - first + k) << t;
      EXPECT_EQ(d.drawIndex[d.blockStart[block] + d.trianglePoints[3 * t + k]], firstOf(t + k)) << t;
    }
  }
}

// With firstEqualCorners, every corner's point is drawn through a corner
// with its very bits (signed zeros and NaNs apart), no two points of a block
// hold the same bits, and a block's points come in first-use order.
TEST(DistinctCorners, RebuildsTheSoupBitForBit) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float pool[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, nan, -nan, 1e-30f};
  std::mt19937 random(11);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pool) - 1);
  std::vector<float> positions;
  for (int i = 0; i < 3 * 3 * 2000; ++i) positions.push_back(pool[pick(random) % 3 + (i % 7 == 0 ? 3 : 0)]);
  // A few corners from the whole pool, the NaNs included.
  for (std::size_t i = 0; i < positions.size(); i += 13) positions[i] = pool[pick(random)];
  const PageVector<uint32_t> firstEqual = firstEqualCorners(positions);
  const std::size_t corners = positions.size() / 3;

  for (const uint32_t blockTriangles : {64u, 640u, cornerBlockTriangles}) {
    SCOPED_TRACE(blockTriangles);
    const DistinctCorners d = distinctCorners(firstEqual, blockTriangles);
    ASSERT_EQ(d.trianglePoints.size(), corners);
    const std::size_t blocks = (corners / 3 + blockTriangles - 1) / blockTriangles;
    ASSERT_EQ(d.blockStart.size(), blocks + 1);
    ASSERT_EQ(d.blockStart.back(), d.drawIndex.size());
    for (std::size_t b = 0; b < blocks; ++b) {
      const uint32_t begin = d.blockStart[b], end = d.blockStart[b + 1];
      std::set<uint32_t> firsts;
      uint32_t next = 0;  // the next point to meet for the first time
      for (std::size_t c = 3 * b * blockTriangles; c < std::min(corners, 3 * (b + 1) * blockTriangles); ++c) {
        const uint32_t p = d.trianglePoints[c];
        ASSERT_LT(begin + p, end) << c;
        ASSERT_LE(p, next) << c;
        next += p == next;
        const uint32_t drawn = d.drawIndex[begin + p];
        EXPECT_EQ(std::memcmp(&positions[3 * drawn], &positions[3 * c], 12), 0) << c;
        EXPECT_EQ(firstEqual[drawn], drawn) << c;  // no earlier corner has its bits
        firsts.insert(drawn);
      }
      EXPECT_EQ(next, end - begin);
      EXPECT_EQ(firsts.size(), end - begin) << "one point per position in block " << b;
    }
    if (blockTriangles == cornerBlockTriangles) {
      EXPECT_LT(d.drawIndex.size(), corners / 4);  // the pool is small: much is shared
    }
  }
}

}  // namespace
}  // namespace quenlo::render
