/*
 * Checks the offsets that put models on the z = 0 plane, alone or as a pair centred on x = 0, and
 * the box around all placed models. The results are translations to add to a mesh, not final
 * positions.
 */
#include "render/scene/scene_placement.h"

#include <gtest/gtest.h>

#include <limits>

#include "tests/render/render_fixtures.h"

namespace quenlo::render {
namespace {

using mesh::Bounds;
using mesh::Vec3;

TEST(ScenePlacement, OnBed) {
  struct Case {
    Bounds box;
    Vec3 want;
  };
  // The offset is minus the box centre in x and y and minus the lowest z: the second box has its
  // centre at (20, 30) and its bottom at 5.
  const Case cases[] = {
      {{-50, -50, 0, 50, 50, 50}, {0, 0, 0}},
      {{10, 20, 5, 30, 40, 15}, {-20, -30, -5}},
      {{-4, -2, -7, 0, 0, -1}, {2, 1, 7}},
      {Bounds::empty, {0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(ScenePlacement::onBed(c.box), c.want);
}

TEST(ScenePlacement, SideBySide) {
  const Bounds a{0, 0, 0, 10, 4, 4};    // 10 wide
  const Bounds b{20, 5, 2, 30, 9, 6};   // 10 wide, lifted
  const Bounds wide{0, 0, 0, 40, 1, 1};
  struct Case {
    Bounds first, second;
    float gap;
    Vec3 wantFirst, wantSecond;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Wanted x is the box's new centre minus its old one. In the first row 10 + 2 + 10 = 22 spans
  // -11 to 11, so the centres are at -6 and 6. A negative or NaN gap counts as 0. With an empty
  // first box the gap still counts: 0 + 2 + 10 = 12 spans -6 to 6, which puts the second at -4 to
  // 6.
  const Case cases[] = {
      {a, b, 2, {-6 - 5, -2, 0}, {6 - 25, -7, -2}},
      {a, b, -3, {-5 - 5, -2, 0}, {5 - 25, -7, -2}},
      {a, b, nan, {-5 - 5, -2, 0}, {5 - 25, -7, -2}},
      // 40 and 10 wide with gap 4: the pair spans -27...27.
      {wide, a, 4, {-7 - 20, -0.5f, 0}, {22 - 5, -2, 0}},
      // An empty first box takes no width: the second sits at 1...11.
      {Bounds::empty, a, 2, {0, 0, 0}, {-5 + 1, -2, 0}},
  };
  for (const Case& c : cases) {
    const auto [first, second] = ScenePlacement::sideBySide(c.first, c.second, c.gap);
    EXPECT_EQ(first, c.wantFirst) << c.gap;
    EXPECT_EQ(second, c.wantSecond) << c.gap;
  }
}

TEST(ScenePlacement, DefaultGapIsAFractionOfTheWiderModel) {
  const Bounds a{0, 0, 0, 10, 4, 4};
  const Bounds wide{0, 0, 0, 40, 1, 1};
  // The gap is 0.15 of the larger width: 0.15 * 40 = 6.
  EXPECT_FLOAT_EQ(ScenePlacement::defaultGap(a, wide), 6);
  EXPECT_FLOAT_EQ(ScenePlacement::defaultGap(Bounds::empty, a), 1.5f);
  const auto [first, second] = ScenePlacement::sideBySide(a, wide);
  // Right edge of the first and left edge of the second are 6 apart.
  EXPECT_FLOAT_EQ((second.x + 0) - (first.x + 10), 6);
  // The outer edges mirror each other: 10 + 6 + 40 = 56 spans -28 to 28.
  EXPECT_FLOAT_EQ(first.x + 0, -(second.x + 40));
}

TEST(ScenePlacement, SceneBounds) {
  const auto box = testing::boxMesh({0, 0, 0}, {1, 1, 1});
  const auto empty = testing::emptyMesh();
  EXPECT_TRUE(ScenePlacement::sceneBounds({}).isEmpty());
  const SceneModel onlyEmpty[] = {{empty, {}, {3, 3, 3}, false}};
  EXPECT_TRUE(ScenePlacement::sceneBounds(onlyEmpty).isEmpty());
  // The empty model sits far off at -100; if its offset counted, the minimum corner would show it.
  const SceneModel models[] = {{box, {}, {10, 0, 0}, false},
                               {empty, {}, {-100, -100, -100}, false},
                               {box, {}, {0, -5, 2}, false}};
  EXPECT_EQ(ScenePlacement::sceneBounds(models), (Bounds{0, -5, 0, 11, 1, 3}));
}

}  // namespace
}  // namespace quenlo::render
