// tab_memory_app_tool [N]: what one tab of the viewer holds, in resident
// memory, measured over N tabs (default 200) of a small cube each.
//
//   document   a ModelDocument (its viewer model) with its cube loaded
//   view       the ViewerView of a tab that was never shown (its widgets:
//              the stage, the inspector, the bars, the cards)
//   shown      the same view shown once (as a tab that came to the front),
//              which makes its 3D view
//
// Each figure is the growth of VmRSS over the N, divided by N. Run it under
// a display (xvfb-run -a) in a Release build.
#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <malloc.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "app/base/app_settings.h"
#include "app/viewer/model_document.h"
#include "app/viewer/viewer_view.h"
#include "app_process.h"
#include "bench/cube_stl.h"
#include "render/gl/opengl_setup.h"
#include "render/viewport/viewport_controller.h"

namespace {

double residentMb() {
  malloc_trim(0);
  return benchproc::resident(QCoreApplication::applicationPid()).totalKb / 1024.0;
}

void settle(int ms) {
  QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quenlo;
  render::configureOpenGl(false);
  QApplication app(argc, argv);
  const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
  render::ViewportController::prewarm();
  QTemporaryDir folder;
  app::AppSettings settings(
      std::make_unique<QSettings>(folder.filePath(QStringLiteral("Quenlo.conf")), QSettings::IniFormat));
  const QByteArray cube = cubeStl();
  std::vector<std::unique_ptr<app::ModelDocument>> documents;
  for (int i = 0; i < count; ++i) {
    const QString path = folder.filePath(QStringLiteral("part-%1.stl").arg(i));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(cube) != cube.size()) return 1;
  }
  QWidget host;
  host.resize(1100, 720);
  host.show();
  settle(1000);

  const double start = residentMb();
  for (int i = 0; i < count; ++i) {
    documents.push_back(std::make_unique<app::ModelDocument>(
        QFile::encodeName(folder.filePath(QStringLiteral("part-%1.stl").arg(i))), settings, app::ViewerModel::Services{}));
    documents.back()->model().load();
  }
  QDeadlineTimer deadline(120'000);
  auto allReady = [&] {
    for (const auto& d : documents)
      if (!d->model().isReady()) return false;
    return true;
  };
  while (!allReady() && !deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 10);
  settle(500);
  const double afterDocuments = residentMb();

  std::vector<app::ViewerView*> views;
  for (const auto& d : documents) {
    auto* view = new app::ViewerView(*d, &host);
    view->hide();
    views.push_back(view);
  }
  settle(500);
  const double afterViews = residentMb();

  for (app::ViewerView* view : views) {
    view->setGeometry(0, 0, 1100, 720);
    view->show();
    settle(30);
    view->hide();
  }
  settle(1000);
  const double afterShown = residentMb();

  std::printf("%d tabs of a 12-triangle cube, per tab:\n", count);
  std::printf("  document (viewer model, loaded)  %7.1f KB\n", (afterDocuments - start) * 1024 / count);
  std::printf("  view never shown                 %7.1f KB\n", (afterViews - afterDocuments) * 1024 / count);
  std::printf("  view shown once (3D view made)   %7.1f KB\n", (afterShown - afterViews) * 1024 / count);
  std::printf("  total RSS %.1f MB (from %.1f MB)\n", afterShown, start);
  for (app::ViewerView* view : views) delete view;
  documents.clear();
  return 0;
}
