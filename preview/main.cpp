// quenlo-preview FILE: one preview window for one model file. Exits with 0
// once the window closes, or with 1 when the load failed.
#include <QApplication>

#include <cstdio>
#include <filesystem>

#include "preview/preview_window.h"
#include "render/gl/gpu_service.h"
#include "render/gl/opengl_setup.h"
#include "render/viewport/viewport_controller.h"

int main(int argc, char** argv) {
  constexpr const char* usage = "usage: quenlo-preview FILE\n";
  if (argc < 2) {
    std::fputs(usage, stderr);
    return 2;
  }
  quenlo::render::configureOpenGl(false);
  QApplication app(argc, argv);  // takes Qt's own options out of argv
  // The desktop entry whose icon and name a Wayland compositor shows.
  QApplication::setDesktopFileName(QStringLiteral("quenlo-preview"));
  if (argc != 2) {
    std::fputs(usage, stderr);
    return 2;
  }
  // The GPU workers' surfaces are made on this (the GUI) thread; the render
  // context is built at once, while the model loads. The workers only upload
  // here (the view draws on its own context): they skip the warm-up.
  quenlo::render::GpuService::setWarmsUp(false);
  quenlo::render::ViewportController::prewarm();
  int status = 0;
  {
    quenlo::preview::PreviewWindow window;
    window.open(std::filesystem::path(argv[1]));
    window.show();
    app.exec();
    window.waitForLoader();
    status = window.exitStatus();
  }
  return status;
}
