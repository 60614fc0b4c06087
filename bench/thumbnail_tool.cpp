// Renders a thumbnail PNG of each model file given, through MeshLoader::load
// and ThumbnailRenderer::render, and prints the time of each step: the
// render context's cold start once, then per file the load, the render and
// the PNG write. It is the way to look at what the renderer draws.
//
//   thumbnail_tool [--size PIXELS] [--mode solid|wireframe|xray]
//                  [--transparent] [--out DIR] FILE...
//
// Each PNG is written to DIR (default: the current folder) as the file's
// name with ".png" appended.

#include <QGuiApplication>
#include <QImageWriter>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mesh/mesh_load_error.h"
#include "mesh/load/mesh_loader.h"
#include "mesh/read/mesh_source.h"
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
      "[--out DIR] FILE...\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int size = 256;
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

  quenlo::render::configureOpenGl(false);
  QGuiApplication app(argc, argv);

  const auto coldStart = Clock::now();
  const bool hasContext = render::RenderContext::shared() != nullptr;
  std::printf("render context: %s%s\n", ms(Clock::now() - coldStart).c_str(),
              hasContext ? "" : " (unavailable)");
  if (!hasContext) return 1;

  const render::RGBA color = render::RGBA::fromArgb(0xFFF08A24, true);
  const render::RGBA background =
      transparent ? render::RGBA{0, 0, 0, 0} : render::SceneStyle().background;
  int failures = 0;
  for (const std::string& file : files) {
    const std::filesystem::path path(file);
    std::printf("%s\n", file.c_str());
    const auto t0 = Clock::now();
    std::shared_ptr<const mesh::LoadedModel> model;
    try {
      model = mesh::MeshLoader::load(mesh::MeshSource::file(path));
    } catch (const mesh::MeshLoadError& e) {
      std::printf("  load failed: %s\n", e.what());
      ++failures;
      continue;
    }
    const auto t1 = Clock::now();
    std::printf("  load: %s (%lld triangles drawn)\n", ms(t1 - t0).c_str(),
                static_cast<long long>(model->mesh->triangleCount));
    const std::optional<QImage> image =
        render::ThumbnailRenderer::render(*model->mesh, color, background, size, true, mode);
    const auto t2 = Clock::now();
    if (!image) {
      std::printf("  render failed after %s\n", ms(t2 - t1).c_str());
      ++failures;
      continue;
    }
    std::printf("  render: %s\n", ms(t2 - t1).c_str());
    const std::filesystem::path target = out / (path.filename().string() + ".png");
    QImageWriter writer(QString::fromStdString(target.string()), "png");
    const bool written = writer.write(*image);
    const auto t3 = Clock::now();
    std::printf("  write: %s -> %s%s\n", ms(t3 - t2).c_str(), target.string().c_str(),
                written ? "" : " (failed)");
    if (!written) ++failures;
  }
  return failures == 0 ? 0 : 1;
}
