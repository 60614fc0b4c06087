// On-screen viewport benchmarks at 1280 x 720 with a 2,000,000-triangle
// model:
//   - frames per second while orbiting (rotate one degree, draw one frame
//     synchronously and read it back, which waits for the GPU), at the
//     sample count the render context chooses for this device
//     (OrbitFrames/chosen_samples: 1 on a software rasterizer) and with
//     multisampling forced on and off (four_samples, one_sample);
//   - the time from handing a new mesh to the viewport (setScene) to the
//     first finished frame that shows it (upload on the GPU workers, then
//     one frame).
#include <QApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "mesh/mesh.h"
#include "render/gl/opengl_setup.h"
#include "render/viewport/model_viewport.h"
#include "render/gl/render_context.h"

namespace {

using namespace quenlo;

// A wavy n x n height field of 2 n^2 triangles over 100 x 100 units.
std::shared_ptr<const mesh::Mesh> heightField(int n) {
  std::vector<float> positions;
  positions.reserve(static_cast<std::size_t>(n) * n * 18);
  mesh::Bounds bounds;
  auto point = [&](int i, int j) {
    const float x = 100.0f * i / n - 50, y = 100.0f * j / n - 50;
    return mesh::Vec3{x, y, 10 + 6 * std::sin(x * 0.2f) * std::cos(y * 0.15f)};
  };
  auto put = [&](mesh::Vec3 p) {
    positions.insert(positions.end(), {p.x, p.y, p.z});
    bounds = bounds.including(p);
  };
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const mesh::Vec3 a = point(i, j), b = point(i + 1, j), c = point(i + 1, j + 1),
                       d = point(i, j + 1);
      put(a), put(b), put(c), put(a), put(c), put(d);
    }
  return mesh::Mesh::make(std::move(positions), int64_t{2} * n * n, bounds);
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
  void settle() {
    while (uploading() || !widget->view()->isSceneShown()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      drawAndFinish();
    }
  }
};

std::shared_ptr<const mesh::Mesh>& bigMesh() {
  static std::shared_ptr<const mesh::Mesh> m = heightField(1000);  // 2,000,000 triangles
  return m;
}

// multisampling: nullopt for the context's own choice, else forced on or off.
void BM_OrbitFrames(benchmark::State& state, std::optional<bool> multisampling) {
  render::RenderContext::setMultisamplingForTesting(multisampling);
  Window w(bigMesh());
  w.settle();
  const int before = w.widget->view()->framesEncoded();
  for (auto _ : state) {
    w.controller->rotateBy(1, 0);
    w.drawAndFinish();
  }
  state.SetItemsProcessed(state.iterations());  // frames
  state.counters["triangles"] = static_cast<double>(bigMesh()->triangleCount);
  // Frames encoded per iteration: 1 when every iteration drew the model.
  state.counters["encoded"] =
      static_cast<double>(w.widget->view()->framesEncoded() - before) / state.iterations();
  state.counters["samples"] = render::RenderContext::shared()->sampleCount();
  render::RenderContext::setMultisamplingForTesting(std::nullopt);
}
BENCHMARK_CAPTURE(BM_OrbitFrames, chosen_samples, std::nullopt)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_OrbitFrames, four_samples, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_OrbitFrames, one_sample, false)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SetSceneToFirstFrame(benchmark::State& state) {
  Window w(heightField(4));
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
