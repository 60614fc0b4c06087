/*
 * Feeds triangles to a GuardSink and checks which reach the sink behind it, which are only counted
 * and which end in a MeshLoadError. The helpers good and unusable supply the two main kinds of
 * triangle, CountingSink records what is passed on, and errorOf turns a thrown error into a value
 * to compare. Limits and polls are tested at their exact boundaries, so the loop counts matter.
 * The verdict of finish depends on everything accepted before it.
 */
#include "mesh/read/guard_sink.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace quenlo::mesh {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

class CountingSink final : public TriangleSink {
 public:
  void triangle(Vec3 p, Vec3, Vec3, uint32_t argb) override {
    firstCorners.push_back(p);
    colors.push_back(argb);
  }
  std::vector<Vec3> firstCorners;
  std::vector<uint32_t> colors;
};

// A triangle with area whose first corner is tagged by `tag`.
void good(GuardSink& guard, float tag = 0, uint32_t argb = 0) {
  // The legs have length 1, so the area is 0.5 as long as tag + 1 is exact in float.
  guard.accept({tag, 0, 0}, {tag + 1, 0, 0}, {tag, 1, 0}, argb);
}
// One NaN in one corner is enough for the whole triangle to be dropped.
void unusable(GuardSink& guard) { guard.accept({0, 0, 0}, {kNaN, 0, 0}, {0, 1, 0}, 0); }

// Catches only MeshLoadError; other exceptions pass through to the test framework. If nothing is
// thrown it records a failure and returns a stand-by error, so the caller's comparison can still
// run.
MeshLoadError errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const MeshLoadError& error) {
    return error;
  }
  ADD_FAILURE() << "no error";
  return MeshLoadError::corrupt("(none)");
}

TEST(GuardSinkTest, CoordinateLimitOnEveryCoordinate) {
  struct Case {
    float value;
    bool usable;
  };
  // The limit itself is usable. Floats near 1e7 are 1 apart, so 10'000'001 is the very next value
  // above it.
  const Case cases[] = {{1e7f, true},          {-1e7f, true},  {10'000'001.0f, false},
                        {-10'000'001.0f, false}, {kNaN, false}, {kInf, false},
                        {-kInf, false}};
  for (const Case& c : cases) {
    // slot / 3 is the corner and slot % 3 the axis: slot 4 is the y of the second corner.
    for (int slot = 0; slot < 9; ++slot) {
      float coords[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
      coords[slot] = c.value;
      CountingSink sink;
      GuardSink guard(sink, 100, true, {});
      guard.accept({coords[0], coords[1], coords[2]}, {coords[3], coords[4], coords[5]},
                   {coords[6], coords[7], coords[8]}, 0);
      EXPECT_EQ(guard.accepted, c.usable ? 1 : 0) << c.value << " at " << slot;
      EXPECT_EQ(guard.nonFinite, c.usable ? 0 : 1) << c.value << " at " << slot;
      EXPECT_EQ(sink.colors.size(), c.usable ? 1u : 0u);
    }
  }
}

TEST(GuardSinkTest, LimitCountsOnlyUsableTrianglesAndComesAfterTheCoordinateCheck) {
  CountingSink sink;
  GuardSink guard(sink, 100, true, {});
  // Each round drops one triangle and accepts one, so the limit of 100 is reached but not passed.
  for (int i = 0; i < 100; ++i) {
    unusable(guard);
    good(guard, static_cast<float>(i));
  }
  unusable(guard);  // at the limit: still only counted
  EXPECT_EQ(guard.nonFinite, 101);
  const MeshLoadError error = errorOf([&] { good(guard); });
  // The error carries the count that would have been reached, 101, and the limit; the triangle
  // itself is not forwarded.
  EXPECT_EQ(error, MeshLoadError::tooLarge(101, 100));
  EXPECT_EQ(sink.colors.size(), 100u);
}

TEST(GuardSinkTest, PollsEvery4096AcceptedTrianglesCancellationFirst) {
  int polls = 0;
  bool cancel = false;
  bool fail = false;
  CountingSink sink;
  GuardSink guard(sink, 1'000'000, true, [&] {
    ++polls;
    return cancel;
  });
  guard.failureCheck = [&]() -> std::optional<MeshLoadError> {
    if (fail) return MeshLoadError::corrupt("receiver failed");
    return std::nullopt;
  };
  // One short of 4096, so the next good triangle is the first to poll.
  for (int i = 0; i < 4095; ++i) good(guard);
  unusable(guard);  // dropped triangles are not counted toward the poll
  EXPECT_EQ(polls, 0);
  good(guard);
  EXPECT_EQ(polls, 1);
  for (int i = 0; i < 4095; ++i) good(guard);
  // 4096 + 4095 = 8191 accepted, one before the second poll.
  EXPECT_EQ(polls, 1);

  // The 8192nd: both set, cancellation wins; the triangle is not passed on.
  cancel = true;
  fail = true;
  EXPECT_EQ(errorOf([&] { good(guard); }).kind, MeshLoadError::Kind::cancelled);
  EXPECT_EQ(sink.colors.size(), 8191u);

  // Only the failure check: its error is raised at the next poll.
  CountingSink sink2;
  GuardSink guard2(sink2, 1'000'000, true, {});
  guard2.failureCheck = [&]() -> std::optional<MeshLoadError> {
    return MeshLoadError::corrupt("receiver failed");
  };
  // This guard has no cancel callback, so the poll has to reach failureCheck without one.
  for (int i = 0; i < 4095; ++i) good(guard2);
  EXPECT_EQ(errorOf([&] { good(guard2); }), MeshLoadError::corrupt("receiver failed"));
}

TEST(GuardSinkTest, ColoursPassOnlyWhenRead) {
  for (bool readColors : {true, false}) {
    CountingSink sink;
    GuardSink guard(sink, 10, readColors, {});
    good(guard, 0, 0xFF123456u);
    ASSERT_EQ(sink.colors.size(), 1u);
    // With colours off the sink receives 0 instead of the given colour.
    EXPECT_EQ(sink.colors[0], readColors ? 0xFF123456u : 0u);
  }
}

TEST(GuardSinkTest, FinishVerdicts) {
  struct Case {
    int unusableCount;
    int goodCount;
    int degenerateCount;
    std::string reason;  // empty: usable
  };
  // Unusable triangles are weighed against all triangles, degenerate ones included: 10 and 5 give
  // 10 of 15. Half unusable fails and 2 of 10 passes. The share is judged before the zero area
  // verdict, and a single triangle with area prevents the latter.
  const Case cases[] = {
      {3, 0, 0, "no triangle with finite coordinates"},
      {0, 0, 0, "no triangle with finite coordinates"},
      {12, 8, 0, "12 of 20 triangles have unusable coordinates"},
      {5, 5, 0, "5 of 10 triangles have unusable coordinates"},
      {2, 8, 0, ""},
      {0, 0, 4, "every triangle has zero area"},
      {10, 0, 5, "10 of 15 triangles have unusable coordinates"},
      {0, 1, 4, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    NullSink sink;
    GuardSink guard(sink, 1000, true, {});
    // Three points on one line: finite coordinates, but no area.
    for (int i = 0; i < c.degenerateCount; ++i) guard.accept({0, 0, 0}, {1, 0, 0}, {2, 0, 0}, 0);
    for (int i = 0; i < c.unusableCount; ++i) unusable(guard);
    for (int i = 0; i < c.goodCount; ++i) good(guard);
    if (c.reason.empty()) {
      EXPECT_NO_THROW(guard.finish());
    } else {
      EXPECT_EQ(errorOf([&] { guard.finish(); }), MeshLoadError::corrupt(c.reason));
    }
  }
}

TEST(GuardSinkTest, TriangleHasArea) {
  struct Case {
    Vec3 p, q, r;
    bool hasArea;
  };
  // A height of 1e-3 counts as area and 1e-7 does not, so tiny areas are treated as none. At 1e6
  // floats are 0.0625 apart, so legs of 1 are still exact.
  const Case cases[] = {
      {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, false},
      {{0, 0, 0}, {1, 0, 0}, {0, 1e-3f, 0}, true},
      {{0, 0, 0}, {1, 0, 0}, {0, 1e-7f, 0}, false},
      {{5, 5, 5}, {5, 5, 5}, {5, 5, 5}, false},
      {{1e6f, 1e6f, 0}, {1e6f + 1, 1e6f, 0}, {1e6f, 1e6f + 1, 0}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(triangleHasArea(c.p, c.q, c.r), c.hasArea);
}

}  // namespace
}  // namespace quenlo::mesh
