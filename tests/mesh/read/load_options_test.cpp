/*
 * Checks the default LoadOptions, the clamping done by normalized, and how a device's memory and
 * model count set the display limit. displayBudget turns memory into a number of triangles, and
 * forDevice shares that number among the models. Whole values are compared with ==, so a change to
 * another field is noticed too.
 */
#include <gtest/gtest.h>

#include "mesh/read/load_options.h"

namespace quenlo::mesh {
namespace {

TEST(LoadOptions, Defaults) {
  const LoadOptions o;
  EXPECT_EQ(o.maxDisplayTriangles, 2'000'000);
  EXPECT_EQ(o.closedCheckMaxTriangles, 2'000'000);
  EXPECT_EQ(o.maxSourceTriangles, 50'000'000);
  EXPECT_TRUE(o.readColors);
  EXPECT_EQ(o.maxArchiveEntries, 10'000);
  EXPECT_EQ(o.maxUncompressedBytes, 2'147'483'648);
  EXPECT_EQ(o.maxCompressionRatio, 100);
  // The defaults lie within the limits, so clamping must leave them alone.
  EXPECT_EQ(o.normalized(), o);
}

TEST(LoadOptions, NormalizedClampsEveryField) {
  struct Case {
    const char* name;
    LoadOptions in;
    LoadOptions out;
  };
  const auto make = [](int64_t display, int64_t closed, int64_t source, int64_t entries,
                       int64_t bytes, int64_t ratio) {
    // readColors keeps its default here, so the table cannot show whether clamping preserves it;
    // the end of the test does.
    LoadOptions o;
    o.maxDisplayTriangles = display;
    o.closedCheckMaxTriangles = closed;
    o.maxSourceTriangles = source;
    o.maxArchiveEntries = entries;
    o.maxUncompressedBytes = bytes;
    o.maxCompressionRatio = ratio;
    return o;
  };
  // The minimums are 1000, 0, 1, 1, 1 and 2 in the order of make. The display limit is also cut at
  // 200'000'000, while the other fields keep even INT64_MAX.
  const Case cases[] = {
      {"below every minimum", make(10, -5, 0, 0, 0, 1), make(1000, 0, 1, 1, 1, 2)},
      {"at the minimums", make(1000, 0, 1, 1, 1, 2), make(1000, 0, 1, 1, 1, 2)},
      {"display above the maximum", make(200'000'001, 5, 5, 5, 5, 5),
       make(200'000'000, 5, 5, 5, 5, 5)},
      {"very negative", make(INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN),
       make(1000, 0, 1, 1, 1, 2)},
      {"large values kept", make(1'000'000, INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX),
       make(1'000'000, INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.in.normalized(), c.out) << c.name;
  LoadOptions noColors;
  noColors.readColors = false;
  EXPECT_FALSE(noColors.normalized().readColors);
}

TEST(LoadOptions, DisplayBudget) {
  struct Case {
    uint64_t memory;
    int64_t budget;
  };
  // The steps lie at 3 GiB and 5 GiB, and each boundary value already belongs to the higher step.
  const Case cases[] = {
      {0, 500'000},
      {3'221'225'471, 500'000},
      {3'221'225'472, 1'000'000},
      {5'368'709'119, 1'000'000},
      {5'368'709'120, 2'000'000},
      {UINT64_MAX, 2'000'000},
  };
  for (const Case& c : cases) EXPECT_EQ(LoadOptions::displayBudget(c.memory), c.budget) << c.memory;
}

TEST(LoadOptions, ForDevice) {
  constexpr uint64_t gib = 1ULL << 30;
  struct Case {
    uint64_t memory;
    int64_t models;
    int64_t display;
  };
  // 2'000'000 / 3 is rounded down to 666'666. At 2 GiB, 500'000 / 1000 gives 500, which is raised
  // to the minimum of 1000. Zero or negative model counts act like one model.
  const Case cases[] = {
      {8 * gib, 3, 666'666},
      {2 * gib, 1000, 1000},
      {8 * gib, 0, 2'000'000},
      {8 * gib, -4, 2'000'000},
      {4 * gib, 1, 1'000'000},
  };
  for (const Case& c : cases) {
    const LoadOptions o = LoadOptions::forDevice(c.memory, c.models);
    EXPECT_EQ(o.maxDisplayTriangles, c.display) << c.memory << " " << c.models;
    LoadOptions rest = o;
    // Puts the default back in the one field that may differ, so the comparison covers the rest.
    rest.maxDisplayTriangles = LoadOptions().maxDisplayTriangles;
    EXPECT_EQ(rest, LoadOptions());  // every other field keeps its default
  }
}

}  // namespace
}  // namespace quenlo::mesh
