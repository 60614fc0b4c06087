#include "mesh/geometry/mesh_slicer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "mesh/mesh_load_error.h"
#include "tests/mesh/test_meshes.h"

namespace quenlo::mesh {

void PrintTo(const SectionResult& r, std::ostream* out) {
  *out << "{width " << r.width << ", height " << r.height << ", area " << r.area << ", closed "
       << r.isClosedOutline << ", segments " << r.segmentCount << ", axes " << rawValue(r.uAxis)
       << rawValue(r.vAxis) << "}";
}

namespace {

using test::makeMesh;
using test::Triangle;
using test::TriangleList;

TriangleList scaled(TriangleList list, float factor) {
  for (Triangle& t : list) {
    t.p *= factor;
    t.q *= factor;
    t.r *= factor;
  }
  return list;
}

TriangleList inverted(const TriangleList& list) {
  TriangleList out;
  for (const Triangle& t : list) out.push_back(test::reversed(t));
  return out;
}

// The outward-wound cube [0, 10]^3.
TriangleList cube() { return scaled(test::unitCube(), 10); }

// The walls of a square tube along z from 0 to 10: outside [0, 10]^2, hole
// [3, 7]^2, every wall facing away from the material.
TriangleList tube() {
  TriangleList list;
  // A wall from (a) to (b) in the xy plane, material on the left of a -> b
  // seen from above, so its outward normal points to the right.
  const auto wall = [&](Vec3 a, Vec3 b) {
    const Vec3 a1 = a + Vec3{0, 0, 10}, b1 = b + Vec3{0, 0, 10};
    list.push_back({a, b, b1, 0});
    list.push_back({a, b1, a1, 0});
  };
  // Outer square counter-clockwise, hole clockwise (material on the left).
  wall({0, 0, 0}, {10, 0, 0});
  wall({10, 0, 0}, {10, 10, 0});
  wall({10, 10, 0}, {0, 10, 0});
  wall({0, 10, 0}, {0, 0, 0});
  wall({3, 3, 0}, {3, 7, 0});
  wall({3, 7, 0}, {7, 7, 0});
  wall({7, 7, 0}, {7, 3, 0});
  wall({7, 3, 0}, {3, 3, 0});
  return list;
}

TEST(MeshSlicer, CutsTheCubeAndTheTube) {
  const SectionResult square{10, 10, 100, true, 8, ModelAxis::x, ModelAxis::y};
  struct Case {
    const char* name;
    TriangleList triangles;
    float position;
    SectionResult expected;
  };
  const Case cases[] = {
      {"cube through the middle", cube(), 5, square},
      {"cube at its bottom face", cube(), 0, square},
      {"cube at its top face", cube(), 10, square},
      {"cube above", cube(), 10.5f, SectionResult::empty(ModelAxis::z)},
      {"cube below", cube(), -0.5f, SectionResult::empty(ModelAxis::z)},
      {"cube inside out", inverted(cube()), 5, square},
      {"tube", tube(), 5, {10, 10, 84, true, 16, ModelAxis::x, ModelAxis::y}},
      {"tube inside out", inverted(tube()), 5, {10, 10, 84, true, 16, ModelAxis::x, ModelAxis::y}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto mesh = makeMesh(c.triangles);
    EXPECT_EQ(MeshSlicer::section(*mesh, ModelAxis::z, c.position, {}), c.expected);
  }
}

TEST(MeshSlicer, SliceGivesOneLoopPerOutline) {
  const auto cubeMesh = makeMesh(cube());
  const CrossSection square = MeshSlicer::slice(*cubeMesh, ModelAxis::z, 10, {});
  EXPECT_EQ(square.position, 10.0f);
  ASSERT_EQ(square.loops.size(), 1u);
  EXPECT_TRUE(square.loops[0].closed);
  EXPECT_EQ(square.loops[0].pointCount(), 8);
  EXPECT_EQ(square.loops[0].signedArea, 100);
  EXPECT_EQ(square.minU, 0);
  EXPECT_EQ(square.minV, 0);
  EXPECT_TRUE(square.isClosed);
  EXPECT_FALSE(square.isEmpty());

  for (const auto& [name, triangles] : {std::pair{"outward", tube()}, std::pair{"inward", inverted(tube())}}) {
    SCOPED_TRACE(name);
    const CrossSection ring = MeshSlicer::slice(*makeMesh(triangles), ModelAxis::z, 5, {});
    ASSERT_EQ(ring.loops.size(), 2u);
    // Whichever way the walls face, the outer outline counts positive and
    // the hole negative once the total is made positive.
    const bool outerFirst = std::fabs(ring.loops[0].signedArea) == 100;
    const SectionLoop& outer = ring.loops[outerFirst ? 0 : 1];
    const SectionLoop& hole = ring.loops[outerFirst ? 1 : 0];
    EXPECT_EQ(outer.signedArea, 100);
    EXPECT_EQ(hole.signedArea, -16);
    EXPECT_EQ(ring.area, 84);
    EXPECT_EQ(ring.minU, 0);
    EXPECT_EQ(ring.minV, 0);
  }
}

TEST(MeshSlicer, LoopsRunCounterClockwiseAroundTheMaterialInTheirPlane) {
  // Raw shoelace of the loop's points, before any sign correction: positive
  // for outward faces on every axis (along y the plane is (x, z), so E is
  // -y), negative for inward ones; the stored area is positive in both.
  for (const ModelAxis axis : allModelAxes) {
    for (const bool outward : {true, false}) {
      SCOPED_TRACE(std::to_string(rawValue(axis)) + (outward ? " outward" : " inward"));
      const auto mesh = makeMesh(outward ? cube() : inverted(cube()));
      const CrossSection cut = MeshSlicer::slice(*mesh, axis, 5, {});
      ASSERT_EQ(cut.loops.size(), 1u);
      const double raw = MeshSlicer::shoelaceArea(cut.loops[0].points);
      EXPECT_EQ(raw, outward ? 100 : -100);
      EXPECT_EQ(cut.loops[0].signedArea, 100);
      EXPECT_EQ(cut.area, 100);
    }
  }
}

TEST(MeshSlicer, PlaneAxesAndModelPoints) {
  struct Case {
    ModelAxis axis;
    ModelAxis u, v;
    Vec3 model;  // toModel(1, 2) at position 7
  };
  const Case cases[] = {
      {ModelAxis::x, ModelAxis::y, ModelAxis::z, {7, 1, 2}},
      {ModelAxis::y, ModelAxis::x, ModelAxis::z, {1, 7, 2}},
      {ModelAxis::z, ModelAxis::x, ModelAxis::y, {1, 2, 7}},
  };
  const auto mesh = makeMesh(cube());
  for (const Case& c : cases) {
    SCOPED_TRACE(rawValue(c.axis));
    EXPECT_EQ(MeshSlicer::planeAxes(c.axis), std::pair(c.u, c.v));
    const SectionResult empty = SectionResult::empty(c.axis);
    EXPECT_EQ(empty.uAxis, c.u);
    EXPECT_EQ(empty.vAxis, c.v);
    CrossSection cut = MeshSlicer::slice(*mesh, c.axis, 7, {});
    EXPECT_EQ(cut.uAxis, c.u);
    EXPECT_EQ(cut.vAxis, c.v);
    EXPECT_EQ(cut.toModel(1, 2), c.model);
  }
}

TEST(MeshSlicer, MapsViewPositionsToModelPositions) {
  // The cube is drawn at `offset`; `position` is in view coordinates.
  struct Case {
    ModelAxis axis;
    Vec3 offset;
    float position;
    bool cuts;
  };
  const Case cases[] = {
      {ModelAxis::z, {0, 0, 20}, 25, true},
      {ModelAxis::z, {0, 0, 20}, 5, false},
      {ModelAxis::z, {100, 100, 0}, 5, true},
      {ModelAxis::x, {-30, 0, 0}, -25, true},
      {ModelAxis::x, {-30, 0, 0}, 5, false},
      {ModelAxis::y, {0, 4, 0}, 14, true},
      {ModelAxis::y, {0, 4, 0}, 14.5f, false},
  };
  const auto mesh = makeMesh(cube());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(rawValue(c.axis)) + " at " + std::to_string(c.position));
    const SectionResult result = MeshSlicer::section(*mesh, c.axis, c.position, c.offset);
    const auto [u, v] = MeshSlicer::planeAxes(c.axis);
    const SectionResult square{10, 10, 100, true, 8, u, v};
    EXPECT_EQ(result, c.cuts ? square : SectionResult::empty(c.axis));
  }
}

TEST(MeshSlicer, OpenOutlines) {
  // Without its x = 10 side the cube's cut is one chain of 6 segments,
  // walked from one of its ends.
  TriangleList open = cube();
  open.erase(open.begin() + 10, open.begin() + 12);
  const CrossSection chain = MeshSlicer::slice(*makeMesh(open), ModelAxis::z, 5, {});
  ASSERT_EQ(chain.loops.size(), 1u);
  const SectionLoop& loop = chain.loops[0];
  EXPECT_FALSE(loop.closed);
  EXPECT_EQ(loop.signedArea, 0);
  ASSERT_EQ(loop.pointCount(), 7);
  const float startU = loop.points[0], startV = loop.points[1];
  EXPECT_EQ(startU, 10);
  EXPECT_TRUE(startV == 0 || startV == 10);
  EXPECT_EQ(loop.points[12], 10) << "ends at the other end";
  EXPECT_EQ(loop.points[13], 10 - startV);
  EXPECT_FALSE(chain.isClosed);
  EXPECT_EQ(chain.area, 0);
  EXPECT_EQ(chain.segmentCount, 6);
  EXPECT_EQ(MeshSlicer::section(*makeMesh(open), ModelAxis::z, 5, {}),
            (SectionResult{10, 10, 0, false, 6, ModelAxis::x, ModelAxis::y}));

  // A sheet and its reverse give the segments a -> b and b -> a: a walk that
  // returns after two steps, a 2-point loop that is not closed.
  const Triangle sheet{{0, 0, 0}, {4, 0, 10}, {0, 3, 10}, 0};
  const CrossSection twin = MeshSlicer::slice(*makeMesh({sheet, test::reversed(sheet)}), ModelAxis::z, 5, {});
  ASSERT_EQ(twin.loops.size(), 1u);
  EXPECT_EQ(twin.loops[0].pointCount(), 2);
  EXPECT_FALSE(twin.loops[0].closed);
  EXPECT_EQ(twin.loops[0].signedArea, 0);
  EXPECT_FALSE(twin.isClosed);
  EXPECT_EQ(twin.width, 2);
  EXPECT_EQ(twin.height, 1.5f);
}

TEST(MeshSlicer, TouchingTrianglesAndEdgesInThePlane) {
  // Every case holds `top`, so the bounds span z 0 to 10 and the plane z = 5
  // is not moved.
  const Triangle top{{20, 20, 10}, {21, 20, 10}, {20, 21, 10}, 0};
  const Triangle below{{0, 0, 5}, {6, 0, 5}, {0, 0, 0}, 0};  // edge in the plane
  const Triangle above{{0, 0, 5}, {0, 0, 10}, {6, 0, 5}, 0};
  const Triangle corner{{10, 10, 5}, {11, 10, 0}, {10, 11, 0}, 0};  // touches with a corner
  const struct {
    const char* name;
    TriangleList triangles;
    int64_t segments;
  } cases[] = {
      {"corner touch from below", {corner, top}, 0},
      {"edge in plane, both sides", {below, above, top}, 1},
      {"edge in plane, above only", {above, top, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0}}, 0},
      {"edge in plane, below only", {below, top}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CrossSection cut = MeshSlicer::slice(*makeMesh(c.triangles), ModelAxis::z, 5, {});
    EXPECT_EQ(cut.segmentCount, c.segments);
  }
}

TEST(MeshSlicer, MovesPlanesAtTheBoundsJustInside) {
  const Bounds box{0, 0, 0, 10, 10, 10};
  const double eps = 10 * 1e-6;  // the box's extent times 1e-6
  struct Case {
    float position;
    double expected;
  };
  const Case cases[] = {
      {0, eps},          {5e-6f, eps},    {5, 5},   {9.999995f, 10 - eps},
      {10, 10 - eps},    {10.5f, 10.5},   {-0.5f, -0.5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MeshSlicer::nudgedPosition(box, ModelAxis::z, c.position), c.expected) << c.position;
  }
  EXPECT_EQ(MeshSlicer::nudgedPosition(Bounds::empty, ModelAxis::z, 3), 3);
  // Far from the origin eps follows the magnitude: 1000 * 1e-6.
  EXPECT_EQ(MeshSlicer::nudgedPosition({0, 0, 1000, 1, 1, 1000.5f}, ModelAxis::z, 1000),
            1000 + 1000.5 * 1e-6);
}

TEST(MeshSlicer, CancellationStopsSlice) {
  const auto mesh = makeMesh(cube());
  int calls = 0;
  try {
    MeshSlicer::slice(*mesh, ModelAxis::z, 5, [&] {
      ++calls;
      return true;
    });
    FAIL() << "not cancelled";
  } catch (const MeshLoadError& error) {
    EXPECT_EQ(error.kind, MeshLoadError::Kind::cancelled);
  }
  EXPECT_EQ(calls, 1) << "asked once, before the first triangle";

  // The second question comes before the first segment is joined.
  calls = 0;
  EXPECT_THROW(MeshSlicer::slice(*mesh, ModelAxis::z, 5, [&] { return ++calls == 2; }), MeshLoadError);
  EXPECT_EQ(calls, 2);
  calls = 0;
  EXPECT_NO_THROW(MeshSlicer::slice(*mesh, ModelAxis::z, 5, [&] { return ++calls == 3; }));
  EXPECT_EQ(calls, 2);
}

TEST(MeshSlicer, SectionGivesTheEmptyResultForEveryFailure) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf = std::numeric_limits<float>::infinity();
  TriangleList broken = cube();
  for (Triangle& t : broken) t.p.x = nan;
  const struct {
    const char* name;
    TriangleList triangles;
    float position;
    Vec3 offset;
  } cases[] = {
      {"no triangles", {}, 0, {}},
      {"NaN position", cube(), nan, {}},
      {"infinite position", cube(), inf, {}},
      {"NaN offset", cube(), 5, {nan, nan, nan}},
      {"plane between triangles", {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0}, {{0, 0, 9}, {1, 0, 9}, {0, 1, 9}, 0}}, 5, {}},
  };
  for (const auto& c : cases) {
    for (const ModelAxis axis : allModelAxes) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(rawValue(axis)));
      EXPECT_EQ(MeshSlicer::section(*makeMesh(c.triangles), axis, c.position, c.offset),
                SectionResult::empty(axis));
    }
  }
  // NaN corners give NaN points but no crash and no exception.
  EXPECT_NO_THROW(MeshSlicer::section(*makeMesh(broken), ModelAxis::z, 5, {}));
}

}  // namespace
}  // namespace quenlo::mesh
