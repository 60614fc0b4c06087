// The software rasterizer's fast paths for one-sample frames leave the
// pixels as they were: triangles that cover no pixel centre left out, and
// the models drawn in layers by helper threads (or here, when there are too
// few helpers) and copied in by depth.
#include <gtest/gtest.h>

#include <cmath>

#include "render/frame/frame_encoder.h"
#include "render/frame/pixel_coverage.h"
#include "render/gl/gl_frame_executor.h"
#include "render/gl/gl_layer_helper.h"
#include "render/gl/gl_mesh_uploader.h"
#include "render/gl/gpu_service.h"
#include "render/gl/render_context.h"
#include "render/gl/render_targets.h"
#include "tests/render/gl_render_helpers.h"
#include "tests/render/gl_test_environment.h"
#include "tests/render/render_fixtures.h"

namespace quenlo::render {
namespace {

using namespace quenlo::render::testing;
using mesh::Vec3;

const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtGlEnvironment);

class FastFramesTest : public GlTest {};

// Chunks of this many triangles, so that layers and chunks cut each other.
constexpr int64_t kChunk = 7000;

// A view's upload, drawn through corner tables (made when there are any).
struct Uploaded {
  std::shared_ptr<const GPUMesh> gpu;
  std::shared_ptr<const CornerTables> corners;
};

Uploaded uploadForAView(const std::shared_ptr<const mesh::Mesh>& mesh, int64_t chunk = kChunk) {
  auto gpu = runOnGpu<std::shared_ptr<const GPUMesh>>(
      [&](GlWorker& worker) {
        GlChunkUploader uploader(worker.gl());
        auto made = buildGPUMesh(*mesh, chunk, uploader, {}, CornerIndices::inTables);
        worker.gl().glFinish();
        return made;
      },
      nullptr);
  if (!gpu || gpu->corners != CornerIndices::inTables) return {gpu, nullptr};
  return {gpu, buildCornerTables(mesh, chunk)};
}

// A wavy patch of 2 n^2 triangles over 30 x 30 units, each with a file colour.
std::shared_ptr<const mesh::Mesh> colouredPatch(int n) {
  auto point = [n](int i, int j) {
    const float x = 30.0f * static_cast<float>(i) / static_cast<float>(n) - 15;
    const float y = 30.0f * static_cast<float>(j) / static_cast<float>(n) - 15;
    return Vec3{x, y, 3 * std::sin(x * 0.4f) * std::cos(y * 0.3f)};
  };
  std::vector<Triangle> list;
  std::vector<uint32_t> colors;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      list.push_back({point(i, j), point(i + 1, j), point(i + 1, j + 1)});
      list.push_back({point(i, j), point(i + 1, j + 1), point(i, j + 1)});
      const auto shade = static_cast<uint32_t>(40 + (i * 7 + j * 3) % 200);
      colors.push_back(0xFF000000u | shade << 16 | (255 - shade) << 8 | 90u);
      colors.push_back(0xFF000000u | 90u << 16 | shade << 8 | (255 - shade));
    }
  }
  return makeMesh(list, colors);
}

// Draws the plan on a one-sample target of a GPU worker with these helpers
// and reads it back (rows bottom up).
QImage drawOneSample(const FramePlan& plan, int width, int height,
                     const std::vector<GlLayerHelper*>& helpers) {
  return runOnGpu<QImage>(
      [&](GlWorker& worker) {
        const std::shared_ptr<const RenderContext> context = worker.renderContext();
        QOpenGLFunctions_4_3_Core& gl = worker.gl();
        RenderTargets targets(*context, gl);
        if (!targets.ensure(width, height, 1) || targets.samples() != 1) return QImage();
        gl.glBindFramebuffer(GL_FRAMEBUFFER, targets.framebuffer());
        gl.glViewport(0, 0, width, height);
        worker.executor().execute(plan, *context, helpers);
        QImage image(width, height, QImage::Format_ARGB32);
        gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
        gl.glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, image.bits());
        gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return image;
      },
      QImage());
}

template <class T>
bool has(const FramePlan& plan) {
  return std::any_of(plan.commands.begin(), plan.commands.end(),
                     [](const FrameCommand& c) { return std::holds_alternative<T>(c); });
}

TEST_F(FastFramesTest, LeftOutTrianglesAndLayersChangeNoPixel) {
  ASSERT_TRUE(RenderContext::shared());
  const auto torus = wavyTorus(150);  // 45,000 triangles, most far below a pixel here
  const auto patch = colouredPatch(60);
  const Uploaded torusUpload = uploadForAView(torus);
  const Uploaded patchUpload = uploadForAView(patch);
  const auto& torusGpu = torusUpload.gpu;
  const auto& patchGpu = patchUpload.gpu;
  ASSERT_TRUE(torusGpu && patchGpu);
  ASSERT_TRUE(torusGpu->indexed && torusUpload.corners && torusUpload.corners->fit(*torusGpu));
  ASSERT_FALSE(patchGpu->indexed || patchUpload.corners) << "file colours keep the plain soup";
  ASSERT_GT(torusGpu->chunks.size(), 2u);

  const mesh::Bounds scene{-25, -25, -25, 60, 25, 25};
  const Vec3 patchOffset{42, 0, 0};
  struct Case {
    const char* name;
    ViewMode mode;
    std::optional<SectionPlane> section;
    float yaw, pitch, distance;
    int width, height;
    RGBA background;
    bool grid;
    bool layered;  // the encoder asks for layers
    bool twin = false;  // the torus drawn twice in one place, a second colour winning every tie
  };
  const RGBA dark{0.11f, 0.105f, 0.10f, 1.0f};
  const Case cases[] = {
      {"solid", ViewMode::solid, std::nullopt, 35, 40, 150, 160, 120, dark, false, true},
      {"solid from below with the grid", ViewMode::solid, std::nullopt, -60, -25, 150, 130, 170, dark,
       true, true},
      {"eye inside the torus's box", ViewMode::solid, std::nullopt, 20, 5, 9, 150, 150, dark, false, true},
      {"wireframe", ViewMode::wireframe, std::nullopt, 35, 40, 150, 160, 120, dark, false, true},
      {"x-ray", ViewMode::xray, std::nullopt, 35, 40, 150, 160, 120, dark, true, false},
      {"section", ViewMode::solid, SectionPlane{mesh::ModelAxis::x, 3, {0.9f, 0.8f, 0.1f, 1}, false, true},
       120, 30, 150, 160, 120, dark, false, false},
      {"transparent", ViewMode::solid, std::nullopt, 150, 60, 150, 120, 160, {0, 0, 0, 0}, false, true},
      {"twin tori", ViewMode::solid, std::nullopt, 35, 40, 80, 160, 120, dark, false, true, true},
  };

  // Made on this (the GUI) thread, as a view makes them.
  GlLayerHelper first, second;
  const std::vector<GlLayerHelper*> none, one{&first}, two{&first, &second};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ViewportGeometry geometry{static_cast<float>(c.width), static_cast<float>(c.height), 0, 0, 0, 0};
    const CameraFrame frame =
        CameraFrame::make(geometry, CameraPose{c.yaw, c.pitch, c.distance, {8, 0, 0}}, scene);
    // withCorners false: the plain soup, as drawn before the tables come.
    auto request = [&](int samplesSize, int layers, bool withCorners = true) {
      DrawRequest r = plainRequest(frame, c.background, scene);
      r.style.viewMode = c.mode;
      r.style.showGrid = c.grid;
      r.section = c.section;
      r.models.push_back(drawModel(torusGpu, *torus, {0.8f, 0.45f, 0.2f, 1}));
      if (withCorners) r.models.back().corners = torusUpload.corners;
      if (c.twin) {
        r.models.push_back(drawModel(torusGpu, *torus, {0.2f, 0.8f, 0.3f, 1}));
        if (withCorners) r.models.back().corners = torusUpload.corners;
      } else {
        r.models.push_back({patchGpu, {0.3f, 0.6f, 0.85f, 1}, patchOffset, true,
                            patch->bounds.translated(patchOffset), nullptr});
      }
      r.singleSampleWidth = samplesSize ? c.width : 0;
      r.singleSampleHeight = samplesSize ? c.height : 0;
      r.modelLayers = layers;
      return encodeFrame(r);
    };
    const QImage plain = drawOneSample(request(0, 1, false), c.width, c.height, none);
    ASSERT_FALSE(plain.isNull());
    int drawn = 0;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) drawn += bgra(plain, x, y) != bgra(plain, 0, 0);
    EXPECT_GT(drawn, c.width * c.height / 10) << "the models fill much of the view";

    const FramePlan chosen = request(1, 1);
    // The wireframe reads corner numbers, so it draws the plain soup.
    EXPECT_EQ(chosen.coverages.empty(), c.mode == ViewMode::wireframe);
    if (!chosen.coverages.empty()) {
      // The torus loses triangles in this view, so the test shows something.
      CoverageScratch scratch;
      const DistinctCorners& corners = torusUpload.corners->chunks.front();
      const std::size_t kept = chooseCoveringTriangles(torus->positions, corners, 0, corners.triangleCount(),
                                                       chosen.coverages.front(), 2, scratch);
      EXPECT_LT(kept, corners.triangleCount()) << "some triangles left out";
    }
    EXPECT_TRUE(drawOneSample(chosen, c.width, c.height, none) == plain) << "left out";
    EXPECT_TRUE(drawOneSample(request(0, 1), c.width, c.height, none) == plain) << "every triangle, indexed";

    const FramePlan twoLayers = request(1, 2);
    const FramePlan threeLayers = request(1, 3);
    EXPECT_EQ(has<BeginLayers>(twoLayers), c.layered);
    EXPECT_TRUE(drawOneSample(twoLayers, c.width, c.height, one) == plain) << "two layers";
    // The helper's layer is drawn through the corner tables too.
    if (c.layered && c.mode == ViewMode::solid) {
      EXPECT_GT(first.choiceBytes(), 0);
    }
    EXPECT_TRUE(drawOneSample(threeLayers, c.width, c.height, two) == plain) << "three layers";
    EXPECT_TRUE(drawOneSample(threeLayers, c.width, c.height, one) == plain) << "too few helpers";
  }
}

// A view's executor keeps its choices from frame to frame: as the camera
// comes closer and goes away, more and then fewer triangles are kept, and
// their element buffers are made larger and smaller in place; every frame
// has the pixels of the plain soup.
TEST_F(FastFramesTest, KeptChoicesFollowTheCameraInPlace) {
  const auto torus = wavyTorus(300);  // 180,000 triangles, in one chunk
  const Uploaded upload = uploadForAView(torus, maxChunkTriangles);
  ASSERT_TRUE(upload.gpu && upload.corners);
  const mesh::Bounds scene{-25, -25, -25, 25, 25, 25};
  constexpr int size = 160;
  const ViewportGeometry geometry{size, size, 0, 0, 0, 0};
  auto plan = [&](float distance, bool chosen) {
    const CameraFrame frame = CameraFrame::make(geometry, CameraPose{35, 40, distance, {}}, scene);
    DrawRequest r = plainRequest(frame, {0.11f, 0.105f, 0.10f, 1}, scene);
    r.models.push_back(drawModel(upload.gpu, *torus, {0.8f, 0.45f, 0.2f, 1}));
    if (chosen) r.models.back().corners = upload.corners;
    r.singleSampleWidth = chosen ? size : 0;
    r.singleSampleHeight = chosen ? size : 0;
    return encodeFrame(r);
  };
  const float distances[] = {150, 40, 400, 40, 150};
  struct Frames {
    bool same = true;              // every frame as the plain soup
    std::vector<int64_t> bytes;  // the choices' bytes after each
  };
  const Frames frames = runOnGpu<Frames>(
      [&](GlWorker& worker) {
        Frames out;
        const std::shared_ptr<const RenderContext> context = worker.renderContext();
        QOpenGLFunctions_4_3_Core& gl = worker.gl();
        GlFrameExecutor keeping(gl, true);
        RenderTargets targets(*context, gl);
        if (!targets.ensure(size, size, 1)) return Frames{false, {}};
        auto draw = [&](GlFrameExecutor& executor, const FramePlan& p) {
          gl.glBindFramebuffer(GL_FRAMEBUFFER, targets.framebuffer());
          gl.glViewport(0, 0, size, size);
          executor.execute(p, *context);
          QImage image(size, size, QImage::Format_ARGB32);
          gl.glReadPixels(0, 0, size, size, GL_BGRA, GL_UNSIGNED_BYTE, image.bits());
          gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
          return image;
        };
        for (const float distance : distances) {
          const QImage plain = draw(worker.executor(), plan(distance, false));
          out.same = out.same && plain == draw(keeping, plan(distance, true));
          out.bytes.push_back(keeping.choiceBytes());
        }
        return out;
      },
      Frames{false, {}});
  EXPECT_TRUE(frames.same);
  ASSERT_EQ(frames.bytes.size(), std::size(distances));
  EXPECT_GT(frames.bytes[1], frames.bytes[0]) << "closer: more kept";
  EXPECT_LT(frames.bytes[2], frames.bytes[1]) << "far away: fewer";
  EXPECT_GT(frames.bytes[3], frames.bytes[2]);
}

// The viewer's own uploads are drawn through corner tables on a software
// rasterizer, so that its frames can choose triangles; the GPU keeps the
// soup alone.
TEST_F(FastFramesTest, ViewerUploadsAreDrawnThroughCornerTablesOnASoftwareRasterizer) {
  const auto context = RenderContext::shared();
  ASSERT_TRUE(context);
  const auto gpu = uploadAndWait(wavyTorus(20));
  ASSERT_TRUE(gpu);
  EXPECT_EQ(gpu->corners, context->softwareRasterizer() ? CornerIndices::inTables : CornerIndices::none);
  EXPECT_EQ(gpu->byteCount, gpu->triangleCount * 36);
  EXPECT_EQ(layerHelpersFor(*context) > 0, context->softwareRasterizer() && usableCores() >= 4);
}

}  // namespace
}  // namespace quenlo::render
