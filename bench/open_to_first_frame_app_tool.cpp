// open_to_first_frame_app_tool FILE [RUNS]: how long the viewer takes from
// opening a file to its first frame with the model, against what the
// loader and the renderer need by themselves.
//
//   T_load    MeshLoader::load of the same file with the viewer's limits
//   T_open    opening the document until the viewport has drawn the model
//   upload    from the model being ready to that frame (upload and draw)
//   shell     T_open - T_load - upload: what the window adds
//   in-app    from opening to the model being ready (the load in the window)
//   stall     the longest stall of the GUI thread's event loop while the file
//             loads (until ready), and while the first frame is made
//
// Run it under a display (xvfb-run -a) in a Release build.
#include <QApplication>
#include <QDeadlineTimer>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <optional>
#include <cstdio>
#include <vector>

#include "app/app_delegate.h"
#include "app/base/app_settings.h"
#include "app/viewer/document_controller.h"
#include "app/viewer/model_document.h"
#include "app/viewer/viewer_view.h"
#include "app/viewer/viewer_window.h"
#include "event_loop_probe.h"
#include "mesh/load/mesh_loader.h"
#include "render/gl/opengl_setup.h"
#include "render/gl/render_context.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quenlo;
  render::configureOpenGl(false);
  QApplication app(argc, argv);
  const QStringList args = QApplication::arguments();
  if (args.size() < 2) {
    std::fputs("usage: open_to_first_frame_app_tool FILE [RUNS]\n", stderr);
    return 2;
  }
  const QString file = args[1];
  const int runs = args.size() > 2 ? std::max(1, args[2].toInt()) : 5;
  // The shared render context is made at launch; the window does not wait
  // for it, and neither does this measurement.
  render::ViewportController::prewarm();
  if (!render::RenderContext::shared()) {
    std::fputs("no OpenGL 4.3 render context\n", stderr);
    return 1;
  }

  std::vector<double> loads, opens, uploads, shells, stalls, inApp, frameStalls;
  for (int run = 0; run < runs; ++run) {
    const auto l0 = Clock::now();
    const auto model = mesh::MeshLoader::load(mesh::MeshSource::file(file.toStdString()),
                                              app::ViewerModel::loadOptions());
    loads.push_back(ms(Clock::now() - l0));

    QTemporaryDir config;
    app::AppSettings settings(
        std::make_unique<QSettings>(config.filePath(QStringLiteral("Quenlo.conf")), QSettings::IniFormat));
    app::AppDelegate delegate(settings, settings.store());
    benchprobe::EventLoopProbe probe;
    probe.start();
    const auto t0 = Clock::now();
    app::ModelDocument* document = delegate.documents().openModelFile(file);
    if (!document) {
      std::fputs("the file does not open\n", stderr);
      return 1;
    }
    Clock::time_point ready{};
    double loadStall = 0;
    QObject::connect(&document->model(), &app::ViewerModel::contentChanged, [&] {
      if (!document->model().isReady()) return;
      ready = Clock::now();
      probe.stop();
      loadStall = probe.longestStallMs();
      probe.start();
    });
    app::ViewerView* view = delegate.documents().windowOf(document)->viewOf(document);
    QDeadlineTimer deadline(120'000);
    // The first frame drawn once the model's mesh is resident.
    std::optional<int> framesAtResident;
    auto drawn = [&] {
      if (!document->model().isReady() || !view->viewport()) return false;
      render::ViewportRenderer* renderer = document->model().controller()->renderer();
      const int frames = view->viewport()->view()->framesEncoded();
      if (!framesAtResident) {
        // The frame that shows it may already be drawn: ask for one more
        // (so the figure may hold one frame too many).
        if (renderer && renderer->isResident(document->model().loaded()->mesh.get())) {
          framesAtResident = frames;
          view->viewport()->view()->update();
        }
        return false;
      }
      return frames > *framesAtResident;
    };
    while (!drawn()) {
      if (deadline.hasExpired() || document->model().content().kind == app::ViewerContent::Kind::failed) {
        std::fprintf(stderr, "no frame (%s)\n", document->model().content().kind == app::ViewerContent::Kind::failed ? document->model().content().message.toLocal8Bit().constData() : "time");
        return 1;
      }
      QApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    const auto t1 = Clock::now();
    probe.stop();
    opens.push_back(ms(t1 - t0));
    uploads.push_back(ms(t1 - ready));
    shells.push_back(opens.back() - loads.back() - uploads.back());
    stalls.push_back(loadStall);
    frameStalls.push_back(probe.longestStallMs());
    inApp.push_back(ms(ready - t0));
    std::printf("run %d: T_load %.1f ms, T_open %.1f ms (in-app load %.1f ms), upload-to-frame %.1f ms, "
                "shell %.1f ms, longest stall while loading %.1f ms, while drawing %.1f ms\n",
                run + 1, loads.back(), opens.back(), inApp.back(), uploads.back(), shells.back(),
                stalls.back(), frameStalls.back());
    for (const QPointer<app::ViewerWindow>& w : delegate.documents().windows())
      if (w) w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  }
  std::printf("median: T_load %.1f ms, T_open %.1f ms (in-app load %.1f ms), upload-to-frame %.1f ms, "
              "shell %.1f ms, longest stall while loading %.1f ms (max %.1f ms), while drawing %.1f ms\n",
              median(loads), median(opens), median(inApp), median(uploads), median(shells),
              median(stalls), *std::max_element(stalls.begin(), stalls.end()), median(frameStalls));
  return 0;
}
