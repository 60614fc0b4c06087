// OpenGL renderer benchmarks, on the GPU service's workers:
//   - frame time (encode plus replay plus glFinish) at 1280 x 720 for
//     1,000,000 and 4,000,000 triangles in each view mode, grid and axes on;
//   - upload throughput of a 4,000,000-triangle coloured mesh (bytes/s);
//   - 256-pixel thumbnails of a 100,000-triangle mesh with 1, 2 and 4
//     callers at once (items/s);
// and, before them, the cold start of the render context (printed).
#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "mesh/mesh.h"
#include "render/gl/opengl_setup.h"
#include "render/scene/camera.h"
#include "render/frame/frame_encoder.h"
#include "render/gl/gl_deletion_queue.h"
#include "render/gl/gl_frame_executor.h"
#include "render/gl/gl_mesh_uploader.h"
#include "render/gl/gpu_service.h"
#include "render/gl/render_context.h"
#include "render/gl/render_targets.h"
#include "render/scene/sample_points.h"
#include "render/gl/thumbnail_renderer.h"

namespace {

using namespace quenlo;
using render::ViewMode;

// A wavy n x n height field of 2 n^2 triangles over 100 x 100 units, with
// per-triangle colours.
std::shared_ptr<const mesh::Mesh> heightField(int n) {
  std::vector<float> positions;
  // Each cell gives two triangles of three vertices with three floats, so 18 floats and two
  // colours; n = 224 reserves 903,168 floats.
  positions.reserve(static_cast<std::size_t>(n) * n * 18);
  std::vector<uint32_t> colors;
  colors.reserve(static_cast<std::size_t>(n) * n * 2);
  mesh::Bounds bounds;
  // Corner indices run from 0 to n inclusive, so x and y reach from -50 to 50. Neighbouring cells
  // compute a shared corner from the same indices and get the same position, which leaves no
  // cracks.
  auto point = [&](int i, int j) {
    const float x = 100.0f * i / n - 50, y = 100.0f * j / n - 50;
    const float z = 10 + 6 * std::sin(x * 0.2f) * std::cos(y * 0.15f);
    return mesh::Vec3{x, y, z};
  };
  auto put = [&](mesh::Vec3 p) {
    positions.insert(positions.end(), {p.x, p.y, p.z});
    bounds = bounds.including(p);
  };
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const mesh::Vec3 a = point(i, j), b = point(i + 1, j), c = point(i + 1, j + 1),
                       d = point(i, j + 1);
      // Both triangles share the diagonal a-c and wind counter-clockwise seen from +z. The order
      // must match the two colours pushed below, one per triangle.
      put(a), put(b), put(c), put(a), put(c), put(d);
      // Opaque, with red rising along i: for n = 224, i = 112 gives 127. The value stays below 255
      // because i never reaches n.
      colors.push_back(0xFF000000u | static_cast<uint32_t>(i * 255 / n) << 16);
      colors.push_back(0);
    }
  }
  const auto count = static_cast<int64_t>(n) * n * 2;
  return mesh::Mesh::make(std::move(positions), count, bounds, std::move(colors));
}

// Cells per side for at least the wanted number of triangles, rounded up: 1,000,000 gives 708,
// hence 1,002,528 triangles in the mesh.
int sideFor(int64_t triangles) { return static_cast<int>(std::ceil(std::sqrt(triangles / 2.0))); }

// Builds each size once and keeps it until the process ends. The lock is held while building, so
// threads asking for the same size at once wait and then share one mesh. The key is the count
// asked for, not the slightly larger one built.
std::shared_ptr<const mesh::Mesh> cachedMesh(int64_t triangles) {
  static std::mutex lock;
  static std::map<int64_t, std::shared_ptr<const mesh::Mesh>> meshes;
  std::lock_guard guard(lock);
  auto& m = meshes[triangles];
  if (!m) m = heightField(sideFor(triangles));
  return m;
}

// Times one frame size for the mesh size in range(0) and the view mode in range(1). Context,
// upload, targets and camera are prepared inside the worker's job but before the timed loop; if
// one of the first three fails, the benchmark is skipped without an iteration.
void frameTime(benchmark::State& state) {
  const auto mode = static_cast<ViewMode>(state.range(1));
  const auto mesh = cachedMesh(state.range(0));
  const int width = 1280, height = 720;
  render::runOnGpu(
      [&](render::GlWorker& worker) {
        const auto context = worker.renderContext();
        if (!context) {
          state.SkipWithError("no render context");
          return 0;
        }
        auto& gl = worker.gl();
        const auto gpu = render::GpuMeshUpload::onCurrentContext(gl, *context, *mesh);
        render::RenderTargets targets(*context, gl);
        if (!gpu || !targets.ensure(width, height)) {
          state.SkipWithError("no GPU copy or targets");
          return 0;
        }
        const render::ViewportGeometry geometry{float(width), float(height), 0, 0, 0, 0};
        const std::vector<float> points = render::samplePoints(*mesh);
        const auto pose = render::CameraPose::framing(geometry, points, 35, 26, mesh->bounds,
                                                      mesh->bounds);
        render::DrawRequest request;
        request.frame = render::CameraFrame::make(geometry, pose, mesh->bounds);
        request.models.push_back({gpu, render::RGBA::fromArgb(0xFFF08A24, true), {}, true,
                                  mesh->bounds});
        request.style.viewMode = mode;
        request.sceneBounds = mesh->bounds;
        request.overlays = true;
        // One untimed frame compiles the driver's state variants.
        gl.glBindFramebuffer(GL_FRAMEBUFFER, targets.framebuffer());
        gl.glViewport(0, 0, width, height);
        worker.executor().execute(render::encodeFrame(request), *context);
        gl.glFinish();
        // The request stays the same, but is encoded anew in each iteration so that the CPU share
        // counts too. Without glFinish the clock could stop while the driver still had commands
        // queued.
        for (auto _ : state) {
          const render::FramePlan plan = render::encodeFrame(request);
          gl.glBindFramebuffer(GL_FRAMEBUFFER, targets.framebuffer());
          gl.glViewport(0, 0, width, height);
          worker.executor().execute(plan, *context);
          gl.glFinish();
        }
        gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        state.counters["samples"] = targets.samples();
        // Counts the triangles really in the mesh, so the rate is not based on the rounded
        // argument.
        state.SetItemsProcessed(state.iterations() * mesh->triangleCount);
        return 0;
      },
      0);
}
// Six runs, two sizes by three modes; the second list is cast straight to ViewMode, so it must
// hold valid values of it. Real time is used because the work runs on a worker, not on the
// benchmark's own thread.
BENCHMARK(frameTime)
    ->ArgsProduct({{1'000'000, 4'000'000}, {0, 1, 2}})
    ->ArgNames({"triangles", "mode"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Times only the creation of the GPU copy. The byte total is gathered inside the job and read
// after runOnGpu, which therefore has to return only once the job is done.
void upload(benchmark::State& state) {
  const auto mesh = cachedMesh(state.range(0));
  int64_t bytes = 0;
  render::runOnGpu(
      [&](render::GlWorker& worker) {
        const auto context = worker.renderContext();
        if (!context) {
          state.SkipWithError("no render context");
          return 0;
        }
        for (auto _ : state) {
          auto gpu = render::GpuMeshUpload::onCurrentContext(worker.gl(), *context, *mesh);
          if (!gpu) {
            state.SkipWithError("upload refused");
            // A skipped benchmark must leave the loop itself; gpu is null here and is dereferenced
            // below.
            break;
          }
          bytes += gpu->byteCount;
          // Freeing is kept off the clock. The copy is released before the queue is drained, so
          // that its GL objects can go in this round instead of piling up, and glFinish keeps
          // leftover work out of the next iteration's time.
          state.PauseTiming();
          gpu.reset();
          render::GlDeletionQueue::instance().drain(worker.gl());
          worker.gl().glFinish();
          state.ResumeTiming();
        }
        return 0;
      },
      0);
  state.SetBytesProcessed(bytes);
}
BENCHMARK(upload)->Arg(4'000'000)->ArgName("triangles")->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs once in every benchmark thread, each making its own thumbnails of the one shared mesh. The
// item counts of the threads are added up, so items/s is the rate of all callers together.
void thumbnails(benchmark::State& state) {
  const auto mesh = cachedMesh(100'000);
  const render::RGBA color = render::RGBA::fromArgb(0xFFF08A24, true);
  const render::RGBA background = render::SceneStyle().background;
  for (auto _ : state) {
    const auto image = render::ThumbnailRenderer::render(*mesh, color, background, 256, true,
                                                         ViewMode::solid);
    if (!image) state.SkipWithError("no image");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(thumbnails)->Threads(1)->Threads(2)->Threads(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  quenlo::render::configureOpenGl(false);
  // Qt sees only the program name, so the benchmark flags stay in argc and argv for
  // benchmark::Initialize. QGuiApplication keeps a reference to this variable, which must outlive
  // it.
  int qtArgc = 1;
  QGuiApplication app(qtArgc, argv);

  // Has to come before anything else that asks for the shared context, or the figure would no
  // longer be a cold start.
  const auto start = std::chrono::steady_clock::now();
  const bool ok = render::RenderContext::shared() != nullptr;
  const double coldMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("render context cold start: %.1f ms%s\n", coldMs, ok ? "" : " (unavailable)");
  // Builds the meshes in advance, under the same counts the benchmarks ask for; another number
  // here would only add an unused mesh.
  cachedMesh(100'000);
  cachedMesh(1'000'000);
  cachedMesh(4'000'000);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Without a context the benchmarks are still run, but the exit status reports the failure.
  return ok ? 0 : 1;
}
