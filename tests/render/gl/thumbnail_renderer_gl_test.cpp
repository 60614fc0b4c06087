/*
 * Renders thumbnails of small meshes and checks their size limits, framing, edge smoothing and
 * behaviour under concurrent calls. Each test hands a mesh straight to ThumbnailRenderer::render
 * and inspects the returned image. On a transparent background the alpha channel shows how far the
 * model covers a pixel, which the framing and smoothing tests rely on. The concurrency test first
 * renders its jobs one by one and uses those images as the reference.
 */
#include "render/gl/thumbnail_renderer.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "render/gl/render_context.h"
#include "tests/render/gl_render_helpers.h"
#include "tests/render/gl_test_environment.h"
#include "tests/render/render_fixtures.h"

namespace quenlo::render {
namespace {

using namespace quenlo::render::testing;
using mesh::Vec3;

const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtGlEnvironment);

class ThumbnailRendererTest : public GlTest {};

const RGBA kColor = RGBA::fromArgb(0xFFF08A24, true);
const RGBA kBackground{0.2f, 0.4f, 0.6f, 1};

// A box with a step on top, coloured per triangle.
std::shared_ptr<const mesh::Mesh> steppedBlock() {
  // The two boxes meet at z = 4, and the upper one is narrower in x only, which leaves a ledge on
  // two sides.
  auto low = boxMesh({-10, -6, 0}, {10, 6, 4});
  auto high = boxMesh({-4, -6, 4}, {4, 6, 12});
  std::vector<Triangle> triangles;
  std::vector<uint32_t> colors;
  for (const auto& m : {low, high}) {
    for (int64_t t = 0; t < m->triangleCount; ++t) {
      triangles.push_back({m->vertex(t, 0), m->vertex(t, 1), m->vertex(t, 2)});
      // Triangles 0, 3, 6 and so on get colour 0. The others are opaque, with red rising by 3 per
      // triangle: 0x23 for t = 1, 0x26 for t = 2. Red starts at 0x20, so the sum would carry into
      // alpha only from t = 75. The index restarts for the second box, which repeats the colours.
      colors.push_back(t % 3 == 0 ? 0 : 0xFF2060C0u + static_cast<uint32_t>(t) * 0x00030000u);
    }
  }
  return makeMesh(triangles, colors);
}

TEST_F(ThumbnailRendererTest, SizesOutsideOneTo8192GiveNoImage) {
  const auto mesh = boxMesh({0, 0, 0}, {1, 1, 1});
  EXPECT_FALSE(ThumbnailRenderer::render(*mesh, kColor, kBackground, 0, false, ViewMode::solid));
  EXPECT_FALSE(ThumbnailRenderer::render(*mesh, kColor, kBackground, 8193, false, ViewMode::solid));
  // The smallest size still gives an image, while 0 and 8193 just outside the range give an empty
  // optional.
  const std::optional<QImage> one =
      ThumbnailRenderer::render(*mesh, kColor, kBackground, 1, false, ViewMode::solid);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), QSize(1, 1));
}

TEST_F(ThumbnailRendererTest, AMeshWithoutTrianglesShowsOnlyTheBackground) {
  const auto mesh = emptyMesh();
  for (const ViewMode mode : allViewModes) {
    const std::optional<QImage> image =
        ThumbnailRenderer::render(*mesh, kColor, kBackground, 64, true, mode);
    ASSERT_TRUE(image);
    // Steps of 7 run from 0 to 63, so the 100 pixels sampled include all four corners.
    for (int y = 0; y < 64; y += 7)
      for (int x = 0; x < 64; x += 7)
        ASSERT_EQ(bgra(*image, x, y), (std::array<int, 4>{153, 102, 51, 255}));
  }
}

TEST_F(ThumbnailRendererTest, TheModelIsFramedInTheMiddle) {
  const auto mesh = steppedBlock();
  const std::optional<QImage> image =
      ThumbnailRenderer::render(*mesh, kColor, {0, 0, 0, 0}, 128, true, ViewMode::solid);
  ASSERT_TRUE(image);
  // An opaque centre and two empty opposite corners show that the model is in the middle with room
  // around it.
  EXPECT_EQ(bgra(*image, 64, 64)[3], 255);
  EXPECT_EQ(bgra(*image, 0, 0), (std::array<int, 4>{0, 0, 0, 0}));
  EXPECT_EQ(bgra(*image, 127, 127), (std::array<int, 4>{0, 0, 0, 0}));
}

// Pixels of a transparent picture that the model covers only in part.
int blendedPixels(const QImage& image) {
  int blended = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const int alpha = bgra(image, x, y)[3];
      // Both ends are excluded: 0 is plain background and 255 full coverage. With four samples,
      // one covered sample gives an alpha near 64.
      if (alpha > 0 && alpha < 255) ++blended;
    }
  return blended;
}

// Thumbnails are kept and shared: on the software rasterizer the suite runs
// on, where interactive frames take one sample, they still take four, so
// the box's outline is anti-aliased; forcing multisampling off leaves it
// hard.
TEST_F(ThumbnailRendererTest, ABoxThumbnailHasBlendedSilhouettePixelsOnTheSoftwareRasterizer) {
  ASSERT_TRUE(RenderContext::shared()->softwareRasterizer()) << "the tests run on Mesa llvmpipe";
  // Interactive frames take one sample here, so smooth edges in the first case can only come from
  // the separate count for offscreen renders.
  ASSERT_EQ(RenderContext::shared()->sampleCount(), 1);
  const auto box = boxMesh({-10, -10, 0}, {10, 10, 20});
  struct Case {
    std::optional<bool> multisampling;
    bool smooth;
  };
  for (const Case c : {Case{std::nullopt, true}, Case{false, false}}) {
    SCOPED_TRACE(c.multisampling ? "multisampling forced off" : "the context's choice");
    RenderContext::setMultisamplingForTesting(c.multisampling);
    const std::optional<QImage> image =
        ThumbnailRenderer::render(*box, kColor, {0, 0, 0, 0}, 256, false, ViewMode::solid);
    // The override is cleared before the assertions, because a failing ASSERT leaves the test and
    // this fixture has no TearDown of its own to clear it.
    RenderContext::setMultisamplingForTesting(std::nullopt);
    ASSERT_TRUE(image);
    EXPECT_EQ(bgra(*image, 128, 128)[3], 255);
    if (c.smooth) {
      // Along an outline of some 700 pixels.
      EXPECT_GT(blendedPixels(*image), 150);
    } else {
      EXPECT_EQ(blendedPixels(*image), 0);
    }
  }
}

TEST_F(ThumbnailRendererTest, FourThreadsAtOnceGiveTheImagesOfOneThread) {
  const auto mesh = steppedBlock();
  struct Job {
    ViewMode mode;
    RGBA background;
    int size;
  };
  // The jobs differ in mode, background or size, so state leaking from one render into another
  // running beside it would change an image.
  const std::vector<Job> jobs{{ViewMode::solid, kBackground, 96},
                              {ViewMode::wireframe, kBackground, 80},
                              {ViewMode::xray, {0, 0, 0, 0}, 64},
                              {ViewMode::solid, {0, 0, 0, 0}, 100}};
  auto renderJob = [&](const Job& j) {
    return ThumbnailRenderer::render(*mesh, kColor, j.background, j.size, true, j.mode);
  };
  std::vector<std::optional<QImage>> alone;
  for (const Job& j : jobs) alone.push_back(renderJob(j));

  for (int round = 0; round < 3; ++round) {
    // Each thread writes only its own slot of a vector that is already full size, and the slots
    // are read after the joins. The rounds repeat the race, since one run may happen to interleave
    // harmlessly.
    std::vector<std::optional<QImage>> together(jobs.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < jobs.size(); ++i)
      threads.emplace_back([&, i] { together[i] = renderJob(jobs[i]); });
    for (std::thread& t : threads) t.join();
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      ASSERT_TRUE(alone[i]);
      ASSERT_TRUE(together[i]);
      EXPECT_EQ(*alone[i], *together[i]) << "job " << i << " round " << round;
    }
  }
}

}  // namespace
}  // namespace quenlo::render
