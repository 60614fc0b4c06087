// On-screen viewport benchmarks at 1280 x 720 with models of 1,000,000 and
// 2,000,000 triangles (the argument):
//   - frames per second while orbiting (rotate one degree, draw one frame
//     synchronously and read it back, which waits for the GPU), at the
//     sample count the render context chooses for this device
//     (OrbitFrames/chosen_samples: 1 on a software rasterizer) and with
//     multisampling forced on and off (four_samples, one_sample), with the
//     GUI thread's page faults per frame (gui_faults: a software rasterizer
//     bins each frame into heap memory on that thread); the models are an
//     open wavy height field, and a closed torus (closed_chosen_samples),
//     whose back faces a software rasterizer skips; on a software rasterizer
//     one-sample frames leave out the triangles that cover no pixel centre
//     and, with at least four cores, a helper thread draws half the model;
//   - choosing those triangles for the first frame of the height field, on
//     1 and 4 threads, with the share kept (CoveringIndices);
//   - the outward check that allows skipping back faces (OutwardCheck);
//   - making the corner tables of the closed torus (CornerTables);
//   - the time from handing a new mesh to the viewport (setScene) to the
//     first finished frame that shows it (upload on the GPU workers, then
//     one frame).
#include <QApplication>

#include <benchmark/benchmark.h>
#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "bench/bench_torus.h"
#include "mesh/mesh.h"
#include "render/frame/corner_tables.h"
#include "render/frame/outward_shells.h"
#include "render/frame/pixel_coverage.h"
#include "render/gl/opengl_setup.h"
#include "render/viewport/model_viewport.h"
#include "render/gl/render_context.h"

namespace {

using namespace quenlo;

// A wavy nx x ny height field of 2 nx ny triangles over 100 x 100 units.
std::shared_ptr<const mesh::Mesh> heightField(int nx, int ny) {
  std::vector<float> positions;
  positions.reserve(static_cast<std::size_t>(nx) * ny * 18);
  mesh::Bounds bounds;
  auto point = [&](int i, int j) {
    const float x = 100.0f * i / nx - 50, y = 100.0f * j / ny - 50;
    return mesh::Vec3{x, y, 10 + 6 * std::sin(x * 0.2f) * std::cos(y * 0.15f)};
  };
  auto put = [&](mesh::Vec3 p) {
    positions.insert(positions.end(), {p.x, p.y, p.z});
    bounds = bounds.including(p);
  };
  for (int i = 0; i < nx; ++i)
    for (int j = 0; j < ny; ++j) {
      const mesh::Vec3 a = point(i, j), b = point(i + 1, j), c = point(i + 1, j + 1),
                       d = point(i, j + 1);
      put(a), put(b), put(c), put(a), put(c), put(d);
    }
  return mesh::Mesh::make(std::move(positions), int64_t{2} * nx * ny, bounds);
}

struct Window {
  std::shared_ptr<render::ViewportController> controller =
      std::make_shared<render::ViewportController>();
  std::unique_ptr<render::ModelViewportWidget> widget;

  explicit Window(std::shared_ptr<const mesh::Mesh> mesh) {
    widget = std::make_unique<render::ModelViewportWidget>(record(std::move(mesh)));
    widget->resize(1280, 720);
    widget->show();
  }
  render::ModelViewport record(std::shared_ptr<const mesh::Mesh> mesh) {
    render::ModelViewport r;
    r.models = {render::SceneModel{std::move(mesh), render::RGBA{0.94f, 0.54f, 0.14f, 1}, {}, false}};
    r.controller = controller;
    return r;
  }
  bool uploading() { return controller->renderer() && controller->renderer()->isUploading(); }
  // Draws one frame now and reads it back (so the GPU has finished it).
  void drawAndFinish() { (void)widget->view()->grabFramebuffer(); }
  // Until the scene is shown with its corner tables.
  void settle() {
    while (uploading() || !widget->view()->isSceneShown() ||
           (controller->renderer() && controller->renderer()->isWaitingForCornerTables())) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      drawAndFinish();
    }
  }
};

std::shared_ptr<const mesh::Mesh>& bigMesh() {
  static std::shared_ptr<const mesh::Mesh> m = heightField(1000, 1000);  // 2,000,000 triangles
  return m;
}

std::shared_ptr<const mesh::Mesh>& millionMesh() {
  static std::shared_ptr<const mesh::Mesh> m = heightField(1000, 500);
  return m;
}

std::shared_ptr<const mesh::Mesh>& meshOf(int64_t triangles) {
  return triangles == 1000000 ? millionMesh() : bigMesh();
}

// A closed, outward torus, as printable models are: on a software rasterizer
// its back faces are skipped once the upload's check has proved it outward.
std::shared_ptr<const mesh::Mesh>& closedMeshOf(int64_t triangles) {
  static std::shared_ptr<const mesh::Mesh> million = benchmesh::bumpyTorus(1000000);
  static std::shared_ptr<const mesh::Mesh> two = benchmesh::bumpyTorus(2000000);
  return triangles == 1000000 ? million : two;
}

// A counter of this thread's events (page faults), which the machine's load
// does not change; reads 0 where the kernel refuses it.
class ThreadCounter {
 public:
  ThreadCounter(uint32_t type, uint64_t config) {
    perf_event_attr attr{};
    attr.size = sizeof attr;
    attr.type = type;
    attr.config = config;
    fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
  }
  ~ThreadCounter() {
    if (fd_ >= 0) close(fd_);
  }
  ThreadCounter(const ThreadCounter&) = delete;
  ThreadCounter& operator=(const ThreadCounter&) = delete;
  uint64_t read() const {
    uint64_t value = 0;
    if (fd_ < 0 || ::read(fd_, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) return 0;
    return value;
  }

 private:
  int fd_ = -1;
};

// multisampling: nullopt for the context's own choice, else forced on or off.
void BM_OrbitFrames(benchmark::State& state, std::optional<bool> multisampling, bool closed) {
  render::RenderContext::setMultisamplingForTesting(multisampling);
  const std::shared_ptr<const mesh::Mesh>& model =
      closed ? closedMeshOf(state.range(0)) : meshOf(state.range(0));
  Window w(model);
  w.settle();
  if (closed) {
    // The outward check runs on a GPU worker after the upload.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  const int before = w.widget->view()->framesEncoded();
  // What the GUI thread, which feeds the rasterizer, does per frame.
  const ThreadCounter faults(PERF_TYPE_SOFTWARE, PERF_COUNT_SW_PAGE_FAULTS);
  const uint64_t faultsBefore = faults.read();
  for (auto _ : state) {
    w.controller->rotateBy(1, 0);
    w.drawAndFinish();
  }
  const auto perFrame = [&](uint64_t count) {
    return static_cast<double>(count) / static_cast<double>(state.iterations());
  };
  state.counters["gui_faults"] = perFrame(faults.read() - faultsBefore);
  state.SetItemsProcessed(state.iterations());  // frames
  state.counters["triangles"] = static_cast<double>(model->triangleCount);
  // Frames encoded per iteration: 1 when every iteration drew the model.
  state.counters["encoded"] =
      static_cast<double>(w.widget->view()->framesEncoded() - before) / state.iterations();
  state.counters["samples"] = render::RenderContext::shared()->sampleCount();
  render::RenderContext::setMultisamplingForTesting(std::nullopt);
}
BENCHMARK_CAPTURE(BM_OrbitFrames, chosen_samples, std::nullopt, false)
    ->Arg(1000000)->Arg(2000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_OrbitFrames, closed_chosen_samples, std::nullopt, true)
    ->Arg(1000000)->Arg(2000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_OrbitFrames, four_samples, true, false)
    ->Arg(2000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_OrbitFrames, one_sample, false, false)
    ->Arg(2000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Choosing the triangles that may cover a pixel centre of the first frame
// (1280 x 720, one sample), for the whole height field, on 1 or 4 threads.
void BM_CoveringIndices(benchmark::State& state) {
  const std::shared_ptr<const mesh::Mesh>& model = meshOf(state.range(0));
  Window w(model);
  w.settle();
  const std::optional<render::DrawRequest> request = w.controller->drawRequest(1);
  const std::shared_ptr<const render::CornerTables> tables =
      render::buildCornerTables(model, render::maxChunkTriangles);
  const render::PixelCoverage coverage{request->frame.viewProjection, {}, 1280, 720};
  render::CoverageScratch scratch;
  std::vector<uint32_t> out;
  std::size_t kept = 0;
  for (auto _ : state) {
    kept = 0;
    std::size_t first = 0;
    for (const render::DistinctCorners& chunk : tables->chunks) {
      const std::span<const float> positions(model->positions.data() + 9 * first, 9 * chunk.triangleCount());
      render::coveringIndices(positions, chunk, 0, chunk.triangleCount(), coverage,
                              static_cast<int>(state.range(1)), scratch, out);
      kept += out.size() / 3;
      first += chunk.triangleCount();
    }
  }
  state.counters["kept"] = static_cast<double>(kept) / static_cast<double>(model->triangleCount);
}
BENCHMARK(BM_CoveringIndices)
    ->Args({2000000, 1})->Args({2000000, 4})->Unit(benchmark::kMillisecond)->UseRealTime();

// Making a mesh's corner tables, as a view does when it is shown, on 1 and 2
// threads, with their size per triangle.
void BM_CornerTables(benchmark::State& state) {
  const std::shared_ptr<const mesh::Mesh>& model = closedMeshOf(state.range(0));
  std::shared_ptr<const render::CornerTables> tables;
  for (auto _ : state) {
    tables.reset();
    tables = render::buildCornerTables(model, render::maxChunkTriangles, static_cast<int>(state.range(1)));
  }
  state.counters["bytes_per_triangle"] =
      static_cast<double>(tables->byteCount()) / static_cast<double>(model->triangleCount);
}
BENCHMARK(BM_CornerTables)->Args({2000000, 1})->Args({2000000, 2})->Unit(benchmark::kMillisecond)->UseRealTime();

// The upload's outward check of a closed torus, on one thread.
void BM_OutwardCheck(benchmark::State& state) {
  const std::shared_ptr<const mesh::Mesh>& model = closedMeshOf(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(render::everyShellClosedAndOutward(*model));
}
BENCHMARK(BM_OutwardCheck)->Arg(1000000)->Arg(2000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A view of the closed torus hidden (as a background tab is) and shown
// again: from show() to its first finished frame, which the view draws
// after making again what it let go of while hidden.
void BM_FirstFrameWhenShownAgain(benchmark::State& state) {
  Window w(closedMeshOf(state.range(0)));
  w.settle();
  for (int i = 0; i < 10; ++i) {
    w.controller->rotateBy(1, 0);
    w.drawAndFinish();
  }
  for (auto _ : state) {
    state.PauseTiming();
    w.widget->hide();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    state.ResumeTiming();
    w.widget->show();
    w.drawAndFinish();
    state.PauseTiming();
    // Orbiting on, as the user does when a tab comes to the front.
    for (int i = 0; i < 3; ++i) {
      w.controller->rotateBy(1, 0);
      w.drawAndFinish();
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstFrameWhenShownAgain)->Arg(2000000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

void BM_SetSceneToFirstFrame(benchmark::State& state) {
  Window w(heightField(4, 4));
  w.settle();
  for (auto _ : state) {
    state.PauseTiming();
    // A new Mesh object each time, so that it must be uploaded.
    auto mesh = std::make_shared<const mesh::Mesh>(bigMesh()->positions, bigMesh()->triangleCount,
                                                   bigMesh()->bounds);
    state.ResumeTiming();
    w.widget->setViewport(w.record(mesh));
    for (;;) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      if (w.uploading()) continue;
      const auto& shown = w.controller->renderer()->displayed();
      if (!shown.empty() && shown[0].mesh == mesh) break;
    }
    w.drawAndFinish();
  }
}
BENCHMARK(BM_SetSceneToFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  quenlo::render::configureOpenGl(false);
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  if (!render::RenderContext::shared()) {
    std::printf("render context unavailable\n");
    return 1;
  }
  bigMesh();
  millionMesh();
  const auto context = render::RenderContext::shared();
  benchmark::AddCustomContext("render_context",
                              std::string(context->softwareRasterizer() ? "software rasterizer"
                                                                         : "hardware") +
                                  ", device samples " + std::to_string(context->deviceSampleCount()) +
                                  ", chosen " + std::to_string(context->sampleCount()));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
