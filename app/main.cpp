// quenlo [FILE...]: opens model files in viewer windows. A second launch
// hands its files to the running instance and exits.
#include <QApplication>
#include <QByteArray>
#include <QList>
#include <QSettings>

#include <csignal>
#include <cstdio>

#include "app/app_delegate.h"
#include "app/auxiliary_windows.h"
#include "app/base/app_settings.h"
#include "app/base/path_bytes.h"
#include "app/platform/focus_after_keys.h"
#include "app/platform/single_instance.h"
#include "app/platform/termination_signal.h"
#include "app/widgets/icons.h"
#include "core/report/product.h"
#include "render/gl/gpu_service.h"
#include "render/gl/opengl_setup.h"

int main(int argc, char** argv) {
  using namespace quenlo;
  // A write past the file-size limit fails with EFBIG instead of ending the
  // process; the writers report it.
  std::signal(SIGXFSZ, SIG_IGN);
  render::configureOpenGl(false);
  // Viewers draw on their own on-screen contexts and use the GPU workers for
  // uploads: a warm-up on the workers would only delay the first model's
  // upload (measured: about 250 ms), so the workers skip it here.
  render::GpuService::setWarmsUp(false);
  QApplication app(argc, argv);  // takes Qt's own options out of argv
  QApplication::setApplicationDisplayName(QString::fromUtf8(core::Product::name));
  QApplication::setDesktopFileName(QStringLiteral("quenlo"));

  // The files as the bytes the system gave (argv, less Qt's own options):
  // a name that is not UTF-8 would not survive a round trip through text.
  QList<QByteArray> files;
  for (int i = 1; i < argc; ++i) files << app::absolutePathBytes(QByteArray(argv[i]));

  // A running instance takes the files. One that took the connection but
  // did not confirm in time is busy, not gone: it may still read them, so
  // this launch does not become a second instance.
  using HandOver = app::SingleInstance::HandOver;
  auto handedOver = [&files](const QString& path) {
    const HandOver result = app::SingleInstance::handOver(path, files);
    if (result == HandOver::noAnswer)
      std::fputs("quenlo: the running instance did not answer in time\n", stderr);
    if (result == HandOver::tooLarge)
      std::fprintf(stderr, "quenlo: too many files for the running instance (at most %u paths in %lld bytes)\n",
                   app::SingleInstance::maxPaths, static_cast<long long>(app::SingleInstance::maxMessageBytes));
    return result;
  };
  std::optional<app::SingleInstance> instance;
  QString error;
  if (const std::optional<QString> path = app::SingleInstance::socketPath(&error)) {
    HandOver result = handedOver(*path);
    if (result != HandOver::noInstance) return result == HandOver::taken ? 0 : 1;
    instance.emplace(*path);
    // Another launch may have started listening meanwhile.
    if (!instance->listen()) {
      result = handedOver(*path);
      if (result != HandOver::noInstance) return result == HandOver::taken ? 0 : 1;
      instance.reset();
    }
  } else {
    std::fprintf(stderr, "quenlo: no private folder for the instance socket: %s\n",
                 error.toLocal8Bit().constData());
  }

  QApplication::setWindowIcon(app::appIcon());
  app::showFocusAfterKeys();
  app::AppSettings& settings = app::AppSettings::shared();
  app::AppDelegate delegate(settings, settings.store());
  app::registerAuxiliaryWindows(delegate);
  if (instance)
    QObject::connect(&*instance, &app::SingleInstance::received, &delegate,
                     &app::AppDelegate::handleInstanceRequest);
  app::registerBatchWindow(delegate);
  // SIGTERM and SIGINT quit as Quit does.
  app::TerminationSignal termination;
  QObject::connect(&termination, &app::TerminationSignal::received, &delegate,
                   &app::AppDelegate::quit);
  delegate.launch(files);
  const int status = app.exec();
  // The store writes lazily, from the event loop, and the shared settings
  // live on: what the windows stored on their way out (their frames) is
  // written here, whichever road led out of the loop.
  settings.store().sync();
  return status;
}
