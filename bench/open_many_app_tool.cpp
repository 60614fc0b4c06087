// open_many_app_tool [N]: N small files (a 12-triangle cube each) opened in
// one request, in this process, as a hand-over opens them: the time until
// every tab is there and until every model is loaded, the longest stall of
// the event loop meanwhile, the tabs counted, and how long closing the
// window takes. Run it under a display (xvfb-run -a) in a Release build.
#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>

#include "app/app_delegate.h"
#include "app/base/app_settings.h"
#include "app/viewer/document_controller.h"
#include "app/viewer/model_document.h"
#include "app/viewer/viewer_window.h"
#include "app_process.h"
#include "bench/cube_stl.h"
#include "event_loop_probe.h"
#include "render/gl/opengl_setup.h"

namespace {

using Clock = std::chrono::steady_clock;
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  using namespace quenlo;
  render::configureOpenGl(false);
  QApplication app(argc, argv);
  const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;
  QTemporaryDir folder;
  app::AppSettings settings(
      std::make_unique<QSettings>(folder.filePath(QStringLiteral("Quenlo.conf")), QSettings::IniFormat));
  app::AppDelegate delegate(settings, settings.store());
  const QByteArray cube = cubeStl();
  QList<QByteArray> paths;
  for (int i = 0; i < count; ++i) {
    QFile file(folder.filePath(QStringLiteral("part-%1.stl").arg(i, 4, 10, QLatin1Char('0'))));
    if (!file.open(QIODevice::WriteOnly) || file.write(cube) != cube.size()) return 1;
    paths << QFile::encodeName(file.fileName());
  }
  app::DocumentController& documents = delegate.documents();
  benchprobe::EventLoopProbe probe;
  probe.start();
  const auto t0 = Clock::now();
  documents.openFiles(paths);
  const double firstStep = ms(Clock::now() - t0);
  QDeadlineTimer deadline(600'000);
  while (documents.isOpening() && !deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 5);
  const double allTabs = ms(Clock::now() - t0);
  auto loaded = [&] {
    for (app::ModelDocument* d : documents.documents())
      if (d->model().content().kind == app::ViewerContent::Kind::loading) return false;
    return true;
  };
  while (!loaded() && !deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 5);
  const double allLoaded = ms(Clock::now() - t0);
  probe.stop();
  app::ViewerWindow* window = documents.windows().isEmpty() ? nullptr : documents.windows().first().data();
  std::printf("%d files: first step %.0f ms, all tabs %.0f ms, all loaded %.0f ms, longest stall %.0f ms\n", count,
              firstStep, allTabs, allLoaded, probe.longestStallMs());
  std::printf("  %zu documents, %d tabs, RSS %.1f MB\n", documents.documents().size(),
              window ? window->tabs()->count() : 0,
              benchproc::resident(QCoreApplication::applicationPid()).totalKb / 1024.0);
  const auto c0 = Clock::now();
  if (window) window->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  std::printf("  closing the window %.0f ms\n", ms(Clock::now() - c0));
  return 0;
}
