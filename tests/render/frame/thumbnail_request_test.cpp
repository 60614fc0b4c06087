/*
 * Checks the draw request built for a thumbnail: one model in a square view, framed on its own
 * bounds, without grid, axes, section, measure or overlays. The first test goes through the
 * request for a box mesh and then encodes it to see the clear colour. The second covers an empty
 * mesh with no GPU mesh, where the model list stays empty and the default scene bounds step in,
 * and the choice of transparency.
 */
#include "render/frame/thumbnail_request.h"

#include <gtest/gtest.h>

#include "render/frame/frame_encoder.h"
#include "render/scene/sample_points.h"
#include "tests/render/render_fixtures.h"

namespace quenlo::render {
namespace {

TEST(ThumbnailRequest, OneModelFramedOnItsOwnBox) {
  const auto mesh = testing::boxMesh({10, 20, 0}, {30, 25, 8});
  // No chunks are needed, as the request is compared and encoded but not drawn.
  const auto gpu = std::make_shared<const GPUMesh>(std::vector<GPUMesh::Chunk>{}, 12, false);
  const RGBA color = RGBA::fromArgb(0xFFF08A24, true);
  const RGBA background{0.1f, 0.2f, 0.3f, 1};
  const DrawRequest r = thumbnailRequest(*mesh, gpu, color, background, 240, true, ViewMode::xray);

  ASSERT_EQ(r.models.size(), 1u);
  EXPECT_EQ(r.models[0].gpu, gpu);
  EXPECT_EQ(r.models[0].color, color);
  EXPECT_EQ(r.models[0].offset, (mesh::Vec3{}));
  EXPECT_TRUE(r.models[0].useFileColors);
  EXPECT_EQ(r.models[0].bounds, mesh->bounds);
  EXPECT_EQ(r.sceneBounds, mesh->bounds);

  const ViewportGeometry g{240, 240, 0, 0, 0, 0};
  EXPECT_EQ(r.frame.geometry, g);
  const std::vector<float> points = samplePoints(*mesh);
  // The expected pose is computed from the same sample points, with the mesh's bounds given twice,
  // so it must match exactly and not within a tolerance.
  EXPECT_EQ(r.frame.pose, CameraPose::framing(g, points, 35, 26, mesh->bounds, mesh->bounds));

  EXPECT_EQ(r.style.viewMode, ViewMode::xray);
  EXPECT_FALSE(r.style.showGrid);
  EXPECT_FALSE(r.style.showAxes);
  EXPECT_EQ(r.style.background, background);
  // Compared with a default-constructed style, so the thumbnail has to leave this colour alone
  // although it sets the background.
  EXPECT_EQ(r.style.gridMinor, SceneStyle().gridMinor);
  EXPECT_FALSE(r.section);
  EXPECT_FALSE(r.measure);
  EXPECT_EQ(r.pixelsPerUnit, 1);
  EXPECT_EQ(r.density, 1);
  EXPECT_FALSE(r.overlays);
  EXPECT_FALSE(r.transparent);
  // Only the models are drawn.
  EXPECT_EQ(encodeFrame(r).clearColor, (Vec4{0.1f, 0.2f, 0.3f, 1}));
}

TEST(ThumbnailRequest, EmptyMeshAndTransparency) {
  struct Case {
    float alpha;
    bool transparent;
  };
  // An alpha of exactly 0 asks for transparency; 0.001 is already enough to turn it off.
  const Case cases[] = {{0, true}, {0.001f, false}, {1, false}};
  for (const Case& c : cases) {
    const DrawRequest r = thumbnailRequest(*testing::emptyMesh(), nullptr, {1, 1, 1, 1},
                                           {0.5f, 0.5f, 0.5f, c.alpha}, 64, false, ViewMode::solid);
    EXPECT_TRUE(r.models.empty());
    EXPECT_EQ(r.sceneBounds, defaultSceneBounds);
    EXPECT_EQ(r.transparent, c.transparent) << c.alpha;
    // Even with no points to frame, the camera needs a definite target.
    EXPECT_EQ(r.frame.pose.target, (mesh::Vec3{0, 0, 25}));
  }
}

}  // namespace
}  // namespace quenlo::render
