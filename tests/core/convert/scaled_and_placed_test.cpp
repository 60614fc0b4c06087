/*
 * Checks scaling and placing of meshes against a reference worked out in the tests. The off-origin
 * sample goes through scaledAndPlaced(), and its corners, colours and bounds are compared with
 * values computed in double and rounded to float. A separate test pushes one triangle through
 * ScalingSink and reads what came out of the recording sink behind it. Comparisons are exact, so a
 * different order of arithmetic or an extra rounding to float can fail them.
 */
#include "core/convert/scaled_and_placed.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/convert/scaling_sink.h"
#include "tests/mesh/test_meshes.h"

namespace quenlo::core {
namespace {

using mesh::Vec3;
using mesh::test::Triangle;
using mesh::test::TriangleList;
using ModelConverter::scaledAndPlaced;

TriangleList sample() {
  TriangleList list = mesh::test::translated(mesh::test::icosphere(2, 2.7f), {-13.1f, 40.9f, 3.3f});
  // Triangles 0, 3, 6 and so on get a colour and the others 0, so lost or reordered colours show
  // up.
  for (size_t i = 0; i < list.size(); ++i) list[i].argb = i % 3 ? 0 : 0xFF102030u;
  return list;
}

TEST(ScaledAndPlacedTest, ScaleOneWithoutPlacingIsTheSameMesh) {
  const auto mesh = mesh::test::makeMesh(sample());
  EXPECT_EQ(scaledAndPlaced(mesh, false, 1.0), mesh);
  EXPECT_NE(scaledAndPlaced(mesh, true, 1.0), mesh);
  EXPECT_NE(scaledAndPlaced(mesh, false, 2.0), mesh);
}

TEST(ScaledAndPlacedTest, EveryCornerFollowsTheDoubleFormulaAndTheLowestZIsZero) {
  const auto mesh = mesh::test::makeMesh(sample());
  for (const bool place : {false, true}) {
    for (const double s : {1.0, 0.1, 25.4, 3e-5}) {
      SCOPED_TRACE(std::to_string(s) + (place ? " placed" : ""));
      const auto out = scaledAndPlaced(mesh, place, s);
      const mesh::Bounds& b = mesh->bounds;
      // Placing centres the scaled box in x and y: with min 2, max 6 and s 0.1, dx is -0.4 and the
      // ends land at -0.2 and 0.2.
      const double dx = place ? -0.5 * (double(b.min.x) * s + double(b.max.x) * s) : 0;
      const double dy = place ? -0.5 * (double(b.min.y) * s + double(b.max.y) * s) : 0;
      const double dz = place ? -s * double(b.min.z) : 0;
      std::vector<float> want(size_t(9 * mesh->triangleCount));
      float lowest = mesh::Bounds::kInf;
      for (size_t i = 0; i < want.size(); i += 3) {
        want[i] = float(double(mesh->positions[i]) * s + dx);
        want[i + 1] = float(double(mesh->positions[i + 1]) * s + dy);
        want[i + 2] = float(double(mesh->positions[i + 2]) * s + dz);
        lowest = std::min(lowest, want[i + 2]);
      }
      // Subtracting the lowest rounded z from itself gives exactly 0, which the bounds check below
      // relies on.
      if (place && lowest != 0)
        for (size_t i = 2; i < want.size(); i += 3) want[i] -= lowest;
      ASSERT_EQ(out->triangleCount, mesh->triangleCount);
      EXPECT_EQ(
          std::vector<float>(out->positions.begin(), out->positions.begin() + long(want.size())),
          want);
      EXPECT_EQ(out->triangleColors, mesh->triangleColors);
      mesh::Bounds box;
      // The box is rebuilt from the output corners, so the stored bounds must fit the rounded
      // positions.
      for (int64_t t = 0; t < out->triangleCount; ++t)
        for (int c = 0; c < 3; ++c) box = box.including(out->vertex(t, c));
      EXPECT_EQ(out->bounds, box);
      if (place) {
        EXPECT_EQ(out->bounds.min.z, 0.0f);
      }
    }
  }
}

TEST(ScaledAndPlacedTest, AnEmptyMeshStaysEmpty) {
  const auto empty = mesh::Mesh::make({}, 0, mesh::Bounds::empty);
  const auto out = scaledAndPlaced(empty, true, 2.0);
  EXPECT_EQ(out->triangleCount, 0);
  EXPECT_EQ(out->bounds, mesh::Bounds::empty);
}

TEST(ScalingSinkTest, ScalesInDoubleKeepsColoursAndPassesTheCountOn) {
  mesh::test::RecordingSink recorded;
  ScalingSink sink(recorded, 0.1);
  sink.expectTriangles(7);
  sink.triangle({1, 3, 0.7f}, {-2, 1e-30f, 3e38f}, {5, 6, 7}, 0xAABBCCDDu);
  // The hint passes through as 7 although one triangle follows.
  EXPECT_EQ(recorded.hints, std::vector<int64_t>{7});
  ASSERT_EQ(recorded.triangles.size(), 1u);
  const Triangle& t = recorded.triangles[0];
  EXPECT_EQ(t.p.x, float(1 * 0.1));
  EXPECT_EQ(t.p.z, float(double(0.7f) * 0.1));
  EXPECT_EQ(t.q.y, float(double(1e-30f) * 0.1));
  EXPECT_EQ(t.q.z, float(double(3e38f) * 0.1));
  EXPECT_EQ(t.r.z, float(7 * 0.1));
  EXPECT_EQ(t.argb, 0xAABBCCDDu);
}

}  // namespace
}  // namespace quenlo::core
