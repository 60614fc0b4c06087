/*
 * Renders small offscreen frames through OpenGL and compares the pixels that come back with known
 * bytes or with a second render. A test builds a CameraFrame and a plain request, uploads a mesh
 * and adds it as a model where it needs one, then reads the returned QImage as blue, green, red,
 * alpha. Tests that depend on the thread post jobs to a chosen GpuService worker and wait on a
 * future for the result. The multisampling override is shared by the whole process, so the fixture
 * clears it after each test.
 */
#include "render/gl/offscreen_renderer.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <optional>

#include "render/gl/gpu_service.h"
#include "render/gl/render_context.h"
#include "render/gl/render_targets.h"
#include "tests/render/gl_test_environment.h"
#include "tests/render/gl_render_helpers.h"
#include "tests/render/render_fixtures.h"

namespace quenlo::render {
namespace {

using namespace quenlo::render::testing;
using mesh::Vec3;

const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtGlEnvironment);

const RGBA kBackground{0.2f, 0.4f, 0.6f, 1.0f};
const mesh::Bounds kBox{-10, -10, -10, 10, 10, 10};

class OffscreenRendererTest : public GlTest {
 protected:
  void TearDown() override {
    // A failed ASSERT leaves the test body before its own reset, but TearDown still runs, so an
    // override cannot leak into the next test.
    RenderContext::setMultisamplingForTesting(std::nullopt);
    GlTest::TearDown();
  }
};

// A triangle on z = 0 under three view points of the frame.
std::shared_ptr<const mesh::Mesh> triangleUnder(const CameraFrame& f,
                                                std::array<std::array<int, 2>, 3> pixels) {
  Triangle t;
  // Pixels may lie outside the frame, since the ray through them still meets the plane. The view
  // must not run parallel to z = 0, because the intersection divides by the z component of the
  // ray.
  for (int i = 0; i < 3; ++i) t[i] = pointOnPlaneZ(f, pixels[i][0], pixels[i][1], 0);
  return makeMesh({t});
}

// A square facing the camera at `depth` in front of the eye, wider than the
// view at that depth.
std::shared_ptr<const mesh::Mesh> squareFacingCamera(const CameraFrame& f, float depth) {
  // The back vector points from the scene towards the eye, so subtracting it moves forward. Depth
  // is measured along the view axis, which gives all four corners the same depth.
  const Vec3 c = f.eye - f.back * depth;
  // This is half the side. At distance depth it covers half angles of view up to atan 2, about 63
  // degrees.
  const float s = 2 * depth;
  const Vec3 a = c - f.right * s - f.up * s, b = c + f.right * s - f.up * s;
  const Vec3 d = c - f.right * s + f.up * s, e = c + f.right * s + f.up * s;
  return makeMesh({{a, b, e}, {a, e, d}});
}

std::optional<QImage> renderOnWorker(int worker, std::function<std::optional<QImage>(GlWorker&)> job) {
  auto promise = std::make_shared<std::promise<std::optional<QImage>>>();
  auto result = promise->get_future();
  // A std::promise can only be moved, so it is held by a shared pointer to keep the lambda
  // copyable. The get() below blocks the caller until the job has run.
  GpuService::shared()->postTo(worker, [promise, job](GlWorker& w) { promise->set_value(job(w)); });
  return result.get();
}

TEST_F(OffscreenRendererTest, ClearsToTheBackgroundInBgraByteOrder) {
  const CameraFrame frame = frameAt(64, 35, 26, 60, {}, kBox);
  const std::optional<QImage> image = OffscreenRenderer::renderAndWait(
      plainRequest(frame, kBackground, kBox), 64, 64);
  ASSERT_TRUE(image);
  // Qt defines this format as 0xAARRGGBB words, which a little-endian machine stores as blue,
  // green, red, alpha.
  EXPECT_EQ(image->format(), QImage::Format_ARGB32_Premultiplied);
  ASSERT_EQ(image->width(), 64);
  ASSERT_EQ(image->height(), 64);
  const std::array<int, 4> expected{153, 102, 51, 255};  // 0.6, 0.4, 0.2 and opaque
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(bgra(*image, x, y), expected) << x << ", " << y;
}

TEST_F(OffscreenRendererTest, TransparentBackgroundIsAllZero) {
  const CameraFrame frame = frameAt(64, 35, 26, 60, {}, kBox);
  RGBA clear = kBackground;
  // Only alpha changes, which makes plainRequest mark the request transparent. Red, green and blue
  // stay non-zero, so the test fails if they reach the image without being multiplied by alpha.
  clear.a = 0;
  const std::optional<QImage> image =
      OffscreenRenderer::renderAndWait(plainRequest(frame, clear, kBox), 64, 64);
  ASSERT_TRUE(image);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      ASSERT_EQ(bgra(*image, x, y), (std::array<int, 4>{0, 0, 0, 0})) << x << ", " << y;
}

TEST_F(OffscreenRendererTest, RowsRunTopDown) {
  const CameraFrame frame = frameAt(64, 35, 60, 60, {}, kBox);
  // The triangle covers rows 2 to 20. In an image stored bottom-up it would fill rows 43 to 61
  // instead, and both pixels checked below would be wrong.
  const auto mesh = triangleUnder(frame, {{{4, 2}, {60, 2}, {32, 20}}});
  DrawRequest request = plainRequest(frame, kBackground, kBox);
  const RGBA red{1, 0, 0, 1};
  request.models.push_back(drawModel(uploadAndWait(mesh), *mesh, red));
  const std::optional<QImage> image = OffscreenRenderer::renderAndWait(request, 64, 64);
  ASSERT_TRUE(image);
  const Vec3 top = pointOnPlaneZ(frame, 32, 8, 0);
  // The triangle lies on z = 0, so its normal is the z axis. The expected colour is lit in linear
  // space and then converted to display bytes, and rgbNear allows a difference of 2 for rounding.
  EXPECT_TRUE(rgbNear(*image, 32, 8, displayBytes(litColor(frame, linear(red), {0, 0, 1}, top))));
  EXPECT_EQ(bgra(*image, 32, 56), (std::array<int, 4>{153, 102, 51, 255}));
}

TEST_F(OffscreenRendererTest, RowStrideIsAMultipleOf256Bytes) {
  struct Case {
    int width;
    int stride;
  };
  // At 4 bytes a pixel, 64 pixels fill 256 bytes exactly, while 65 need 260 and round up to 512. A
  // single pixel still takes a full 256.
  for (const Case c : {Case{64, 256}, Case{65, 512}, Case{1, 256}, Case{128, 512}}) {
    EXPECT_EQ(OffscreenRenderer::bytesPerRow(c.width), c.stride) << c.width;
    const CameraFrame frame = frameAt(c.width, 35, 26, 60, {}, kBox);
    const std::optional<QImage> image =
        OffscreenRenderer::renderAndWait(plainRequest(frame, kBackground, kBox), c.width, 3);
    ASSERT_TRUE(image) << c.width;
    // The image keeps the padded rows: a QImage that allocated its own 65-pixel rows would use 260
    // bytes. Reading the last pixel of the third row then shows that two whole strides were
    // stepped over correctly.
    EXPECT_EQ(image->bytesPerLine(), c.stride) << c.width;
    EXPECT_EQ(bgra(*image, c.width - 1, 2), (std::array<int, 4>{153, 102, 51, 255}));
  }
}

TEST_F(OffscreenRendererTest, SizesOutsideOneTo16384GiveNoImage) {
  const CameraFrame frame = frameAt(64, 35, 26, 60, {}, kBox);
  const DrawRequest request = plainRequest(frame, kBackground, kBox);
  EXPECT_FALSE(OffscreenRenderer::renderAndWait(request, 0, 100));
  EXPECT_FALSE(OffscreenRenderer::renderAndWait(request, 100, 0));
  EXPECT_FALSE(OffscreenRenderer::renderAndWait(request, 16385, 100));
  // The largest width is still accepted. Its last pixel is checked as well, so a row that was only
  // partly filled would be noticed.
  const std::optional<QImage> wide = OffscreenRenderer::renderAndWait(request, 16384, 1);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->width(), 16384);
  EXPECT_EQ(bgra(*wide, 16383, 0), (std::array<int, 4>{153, 102, 51, 255}));
}

TEST_F(OffscreenRendererTest, MultisampleTargetsFallBackToOneSampleAboveTheBudget) {
  // 4 samples of 12 bytes: 2,000 x 2,000 is 192 MB, 2,400 x 2,400 is 276 MB.
  EXPECT_EQ(RenderTargets::samplesFor(2000, 2000, 4), 4);
  // The expected value drops straight from 4 to 1, with no step at 2 samples.
  EXPECT_EQ(RenderTargets::samplesFor(2400, 2400, 4), 1);
  EXPECT_EQ(RenderTargets::samplesFor(2400, 2400, 1), 1);
  // Exactly at the budget still multisamples; one more pixel row does not.
  EXPECT_EQ(RenderTargets::samplesFor(4096, 1365, 4), 4);  // 268,369,920 bytes
  // The two sizes lie on either side of 256 MiB, which is 268,435,456 bytes.
  EXPECT_EQ(RenderTargets::samplesFor(4096, 1366, 4), 1);  // 268,566,528 bytes
  // This needs 16384 x 16384 x 48 = 12,884,901,888 bytes, exactly three times 2^32. A product kept
  // in 32 bits would wrap to 0 and pass as within the budget, so the size must be computed in a
  // wider type.
  EXPECT_EQ(RenderTargets::samplesFor(16384, 16384, 4), 1);
}

// Rows of the image where the first non-background pixel along a steep edge
// is only partly covered.
int partlyCoveredEdgeRows(const QImage& image) {
  int rows = 0;
  for (int y = 4; y < image.height() - 4; ++y) {
    for (int x = 0; x + 3 < image.width(); ++x) {
      const int edge = bgra(image, x, y)[1];
      // A green value up to 4 counts as background, so the frame must have a black or nearly black
      // one.
      if (edge <= 4) continue;
      // The pixel three columns further in serves as the fully covered reference. If it reads 200
      // the limit is 170, so an edge pixel of 150 counts and one of 190 does not. The break ends
      // the row at its first lit pixel, so a row counts at most once.
      if (edge < 0.85 * bgra(image, x + 3, y)[1]) ++rows;
      break;
    }
  }
  return rows;
}

// The suite runs on llvmpipe, which renders 4 samples but shades each on
// the CPU: the context draws interactive frames with 1 there, while one-off
// offscreen renders keep the device's 4; a test can force both to 1.
TEST_F(OffscreenRendererTest, OffscreenRendersSmoothEdgesOnTheSoftwareRasterizerUnlessForcedOff) {
  const std::shared_ptr<const RenderContext> context = RenderContext::shared();
  ASSERT_TRUE(context);
  ASSERT_TRUE(context->softwareRasterizer()) << "the tests run on Mesa llvmpipe";
  EXPECT_EQ(context->deviceSampleCount(), 4);
  EXPECT_FALSE(context->supportsMemoryless());

  const CameraFrame frame = frameAt(64, 0, 88, 60, {}, kBox);
  // Only the edge from (10, -20) to (90, 90) crosses the image. It moves 80/110, about 0.73 pixel,
  // to the right per row, so the covered part of the edge pixel changes from row to row.
  const auto mesh = triangleUnder(frame, {{{10, -20}, {90, 90}, {90, -20}}});
  DrawRequest request = plainRequest(frame, {0, 0, 0, 1}, kBox);
  request.models.push_back(drawModel(uploadAndWait(mesh), *mesh, {1, 1, 1, 1}));

  EXPECT_EQ(context->sampleCount(), 1);
  EXPECT_EQ(context->offscreenSampleCount(), 4);
  const std::optional<QImage> chosen = OffscreenRenderer::renderAndWait(request, 64, 64);
  // The override acts on the context already held: the same pointer reports the new counts at
  // once.
  RenderContext::setMultisamplingForTesting(true);
  EXPECT_EQ(context->sampleCount(), 4);
  EXPECT_EQ(context->offscreenSampleCount(), 4);
  const std::optional<QImage> forcedOn = OffscreenRenderer::renderAndWait(request, 64, 64);
  RenderContext::setMultisamplingForTesting(false);
  EXPECT_EQ(context->sampleCount(), 1);
  EXPECT_EQ(context->offscreenSampleCount(), 1);
  const std::optional<QImage> hard = OffscreenRenderer::renderAndWait(request, 64, 64);
  // Clearing the override here, ahead of TearDown, lets the next line check that the context
  // returns to its own choice.
  RenderContext::setMultisamplingForTesting(std::nullopt);
  EXPECT_EQ(context->sampleCount(), 1);
  ASSERT_TRUE(chosen);
  ASSERT_TRUE(forcedOn);
  ASSERT_TRUE(hard);
  EXPECT_GT(partlyCoveredEdgeRows(*chosen), 10);
  // With one sample a pixel is either covered or not, so the first lit pixel has nearly the shade
  // of its neighbours inside.
  EXPECT_EQ(partlyCoveredEdgeRows(*hard), 0);
  EXPECT_EQ(*chosen, *forcedOn);
  // Inside the triangle all agree.
  EXPECT_EQ(bgra(*chosen, 60, 10), bgra(*hard, 60, 10));
}

TEST_F(OffscreenRendererTest, GeometryNearerThanTheNearPlaneIsClipped) {
  const CameraFrame frame = frameAt(64, 35, 26, 100, {}, kBox);
  ASSERT_GT(frame.near, 50);
  const RGBA green{0, 1, 0, 1};
  struct Case {
    float depth;
    bool visible;
  };
  // The cases sit closely on both sides of each plane. The square is parallel to the planes, so it
  // is kept or clipped as a whole and the centre pixel alone decides.
  for (const Case c : {Case{0.5f * frame.near, false}, Case{0.9f * frame.near, false},
                       Case{1.05f * frame.near, true}, Case{0.95f * frame.far, true},
                       Case{1.1f * frame.far, false}}) {
    const auto mesh = squareFacingCamera(frame, c.depth);
    DrawRequest request = plainRequest(frame, kBackground, kBox);
    request.models.push_back(drawModel(uploadAndWait(mesh), *mesh, green));
    const std::optional<QImage> image = OffscreenRenderer::renderAndWait(request, 64, 64);
    ASSERT_TRUE(image);
    const bool isBackground = bgra(*image, 32, 32) == std::array<int, 4>{153, 102, 51, 255};
    EXPECT_EQ(isBackground, !c.visible) << "depth " << c.depth / frame.near << " x near";
  }
}

TEST_F(OffscreenRendererTest, AMeshUploadedOnOneWorkerDrawsOnAnother) {
  ASSERT_GE(GpuService::shared()->workerCount(), 2);
  const std::shared_ptr<const RenderContext> context = RenderContext::shared();
  ASSERT_TRUE(context);
  const auto mesh = boxMesh({-5, -5, 0}, {5, 5, 8});
  const CameraFrame frame = frameAt(96, 35, 26, 40, {0, 0, 4}, mesh->bounds);

  auto renderWith = [&](int uploadWorker, int drawWorker) {
    auto promise = std::make_shared<std::promise<std::shared_ptr<const GPUMesh>>>();
    auto uploaded = promise->get_future();
    // The job uses the context and the mesh by reference. They outlive it because uploaded.get()
    // below waits for the job.
    GpuService::shared()->postTo(uploadWorker, [&, promise](GlWorker& w) {
      promise->set_value(GpuMeshUpload::onCurrentContext(w.gl(), *context, *mesh));
    });
    DrawRequest request = plainRequest(frame, kBackground, mesh->bounds);
    // Waiting here also orders the work: the draw job is posted only after the upload job has
    // delivered its mesh.
    request.models.push_back(drawModel(uploaded.get(), *mesh, {0.9f, 0.5f, 0.2f, 1}));
    // renderAndWait is called from inside a worker's job here, so it must not wait for work queued
    // behind that same job.
    return renderOnWorker(drawWorker, [&](GlWorker&) {
      return OffscreenRenderer::renderAndWait(request, 96, 96);
    });
  };
  const std::optional<QImage> same = renderWith(1, 1);
  const std::optional<QImage> crossed = renderWith(0, 1);
  ASSERT_TRUE(same);
  ASSERT_TRUE(crossed);
  // Without this check, two frames that both lacked the box would compare equal.
  EXPECT_NE(bgra(*same, 48, 48), (std::array<int, 4>{153, 102, 51, 255}));
  EXPECT_EQ(*same, *crossed);
}

// Runs `check` on every worker in turn, after each has finished a job.
void onEveryWorker(const std::function<void(GlWorker&)>& check) {
  for (int i = 0; i < GpuService::shared()->workerCount(); ++i) {
    std::promise<void> done;
    // The references to check and done hold because the loop waits for the job before going on.
    // Only one check runs at a time, so it needs no locking.
    GpuService::shared()->postTo(i, [&](GlWorker& w) {
      check(w);
      done.set_value();
    });
    done.get_future().get();
  }
}

TEST_F(OffscreenRendererTest, AReleasedMeshHasItsNamesFreedOnAWorker) {
  // The mesh gets a colour for its triangle, so there is a colour buffer and a colour texture to
  // look up as well as positions.
  const auto mesh = makeMesh({{Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}}},
                             std::vector<uint32_t>{0xFF00FF00u});
  std::shared_ptr<const GPUMesh> gpu = uploadAndWait(mesh);
  ASSERT_TRUE(gpu);
  const auto* storage = dynamic_cast<const GlChunkStorage*>(gpu->chunks.at(0).storage.get());
  ASSERT_TRUE(storage);
  // The names are copied out because the storage object must not be read once the mesh is
  // released.
  const GLuint positions = storage->positions, colors = storage->colors,
               texture = storage->colorTexture;
  onEveryWorker([&](GlWorker& w) {
    EXPECT_TRUE(w.gl().glIsBuffer(positions));
    EXPECT_TRUE(w.gl().glIsBuffer(colors));
    EXPECT_TRUE(w.gl().glIsTexture(texture));
  });
  gpu.reset();  // on this thread, which has no context
  // Every worker completes one empty job before the names are looked up, so a deletion that falls
  // to a later worker is not missed by a check on an earlier one.
  onEveryWorker([](GlWorker&) {});
  onEveryWorker([&](GlWorker& w) {
    EXPECT_FALSE(w.gl().glIsBuffer(positions));
    EXPECT_FALSE(w.gl().glIsBuffer(colors));
    EXPECT_FALSE(w.gl().glIsTexture(texture));
  });
}

TEST_F(OffscreenRendererTest, AsynchronousRenderCompletesWithTheSameImage) {
  const auto mesh = boxMesh({-5, -5, 0}, {5, 5, 8});
  const CameraFrame frame = frameAt(64, 35, 26, 40, {0, 0, 4}, mesh->bounds);
  DrawRequest request = plainRequest(frame, kBackground, mesh->bounds);
  request.models.push_back(drawModel(uploadAndWait(mesh), *mesh, {0.9f, 0.5f, 0.2f, 1}));
  std::promise<std::optional<QImage>> done;
  // The callback refers to the local promise, which stays alive because the test waits on its
  // future before returning. The image may arrive before get_future() is called, since the promise
  // keeps it.
  OffscreenRenderer::render(request, 64, 64,
                            [&](std::optional<QImage> image) { done.set_value(std::move(image)); });
  const std::optional<QImage> async = done.get_future().get();
  const std::optional<QImage> blocking = OffscreenRenderer::renderAndWait(request, 64, 64);
  ASSERT_TRUE(async);
  ASSERT_TRUE(blocking);
  EXPECT_EQ(*async, *blocking);
}

}  // namespace
}  // namespace quenlo::render
