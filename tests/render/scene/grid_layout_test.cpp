#include "render/scene/grid_layout.h"

#include <gtest/gtest.h>

#include <limits>

namespace quenlo::render {
namespace {

using mesh::Bounds;

TEST(GridLayout, SpacingAndSize) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    Bounds box;
    float spacing;
    float minor, halfSize, centerX, centerY;
  };
  const Case cases[] = {
      // m = 200: minor 10, half size max(220 + 100, 280).
      {{0, 0, 0, 200, 100, 50}, 0, 10, 320, 100, 50},
      // m = 1000: 10 grows to 100 (1000 > 800).
      {{-500, -500, 0, 500, 500, 10}, 0, 100, 1600, 0, 0},
      // m = 800 exactly: not more than 80 * 10, stays 10.
      {{0, 0, 0, 800, 1, 1}, 0, 10, 1280, 400, 0.5f},
      {{0, 0, 0, 200, 100, 50}, 5, 5, 320, 100, 50},
      {{0, 0, 0, 200, 100, 50}, -5, 10, 320, 100, 50},
      {{0, 0, 0, 200, 100, 50}, kNaN, 10, 320, 100, 50},
      {{0, 0, 0, 2, 1, 1}, 0, 1, 3.2f, 1, 0.5f},
      {{0, 0, 0, 0.2f, 0.1f, 0.1f}, 0, 0.1f, 0.32f, 0.1f, 0.05f},
      {{0, 0, 0, 0.02f, 0, 0}, 0, 0.01f, 0.032f, 0.01f, 0},
      {{0, 0, 0, 0.002f, 0, 0}, 0, 0.001f, 0.0032f, 0.001f, 0},
      // A single point: m is floored at 0.0001.
      {{3, 4, 5, 3, 4, 5}, 0, 0.0001f, 0.00014f, 3, 4},
      // The default box stands in for an empty one: m = 100.
      {Bounds::empty, 0, 10, 160, 0, 0},
      // Growth stops at 10,000,000.
      {{0, 0, 0, 1e10f, 0, 0}, 0, 1e7f, 1.6e10f, 5e9f, 0},
  };
  for (const Case& c : cases) {
    const GridLayout l = gridLayout(c.box, c.spacing);
    EXPECT_FLOAT_EQ(l.minor, c.minor) << c.box.max.x;
    EXPECT_FLOAT_EQ(l.major, 5 * c.minor) << c.box.max.x;
    EXPECT_FLOAT_EQ(l.halfSize, c.halfSize) << c.box.max.x;
    EXPECT_FLOAT_EQ(l.center.x, c.centerX) << c.box.max.x;
    EXPECT_FLOAT_EQ(l.center.y, c.centerY) << c.box.max.x;
  }
}

TEST(GridBounds, AddsTheFlatSquare) {
  // The default box: half size 160.
  EXPECT_EQ(gridBounds(Bounds::empty), (Bounds{-160, -160, 0, 160, 160, 50}));
  // A box floating above the bed grows down to z = 0.
  EXPECT_EQ(gridBounds(Bounds{0, 0, 10, 200, 100, 50}), (Bounds{-220, -270, 0, 420, 370, 50}));
}

}  // namespace
}  // namespace quenlo::render
