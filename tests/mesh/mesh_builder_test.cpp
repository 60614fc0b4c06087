/*
 * Exercises MeshBuilder by feeding it triangles whose x coordinate is their index, so a mesh can
 * be checked for lost, moved or overwritten entries. Triangles go in one at a time, storage grows
 * in steps up to a triangle limit, and a build hands the result over as a mesh that later feeding
 * must not alter. A size hint may come before the first triangle. Going past the limit is final:
 * the builder drops its storage, reports it once through a callback and yields null from then on.
 */
#include <gtest/gtest.h>

#include "mesh/mesh_builder.h"
#include "tests/mesh/test_meshes.h"

namespace quenlo::mesh {
namespace {

// Triangle i has corners (i, 0, 0), (i, 1, 0), (i, 0, 1).
test::Triangle numbered(int64_t i, uint32_t argb = 0) {
  // The conversion is exact for the few thousand indices used here, so positions can be compared
  // with plain equality.
  const float x = float(i);
  return {{x, 0, 0}, {x, 1, 0}, {x, 0, 1}, argb};
}

// The range is half open: a call ending at 16 followed by one starting at 16 numbers the triangles
// without gap or repeat.
void feedNumbered(MeshBuilder& builder, int64_t from, int64_t to, uint32_t argb = 0) {
  for (int64_t i = from; i < to; ++i) {
    const test::Triangle t = numbered(i, argb);
    builder.triangle(t.p, t.q, t.r, t.argb);
  }
}

// The limit is brought into 1...200,000,000 and the first capacity is raised to at least 16, but
// the limit wins over that minimum. So {10, 1000} starts at 16, while {0, 0} gets limit 1 and
// therefore first capacity 1.
TEST(MeshBuilder, InitClampsLimitAndFirstCapacity) {
  struct Case {
    int64_t initialCapacity, maxTriangles;
    int64_t expectedMax, expectedFirst;
  };
  const Case cases[] = {
      {0, 0, 1, 1},
      {10, 1000, 1000, 16},
      {-5, -5, 1, 1},
      {65536, 1000, 1000, 1000},
      {100, 300'000'000, 200'000'000, 100},
      {MeshBuilder::defaultInitialCapacity, MeshBuilder::maxTrianglesLimit, 200'000'000, 65536},
  };
  for (const Case& c : cases) {
    const MeshBuilder builder(c.initialCapacity, c.maxTriangles);
    EXPECT_EQ(builder.maxTriangles(), c.expectedMax) << c.initialCapacity << " " << c.maxTriangles;
    EXPECT_EQ(builder.firstCapacity(), c.expectedFirst);
    EXPECT_EQ(builder.capacity(), 0);  // nothing allocated yet
    EXPECT_EQ(builder.triangleCount(), 0);
    EXPECT_FALSE(builder.overflowed());
  }
}

TEST(MeshBuilder, GrowthSteps) {
  // First allocation at firstCapacity, then count + count/2 + 1024 capped at
  // the limit.
  struct Case {
    // The interesting values of fed lie on both sides of a full buffer: 16 triangles fit the first
    // allocation, and the 17th forces 1048. The 1049th asks for 2596, which a limit of 2000 cuts
    // to 2000.
    int64_t initialCapacity, maxTriangles, fed, expectedCapacity;
  };
  const Case cases[] = {
      {16, 100'000, 1, 16},
      {16, 100'000, 16, 16},
      {16, 100'000, 17, 16 + 8 + 1024},
      {16, 100'000, 1049, 1048 + 524 + 1024},
      {16, 2000, 1049, 2000},
      {5000, 100'000, 5000, 5000},
      {5000, 100'000, 5001, 5000 + 2500 + 1024},
  };
  for (const Case& c : cases) {
    MeshBuilder builder(c.initialCapacity, c.maxTriangles);
    feedNumbered(builder, 0, c.fed);
    EXPECT_EQ(builder.capacity(), c.expectedCapacity) << c.fed;
    EXPECT_EQ(builder.triangleCount(), c.fed);
    const auto mesh = builder.build();
    ASSERT_TRUE(mesh);
    // Each triangle takes nine floats, and the mesh receives the whole capacity rather than just
    // the used part. Readers must go by triangleCount and not by the size of positions.
    EXPECT_EQ(mesh->positions.size(), size_t(9 * c.expectedCapacity));
  }
}

TEST(MeshBuilder, BuildsStoredTrianglesWithBounds) {
  MeshBuilder builder(16, 1000);
  // 40 triangles exceed the first 16, so the storage grows to 1048 and 9432 floats are handed
  // over, of which 360 are in use.
  feedNumbered(builder, 0, 40);
  const auto mesh = builder.build();
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->triangleCount, 40);
  EXPECT_GT(mesh->positions.size(), size_t(9 * 40));  // grown storage is handed over
  for (int64_t i = 0; i < 40; ++i) EXPECT_EQ(mesh->vertex(i, 1), (Vec3{float(i), 1, 0})) << i;
  // Entries past the triangles are zero.
  for (size_t i = 9 * 40; i < mesh->positions.size(); ++i) ASSERT_EQ(mesh->positions[i], 0.0f);
  EXPECT_EQ(mesh->bounds, (Bounds{0, 0, 0, 39, 1, 1}));
  EXPECT_FALSE(mesh->triangleColors.has_value());
}

// Without triangles the build still succeeds, with a mesh that holds no floats. Null is kept for
// overflow, so callers can tell the two apart.
TEST(MeshBuilder, EmptyBuildHasEmptyBounds) {
  MeshBuilder builder(16, 1000);
  const auto mesh = builder.build();
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->triangleCount, 0);
  EXPECT_TRUE(mesh->bounds.isEmpty());
  EXPECT_TRUE(mesh->positions.empty());
}

TEST(MeshBuilder, NaNCornersNeverReplaceBounds) {
  MeshBuilder builder(16, 1000);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Each axis has one NaN, at a different corner. The x values NaN, 1, -1 must give -1...1, even
  // though the NaN comes first and would stick if it were taken as the starting value.
  builder.triangle({nan, 0, 0}, {1, nan, 2}, {-1, 3, nan}, 0);
  const auto mesh = builder.build();
  EXPECT_EQ(mesh->bounds, (Bounds{-1, 0, 0, 1, 3, 2}));
}

TEST(MeshBuilder, OverflowAtLimitPlusOne) {
  MeshBuilder builder(16, 100);
  int calls = 0;
  builder.onOverflow = [&] { ++calls; };
  feedNumbered(builder, 0, 100);
  EXPECT_FALSE(builder.overflowed());
  // Growth from 16 would ask for 1048 but stops at the limit, so exactly 100 triangles fit without
  // an overflow.
  EXPECT_EQ(builder.capacity(), 100);
  const auto full = builder.build();
  ASSERT_TRUE(full);
  EXPECT_EQ(full->triangleCount, 100);

  // Triangle 101 is the first that does not fit. It is not counted, and the capacity falls to 0.
  feedNumbered(builder, 100, 101);
  EXPECT_TRUE(builder.overflowed());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(builder.triangleCount(), 100);  // the count before the overflow
  EXPECT_EQ(builder.capacity(), 0);
  EXPECT_EQ(builder.build(), nullptr);

  // Later calls are ignored and never call back again.
  feedNumbered(builder, 101, 110);
  builder.expectTriangles(5);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(builder.triangleCount(), 100);
  EXPECT_EQ(builder.build(), nullptr);
  // The mesh built before the overflow is unaffected.
  EXPECT_EQ(full->triangleCount, 100);
  // Reading a vertex, and not just the count, shows that the mesh keeps its positions after the
  // builder has dropped its own storage.
  EXPECT_EQ(full->vertex(99, 0), (Vec3{99, 0, 0}));
}

TEST(MeshBuilder, Hints) {
  // A hint counts only while no triangle is stored. At that point it sets the capacity exactly,
  // even above or below the usual first step, and one above the limit overflows before anything is
  // fed. After the first triangle even a hint of 1000 against a limit of 100 has no effect.
  struct Case {
    const char* name;
    int64_t trianglesBefore;
    int64_t hint;
    bool overflowed;
    int64_t capacity;
  };
  const Case cases[] = {
      {"above the limit overflows at once", 0, 101, true, 0},
      {"at the limit grows to it", 0, 100, false, 100},
      {"above the capacity grows exactly", 0, 50, false, 50},
      {"zero changes nothing", 0, 0, false, 0},
      {"negative changes nothing", 0, -7, false, 0},
      {"after a triangle is ignored", 1, 50, false, 16},
      {"after a triangle, above the limit, is ignored", 1, 1000, false, 16},
  };
  for (const Case& c : cases) {
    MeshBuilder builder(16, 100);
    int calls = 0;
    builder.onOverflow = [&] { ++calls; };
    feedNumbered(builder, 0, c.trianglesBefore);
    builder.expectTriangles(c.hint);
    EXPECT_EQ(builder.overflowed(), c.overflowed) << c.name;
    EXPECT_EQ(calls, c.overflowed ? 1 : 0) << c.name;
    EXPECT_EQ(builder.capacity(), c.capacity) << c.name;
  }
}

// The hint replaces the first capacity of 1000 with 3. The fourth triangle then triggers the
// ordinary growth step, in which half of 3 rounds down to 1.
TEST(MeshBuilder, HintBelowFirstCapacityStillFillsAndGrows) {
  MeshBuilder builder(1000, 100'000);
  builder.expectTriangles(3);
  EXPECT_EQ(builder.capacity(), 3);
  feedNumbered(builder, 0, 4);  // an inexact hint: the storage grows past it
  EXPECT_EQ(builder.capacity(), 3 + 1 + 1024);
  const auto mesh = builder.build();
  EXPECT_EQ(mesh->triangleCount, 4);
  EXPECT_EQ(mesh->vertex(3, 0), (Vec3{3, 0, 0}));
}

TEST(MeshBuilder, ColoursStayAlignedWithTriangles) {
  struct Case {
    const char* name;
    std::vector<uint32_t> fed;
    std::optional<std::vector<uint32_t>> expected;  // the first fed.size() entries
  };
  const uint32_t c = 0xFF336699, d = 0xFF010203;
  const Case cases[] = {
      {"all zero: no colours", {0, 0, 0, 0}, std::nullopt},
      {"only the third", {0, 0, c, 0}, std::vector<uint32_t>{0, 0, c, 0}},
      {"first and last", {c, 0, 0, d}, std::vector<uint32_t>{c, 0, 0, d}},
  };
  for (const Case& k : cases) {
    MeshBuilder builder(16, 1000);
    for (size_t i = 0; i < k.fed.size(); ++i) {
      const test::Triangle t = numbered(int64_t(i), k.fed[i]);
      builder.triangle(t.p, t.q, t.r, t.argb);
    }
    const auto mesh = builder.build();
    ASSERT_TRUE(mesh);
    if (!k.expected) {
      EXPECT_FALSE(mesh->triangleColors.has_value()) << k.name;
      continue;
    }
    ASSERT_TRUE(mesh->triangleColors.has_value()) << k.name;
    // Colours are sized by capacity like the positions, one entry per triangle slot, so only the
    // head of the vector is compared below.
    EXPECT_EQ(mesh->triangleColors->size(), size_t(builder.capacity())) << k.name;
    const std::vector<uint32_t> head(mesh->triangleColors->begin(),
                                     mesh->triangleColors->begin() + int64_t(k.fed.size()));
    EXPECT_EQ(head, *k.expected) << k.name;
  }
}

TEST(MeshBuilder, ColoursGrowWithPositions) {
  MeshBuilder builder(16, 100'000);
  // The colour array starts at triangle 5, when the capacity is 16, and must then follow two
  // growth steps, to 1048 and 2596, with later uncoloured triangles filled in as 0.
  feedNumbered(builder, 0, 5);
  feedNumbered(builder, 5, 6, 0xFFAA0000);
  feedNumbered(builder, 6, 2000);
  const auto mesh = builder.build();
  ASSERT_TRUE(mesh->triangleColors);
  EXPECT_EQ(mesh->triangleColors->size(), size_t(builder.capacity()));
  EXPECT_EQ(mesh->positions.size(), size_t(9 * builder.capacity()));
  for (int64_t i = 0; i < 2000; ++i)
    ASSERT_EQ((*mesh->triangleColors)[i], i == 5 ? 0xFFAA0000 : 0u) << i;
}

TEST(MeshBuilder, BuildAgainAndFeedAfterBuild) {
  MeshBuilder builder(16, 1000);
  // Sixteen triangles fill the first capacity exactly, so the first mesh has no spare entries.
  feedNumbered(builder, 0, 16);
  const auto first = builder.build();
  EXPECT_EQ(builder.build(), first);  // nothing changed: the same mesh
  // These are the first coloured triangles, and they arrive after a build. The second mesh must
  // gain colours with zeros for triangles 0 to 15, while the first stays without.
  feedNumbered(builder, 16, 20, 0xFF000001);
  const auto second = builder.build();
  ASSERT_NE(second, first);
  // The first mesh never changes.
  EXPECT_EQ(first->triangleCount, 16);
  EXPECT_EQ(first->positions.size(), 9u * 16);
  EXPECT_FALSE(first->triangleColors.has_value());
  EXPECT_EQ(first->bounds, (Bounds{0, 0, 0, 15, 1, 1}));
  // The second holds every triangle.
  EXPECT_EQ(second->triangleCount, 20);
  EXPECT_EQ(second->vertex(3, 0), (Vec3{3, 0, 0}));
  EXPECT_EQ(second->vertex(19, 0), (Vec3{19, 0, 0}));
  EXPECT_EQ(second->bounds, (Bounds{0, 0, 0, 19, 1, 1}));
  EXPECT_EQ((*second->triangleColors)[15], 0u);
  EXPECT_EQ((*second->triangleColors)[16], 0xFF000001u);
}

}  // namespace
}  // namespace quenlo::mesh
