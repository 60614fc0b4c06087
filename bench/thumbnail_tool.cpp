// Renders a thumbnail PNG of each model file given, through MeshLoader::load
// and ThumbnailRenderer::render, and prints the time of each step, with the
// milliseconds since main() began where it says "at". The first model starts
// loading on a thread of its own at once, the GPU service starts building
// the render context as soon as the application object exists, and the tool
// then waits for the context (the time it still had to wait is printed).
// Per file: the load, each render and the PNG write. It is the way to look
// at what the renderer draws.
//
//   thumbnail_tool [--size PIXELS] [--mode solid|wireframe|xray]
//                  [--transparent] [--out DIR] [--repeat N] [--sequential] FILE...
//
// --repeat N renders each model N times (the later renders are warm ones);
// --sequential waits for the render context and its warm-up before the
// first load, which gives the context setup alone. Each PNG is written to
// DIR (default: the current folder) as the file's name with ".png" appended.

#include <QGuiApplication>
#include <QImageWriter>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mesh/mesh_load_error.h"
#include "mesh/load/mesh_loader.h"
#include "mesh/read/mesh_source.h"
#include "render/gl/gpu_service.h"
#include "render/gl/opengl_setup.h"
#include "render/gl/render_context.h"
#include "render/gl/thumbnail_renderer.h"

namespace {

using namespace quenlo;
using Clock = std::chrono::steady_clock;

std::string ms(Clock::duration d) {
  const double value = std::chrono::duration<double, std::milli>(d).count();
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
  return std::string(buf, r.ptr) + " ms";
}

int usage() {
  std::fputs(
      "usage: thumbnail_tool [--size PIXELS] [--mode solid|wireframe|xray] [--transparent] "
      "[--out DIR] [--repeat N] [--sequential] FILE...\n",
      stderr);
  return 2;
}

struct Loaded {
  std::shared_ptr<const mesh::LoadedModel> model;
  std::string error;
  Clock::duration time{};
};

Loaded loadFile(const std::string& file) {
  Loaded loaded;
  const auto start = Clock::now();
  try {
    loaded.model = mesh::MeshLoader::load(mesh::MeshSource::file(std::filesystem::path(file)));
  } catch (const mesh::MeshLoadError& e) {
    loaded.error = e.what();
  }
  loaded.time = Clock::now() - start;
  return loaded;
}

}  // namespace

int main(int argc, char** argv) {
  const auto processStart = Clock::now();
  const auto at = [processStart] { return ms(Clock::now() - processStart); };
  int size = 256;
  int repeat = 1;
  bool sequential = false;
  render::ViewMode mode = render::ViewMode::solid;
  bool transparent = false;
  std::filesystem::path out = ".";
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--size" && i + 1 < argc) {
      const std::string_view v = argv[++i];
      if (std::from_chars(v.data(), v.data() + v.size(), size).ec != std::errc{}) return usage();
    } else if (arg == "--mode" && i + 1 < argc) {
      const auto m = render::viewModeFromRawValue(argv[++i]);
      if (!m) return usage();
      mode = *m;
    } else if (arg == "--repeat" && i + 1 < argc) {
      const std::string_view v = argv[++i];
      if (std::from_chars(v.data(), v.data() + v.size(), repeat).ec != std::errc{} || repeat < 1)
        return usage();
    } else if (arg == "--sequential") {
      sequential = true;
    } else if (arg == "--transparent") {
      transparent = true;
    } else if (arg == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      return usage();
    } else {
      files.emplace_back(arg);
    }
  }
  if (files.empty()) return usage();

  // The first model loads while the application and the render context are
  // made (in --sequential mode after them).
  std::future<Loaded> firstLoad;
  if (!sequential) firstLoad = std::async(std::launch::async, loadFile, files.front());

  quenlo::render::configureOpenGl(false);
  QGuiApplication app(argc, argv);

  // The service starts building the render context on its worker at once.
  render::GpuService* service = render::GpuService::shared();
  if (!service) return 1;
  std::printf("gpu service started (at %s)\n", at().c_str());
  bool hasContext = false;
  bool waited = false;
  const auto waitForContext = [&] {
    if (waited) return;
    waited = true;
    const auto start = Clock::now();
    hasContext = render::RenderContext::shared() != nullptr;
    std::printf("render context: waited %s (at %s)%s\n", ms(Clock::now() - start).c_str(),
                at().c_str(), hasContext ? "" : " (unavailable)");
  };
  if (sequential) {
    const auto start = Clock::now();
    waitForContext();
    if (!hasContext) return 1;
    service->waitForWarmUp();
    std::printf("render context and warm-up: %s (at %s)\n", ms(Clock::now() - start).c_str(),
                at().c_str());
  }

  const render::RGBA color = render::RGBA::fromArgb(0xFFF08A24, true);
  const render::RGBA background =
      transparent ? render::RGBA{0, 0, 0, 0} : render::SceneStyle().background;
  int failures = 0;
  for (const std::string& file : files) {
    const std::filesystem::path path(file);
    std::printf("%s\n", file.c_str());
    Loaded loaded = firstLoad.valid() ? firstLoad.get() : loadFile(file);
    if (!loaded.model) {
      std::printf("  load failed: %s\n", loaded.error.c_str());
      ++failures;
      continue;
    }
    const std::shared_ptr<const mesh::LoadedModel> model = std::move(loaded.model);
    std::printf("  load: %s (%lld triangles drawn; at %s)\n", ms(loaded.time).c_str(),
                static_cast<long long>(model->mesh->triangleCount), at().c_str());
    waitForContext();
    if (!hasContext) return 1;
    std::optional<QImage> image;
    auto t2 = Clock::now();
    for (int r = 0; r < repeat; ++r) {
      const auto start = Clock::now();
      image = render::ThumbnailRenderer::render(*model->mesh, color, background, size, true, mode);
      t2 = Clock::now();
      if (!image) break;
      std::printf("  render: %s (at %s)\n", ms(t2 - start).c_str(), at().c_str());
    }
    if (!image) {
      std::printf("  render failed\n");
      ++failures;
      continue;
    }
    const std::filesystem::path target = out / (path.filename().string() + ".png");
    QImageWriter writer(QString::fromStdString(target.string()), "png");
    const bool written = writer.write(*image);
    const auto t3 = Clock::now();
    std::printf("  write: %s -> %s%s (at %s)\n", ms(t3 - t2).c_str(), target.string().c_str(),
                written ? "" : " (failed)", at().c_str());
    if (!written) ++failures;
  }
  return failures == 0 ? 0 : 1;
}
