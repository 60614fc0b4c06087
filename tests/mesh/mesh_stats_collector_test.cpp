/*
 * Feeds known shapes to MeshStatsCollector and compares the totals it keeps while triangles stream
 * through: count, bounds, area, volume and degenerate triangles. Whether a surface is closed and
 * oriented is settled only when statistics are requested, and only if neither the hint nor the
 * actual count went above a limit; otherwise the verdict is absent, not false. That verdict is
 * cached, and working it out can be cancelled. The last tests cover the sinks that pass one stream
 * of triangles on to several receivers, in a fixed order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mesh/mesh_builder.h"
#include "mesh/mesh_load_error.h"
#include "mesh/mesh_stats_collector.h"
#include "tests/mesh/test_meshes.h"

namespace quenlo::mesh {
namespace {

using test::TriangleList;

// The limit is the largest triangle count for which edges are checked. The 1 passed to stats is an
// object count that is simply carried into the result.
MeshStats statsOf(const TriangleList& list, int64_t limit = 1000, bool hint = false) {
  MeshStatsCollector collector(limit);
  test::feed(list, collector, hint);
  return collector.stats(1);
}

// Changes every second triangle only, so neighbours name the same corner once with 0 and once with
// -0. Edge matching that compared bits would find the cube open.
TriangleList withNegativeZeros(TriangleList list) {
  for (size_t i = 1; i < list.size(); i += 2)
    for (Vec3* c : {&list[i].p, &list[i].q, &list[i].r})
      for (float* v : {&c->x, &c->y, &c->z})
        if (*v == 0) *v = -0.0f;
  return list;
}

TEST(MeshStatsCollector, UnitCubeVariants) {
  const TriangleList cube = test::unitCube();
  TriangleList oneReversed = cube;
  // Triangle 10 does not touch the first corner, the origin of the sums, so
  // its reversal changes the volume.
  oneReversed[10] = test::reversed(oneReversed[10]);
  TriangleList oneMissing = cube;
  oneMissing.erase(oneMissing.begin() + 7);
  // With all triangles reversed the signed sum is -1, but neighbours still agree with each other.
  // The expected volume is therefore +1 and the surface counts as oriented.
  TriangleList insideOut = cube;
  for (auto& t : insideOut) t = test::reversed(t);
  TriangleList faceFlipped = cube;  // both triangles of the face y = 1
  faceFlipped[6] = test::reversed(faceFlipped[6]);
  faceFlipped[7] = test::reversed(faceFlipped[7]);

  struct Case {
    const char* name;
    TriangleList list;
    std::optional<double> volume;  // nothing: not 1
    double area;
    std::optional<bool> closed, oriented;
  };
  // Reversed triangles leave each edge with two neighbours, so the cube stays closed and only the
  // orientation fails. A missing triangle takes 0.5 off the area and opens the surface, and then
  // there is no orientation verdict at all. The cube far from the origin needs the sums taken
  // relative to a corner to stay within 1e-12.
  const Case cases[] = {
      {"cube", cube, 1.0, 6, true, true},
      {"one triangle reversed", oneReversed, std::nullopt, 6, true, false},
      {"one face flipped", faceFlipped, std::nullopt, 6, true, false},
      {"one triangle missing", oneMissing, std::nullopt, 5.5, false, std::nullopt},
      {"inside out", insideOut, 1.0, 6, true, true},
      {"-0.0 corners", withNegativeZeros(cube), 1.0, 6, true, true},
      {"far from the origin", test::translated(cube, {1000, -2000, 3000}), 1.0, 6, true, true},
  };
  for (const Case& c : cases) {
    for (bool hint : {false, true}) {
      const MeshStats s = statsOf(c.list, 1000, hint);
      SCOPED_TRACE(std::string(c.name) + (hint ? " with hint" : ""));
      EXPECT_EQ(s.triangleCount, int64_t(c.list.size()));
      if (c.volume) {
        EXPECT_NEAR(s.volume, *c.volume, 1e-12);
      } else {
        EXPECT_GT(std::abs(s.volume - 1.0), 0.1);
      }
      EXPECT_NEAR(s.surfaceArea, c.area, 1e-12);
      EXPECT_EQ(s.isClosed, c.closed);
      EXPECT_EQ(s.isOriented, c.oriented);
      EXPECT_EQ(s.degenerateTriangleCount, 0);
      EXPECT_EQ(s.objectCount, 1);
    }
  }
}

TEST(MeshStatsCollector, BoundsOfCorners) {
  const MeshStats s = statsOf(test::translated(test::unitCube(), {-2, 3, 0.5f}));
  EXPECT_EQ(s.bounds, (Bounds{-2, 3, 0.5f, -1, 4, 1.5f}));

  MeshStatsCollector collector(1000);
  EXPECT_TRUE(collector.bounds().isEmpty());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // This is the triangle used in the builder's NaN test. Statistics and mesh must arrive at the
  // same box.
  collector.triangle({nan, 0, 0}, {1, nan, 2}, {-1, 3, nan}, 0);
  EXPECT_EQ(collector.bounds(), (Bounds{-1, 0, 0, 1, 3, 2}));
}

TEST(MeshStatsCollector, DegenerateTriangles) {
  struct Case {
    const char* name;
    Vec3 p, q, r;
    bool degenerate;
  };
  // The measure is relative to the triangle's own size. Thin, tiny and huge all have a height of
  // 1/1000 of their base and pass, while the sliver has 1e-4 over 1000, a ratio of 1e-7, and
  // fails. An absolute area limit would misjudge the tiny one.
  const Case cases[] = {
      {"collinear", {0, 0, 0}, {1, 0, 0}, {2, 0, 0}, true},
      {"thin but not degenerate", {0, 0, 0}, {1, 0, 0}, {0, 1e-3f, 0}, false},
      {"three coincident corners", {5, 5, 5}, {5, 5, 5}, {5, 5, 5}, true},
      {"two coincident corners", {0, 0, 0}, {0, 0, 0}, {1, 2, 3}, true},
      {"tiny, same shape as thin", {0, 0, 0}, {1e-6f, 0, 0}, {0, 1e-9f, 0}, false},
      {"huge, same shape as thin", {0, 0, 0}, {1e6f, 0, 0}, {0, 1e3f, 0}, false},
      {"sliver below the ratio", {0, 0, 0}, {1000, 0, 0}, {500, 1e-4f, 0}, true},
      {"right triangle", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, false},
  };
  for (const Case& c : cases) {
    MeshStatsCollector collector(1000);
    collector.triangle(c.p, c.q, c.r, 0);
    EXPECT_EQ(collector.degenerateCount(), c.degenerate ? 1 : 0) << c.name;
    // A degenerate triangle is flagged but still counted as a triangle.
    EXPECT_EQ(collector.triangleCount(), 1) << c.name;
  }
}

TEST(MeshStatsCollector, AreaAndVolumeOfOneTriangle) {
  MeshStatsCollector collector(1000);
  collector.triangle({0, 0, 0}, {2, 0, 0}, {0, 3, 0}, 0xFFFFFFFF);
  EXPECT_DOUBLE_EQ(collector.surfaceArea(), 3.0);
  const MeshStats s = collector.stats(4);
  EXPECT_DOUBLE_EQ(s.surfaceArea, 3.0);
  // Measured from its own first corner, a single triangle spans no volume, wherever it lies.
  EXPECT_EQ(s.volume, 0.0);
  EXPECT_EQ(s.objectCount, 4);
  EXPECT_EQ(s.isClosed, false);  // a single triangle
  EXPECT_EQ(s.isOriented, std::nullopt);
}

TEST(MeshStatsCollector, VerdictAbsentWhenTheCheckDidNotRun) {
  const TriangleList cube = test::unitCube();
  struct Case {
    const char* name;
    int64_t limit;
    std::optional<int64_t> hint;
    size_t fed;
    std::optional<bool> closed;
  };
  // The hint alone can switch the check off: 13 announced against a limit of 12 gives no verdict
  // although only 12 arrive. With no triangle there is no verdict either, rather than a trivially
  // closed surface.
  const Case cases[] = {
      {"limit 0", 0, std::nullopt, 12, std::nullopt},
      {"negative limit", -1, std::nullopt, 12, std::nullopt},
      {"limit one below", 11, std::nullopt, 12, std::nullopt},
      {"limit exactly", 12, std::nullopt, 12, true},
      {"hint above the limit", 12, 13, 12, std::nullopt},
      {"hint at the limit", 12, 12, 12, true},
      {"negative hint ignored", 12, -5, 12, true},
      {"no triangle", 1000, std::nullopt, 0, std::nullopt},
      {"no triangle after a hint", 1000, 12, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    MeshStatsCollector collector(c.limit);
    // The hint has to come before the triangles, as the collector decides from it whether to
    // gather edges.
    if (c.hint) collector.expectTriangles(*c.hint);
    for (size_t i = 0; i < c.fed; ++i)
      collector.triangle(cube[i].p, cube[i].q, cube[i].r, cube[i].argb);
    const MeshStats s = collector.stats(1);
    EXPECT_EQ(s.isClosed, c.closed) << c.name;
    EXPECT_EQ(s.isOriented, c.closed) << c.name;  // the cube is oriented when checked
    EXPECT_EQ(s.triangleCount, int64_t(c.fed)) << c.name;
    // The other statistics never depend on the check.
    if (c.fed == 12) {
      EXPECT_NEAR(s.volume, 1, 1e-12) << c.name;
    }
  }
}

TEST(MeshStatsCollector, EmptyCollector) {
  MeshStatsCollector collector(1000);
  const MeshStats s = collector.stats(0);
  MeshStats expected;
  expected.bounds = Bounds::empty;
  EXPECT_EQ(s, expected);
}

TEST(MeshStatsCollector, OnlyCoincidentCornerTrianglesAreClosedAndOriented) {
  MeshStatsCollector collector(1000);
  // With two equal corners the outline runs along one segment and straight back, so no edge is
  // left without a partner. The second triangle relies on 0 and -0 being the same corner. Unlike
  // an empty collector, this one does give a verdict.
  collector.triangle({1, 1, 1}, {1, 1, 1}, {2, 2, 2}, 0);
  collector.triangle({0, 0, 0}, {-0.0f, 0, 0}, {3, 0, 0}, 0);
  const MeshStats s = collector.stats(1);
  EXPECT_EQ(s.isClosed, true);
  EXPECT_EQ(s.isOriented, true);
  EXPECT_EQ(s.degenerateTriangleCount, 2);
}

TEST(MeshStatsCollector, VerdictIsCached) {
  MeshStatsCollector collector(1000);
  test::feed(test::unitCube(), collector);
  const MeshStats first = collector.stats(1);
  // Only the closed and oriented verdict is kept. The object count is taken afresh from each call.
  const MeshStats second = collector.stats(3);
  EXPECT_EQ(second.isClosed, true);
  EXPECT_EQ(second.isOriented, true);
  EXPECT_EQ(second.objectCount, 3);
  EXPECT_EQ(second.volume, first.volume);
  // The cancellable form reuses the cached verdict without polling.
  int polls = 0;
  // The callback would cancel if it were asked, so a result without an exception also shows that
  // no new check was started.
  const MeshStats third = collector.stats(1, [&] { ++polls; return true; });
  EXPECT_EQ(polls, 0);
  EXPECT_EQ(third, first);
}

TEST(MeshStatsCollector, CancellableStats) {
  MeshStatsCollector collector(1000);
  test::feed(test::unitCube(), collector);
  int polls = 0;
  try {
    // The first three polls answer false and the fourth cancels. Exactly four polls in total means
    // that the check stops at the first true answer.
    collector.stats(1, [&] { return ++polls > 3; });
    FAIL() << "no cancellation";
  } catch (const MeshLoadError& e) {
    EXPECT_EQ(e.kind, MeshLoadError::Kind::cancelled);
  }
  EXPECT_EQ(polls, 4);
  // The verdict can still be taken afterwards.
  const MeshStats s = collector.stats(1, [] { return false; });
  EXPECT_EQ(s.isClosed, true);
  EXPECT_EQ(s.isOriented, true);
}

TEST(MeshStatsCollector, CancellableStatsWithoutTriangles) {
  MeshStatsCollector collector(1000);
  // With nothing to check the callback cannot cancel anything, so a request to stop does not
  // become an exception.
  const MeshStats s = collector.stats(1, [] { return true; });
  EXPECT_EQ(s.isClosed, std::nullopt);
}

TEST(MeshStatsCollector, OfMesh) {
  TriangleList list = test::unitCube();
  list[0].argb = 0xFF123456;
  const auto mesh = test::makeMesh(list);
  // The 2 is the object count and the 1000 the triangle limit of the check.
  const MeshStats s = MeshStatsCollector::of(*mesh, 2, 1000);
  EXPECT_EQ(s.triangleCount, 12);
  EXPECT_NEAR(s.volume, 1, 1e-12);
  EXPECT_EQ(s.objectCount, 2);
  EXPECT_EQ(s.isClosed, true);
  EXPECT_EQ(s.isOriented, true);
  // The hint comes first, so a limit below the count skips the check.
  EXPECT_EQ(MeshStatsCollector::of(*mesh, 1, 11).isClosed, std::nullopt);
}

TEST(MeshStatsCollector, SphereIsClosedAndOriented) {
  const TriangleList sphere = test::icosphere(5);  // 20,480 triangles
  // The limit has to lie above 20,480 or there would be no verdict. Volume and area get wider
  // tolerances than the cube because flat facets only approximate the unit sphere.
  const MeshStats s = statsOf(sphere, 100'000, true);
  EXPECT_EQ(s.isClosed, true);
  EXPECT_EQ(s.isOriented, true);
  EXPECT_NEAR(s.volume, 4.0 / 3.0 * M_PI, 0.01);
  EXPECT_NEAR(s.surfaceArea, 4.0 * M_PI, 0.02);
  EXPECT_EQ(s.degenerateTriangleCount, 0);

  TriangleList holed = sphere;
  // Removing one triangle leaves three edges with a single neighbour. Turning one round keeps two
  // neighbours on each edge, but on three of them both now run the same way.
  holed.erase(holed.begin() + 12345);
  EXPECT_EQ(statsOf(holed, 100'000).isClosed, false);
  TriangleList turned = sphere;
  turned[777] = test::reversed(turned[777]);
  const MeshStats t = statsOf(turned, 100'000);
  EXPECT_EQ(t.isClosed, true);
  EXPECT_EQ(t.isOriented, false);
}

TEST(LoadSink, FeedsStatisticsAndBuilder) {
  MeshStatsCollector stats(1000);
  MeshBuilder builder(16, 1000);
  LoadSink sink(stats, builder);
  test::feed(test::unitCube(), sink, true);
  EXPECT_EQ(stats.triangleCount(), 12);
  EXPECT_EQ(builder.triangleCount(), 12);
  EXPECT_EQ(builder.capacity(), 12);  // the hint reached the builder
  EXPECT_EQ(stats.stats(1).isClosed, true);
  EXPECT_EQ(builder.build()->triangleCount, 12);
}

TEST(LoadSink, HintReachesEdgeCounterAndBuilder) {
  // Without the hint of 13 both would take all 12 triangles.
  MeshStatsCollector stats(12);
  MeshBuilder builder(16, 12);
  LoadSink sink(stats, builder);
  // One above both limits: the builder overflows at once and ignores the twelve triangles that
  // follow, while the collector gives up only the edge check.
  sink.expectTriangles(13);
  test::feed(test::unitCube(), sink);
  EXPECT_TRUE(builder.overflowed());
  EXPECT_EQ(stats.triangleCount(), 12);  // statistics go on past the builder
  EXPECT_EQ(stats.stats(1).isClosed, std::nullopt);
}

// Logs each call with the sink's name, to see the order of delivery.
class LoggingSink final : public TriangleSink {
 public:
  // The log is held by reference and shared, so entries of several sinks stand in one sequence. It
  // must outlive the sinks.
  LoggingSink(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
  void triangle(Vec3 p, Vec3, Vec3, uint32_t argb) override {
    // Only the first corner's x, cut to an integer, and the colour are logged, which is enough to
    // recognise a triangle: x = 7 with colour 5 reads "t7 5".
    log_.push_back(name_ + " t" + std::to_string(int(p.x)) + " " + std::to_string(argb));
  }
  void expectTriangles(int64_t count) override {
    log_.push_back(name_ + " hint " + std::to_string(count));
  }

 private:
  std::string name_;
  std::vector<std::string>& log_;
};

TEST(TriangleSinks, TeeForwardsInListOrder) {
  std::vector<std::string> log;
  LoggingSink a("a", log), b("b", log);
  TeeSink tee = TriangleSinks::tee(a, b);
  tee.expectTriangles(2);
  tee.triangle({7, 0, 0}, {}, {}, 5);
  // Each call reaches both sinks before the next one starts, so the entries alternate between a
  // and b instead of being grouped by sink.
  const std::vector<std::string> expected = {"a hint 2", "b hint 2", "a t7 5", "b t7 5"};
  EXPECT_EQ(log, expected);
}

TEST(TriangleSinks, EmptyTeeAndNullSinkDropEverything) {
  TeeSink tee = TriangleSinks::tee();
  tee.expectTriangles(3);
  tee.triangle({}, {}, {}, 0);
  NullSink null;
  // Called through the base class, as a loader would do, so that the overrides are what runs.
  TriangleSink& sink = null;
  sink.expectTriangles(3);
  sink.triangle({}, {}, {}, 0);
  EXPECT_TRUE(tee.sinks.empty());
}

}  // namespace
}  // namespace quenlo::mesh
