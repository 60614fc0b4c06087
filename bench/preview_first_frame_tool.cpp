// The time quenlo-preview takes to show a model: starts as quenlo-preview
// does (the GPU service and its render context first, then the window and
// the load), and prints the milliseconds since main() began at which the
// window was shown, the load ended and the first frame that shows the model
// was drawn; then quits. The process's own start-up before main() comes on
// top (measure the whole run with `time`).
//
//   preview_first_frame_tool FILE
#include <QApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "preview/preview_window.h"
#include "render/gl/gpu_service.h"
#include "render/gl/opengl_setup.h"
#include "render/viewport/model_viewport.h"
#include "render/viewport/viewport_controller.h"

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto at = [start] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); };
  if (argc != 2) {
    std::fputs("usage: preview_first_frame_tool FILE\n", stderr);
    return 2;
  }
  quenlo::render::configureOpenGl(false);
  QApplication app(argc, argv);
  quenlo::render::GpuService::setWarmsUp(false);
  quenlo::render::ViewportController::prewarm();
  std::printf("application: %.1f ms\n", at());
  int status = 0;
  {
    quenlo::preview::PreviewWindow window;
    window.open(std::filesystem::path(argv[1]));
    window.show();
    std::printf("window shown: %.1f ms\n", at());
    bool loaded = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (!loaded && window.outcome()) {
        loaded = true;
        std::printf("load ended: %.1f ms%s\n", at(), *window.outcome() ? " (failed)" : "");
        if (*window.outcome()) {
          status = 1;
          app.quit();
          return;
        }
      }
      quenlo::render::ModelViewportWidget* viewport = window.content().viewport();
      if (viewport && viewport->view() && viewport->view()->isSceneShown()) {
        std::printf("first model frame: %.1f ms (%d frames drawn)\n", at(), viewport->view()->framesEncoded());
        app.quit();
      }
    });
    poll.start(1);
    QTimer::singleShot(60'000, &app, [&] {
      std::printf("no model frame within 60 s\n");
      status = 1;
      app.quit();
    });
    app.exec();
    window.waitForLoader();
  }
  return status;
}
