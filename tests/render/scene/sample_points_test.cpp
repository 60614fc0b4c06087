/*
 * Checks the thinned-out point list that stands for a mesh: every stride-th triangle corner,
 * followed by the six face centres of its bounding box. The scene version joins the lists of
 * several placed meshes in order, each shifted by its offset.
 */
#include "render/scene/sample_points.h"

#include <gtest/gtest.h>

#include "tests/render/render_fixtures.h"

namespace quenlo::render {
namespace {

using testing::makeMesh;
using testing::Triangle;

// Triangle i starts at x = i, so a sampled coordinate tells which triangle it came from.
std::shared_ptr<const mesh::Mesh> stripMesh(int triangles) {
  std::vector<Triangle> list;
  for (int i = 0; i < triangles; ++i) {
    const float x = static_cast<float>(i);
    list.push_back({mesh::Vec3{x, 0, 0}, mesh::Vec3{x + 1, 0, 0}, mesh::Vec3{x, 1, 2}});
  }
  return makeMesh(list);
}

TEST(SamplePoints, CountsAndStride) {
  struct Case {
    int triangles;
    std::size_t corners;
  };
  // corners = ceil(3n / stride) with stride = ceil(3n / 4096).
  const Case cases[] = {{2, 6}, {1365, 4095}, {1366, 2049}, {10000, 3750}};
  // 1365 triangles have 4095 corners and keep them all; one more gives 4098, stride 2 and only
  // 2049. Six face centres are added, and each point takes three floats.
  for (const Case& c : cases) {
    EXPECT_EQ(samplePoints(*stripMesh(c.triangles)).size(), 3 * (c.corners + 6)) << c.triangles;
  }
  EXPECT_TRUE(samplePoints(*testing::emptyMesh()).empty());
}

TEST(SamplePoints, CornersThenFaceCentres) {
  const auto mesh = makeMesh({{mesh::Vec3{0, 0, 0}, mesh::Vec3{4, 0, 0}, mesh::Vec3{0, 2, 6}}});
  // The face centres come in the order min then max for x, y and z, with the other two coordinates
  // at the box centre (2, 1, 3).
  const std::vector<float> want = {0, 0, 0, 4, 0, 0, 0, 2, 6,  // corners
                                   0, 1, 3, 4, 1, 3, 2, 0, 3, 2, 2, 3, 2, 1, 0, 2, 1, 6};
  EXPECT_EQ(samplePoints(*mesh), want);

  // 10,000 triangles: stride 8, so corner 8 is the third triangle's corner 2.
  const std::vector<float> many = samplePoints(*stripMesh(10000));
  EXPECT_EQ((std::vector<float>(many.begin() + 3, many.begin() + 6)), (std::vector<float>{2, 1, 2}));
}

TEST(SceneSamplePoints, OffsetsAndEmptyMeshes) {
  const auto a = makeMesh({{mesh::Vec3{0, 0, 0}, mesh::Vec3{4, 0, 0}, mesh::Vec3{0, 2, 6}}});
  // The empty mesh adds no points, so its offset of 9 must not show up anywhere.
  const PlacedMesh items[] = {{testing::emptyMesh(), {9, 9, 9}}, {a, {10, 20, 30}}, {a, {}}};
  const std::vector<float> points = sceneSamplePoints(items);
  const std::vector<float> own = samplePoints(*a);
  ASSERT_EQ(points.size(), 2 * own.size());
  for (std::size_t i = 0; i < own.size(); ++i) {
    EXPECT_EQ(points[i], own[i] + (i % 3 == 0 ? 10.0f : i % 3 == 1 ? 20.0f : 30.0f));
    EXPECT_EQ(points[own.size() + i], own[i]);
  }
}

}  // namespace
}  // namespace quenlo::render
