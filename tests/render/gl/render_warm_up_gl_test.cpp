#include "render/gl/render_warm_up.h"

#include <gtest/gtest.h>

#include <QImage>

#include <optional>
#include <vector>

#include "render/gl/gpu_service.h"
#include "render/gl/offscreen_renderer.h"
#include "render/gl/render_context.h"
#include "render/gl/thumbnail_renderer.h"
#include "tests/render/gl_render_helpers.h"
#include "tests/render/gl_test_environment.h"
#include "tests/render/render_fixtures.h"

namespace quenlo::render {
namespace {

using namespace quenlo::render::testing;

const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtGlEnvironment);

class RenderWarmUpTest : public GlTest {};

bool sameImage(const QImage& a, const QImage& b) {
  return a.size() == b.size() && a.format() == b.format() && a == b;
}

// The first thumbnail of the process, drawn after the context's setup and
// warm-up, is the image a warm render of the same request gives, in every
// mode and on both backgrounds.
TEST_F(RenderWarmUpTest, FirstRenderIsTheImageOfAWarmRender) {
  const auto mesh = boxMesh({-3, -2, 0}, {3, 2, 5});
  const RGBA color = RGBA::fromArgb(0xFFF08A24, true);
  for (const ViewMode mode : allViewModes) {
    for (const RGBA background : {SceneStyle().background, RGBA{0, 0, 0, 0}}) {
      const std::optional<QImage> first = ThumbnailRenderer::render(*mesh, color, background, 96, true, mode);
      const std::optional<QImage> warm = ThumbnailRenderer::render(*mesh, color, background, 96, true, mode);
      ASSERT_TRUE(first && warm);
      EXPECT_TRUE(sameImage(*first, *warm)) << "mode " << static_cast<int>(mode);
    }
  }
}

// Every warm-up request, rendered as an ordinary offscreen frame twice,
// gives the same image both times, and shows the cube: the requests draw
// what real frames draw.
TEST_F(RenderWarmUpTest, WarmUpRequestsRenderLikeRealFrames) {
  const auto cube = RenderWarmUp::warmUpMesh();
  const std::shared_ptr<const GPUMesh> gpu = uploadAndWait(cube);
  ASSERT_TRUE(gpu);
  for (const ViewMode mode : allViewModes) {
    std::vector<DrawRequest> requests = RenderWarmUp::warmUpRequests(*cube, gpu, mode, 0);
    requests.push_back(RenderWarmUp::warmUpRequests(*cube, gpu, mode, 1).front());
    for (const DrawRequest& request : requests) {
      const std::optional<QImage> a = OffscreenRenderer::renderAndWait(request, RenderWarmUp::targetSide,
                                                                       RenderWarmUp::targetSide);
      const std::optional<QImage> b = OffscreenRenderer::renderAndWait(request, RenderWarmUp::targetSide,
                                                                       RenderWarmUp::targetSide);
      ASSERT_TRUE(a && b);
      EXPECT_TRUE(sameImage(*a, *b));
      const int middle = RenderWarmUp::targetSide / 2;
      EXPECT_NE(a->pixel(middle, middle), request.transparent ? 0u : a->pixel(0, 0))
          << "the cube is not in the middle of the frame";
    }
  }
}

// Each step runs on a worker without a GL error, at the context's sample
// count and at one sample; a step out of range does nothing. The tests run
// on llvmpipe, where the context chooses one sample: the steps run again
// with multisampling forced on, as a hardware driver has it.
TEST_F(RenderWarmUpTest, EveryStepSucceedsOnAWorker) {
  ASSERT_TRUE(RenderContext::shared());
  for (const std::optional<bool> multisampling : {std::optional<bool>(), std::optional<bool>(true)}) {
    SCOPED_TRACE(multisampling ? "multisampling forced on" : "the context's choice");
    RenderContext::setMultisamplingForTesting(multisampling);
    for (int step = 0; step < RenderWarmUp::stepCount; ++step) {
      SCOPED_TRACE(step);
      const bool ok = runOnGpu(
          [step](GlWorker& worker) {
            return RenderWarmUp::onCurrentContext(worker.gl(), *worker.renderContext(), worker.executor(), step);
          },
          false);
      EXPECT_TRUE(ok);
    }
  }
  RenderContext::setMultisamplingForTesting(std::nullopt);
  EXPECT_FALSE(runOnGpu(
      [](GlWorker& worker) {
        return RenderWarmUp::onCurrentContext(worker.gl(), *worker.renderContext(), worker.executor(),
                                              RenderWarmUp::stepCount);
      },
      true));
}

}  // namespace
}  // namespace quenlo::render
